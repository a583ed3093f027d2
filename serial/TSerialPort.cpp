#include "TSerialPort.h"

#include "ClaimStop.h"
#include "DeviceClaim.h"
#include "HostPortDirectory.h"
#include "LogTime.h"
#include "OpenFailure.h"
#include "RateChange.h"
#include "ReceivePump.h"
#include "RemoteAddress.h"
#include "RemoteLine.h"
#include "SerialExceptions.h"
#include "SerialHost.h"
#include "SerialLine.h"
#include "WorkBeside.h"

#include <QIODevice>

// The port's own line, as a rate change drives it.
struct TSerialPort::Private : RateLine {
    TSerialPort* q;
    SerialLine* line; // the one the port uses now: `local` or `remote`
    std::shared_ptr<const PortDirectory> directory = std::make_shared<HostPortDirectory>();
    PortPrompt prompt;

    std::int32_t baud = DefaultBaud;
    quint16 comNumber = 0;
    bool promptForPort = true;
    bool autoOpen = true;
    State state = State::NotOpen;
    QString openedPath; // the device, as the directory maps the port
    QString openedName; // the port, as the directory names it for messages
    // The holds this program takes on the device, from before the open until after the close.
    std::unique_ptr<DeviceClaim> claim;
    bool opening = false;                // the claim is being taken, beside this thread
    bool openCancelled = false;          // closed meanwhile: the open ends without opening
    std::shared_ptr<ClaimStop> openStop; // ends the claim's waits when the open is stopped

    int receivePacingMs = -1;
    bool lossQueued = false;

    // The port's child, so that tests find it and ask whether a change is in flight.
    RateChange rateChange;

    // The lines come last, so that they go first: their signals lead into the members above.
    std::unique_ptr<SerialLine> local;  // the host's own line
    std::unique_ptr<RemoteLine> remote; // a serial server's, made when one is first opened

    explicit Private(TSerialPort* owner)
        : q(owner)
        , rateChange(*this, owner)
        , local(SerialLine::make()) {
        line = local.get();
    }

    SerialHost::Handle handle() const { return line->handle(); }
    qint64 outputQueued() const { return line->io()->bytesToWrite() + rateChange.heldBack(); }

    std::optional<qint32> currentRate() const override {
        return SerialHost::currentRate(handle()).value_or(line->rate());
    }
    qint64 outputPending() const override {
        return line->io()->bytesToWrite() + SerialHost::outputQueued(handle());
    }
    bool applyRate(qint32 rate) override;
    void send(const char* bytes, qint64 count) override { line->io()->write(bytes, count); }

    void open();
    void openDevice(const QString& path, const QString& name);
    void openRemote(const QString& url);
    void started(const QString& path, const QString& name);
    void close();
    // Every failure that concerns the port carries it.
    static void tag(Exception& e, quint16 number, const QString& path, const QString& name) {
        e.setPort(number, path.toStdString(), name.toStdString());
    }
    void onFailure();
    void onLoss();
    std::uint8_t receiveWhenNotReady() const;
};

TSerialPort::TSerialPort(QObject* parent)
    : QObject(parent)
    , m_pump(nullptr, ReceiveBufferSize)
    , d(std::make_unique<Private>(this)) {
    m_pump.setSource(d->line->io());
    m_pump.setWaitingBelow([this] { return SerialHost::inputQueued(d->handle()) > 0; });
    // The line reads its handle by itself until its read buffer holds this much.
    d->line->setReadBufferSize(DefaultQueueSize);
    m_pump.setSourceLimit(DefaultQueueSize);
    m_pump.setReadTime([this] { return d->line->inputReadTime(); });
    connect(&m_pump, &ReceivePump::arrived, this,
            [this](quint16 count) { emit TriggerAvail(this, count); });
    connect(&d->rateChange, &RateChange::refused, this, [this](qint32 rate) {
        emit RateRefused(OpenFailure::rateRefusedMessage(rate, d->openedPath));
    });
    connect(&d->rateChange, &RateChange::applied, this,
            [this](qint32 rate) { emit RateApplied(rate); });
    connect(d->line, &SerialLine::failed, this, [this] { d->onFailure(); });
    connect(d->line, &SerialLine::pacedHandOver, this, [this] {
        if (d->state == State::Open)
            emit PacedHandOver();
    });
}

TSerialPort::~TSerialPort() {
    if (d->state == State::Open)
        d->close();
}

// ---- settings -------------------------------------------------------------------------------

std::int32_t TSerialPort::Baud() const {
    return d->baud;
}

