#include "PlayedLine.h"

#include "Finish.h"

#include <QScopeGuard>

PlayedLine::PlayedLine(Replies replies, LogWriter& log, std::int32_t rate,
                       DevicePlayer::Faults faults)
    : m_log(log)
    , m_player(
          std::move(replies), log,
          [this](const std::uint8_t* data, std::size_t size) { return put(data, size); }, faults)
    , m_silenceMs(DevicePlayer::silenceMs(rate)) {
    m_silence.setSingleShot(true);
    connect(&m_silence, &QTimer::timeout, this, [this] { silent(); });
    if (faults.stray)
        m_stray = std::make_unique<StrayBytes>([this](std::uint8_t byte) {
            bool sent = false;
            Finish::guarded([&] { sent = m_player.stray(byte); });
            return sent;
        });
}

int PlayedLine::run() {
    m_log.setWhileWaiting([this] { lookWhileWaiting(); });
    const auto noLongerWaiting = qScopeGuard([this] { m_log.setWhileWaiting({}); });
    begin();
    return Finish::runUntilFinished();
}
