#include "TSerialPort.h"

#include "OpenFailure.h"
#include "ReceiveBuffer.h"
#include "SerialExceptions.h"
#include "SerialHost.h"

#include <QDeadlineTimer>
#include <QPointer>
#include <QSerialPort>

#include <chrono>
#include <thread>

namespace {

// Longest wait for queued output to leave before a rate change; a stalled line must not hang
// the window.
constexpr int DrainTimeoutMs = 2000;
// Quiet time after the last byte before the rate changes, in character times at the old rate,
// so that the device has taken in the last character before its receiver is re-clocked.
constexpr int CharactersBeforeRateChange = 18;
constexpr int BitsPerCharacter = 10; // start, 8 data, stop

} // namespace

struct TSerialPort::Private {
    TSerialPort* q;
    QSerialPort* serial;
    std::shared_ptr<const PortDirectory> directory = std::make_shared<HostPortDirectory>();
    PortPrompt prompt;

    std::int32_t baud = DefaultBaud;
    quint16 comNumber = 0;
    bool promptForPort = true;
    bool autoOpen = true;
    State state = State::NotOpen;
    QString openedPath; // as the directory names it, for messages

    ReceiveBuffer received{ReceiveBufferSize};
    bool newBytesSinceNotice = false;
    bool notifying = false;    // a TriggerAvail handler is running (maybe in a nested loop)
    bool changingRate = false; // setBaud waits for output; bytes are taken in afterwards
    bool takeInQueued = false;
    bool takingIn = false; // moving bytes into the receive buffer right now
    bool lossQueued = false;

    explicit Private(TSerialPort* owner)
        : q(owner)
        , serial(new QSerialPort(owner)) {}

    void open();
    void close();
    void applyRate(std::int32_t rate);
    void drainOutput();
    void takeIn();
    void queueTakeIn();
    void bytesMayWait();
    void onError(QSerialPort::SerialPortError error);
    void onLoss();
    std::uint8_t receiveWhenNotReady() const;
};

TSerialPort::TSerialPort(QObject* parent)
    : QObject(parent)
    , d(std::make_unique<Private>(this)) {
    connect(d->serial, &QSerialPort::readyRead, this, [this] { d->takeIn(); });
    connect(d->serial, &QSerialPort::errorOccurred, this,
            [this](QSerialPort::SerialPortError error) { d->onError(error); });
}

TSerialPort::~TSerialPort() {
    if (d->state == State::Open)
        d->close();
    delete d->serial; // before `d`: its signals lead into `d`
    d->serial = nullptr;
}

// ---- settings -------------------------------------------------------------------------------

std::int32_t TSerialPort::Baud() const {
    return d->baud;
}

void TSerialPort::setBaud(std::int32_t baud) {
    if (baud == d->baud)
        return;
    d->baud = baud;
    if (d->state != State::Open || baud == 0)
        return;
    d->applyRate(baud);
}

quint16 TSerialPort::ComNumber() const {
    return d->comNumber;
}
void TSerialPort::setComNumber(quint16 number) {
    d->comNumber = number;
}
bool TSerialPort::PromptForPort() const {
    return d->promptForPort;
}
void TSerialPort::setPromptForPort(bool prompt) {
    d->promptForPort = prompt;
}
bool TSerialPort::AutoOpen() const {
    return d->autoOpen;
}
// Only remembered: the port never opens by itself, whatever this says.
void TSerialPort::setAutoOpen(bool autoOpen) {
    d->autoOpen = autoOpen;
}
int TSerialPort::InSize() const {
    return DefaultQueueSize;
}
int TSerialPort::OutSize() const {
    return DefaultQueueSize;
}

bool TSerialPort::Open() const {
    return d->state != State::NotOpen;
}
TSerialPort::State TSerialPort::state() const {
    return d->state;
}

void TSerialPort::setOpen(bool open) {
    if (open && d->state == State::NotOpen)
        d->open();
    else if (!open && d->state == State::Open)
        d->close();
}

QString TSerialPort::devicePath() const {
    return d->comNumber == 0 ? QString() : d->directory->devicePath(d->comNumber);
}

void TSerialPort::setPortDirectory(std::shared_ptr<const PortDirectory> directory) {
    d->directory = directory ? std::move(directory) : std::make_shared<HostPortDirectory>();
}

const PortDirectory& TSerialPort::portDirectory() const {
    return *d->directory;
}

void TSerialPort::setPortPrompt(PortPrompt prompt) {
    d->prompt = std::move(prompt);
}

// ---- open and close -------------------------------------------------------------------------

