// Runs a program with the QT_ variables of the Linux side. Wine does not hand variables named
// QT_* on to Windows programs, so scripts/wine-run.sh passes each as ZELTOR_WINE_QT_<rest> and
// starts the program through this one, which sets QT_<rest> and runs the rest of its own command
// line as it stands. Its exit status is the program's.
#include <windows.h>

#include <cwchar>
#include <string>

int main() {
    const wchar_t prefix[] = L"ZELTOR_WINE_QT_";
    const size_t prefixLength = std::wcslen(prefix);
    wchar_t* block = GetEnvironmentStringsW();
    for (const wchar_t* entry = block; *entry; entry += std::wcslen(entry) + 1) {
        if (std::wcsncmp(entry, prefix, prefixLength) != 0)
            continue;
        const std::wstring rest(entry + prefixLength);
        const size_t equals = rest.find(L'=');
        if (equals == std::wstring::npos)
            continue;
        SetEnvironmentVariableW((L"QT_" + rest.substr(0, equals)).c_str(),
                                rest.substr(equals + 1).c_str());
    }
    FreeEnvironmentStringsW(block);

    // Our own command line without its first word (this program's name).
    const wchar_t* line = GetCommandLineW();
    if (*line == L'"') {
        line = std::wcschr(line + 1, L'"');
        line = line ? line + 1 : L"";
    } else {
        while (*line && *line != L' ' && *line != L'\t')
            ++line;
    }
    while (*line == L' ' || *line == L'\t')
        ++line;
    std::wstring command(line);
    if (command.empty())
        return 2;

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process))
        return 127;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 1;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return int(status);
}