void TSerialPort::setBaud(std::int32_t baud) {
    if (baud == d->baud)
        return;
    d->baud = baud;
    if (d->state != State::Open)
        return;
    d->rateChange.request(baud);
    if (baud < 0) {
        try {
            OpenFailure::rateRefused(baud, d->openedPath); // the line is not touched
        } catch (Exception& e) {
            Private::tag(e, d->comNumber, d->openedPath, d->openedName);
            throw;
        }
    }
}

bool TSerialPort::changingRate() const {
    return d->rateChange.inFlight();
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
        if (!open && d->openStop)
            d->openStop->stop();
        return;
    }
    if (open && d->state == State::NotOpen)
        d->open();
    else if (!open && d->state == State::Open)
        d->close();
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

void TSerialPort::setReceivePacing(int ms) {
    d->receivePacingMs = ms;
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
    const QString name = directory->portName(comNumber);
    try {
        openDevice(path, name);
    } catch (Exception& e) {
        tag(e, comNumber, path, name);
        throw;
    }
}

void TSerialPort::Private::openDevice(const QString& path, const QString& name) {
    if (path.isEmpty())
        throw EBadId();
    if (RemoteAddress::looksRemote(path))
        return openRemote(path);
    line = local.get();
    if (baud < 0)
        OpenFailure::rateRefused(baud, path);

    // The holds first, then the look for who had the device before; the look reads every
    // process's handles, so it runs beside this thread and the window keeps answering.
    // A close meanwhile, or the program's end (its event loops told to quit), stops the claim
    // at once, also while it waits out a lock file's grace: the port stays not open.
    std::unique_ptr<DeviceClaim> taken;
    const auto stop = std::make_shared<ClaimStop>();
    opening = true;
    openCancelled = false;
    openStop = stop;
    try {
        runBeside([&] { taken = std::make_unique<DeviceClaim>(path, stop); },
                  [&] { stop->stop(); });
    } catch (...) {
        opening = false;
        openStop.reset();
        throw;
    }
    opening = false;
    openStop.reset();
    if (openCancelled || stop->stopped())
        return;
    DeviceClaim& holds = *taken;
    OpenFailure::unlessFree(holds.probe(), name, path);
    if (!holds.lockFolderWritable())
        OpenFailure::noLockFolder(name, DeviceClaim::lockFolders());

    std::int32_t rate = baud;
    if (rate == 0) { // keep the line as the device runs it now
        if (const std::optional<qint32> current = holds.currentRate())
            rate = *current; // else the line itself keeps it, where it can
    }

    const QString openName = holds.openName();
    if (openName.isEmpty())
        throw EInOutError(QStringLiteral("Cannot open %1: no private folder could be made in /tmp")
                              .arg(path)
                              .toStdString());
    line->readThrough(holds.handle(), receivePacingMs);
    const bool opened = line->open(openName, rate);
    holds.opened();
    if (!opened) {
        switch (line->refusal()) {
        case SerialLine::Refusal::NotFound:
            throw EBadId();
        case SerialLine::Refusal::InUse:
            throw EAlreadyOpen();
        case SerialLine::Refusal::RateRefused:
            OpenFailure::rateRefused(rate, path);
        case SerialLine::Refusal::RateUnknown:
            throw EInOutError(
                QStringLiteral("Cannot read the line rate of %1").arg(path).toStdString());
        case SerialLine::Refusal::Denied:
            // Someone took the device since it was looked at, or there is no telling.
            OpenFailure::unlessFree(holds.probeAgain(), name, path);
            throw ESerialException();
        case SerialLine::Refusal::Failed:
            OpenFailure::raise(line->hostError(), path);
        case SerialLine::Refusal::NotSerial:
            throw EInOutError((name + QStringLiteral(" is not a serial port")).toStdString());
        case SerialLine::Refusal::None:
            break;
        }
        throw ESerialException();
    }

    claim = std::move(taken);
    line->assertModemLines();
    started(path, name);
}

// A port on a serial server: no device of this host to claim; the server admits its clients.
void TSerialPort::Private::openRemote(const QString& url) {
    if (baud < 0)
        OpenFailure::rateRefused(baud, url);
    if (!remote) {
        remote = std::make_unique<RemoteLine>();
        remote->setReadBufferSize(DefaultQueueSize);
        connect(remote.get(), &SerialLine::failed, q, [this] { onFailure(); });
        connect(remote.get(), &SerialLine::notice, q,
                [this](const QString& text) { emit q->LineNotice(text); });
    }
    line = remote.get();
    if (!line->open(url, baud)) {
        const QString why = line->hostError().description;
        switch (line->refusal()) {
        case SerialLine::Refusal::InUse:
            throw EAlreadyOpen::heldBy(why.toStdString());
        case SerialLine::Refusal::RateRefused:
            OpenFailure::rateRefused(baud, url);
        default:
            throw EInOutError(why.toStdString());
        }
    }
    started(url, url);
}

