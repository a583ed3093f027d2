/*
 * Turns a Windows error number into a kind of failure and a text for it. hostError() answers
 * Unknown for numbers outside the described range, takes the text from ownText() or, where that
 * has none, from systemDescription(), and then picks the kind. Text and kind are chosen apart, so
 * a number such as ERROR_INVALID_DRIVE has its own text and is still of kind Other.
 */
#include "HostErrors.h"

#include <windows.h>

namespace {

// Errors numbered outside these are not described: "Serial port exception".
constexpr unsigned long FirstDescribed = 2;
constexpr unsigned long LastDescribed = 162;

// The texts operators know for the run-time library's own numbers.
const char* ownText(unsigned long number) {
    switch (number) {
    case ERROR_FILE_NOT_FOUND:
        return "File not found";
    case ERROR_PATH_NOT_FOUND:
        return "Path not found";
    case ERROR_TOO_MANY_OPEN_FILES:
        return "Too many open files";
    case ERROR_ACCESS_DENIED:
        return "File access denied";
    case ERROR_INVALID_HANDLE:
        return "Invalid file handle";
    case ERROR_INVALID_ACCESS:
        return "Invalid file access code";
    case ERROR_INVALID_DRIVE:
        return "Invalid drive number";
    default:
        return nullptr;
    }
}

QString systemDescription(unsigned long number) {
    wchar_t* text = nullptr;
    // The system allocates the buffer and stores its address in text, which stays null when the
    // call fails; LocalFree accepts null.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, number, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    QString description;
    // System messages usually end in a line break, which trimmed() takes off.
    if (length > 0 && text)
        description = QString::fromWCharArray(text, int(length)).trimmed();
    LocalFree(text);
    if (description.isEmpty())
        description = QStringLiteral("System error %1").arg(number);
    return description;
}

} // namespace

HostError hostError(unsigned long number) {
    using Kind = HostError::Kind;
    // 0 and 1, like 163 and above, end here with an empty text.
    if (number < FirstDescribed || number > LastDescribed)
        return {Kind::Unknown, {}};
    const char* own = ownText(number);
    const QString description = own ? QString::fromLatin1(own) : systemDescription(number);
    switch (number) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return {Kind::NotFound, description};
    case ERROR_ACCESS_DENIED:
        // A COM port opens only once at a time: refused access means another program holds it.
        return {Kind::Busy, description};
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return {Kind::OutOfMemory, description};
    case ERROR_TOO_MANY_OPEN_FILES:
        return {Kind::TooManyFiles, description};
    case ERROR_INVALID_HANDLE:
        return {Kind::BadHandle, description};
    default:
        return {Kind::Other, description};
    }
}

HostError lastHostError() {
    // Call this before any other system call, which could replace the thread's last error.
    return hostError(GetLastError());
}
