#include "WinSerialLine.h"

#include "HostErrors.h"
#include "LineFacts.h"
#include "OverlappedComDevice.h"
#include "Win32Calls.h"

#include <windows.h>

namespace {

// Windows refuses to open a folder as a file with access denied, as it refuses a COM port that
// another program has: told apart by a handle on what the name leads to.
bool isFolder(const QString& name) {
    const HANDLE there =
        CreateFileW(reinterpret_cast<const wchar_t*>(name.utf16()), FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (there == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION information{};
    const bool folder = GetFileInformationByHandle(there, &information) &&
                        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    CloseHandle(there);
    return folder;
}

} // namespace

std::unique_ptr<SerialLine> SerialLine::make() {
    return std::make_unique<WinSerialLine>();
}

WinSerialLine::WinSerialLine(QObject* parent)
    : SerialLine(parent)
    , m_device(new OverlappedComDevice(this)) {
    connect(m_device, &OverlappedComDevice::failed, this, [this] { emit failed(); });
}

WinSerialLine::~WinSerialLine() {
    m_device->close();
}

QIODevice* WinSerialLine::io() {
    return m_device;
}

SerialHost::Handle WinSerialLine::handle() const {
    const HANDLE handle = m_device->handle();
    return handle == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<SerialHost::Handle>(handle);
}

void WinSerialLine::setReadBufferSize(qint64 size) {
    m_device->setReadBufferSize(size);
}

bool WinSerialLine::refuse(Refusal refusal, unsigned long error) {
    m_refusal = refusal;
    m_hostError = ::hostError(error);
    return false;
}

bool WinSerialLine::open(const QString& name, qint32 rate) {
    m_refusal = Refusal::None;
    m_hostError = {};
    if (rate < 0)
        return refuse(Refusal::RateRefused, ERROR_INVALID_PARAMETER);
    // Share mode 0: no other program may open the port while this one holds it.
    const HANDLE handle =
        CreateFileW(reinterpret_cast<const wchar_t*>(name.utf16()), GENERIC_READ | GENERIC_WRITE, 0,
                    nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_ACCESS_DENIED && isFolder(name))
            return refuse(Refusal::NotSerial, error);
        switch (::hostError(error).kind) {
        case HostError::Kind::NotFound:
            return refuse(Refusal::NotFound, error);
        case HostError::Kind::Busy: // access denied: another program has the port
            return refuse(Refusal::InUse, error);
        default:
            return refuse(Refusal::Failed, error);
        }
    }
    const auto failWith = [&](Refusal refusal) {
        const DWORD error = GetLastError();
        CloseHandle(handle);
        return refuse(refusal, error);
    };

    // The driver's queue sizes are a wish: some virtual COM drivers refuse it, and their own
    // queues serve as well, since the port keeps what comes in itself.
    Win32Calls::current().setupComm(handle, LineFacts::QueueSize, LineFacts::QueueSize);
    // A file, NUL or a printer port opens too, but has no line to set up.
    if (GetFileType(handle) != FILE_TYPE_CHAR)
        return failWith(Refusal::NotSerial);
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(handle, &dcb)) {
        const DWORD error = GetLastError();
        const bool noLine = error == ERROR_INVALID_FUNCTION || error == ERROR_INVALID_HANDLE ||
                            error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_PARAMETER;
        SetLastError(error);
        return failWith(noLine ? Refusal::NotSerial : Refusal::Failed);
    }
    if (rate > 0)
        dcb.BaudRate = DWORD(rate); // 0: the rate the device runs at stays
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = TRUE;
    // XON/XOFF would swallow bytes 17 and 19 of the binary frames.
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE; // null bytes are data
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fAbortOnError = FALSE;
    dcb.XonChar = 17;
    dcb.XoffChar = 19;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    if (!SetCommState(handle, &dcb))
        return failWith(GetLastError() == ERROR_INVALID_PARAMETER ? Refusal::RateRefused
                                                                  : Refusal::Failed);
    // A read ends at once with what the driver holds; the device reads only once a wait for
    // received characters has ended, so a read never waits for the line. Writes have no time
    // limit: without flow control the line always takes them.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = 0;
    if (!SetCommTimeouts(handle, &timeouts) || !SetCommMask(handle, EV_RXCHAR))
        return failWith(Refusal::Failed);
    // Line errors reported as pending from before belong to nobody.
    DWORD errors = 0;
    ClearCommError(handle, &errors, nullptr);

    DWORD error = ERROR_SUCCESS;
    if (!m_device->openHandle(handle, &error)) {
        CloseHandle(handle);
        return refuse(Refusal::Failed, error);
    }
    m_rate = qint32(dcb.BaudRate);
    return true;
}

void WinSerialLine::close() {
    m_device->close(); // purges both ways first (PurgeComm), then closes the handle
}

bool WinSerialLine::setRate(qint32 rate) {
    const HANDLE handle = m_device->handle();
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (rate <= 0 || !GetCommState(handle, &dcb))
        return false;
    dcb.BaudRate = DWORD(rate);
    if (!SetCommState(handle, &dcb))
        return false; // the driver keeps the state it had
    m_rate = rate;
    return true;
}

void WinSerialLine::assertModemLines() {
    // A port without modem lines refuses; that is no error here.
    EscapeCommFunction(m_device->handle(), SETDTR);
    EscapeCommFunction(m_device->handle(), SETRTS);
}

bool WinSerialLine::setDtr(bool on) {
    return EscapeCommFunction(m_device->handle(), on ? SETDTR : CLRDTR) != 0;
}

bool WinSerialLine::setRts(bool on) {
    return EscapeCommFunction(m_device->handle(), on ? SETRTS : CLRRTS) != 0;
}

bool WinSerialLine::setBreak(bool on) {
    return (on ? SetCommBreak(m_device->handle()) : ClearCommBreak(m_device->handle())) != 0;
}

void WinSerialLine::purge(Direction direction) {
    if (direction != Direction::Output)
        m_device->dropInput();
    if (direction != Direction::Input)
        m_device->dropOutput();
}

void WinSerialLine::clearFailure() {
    m_device->resume();
}
