#pragma once

#include "SerialHost.h"

#include <QtGlobal>

#include <memory>

// Waits for received bytes on a handle of its own and reads them, on whatever thread calls it:
// there the wait costs what a plain blocking read costs, with no event loop around it. Any
// thread may wake it.
class HandleReader {
public:
    // Reads through a duplicate of `handle` of its own. An invalid reader when the host cannot
    // wait this way; the caller then reads as before.
    explicit HandleReader(SerialHost::Handle handle);
    ~HandleReader();
    HandleReader(const HandleReader&) = delete;
    HandleReader& operator=(const HandleReader&) = delete;
    bool valid() const;

    enum class Result {
        Bytes,  // `*got` bytes read: what the driver held, at most `size`
        Woken,  // wake() was called (before or during the wait)
        Failed, // the device hung up or went away
    };
    Result waitAndRead(char* into, qint64 size, qint64* got);
    // Reads what the driver holds now, without waiting: bytes read, 0 for none, -1 when the
    // device failed. Only while no wait of this reader is running.
    qint64 readNow(char* into, qint64 size);
    // Bytes the driver holds for reading.
    qint64 queued() const;
    // The reader's own handle on the device (to watch it from an event loop).
    SerialHost::Handle handle() const;
    void wake();

private:
    struct Private;
    std::unique_ptr<Private> d;
};
