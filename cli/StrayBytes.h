#pragma once

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>

// What a noisy line or a device in trouble sends unasked: now and then (0.1 to 2 s apart, at
// random) one byte of random value, handed to `send`. A byte refused for now (an answer is on
// its way) is offered again shortly after, so that it still falls between answers.
class StrayBytes : public QObject {
public:
    // Returns whether the byte went.
    using Send = std::function<bool(std::uint8_t byte)>;
    explicit StrayBytes(Send send, QObject* parent = nullptr);

private:
    void due();

    Send m_send;
    QTimer m_timer;
};
