#include "OutputFile.h"

#include <QtGlobal>

#include <windows.h>

#include <algorithm>
#include <string>

// Windows: standard output through its handle, a log through a handle of its own. A link at the
// log's name (a reparse point) is not followed: whose it is cannot be judged the way a POSIX
// host tells a link's owner, so the log is never redirected by one.

namespace {

constexpr std::size_t WriteBlock = 1 << 16;

QString hostText(DWORD number) {
    return qt_error_string(int(number));
}

} // namespace

OutputFile::OutputFile(qintptr handle, bool owned)
    : m_handle(handle)
    , m_owned(owned) {}

OutputFile::~OutputFile() {
    if (m_owned)
        CloseHandle(reinterpret_cast<HANDLE>(static_cast<qintptr>(m_handle)));
}

std::unique_ptr<OutputFile> OutputFile::standardOutput() {
    const HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
    return std::unique_ptr<OutputFile>(new OutputFile(reinterpret_cast<qintptr>(handle), false));
}

std::unique_ptr<OutputFile> OutputFile::standardError() {
    const HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    return std::unique_ptr<OutputFile>(new OutputFile(reinterpret_cast<qintptr>(handle), false));
}

std::unique_ptr<OutputFile> OutputFile::appendTo(const QString& path, Refusal* refusal,
                                                 QString* error) {
    *refusal = Refusal::None;
    const HANDLE handle = CreateFileW(
        reinterpret_cast<const wchar_t*>(path.utf16()), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD number = GetLastError();
        // A folder refuses to be appended to (access denied): it is no regular file, which is
        // the caller's mistake, not a failure to write. Judged by a handle on what is there.
        const HANDLE there = CreateFileW(
            reinterpret_cast<const wchar_t*>(path.utf16()), FILE_READ_ATTRIBUTES,
            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        BY_HANDLE_FILE_INFORMATION found{};
        const bool folder = there != INVALID_HANDLE_VALUE &&
                            GetFileInformationByHandle(there, &found) &&
                            (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
        if (there != INVALID_HANDLE_VALUE)
            CloseHandle(there);
        if (folder) {
            *refusal = Refusal::NotRegular;
            *error = QStringLiteral("a folder, not a regular file; a log is a regular file");
            return nullptr;
        }
        *refusal = Refusal::Failed;
        *error = hostText(number);
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    const bool known = GetFileInformationByHandle(handle, &information) != 0;
    if (known && (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        CloseHandle(handle);
        *refusal = Refusal::ForeignLink;
        *error = QStringLiteral("a link; a log is not appended through a link here");
        return nullptr;
    }
    if (GetFileType(handle) != FILE_TYPE_DISK || !known ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        CloseHandle(handle);
        *refusal = Refusal::NotRegular;
        *error = QStringLiteral("not a regular file; a log is a regular file");
        return nullptr;
    }
    // The file standard output or standard error already writes is no log of its own: two
    // writers at two offsets of one file would overwrite each other's lines.
    for (const DWORD stream : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        BY_HANDLE_FILE_INFORMATION output{};
        const HANDLE standard = GetStdHandle(stream);
        if (standard && standard != INVALID_HANDLE_VALUE &&
            GetFileType(standard) == FILE_TYPE_DISK &&
            GetFileInformationByHandle(standard, &output) &&
            output.dwVolumeSerialNumber == information.dwVolumeSerialNumber &&
            output.nFileIndexHigh == information.nFileIndexHigh &&
            output.nFileIndexLow == information.nFileIndexLow) {
            CloseHandle(handle);
            *refusal = Refusal::SameAsOutput;
            *error = QStringLiteral("the file that standard %1 writes; a log is a file of its own")
                         .arg(stream == STD_OUTPUT_HANDLE ? QStringLiteral("output")
                                                          : QStringLiteral("error"));
            return nullptr;
        }
    }
    return std::unique_ptr<OutputFile>(new OutputFile(reinterpret_cast<qintptr>(handle), true));
}

// Windows ends no program for a write to a closed pipe: the write fails, as it should.
void OutputFile::failWritesInsteadOfSignals() {}

// The wait is made inside WriteFile: there are no slices to run `whileWaiting` in.
OutputFile::Result OutputFile::write(const char* data, std::size_t size, QString* error,
                                     const std::function<void()>& /*whileWaiting*/) {
    const HANDLE handle = reinterpret_cast<HANDLE>(static_cast<qintptr>(m_handle));
    // Lines end in CR LF on Windows, as the text mode of the C library and of Qt write them.
    std::string text;
    text.reserve(size + size / 16);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == '\n' && (i == 0 || data[i - 1] != '\r'))
            text += '\r';
        text += data[i];
    }
    // A console shows text, not bytes: it is given the line as wide characters, which it shows
    // whatever its code page (a name with accents comes out as typed). Pipes and files take the
    // UTF-8 bytes.
    DWORD mode = 0;
    if (GetFileType(handle) == FILE_TYPE_CHAR && GetConsoleMode(handle, &mode)) {
        const QString wide = QString::fromUtf8(text.data(), qsizetype(text.size()));
        qsizetype at = 0;
        while (at < wide.size()) {
            DWORD written = 0;
            const DWORD block = DWORD(std::min<qsizetype>(wide.size() - at, 8192));
            if (!WriteConsoleW(handle, wide.utf16() + at, block, &written, nullptr) ||
                written == 0) {
                *error = hostText(GetLastError());
                return Result::Failed;
            }
            at += qsizetype(written);
        }
        return Result::Written;
    }
    std::size_t done = 0;
    // A write to a pipe nobody reads waits in WriteFile; the console's request to end then
    // comes while it waits, and the line is written whole when the pipe takes it.
    while (done < text.size()) {
        DWORD written = 0;
        const DWORD block = DWORD(std::min(text.size() - done, WriteBlock));
        if (!WriteFile(handle, text.data() + done, block, &written, nullptr)) {
            const DWORD number = GetLastError();
            *error = hostText(number);
            return number == ERROR_NO_DATA || number == ERROR_BROKEN_PIPE ? Result::Closed
                                                                          : Result::Failed;
        }
        done += written;
    }
    return Result::Written;
}
