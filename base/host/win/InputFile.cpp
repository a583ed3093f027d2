#include "InputFile.h"

#include "TerminationSignals.h"
#include "Win32Calls.h"

#include <QtGlobal>

#include <windows.h>

namespace {

// How long a read waits on a quiet pipe before it looks for a termination signal again.
constexpr DWORD WaitSliceMs = 10;
// Ctrl+C ends a console's read with nothing before the console's handler, on a thread of its
// own, has told the request: this long is waited for it before the console is read again.
constexpr int CtrlCSlices = 20;

QString hostText(DWORD number) {
    return qt_error_string(int(number));
}

HANDLE handleOf(qintptr handle) {
    return reinterpret_cast<HANDLE>(static_cast<qintptr>(handle));
}

} // namespace

InputFile::InputFile(qintptr handle, bool owned)
    : m_handle(handle)
    , m_owned(owned) {}

InputFile::~InputFile() {
    if (m_owned)
        CloseHandle(handleOf(m_handle));
}

std::unique_ptr<InputFile> InputFile::open(const QString& path, QString* error) {
    if (path == QLatin1String("-"))
        return std::unique_ptr<InputFile>(
            new InputFile(reinterpret_cast<qintptr>(GetStdHandle(STD_INPUT_HANDLE)), false));
    const HANDLE handle = CreateFileW(reinterpret_cast<const wchar_t*>(path.utf16()), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        *error = hostText(GetLastError());
        return nullptr;
    }
    return std::unique_ptr<InputFile>(new InputFile(reinterpret_cast<qintptr>(handle), true));
}

InputFile::Result InputFile::read(char* buffer, std::size_t capacity, std::size_t* got,
                                  QString* error, const std::function<bool()>& stop) {
    *got = 0;
    Win32Calls& calls = Win32Calls::current();
    const HANDLE handle = handleOf(m_handle);
    const DWORD type = calls.getFileType(handle);
    bool peek = type == FILE_TYPE_PIPE;
    DWORD mode = 0;
    const bool console = type == FILE_TYPE_CHAR && calls.getConsoleMode(handle, &mode);
    for (;;) {
        if (TerminationSignals::pending() != 0 || (stop && stop()))
            return Result::Interrupted;
        DWORD available = DWORD(capacity);
        if (peek) {
            // A read only once the pipe has something: a quiet one must not keep the program
            // from ending when it is asked to.
            if (!calls.peekNamedPipe(handle, &available)) {
                const DWORD number = GetLastError();
                if (number == ERROR_BROKEN_PIPE)
                    return Result::End;
                // A pipe that cannot be looked into can still be read; only the request to
                // end then waits for its next bytes.
                peek = false;
                available = DWORD(capacity);
            } else if (available == 0) {
                calls.sleep(WaitSliceMs);
                continue;
            }
            available = DWORD(qMin<std::size_t>(available, capacity));
        }
        DWORD read = 0;
        SetLastError(ERROR_SUCCESS);
        if (!calls.readFile(handle, buffer, available, &read, nullptr)) {
            const DWORD number = GetLastError();
            if (number == ERROR_BROKEN_PIPE || number == ERROR_HANDLE_EOF)
                return Result::End;
            *error = hostText(number);
            return Result::Failed;
        }
        if (read == 0 && console && GetLastError() == ERROR_OPERATION_ABORTED) {
            // Ctrl+C, not the end of the script (Ctrl+Z is).
            for (int i = 0; i < CtrlCSlices && TerminationSignals::pending() == 0; ++i)
                calls.sleep(WaitSliceMs);
            continue;
        }
        if (read == 0)
            return Result::End;
        *got = read;
        return Result::Data;
    }
}
