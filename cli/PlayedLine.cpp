#include "PlayedLine.h"

#include "Finish.h"

#include <QScopeGuard>

PlayedLine::PlayedLine(Replies replies, LogWriter& log, std::int32_t rate)
    : m_log(log)
    , m_player(std::move(replies), log,
               [this](const std::uint8_t* data, std::size_t size) { return put(data, size); })
    , m_silenceMs(DevicePlayer::silenceMs(rate)) {
    m_silence.setSingleShot(true);
    connect(&m_silence, &QTimer::timeout, this, [this] { silent(); });
}

int PlayedLine::run() {
    m_log.setWhileWaiting([this] { lookWhileWaiting(); });
    const auto noLongerWaiting = qScopeGuard([this] { m_log.setWhileWaiting({}); });
    begin();
    return Finish::runUntilFinished();
}
