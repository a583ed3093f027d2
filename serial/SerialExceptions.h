#pragma once

#include "Exception.h"

// The serial port's own failures. The texts are those operators and their notes know.
class ESerialException : public Exception {
public:
    ESerialException()
        : Exception("Serial port exception") {}
    using Exception::Exception;
};

class EOpenComm : public ESerialException {
public:
    using ESerialException::ESerialException;
};

// Another program holds the device.
class EAlreadyOpen : public EOpenComm {
public:
    EAlreadyOpen()
        : EOpenComm("ie_Open - device already open") {}
    using EOpenComm::EOpenComm;
    // The same failure, with who holds the device and how, in words.
    static EAlreadyOpen heldBy(std::string holder) {
        EAlreadyOpen e;
        e.m_holder = std::move(holder);
        return e;
    }
    // E.g. "COM16 (/dev/ttyUSB5) is in use by process 1234 (cat), which has the device open
    // without a lock"; empty when the host named nobody.
    const std::string& holder() const { return m_holder; }

private:
    std::string m_holder;
};

class EBadId : public EOpenComm {
public:
    EBadId()
        : EOpenComm("ie_BadId - Specified comport doesn't exist") {}
};

class ENoPortSelected : public EOpenComm {
public:
    ENoPortSelected()
        : EOpenComm("The ComNumber property of the TSerialPort has not been set") {}
};

class ECommNotOpen : public EOpenComm {
public:
    ECommNotOpen()
        : EOpenComm("ie_NOpen - device not open") {}
};

class ESerialIO : public ESerialException {
public:
    using ESerialException::ESerialException;
};

class EOutputBufferTooSmall : public ESerialIO {
public:
    EOutputBufferTooSmall()
        : ESerialIO("Output buffer too small for block") {}
};

class EBufferIsEmpty : public ESerialIO {
public:
    EBufferIsEmpty()
        : ESerialIO("Buffer is empty") {}
};