void TSerialPort::Private::started(const QString& path, const QString& name) {
    // Bytes that came in before the open belong to nobody.
    line->purge(SerialLine::Direction::Input);

    lossQueued = false;
    openedPath = path;
    openedName = name;
    state = State::Open;
    q->m_pump.setSource(line->input(), line->inputGrouped());
    q->m_pump.start();
}

void TSerialPort::Private::close() {
    q->m_pump.stop(); // a handler reads nothing more from here on
    state = State::Closing;
    rateChange.cancel();
    // Queued output goes first: the driver's close would otherwise wait for it to drain.
    line->purge(SerialLine::Direction::Both);
    line->close(); // releases the device, and Qt's lock file and exclusive mode
    claim.reset(); // this program's lock file, and the flock with the claim's handle
    state = State::NotOpen;
}

// ---- line rate ------------------------------------------------------------------------------

bool TSerialPort::Private::applyRate(qint32 rate) {
    const bool applied = line->setRate(rate);
    if (applied)
        line->assertModemLines(); // some drivers drop the modem lines on a rate change
    return applied;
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
    d->rateChange.send(static_cast<char>(value));
}

bool TSerialPort::pushOutput() {
    return d->state == State::Open && d->line->pushOutput();
}

int TSerialPort::OutFree() const {
    if (d->state != State::Open)
        return 0;
    const qint64 queued = d->outputQueued();
    return queued >= DefaultQueueSize ? 0 : DefaultQueueSize - int(queued);
}

qint64 TSerialPort::OutputPending() const {
    if (d->state != State::Open)
        return 0;
    return d->outputPending() + d->rateChange.heldBack();
}

void TSerialPort::PurgeLine(bool input, bool output) {
    if (d->state != State::Open || (!input && !output))
        return;
    d->line->purge(input && output ? SerialLine::Direction::Both
                   : input         ? SerialLine::Direction::Input
                                   : SerialLine::Direction::Output);
}

bool TSerialPort::setDtr(bool on) {
    return d->state == State::Open && d->line->setDtr(on);
}

bool TSerialPort::setRts(bool on) {
    return d->state == State::Open && d->line->setRts(on);
}

bool TSerialPort::setBreak(bool on) {
    return d->state == State::Open && d->line->setBreak(on);
}

qint32 TSerialPort::LineRate() const {
    return d->state == State::Open ? d->currentRate().value_or(0) : 0;
}

std::int64_t TSerialPort::ReadTime() const {
    const std::int64_t time = m_pump.running() ? m_pump.oldestReadTime() : 0;
    return time != 0 ? time : LogTime::now();
}

qint64 TSerialPort::readNotAnnounced() const {
    return d->state == State::Open ? d->line->inputHeld() : 0;
}

std::optional<qint64> TSerialPort::receivedNotRead() const {
    if (d->state != State::Open || !m_pump.running())
        return std::nullopt;
    const std::optional<qint64> below = d->line->inputWaiting();
    if (!below)
        return std::nullopt;
    return qint64(m_pump.unread()) + *below;
}

void TSerialPort::announceRead() {
    if (d->state == State::Open)
        m_pump.takeInHeld(d->line->inputHeld());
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

void TSerialPort::Private::onFailure() {
    // A vanished device makes every read fail, tens of thousands of times a second; act on the
    // first one only. Closing is queued: the line is still inside its read handler here.
    if (state != State::Open || lossQueued)
        return;
    lossQueued = true;
    QMetaObject::invokeMethod(
        q, [this] { onLoss(); }, Qt::QueuedConnection);
}

void TSerialPort::Private::onLoss() {
    if (!lossQueued || state != State::Open)
        return;
    if (!line->gone()) {
        // Qt also reports a read that found nothing to read (another read of ours took the
        // bytes first, or a driver woke it for nothing) as a resource error, and stops reading.
        // The device is still there: forget the error and read on.
        lossQueued = false;
        line->clearFailure();
        q->m_pump.resume();
        return;
    }
    const QString message = openedName + QStringLiteral(" was disconnected");
    close();
    lossQueued = false;
    emit q->PortLost(message);
}
