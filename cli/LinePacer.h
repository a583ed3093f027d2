#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>

// Bytes for a line that keeps no pace of its own (a pseudo-terminal passes them on as fast as
// they come), let out as a real line carries them: each byte once it has crossed the line, one
// character time after the byte before it, at the character time the line has at that moment.
// A timer that runs late lets out together what has become due meanwhile: the bytes never come
// sooner than the line would bring them, and on average as fast.
class LinePacer : public QObject {
public:
    // The time one character takes on the line now, in nanoseconds.
    using CharacterTime = std::function<qint64()>;
    // Takes the bytes that have crossed.
    using Out = std::function<void(const QByteArray& bytes)>;
    LinePacer(CharacterTime characterNs, Out out, std::function<void()> released);

    void queue(const QByteArray& bytes);
    // Bytes queued that have not crossed yet.
    qsizetype queued() const { return m_queue.size() - m_at; }

private:
    void letOut();

    CharacterTime m_characterNs;
    Out m_out;
    std::function<void()> m_released; // after bytes have crossed
    QByteArray m_queue;
    qsizetype m_at = 0; // m_queue's first byte not let out yet
    QElapsedTimer m_clock;
    qint64 m_crossedNs = 0; // when the last byte let out has crossed the line
    QTimer m_timer;
};
