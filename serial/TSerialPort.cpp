#include "TSerialPort.h"

#include "OpenFailure.h"
#include "ReceivePump.h"
#include "SerialExceptions.h"
#include "SerialHost.h"
#include "WorkBeside.h"

#include <QDeadlineTimer>
#include <QPointer>
#include <QSerialPort>
#include <QTimer>

#include <algorithm>

namespace {

// Quiet time after the last byte before the rate changes, in character times at the old rate,
// so that the device has taken in the last character before its receiver is re-clocked. Never
// more than a second: at 1 baud 18 characters take three minutes.
constexpr int CharactersBeforeRateChange = 18;
constexpr int BitsPerCharacter = 10; // start, 8 data, stop
constexpr qint64 LongestPauseMs = 1000;
// The queued output gets the time it needs at the old rate and this much more (an adapter's
// own FIFO, USB latency, a loaded host) before the new rate applies anyway: a stalled line
// must not hold the change for ever.
constexpr qint64 DrainMarginMs = 1000;
constexpr qint64 DrainMarginPercent = 10;
// How often a drain looks whether the output has left: a character time, within these bounds.
constexpr int ShortestDrainPollMs = 1;
constexpr int LongestDrainPollMs = 20;

qint64 characterTimesMs(qint64 characters, qint32 rate) {
    const qint64 bitsPerSecond = std::max<qint32>(rate, 1);
    // Rounded up: a pause must never be shorter than asked.
    return (characters * BitsPerCharacter * 1000 + bitsPerSecond - 1) / bitsPerSecond;
}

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
    // The holds this program takes on the device, from before the open until after the close.
    std::unique_ptr<DeviceClaim> claim;
    bool opening = false;       // the claim is being taken, beside this thread
    bool openCancelled = false; // closed meanwhile: the open ends without opening

    ReceivePump pump;
    bool lossQueued = false;

    // A rate change passes through draining (the output queued before it leaves at the old
    // rate) and pausing (the quiet time), each on a timer, so the window never waits for it.
    enum class RateStep { None, Draining, Pausing };
    RateStep rateStep = RateStep::None;
    qint32 oldRate = 0;
    qint32 newRate = 0;
    QDeadlineTimer drainDeadline;
    QTimer* rateTimer;
    QByteArray heldBack; // sent during a change: leaves after the queued output, at the new rate

    explicit Private(TSerialPort* owner)
        : q(owner)
        , serial(new QSerialPort(owner))
        , pump(serial, ReceiveBufferSize)
        , rateTimer(new QTimer(owner)) {
        rateTimer->setTimerType(Qt::PreciseTimer);
    }

    int handle() const { return static_cast<int>(serial->handle()); }
    qint64 outputQueued() const { return serial->bytesToWrite() + heldBack.size(); }

    void open();
    void close();
    void beginRateChange(std::int32_t rate);
    void rateStepDue();
    void endRateChange();
    void onError(QSerialPort::SerialPortError error);
    void onLoss();
    std::uint8_t receiveWhenNotReady() const;
};

TSerialPort::TSerialPort(QObject* parent)
    : QObject(parent)
    , d(std::make_unique<Private>(this)) {
    d->pump.setWaitingBelow([this] { return SerialHost::inputQueued(d->handle()) > 0; });
    // Qt's port reads its handle by itself until its read buffer holds this much.
    d->pump.setSourceLimit(DefaultQueueSize);
    connect(&d->pump, &ReceivePump::arrived, this,
            [this](quint16 count) { emit TriggerAvail(this, count); });
    connect(d->rateTimer, &QTimer::timeout, this, [this] { d->rateStepDue(); });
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
    if (baud < 0)
        OpenFailure::rateRefused(baud, d->openedPath); // the line is not touched
    if (d->rateStep == Private::RateStep::None)
        d->beginRateChange(baud);
    // Otherwise only stored: the change in flight takes it up when it ends.
}

bool TSerialPort::changingRate() const {
    return d->rateStep != Private::RateStep::None;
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
    if (d->opening) {
        // Asked again while the holds are being taken: a close stops the open, another open
        // is the same one.
        d->openCancelled = d->openCancelled || !open;
        return;
    }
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

    // The holds first, then the look for who had the device before; the look reads every
    // process's handles, so it runs beside this thread and the window keeps answering.
    std::unique_ptr<DeviceClaim> taken;
    opening = true;
    openCancelled = false;
    try {
        runBeside([&] { taken = std::make_unique<DeviceClaim>(path); });
    } catch (...) {
        opening = false;
        throw;
    }
    opening = false;
    if (openCancelled)
        return;
    DeviceClaim& holds = *taken;
    OpenFailure::unlessFree(holds.probe(), comNumber, path);
    if (!holds.lockFolderWritable())
        OpenFailure::noLockFolder(comNumber, path, DeviceClaim::lockFolders());

    std::int32_t rate = baud;
    if (rate == 0) { // keep the line as the device runs it now
        const std::optional<qint32> current = holds.currentRate();
        if (!current)
            throw EInOutError(
                QStringLiteral("Cannot read the line rate of %1").arg(path).toStdString());
        rate = *current;
    }

    const QString openName = holds.openName();
    if (openName.isEmpty())
        throw EInOutError(QStringLiteral("Cannot open %1: no private folder could be made in /tmp")
                              .arg(path)
                              .toStdString());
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

    const bool opened = serial->open(QIODevice::ReadWrite);
    holds.opened();
    if (!opened) {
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
            OpenFailure::unlessFree(holds.probeAgain(), comNumber, path);
            throw ESerialException();
        default:
            throw ESerialException();
        }
    }
    claim = std::move(taken);

    // A pseudo-terminal has no modem lines; failing to set them is not an error there.
    serial->setDataTerminalReady(true);
    serial->setRequestToSend(true);
    // Bytes that came in before the open belong to nobody.
    serial->clear(QSerialPort::Input);
    serial->clearError();

    lossQueued = false;
    openedPath = path;
    state = State::Open;
    pump.start();
    q->m_readable = &pump;
}

