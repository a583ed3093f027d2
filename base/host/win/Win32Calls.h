#pragma once

#include <windows.h>

// The few Win32 calls that the COM port's overlapped I/O and the script's reading make, in one
// table: a real driver can make any of them fail (a virtual COM port refusing a call, an adapter
// pulled out mid-write, a pipe that breaks), and a test puts a fake in its place to show what
// the program then does. Each call behaves as its Win32 namesake, the last error included
// (a fake sets it with SetLastError).
class Win32Calls {
public:
    virtual ~Win32Calls() = default;

    // The table in use: the system's, unless a test has put another in place.
    static Win32Calls& current();

    // A fake in place for the life of this object.
    class Replacement {
    public:
        explicit Replacement(Win32Calls& fake);
        ~Replacement();
        Replacement(const Replacement&) = delete;
        Replacement& operator=(const Replacement&) = delete;

    private:
        Win32Calls* m_before;
    };

    // A manual-reset event, not set (CreateEventW).
    virtual HANDLE createEvent();
    virtual BOOL closeHandle(HANDLE handle);
    virtual BOOL waitCommEvent(HANDLE handle, DWORD* events, OVERLAPPED* overlapped);
    virtual BOOL readFile(HANDLE handle, void* buffer, DWORD count, DWORD* read,
                          OVERLAPPED* overlapped);
    virtual BOOL writeFile(HANDLE handle, const void* data, DWORD count, DWORD* written,
                           OVERLAPPED* overlapped);
    virtual BOOL getOverlappedResult(HANDLE handle, OVERLAPPED* overlapped, DWORD* count,
                                     BOOL wait);
    virtual BOOL cancelIoEx(HANDLE handle, OVERLAPPED* overlapped);
    // WaitForSingleObject.
    virtual DWORD waitForEvent(HANDLE event, DWORD ms);
    virtual BOOL clearCommError(HANDLE handle, DWORD* errors, COMSTAT* status);
    virtual BOOL setCommMask(HANDLE handle, DWORD mask);
    virtual BOOL purgeComm(HANDLE handle, DWORD flags);
    virtual BOOL setupComm(HANDLE handle, DWORD inQueue, DWORD outQueue);
    virtual DWORD getFileType(HANDLE handle);
    virtual BOOL peekNamedPipe(HANDLE handle, DWORD* available);
    virtual BOOL getConsoleMode(HANDLE handle, DWORD* mode);
    virtual void sleep(DWORD ms);
};
