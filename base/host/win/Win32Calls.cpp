#include "Win32Calls.h"

namespace {

Win32Calls g_system;
Win32Calls* g_current = &g_system;

} // namespace

Win32Calls& Win32Calls::current() {
    return *g_current;
}

Win32Calls::Replacement::Replacement(Win32Calls& fake)
    : m_before(g_current) {
    g_current = &fake;
}

Win32Calls::Replacement::~Replacement() {
    g_current = m_before;
}

HANDLE Win32Calls::createEvent() {
    return CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

BOOL Win32Calls::closeHandle(HANDLE handle) {
    return CloseHandle(handle);
}

BOOL Win32Calls::waitCommEvent(HANDLE handle, DWORD* events, OVERLAPPED* overlapped) {
    return WaitCommEvent(handle, events, overlapped);
}

BOOL Win32Calls::readFile(HANDLE handle, void* buffer, DWORD count, DWORD* read,
                          OVERLAPPED* overlapped) {
    return ReadFile(handle, buffer, count, read, overlapped);
}

BOOL Win32Calls::writeFile(HANDLE handle, const void* data, DWORD count, DWORD* written,
                           OVERLAPPED* overlapped) {
    return WriteFile(handle, data, count, written, overlapped);
}

BOOL Win32Calls::getOverlappedResult(HANDLE handle, OVERLAPPED* overlapped, DWORD* count,
                                     BOOL wait) {
    return GetOverlappedResult(handle, overlapped, count, wait);
}

BOOL Win32Calls::cancelIoEx(HANDLE handle, OVERLAPPED* overlapped) {
    return CancelIoEx(handle, overlapped);
}

DWORD Win32Calls::waitForEvent(HANDLE event, DWORD ms) {
    return WaitForSingleObject(event, ms);
}

BOOL Win32Calls::clearCommError(HANDLE handle, DWORD* errors, COMSTAT* status) {
    return ClearCommError(handle, errors, status);
}

BOOL Win32Calls::setCommMask(HANDLE handle, DWORD mask) {
    return SetCommMask(handle, mask);
}

BOOL Win32Calls::purgeComm(HANDLE handle, DWORD flags) {
    return PurgeComm(handle, flags);
}

BOOL Win32Calls::setupComm(HANDLE handle, DWORD inQueue, DWORD outQueue) {
    return SetupComm(handle, inQueue, outQueue);
}

DWORD Win32Calls::getFileType(HANDLE handle) {
    return GetFileType(handle);
}

BOOL Win32Calls::peekNamedPipe(HANDLE handle, DWORD* available) {
    return PeekNamedPipe(handle, nullptr, 0, nullptr, available, nullptr);
}

BOOL Win32Calls::getConsoleMode(HANDLE handle, DWORD* mode) {
    return GetConsoleMode(handle, mode);
}

void Win32Calls::sleep(DWORD ms) {
    Sleep(ms);
}