void TSerialPort::Private::open() {
    if (comNumber == 0) {
        if (!promptForPort || !prompt)
            throw ENoPortSelected();
        const std::optional<quint16> choice = prompt(directory->presentPorts());
        if (!choice || *choice == 0)
            throw ENoPortSelected();
        comNumber = *choice;
    }

    const QString path = directory->devicePath(comNumber);
    if (path.isEmpty())
        throw EBadId();
    if (baud < 0)
        OpenFailure::rateRefused(baud, path);

    // Who holds the device, looked at through a handle that stays open until the port's own
    // is: the device's last close would drop DTR.
    DeviceClaim claim(path);
    OpenFailure::unlessFree(claim.probe(), comNumber, path);

    std::int32_t rate = baud;
    if (rate == 0) { // keep the line as the device runs it now
        const std::optional<qint32> current = claim.currentRate();
        if (!current)
            throw EInOutError(
                QStringLiteral("Cannot read the line rate of %1").arg(path).toStdString());
        rate = *current;
    }

    const QString openName = claim.prepareOpen();
    if (openName.isEmpty())
        OpenFailure::noLockFolder(comNumber, path, DeviceClaim::lockFolders());
    serial->setPortName(openName);
    serial->setBaudRate(rate);
    serial->setDataBits(QSerialPort::Data8);
    serial->setParity(QSerialPort::NoParity);
    serial->setStopBits(QSerialPort::OneStop);
    // XON/XOFF would swallow bytes 17 and 19 of the binary frames; RTS/CTS would stall on
    // devices that leave CTS unwired.
    serial->setFlowControl(QSerialPort::NoFlowControl);
    // Qt stops reading the handle at this fill, so a flood waits in the kernel, not in memory.
    serial->setReadBufferSize(DefaultQueueSize);
    serial->clearError();

    if (!serial->open(QIODevice::ReadWrite)) {
        const QSerialPort::SerialPortError error = serial->error();
        serial->clearError();
        switch (error) {
        case QSerialPort::DeviceNotFoundError:
            throw EBadId();
        case QSerialPort::UnsupportedOperationError:
            OpenFailure::rateRefused(rate, path);
        case QSerialPort::PermissionError:
            // Qt says this for a held lock, a busy device and a real denial alike: someone
            // took the device since it was looked at, or there is no telling.
            OpenFailure::unlessFree(claim.probeAgain(), comNumber, path);
            throw ESerialException();
        default:
            throw ESerialException();
        }
    }

    // Tools that use flock() should see the port busy too (Qt takes the lock file and the
    // exclusive mode).
    if (!SerialHost::holdHandle(serial->handle())) {
        serial->close();
        throw EAlreadyOpen();
    }
    claim.finish();

    // A pseudo-terminal has no modem lines; failing to set them is not an error there.
    serial->setDataTerminalReady(true);
    serial->setRequestToSend(true);
    // Bytes that came in before the open belong to nobody.
    serial->clear(QSerialPort::Input);
    serial->clearError();

    received.clear();
    newBytesSinceNotice = false;
    takeInQueued = false;
    lossQueued = false;
    openedPath = path;
    state = State::Open;
}

void TSerialPort::Private::close() {
    state = State::Closing;
    // Discard queued output in Qt and in the driver first: the driver's close otherwise waits for
    // it to drain, which on a stalled line takes up to its closing wait (30 s). Qt keeps the
    // handle non-blocking, so the close itself cannot wait for carrier either.
    serial->clear(QSerialPort::AllDirections);
    received.clear();
    SerialHost::releaseHandle(serial->handle());
    serial->close(); // releases the lock file, TIOCEXCL and (with the handle) the flock
    serial->clearError();
    state = State::NotOpen;
}

// ---- line rate ------------------------------------------------------------------------------

void TSerialPort::Private::applyRate(std::int32_t rate) {
    if (rate < 0)
        OpenFailure::rateRefused(rate, openedPath);
    const qint32 oldRate = serial->baudRate();
    drainOutput();
    if (oldRate > 0) {
        const auto pause = std::chrono::microseconds(std::int64_t(CharactersBeforeRateChange) *
                                                     BitsPerCharacter * 1000000 / oldRate);
        std::this_thread::sleep_for(pause);
    }
    if (!serial->setBaudRate(rate)) {
        serial->clearError();
        OpenFailure::rateRefused(rate, openedPath);
    }
    // Some drivers drop the modem lines on a rate change.
    serial->setDataTerminalReady(true);
    serial->setRequestToSend(true);
    serial->clearError();
}