void TSerialPort::Private::close() {
    state = State::Closing;
    q->m_readable = nullptr;
    rateTimer->stop();
    rateStep = RateStep::None;
    heldBack.clear();
    pump.stop();
    // Discard queued output in Qt and in the driver first: the driver's close otherwise waits for
    // it to drain, which on a stalled line takes up to its closing wait (30 s). Qt keeps the
    // handle non-blocking, so the close itself cannot wait for carrier either.
    serial->clear(QSerialPort::AllDirections);
    serial->close(); // releases Qt's lock file and TIOCEXCL
    serial->clearError();
    claim.reset(); // this program's lock file, and the flock with the claim's handle
    state = State::NotOpen;
}

// ---- line rate ------------------------------------------------------------------------------

void TSerialPort::Private::beginRateChange(std::int32_t rate) {
    const qint32 current = SerialHost::currentRate(handle()).value_or(serial->baudRate());
    if (current == rate)
        return; // the device runs at it already: no pause, the modem lines stay as they are
    oldRate = std::max<qint32>(current, 1);
    newRate = rate;
    const qint64 queued = serial->bytesToWrite() + SerialHost::outputQueued(handle());
    const qint64 needMs = characterTimesMs(queued, oldRate);
    drainDeadline.setRemainingTime(needMs + needMs * DrainMarginPercent / 100 + DrainMarginMs);
    rateStep = RateStep::Draining;
    rateTimer->setSingleShot(false);
    rateTimer->start(int(
        std::clamp<qint64>(characterTimesMs(1, oldRate), ShortestDrainPollMs, LongestDrainPollMs)));
    rateStepDue(); // nothing queued: straight on to the pause
}

void TSerialPort::Private::rateStepDue() {
    if (state != State::Open)
        return;
    if (rateStep == RateStep::Draining) {
        const bool left = serial->bytesToWrite() == 0 && SerialHost::outputQueued(handle()) == 0;
        if (!left && !drainDeadline.hasExpired())
            return;
        rateStep = RateStep::Pausing;
        rateTimer->setSingleShot(true);
        rateTimer->start(
            int(std::min(characterTimesMs(CharactersBeforeRateChange, oldRate), LongestPauseMs)));
    } else if (rateStep == RateStep::Pausing) {
        endRateChange();
    }
}

void TSerialPort::Private::endRateChange() {
    rateTimer->stop();
    rateStep = RateStep::None;
    const qint32 tried = newRate;
    const bool applied = serial->setBaudRate(tried);
    if (applied) {
        // Some drivers drop the modem lines on a rate change.
        serial->setDataTerminalReady(true);
        serial->setRequestToSend(true);
    }
    serial->clearError();
    if (!heldBack.isEmpty()) {
        serial->write(heldBack);
        heldBack.clear();
    }
    // The operator pressed again meanwhile: the last rate stored wins.
    if (baud > 0 && baud != tried)
        beginRateChange(baud);
    if (!applied)
        emit q->RateRefused(OpenFailure::rateRefusedMessage(tried, openedPath));
}

// ---- bytes ----------------------------------------------------------------------------------

void TSerialPort::SendByte(std::uint8_t value) {
    if (d->state != State::Open) {
        if (d->state == State::Closing)
            return;
        throw ECommNotOpen();
    }
    if (d->outputQueued() >= DefaultQueueSize)
        throw EOutputBufferTooSmall();
    const char byte = static_cast<char>(value);
    if (d->rateStep != Private::RateStep::None)
        d->heldBack.append(byte); // behind the output that must leave at the old rate
    else
        d->serial->write(&byte, 1);
}

int TSerialPort::OutFree() const {
    if (d->state != State::Open)
        return 0;
    const qint64 queued = d->outputQueued();
    return queued >= DefaultQueueSize ? 0 : DefaultQueueSize - int(queued);
}

std::uint8_t TSerialPort::receiveWhenNotReady() const {
    return d->receiveWhenNotReady();
}

std::uint8_t TSerialPort::Private::receiveWhenNotReady() const {
    if (state == State::Closing)
        return 0;
    if (state == State::NotOpen)
        throw ECommNotOpen();
    throw EBufferIsEmpty();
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
        pump.resume();
        return;
    }
    const QString message =
        QStringLiteral("COM%1 (%2) was disconnected").arg(comNumber).arg(openedPath);
    close();
    lossQueued = false;
    emit q->PortLost(message);
}
