#include "StrayBytes.h"

#include <QRandomGenerator>

namespace {

constexpr int SoonestMs = 100;
constexpr int LatestMs = 2000;
constexpr int AgainMs = 10; // after a refusal

int nextMs() {
    return int(QRandomGenerator::global()->bounded(SoonestMs, LatestMs + 1));
}

} // namespace

StrayBytes::StrayBytes(Send send, QObject* parent)
    : QObject(parent)
    , m_send(std::move(send)) {
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] { due(); });
    m_timer.start(nextMs());
}

void StrayBytes::due() {
    const auto byte = std::uint8_t(QRandomGenerator::global()->bounded(256));
    m_timer.start(m_send(byte) ? nextMs() : AgainMs);
}