void TSerialPort::Private::drainOutput() {
    changingRate = true;
    const QDeadlineTimer deadline(DrainTimeoutMs);
    while (state == State::Open && serial->bytesToWrite() > 0 && !deadline.hasExpired())
        serial->waitForBytesWritten(int(deadline.remainingTime()));
    while (state == State::Open && SerialHost::outputQueued(serial->handle()) > 0 &&
           !deadline.hasExpired())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    changingRate = false;
    serial->clearError(); // a timed-out wait is not a line error
    if (state == State::Open)
        bytesMayWait();
}

// ---- bytes ----------------------------------------------------------------------------------

void TSerialPort::SendByte(std::uint8_t value) {
    if (d->state != State::Open) {
        if (d->state == State::Closing)
            return;
        throw ECommNotOpen();
    }
    if (d->serial->bytesToWrite() >= DefaultQueueSize)
        throw EOutputBufferTooSmall();
    const char byte = static_cast<char>(value);
    d->serial->write(&byte, 1);
}

int TSerialPort::OutFree() const {
    if (d->state != State::Open)
        return 0;
    const qint64 queued = d->serial->bytesToWrite();
    return queued >= DefaultQueueSize ? 0 : DefaultQueueSize - int(queued);
}

std::uint8_t TSerialPort::ReceiveByte() {
    Private& p = *d;
    if (p.state == State::Open && !p.received.empty()) {
        if (p.received.full())
            p.queueTakeIn(); // room again: fetch what waits in Qt and the driver
        return p.received.take();
    }
    return p.receiveWhenNotReady();
}

std::uint8_t TSerialPort::Private::receiveWhenNotReady() const {
    if (state == State::Closing)
        return 0;
    if (state == State::NotOpen)
        throw ECommNotOpen();
    throw EBufferIsEmpty();
}

void TSerialPort::Private::takeIn() {
    takeInQueued = false;
    if (state != State::Open || notifying || changingRate || takingIn)
        return; // picked up again when the handler (or the rate change, or the loop below) is done

    // Qt reads the handle once per readyRead, and a tty gives at most its line buffer (4096
    // bytes) per read; when the driver already holds more, let Qt read again at once, so that a
    // burst reaches the window as one notification instead of in slices.
    takingIn = true;
    while (!received.full()) {
        std::size_t length = 0;
        std::uint8_t* block = received.writeBlock(&length);
        const qint64 got = serial->read(reinterpret_cast<char*>(block), qint64(length));
        if (got > 0) {
            received.commit(std::size_t(got));
            newBytesSinceNotice = true;
            continue;
        }
        if (SerialHost::inputQueued(serial->handle()) <= 0 || !serial->waitForReadyRead(0))
            break;
    }
    takingIn = false;
    if (state != State::Open)
        return; // a read inside the loop found the device gone
    if (received.empty() || !newBytesSinceNotice)
        return;

    newBytesSinceNotice = false;
    notifying = true;
    const QPointer<TSerialPort> alive(q);
    emit q->TriggerAvail(q, quint16(received.size()));
    if (!alive)
        return;
    notifying = false;
    if (state == State::Open)
        bytesMayWait();
}

void TSerialPort::Private::bytesMayWait() {
    // Qt raises readyRead only for bytes it reads from the handle itself, so bytes it buffered
    // (or the driver holds) while we were busy would sit unnoticed.
    if (serial->bytesAvailable() > 0 || SerialHost::inputQueued(serial->handle()) > 0)
        queueTakeIn();
}

void TSerialPort::Private::queueTakeIn() {
    if (takeInQueued)
        return;
    takeInQueued = true;
    QMetaObject::invokeMethod(
        q, [this] { takeIn(); }, Qt::QueuedConnection);
}

// ---- device loss ----------------------------------------------------------------------------

void TSerialPort::Private::onError(QSerialPort::SerialPortError error) {
    // A vanished device makes every read fail, tens of thousands of times a second; act on the
    // first one only. Closing is queued: Qt is still inside its read handler here.
    if (error != QSerialPort::ReadError && error != QSerialPort::ResourceError)
        return;
    if (state != State::Open || lossQueued)
        return;
    lossQueued = true;
    QMetaObject::invokeMethod(
        q, [this] { onLoss(); }, Qt::QueuedConnection);
}

void TSerialPort::Private::onLoss() {
    if (!lossQueued || state != State::Open)
        return;
    if (!SerialHost::hungUp(serial->handle())) {
        // Qt also reports a read that found nothing to read (another read of ours took the
        // bytes first, or a driver woke it for nothing) as a resource error, and stops reading.
        // The device is still there: forget the error and read on.
        lossQueued = false;
        serial->clearError();
        queueTakeIn();
        return;
    }
    const QString message =
        QStringLiteral("COM%1 (%2) was disconnected").arg(comNumber).arg(openedPath);
    close();
    lossQueued = false;
    emit q->PortLost(message);
}
