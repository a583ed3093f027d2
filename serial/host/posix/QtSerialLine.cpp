#include "QtSerialLine.h"

#include "HandleReader.h"
#include "LineReceiver.h"

#include <QSerialPort>

std::unique_ptr<SerialLine> SerialLine::make() {
    return std::make_unique<QtSerialLine>();
}

QtSerialLine::QtSerialLine(QObject* parent)
    : SerialLine(parent)
    , m_port(new QSerialPort(this))
    , m_receiver(new LineReceiver(this)) {
    connect(m_port, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError error) {
        if (error == QSerialPort::ReadError || error == QSerialPort::ResourceError)
            emit failed();
    });
    connect(m_receiver, &LineReceiver::failed, this, &SerialLine::failed);
    connect(m_receiver, &LineReceiver::pacedHandOver, this, &SerialLine::pacedHandOver);
}

bool QtSerialLine::readThrough(SerialHost::Handle device, int pacingMs) {
    m_readThrough = pacingMs >= 0 ? device : -1;
    m_pacingMs = pacingMs;
    return true;
}

QIODevice* QtSerialLine::input() {
    return m_receiver->running() ? static_cast<QIODevice*>(m_receiver) : m_port;
}

bool QtSerialLine::inputGrouped() const {
    return m_receiver->running();
}

qint64 QtSerialLine::inputHeld() {
    // Qt's port holds what its own reads took; the reading thread, what it read ahead.
    return m_receiver->running() ? m_receiver->bytesQueued() : m_port->bytesAvailable();
}

std::int64_t QtSerialLine::inputReadTime() const {
    return m_receiver->running() ? m_receiver->lastReadTime() : LogTime::now();
}

std::optional<qint64> QtSerialLine::inputWaiting() {
    // Qt's port reads the driver only when this thread's loop lets it: what it has not read is
    // still in the driver. The reading thread may hold a group between the two.
    if (m_receiver->running() || !m_port->isOpen())
        return std::nullopt;
    return m_port->bytesAvailable() + SerialHost::inputQueued(m_port->handle());
}

QIODevice* QtSerialLine::io() {
    return m_port;
}

SerialHost::Handle QtSerialLine::handle() const {
    return m_port->handle();
}

void QtSerialLine::setReadBufferSize(qint64 size) {
    // Qt stops reading the handle at this fill, so a flood waits in the kernel, not in memory.
    m_port->setReadBufferSize(size);
}

bool QtSerialLine::open(const QString& name, qint32 rate) {
    m_refusal = Refusal::None;
    if (rate <= 0) { // Qt sets a rate at every open: it cannot keep the device's own
        m_refusal = rate == 0 ? Refusal::RateUnknown : Refusal::RateRefused;
        return false;
    }
    m_port->setPortName(name);
    m_port->setBaudRate(rate);
    m_port->setDataBits(QSerialPort::Data8);
    m_port->setParity(QSerialPort::NoParity);
    m_port->setStopBits(QSerialPort::OneStop);
    // XON/XOFF would swallow bytes 17 and 19 of the binary frames; RTS/CTS would stall on
    // devices that leave CTS unwired.
    m_port->setFlowControl(QSerialPort::NoFlowControl);
    m_port->clearError();
    // Read through a handle of its own, the port only writes through Qt's.
    std::unique_ptr<HandleReader> reader;
    if (m_readThrough >= 0)
        reader = std::make_unique<HandleReader>(m_readThrough);
    const bool threaded = reader && reader->valid();
    if (m_port->open(threaded ? QIODevice::WriteOnly : QIODevice::ReadWrite)) {
        if (threaded) {
            m_port->clear(QSerialPort::Input); // what came before the open is nobody's
            m_port->clearError();
            m_receiver->setPacingMs(m_pacingMs);
            m_receiver->start(std::move(reader));
        }
        return true;
    }
    switch (m_port->error()) {
    case QSerialPort::DeviceNotFoundError:
        m_refusal = Refusal::NotFound;
        break;
    case QSerialPort::UnsupportedOperationError:
        m_refusal = Refusal::RateRefused;
        break;
    case QSerialPort::PermissionError:
        // Qt says this for a held lock, a busy device and a real denial alike.
        m_refusal = Refusal::Denied;
        break;
    default:
        m_refusal = Refusal::Failed;
    }
    m_port->clearError();
    return false;
}

void QtSerialLine::close() {
    m_receiver->stop();
    // The driver's close otherwise waits for queued output to drain, which on a stalled line
    // takes up to its closing wait (30 s). Qt keeps the handle non-blocking, so the close itself
    // cannot wait for carrier either.
    m_port->clear(QSerialPort::AllDirections);
    m_port->close(); // releases the lock file, TIOCEXCL and (with the handle) the flock
    m_port->clearError();
}

bool QtSerialLine::setRate(qint32 rate) {
    const bool applied = m_port->setBaudRate(rate);
    m_port->clearError();
    return applied;
}

qint32 QtSerialLine::rate() const {
    return m_port->baudRate();
}

void QtSerialLine::assertModemLines() {
    m_port->setDataTerminalReady(true);
    m_port->setRequestToSend(true);
    m_port->clearError();
}

// A device without the control (a pseudo-terminal has no modem lines) leaves an error behind
// that would otherwise stand for a failure of the line.
bool QtSerialLine::setDtr(bool on) {
    const bool done = m_port->setDataTerminalReady(on);
    m_port->clearError();
    return done;
}

bool QtSerialLine::setRts(bool on) {
    const bool done = m_port->setRequestToSend(on);
    m_port->clearError();
    return done;
}

bool QtSerialLine::setBreak(bool on) {
    const bool done = m_port->setBreakEnabled(on);
    m_port->clearError();
    return done;
}

void QtSerialLine::purge(Direction direction) {
    switch (direction) {
    case Direction::Input:
        m_port->clear(QSerialPort::Input);
        m_receiver->discard();
        break;
    case Direction::Output:
        m_port->clear(QSerialPort::Output);
        break;
    case Direction::Both:
        m_port->clear(QSerialPort::AllDirections);
        m_receiver->discard();
        break;
    }
    m_port->clearError();
}

bool QtSerialLine::pushOutput() {
    // Qt's port writes only when its write notifier comes round: a wake-up of the loop for each
    // frame. Its flush writes what the driver takes now and never waits.
    m_port->flush();
    return true;
}

void QtSerialLine::clearFailure() {
    m_port->clearError();
    m_receiver->resume();
}
