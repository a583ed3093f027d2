#pragma once

#include <QByteArray>
#include <QIODevice>

#include <windows.h>

class QTimer;
class QWinEventNotifier;
class Win32Calls;

// The bytes of an open COM port handle (opened with FILE_FLAG_OVERLAPPED), driven by the event
// loop: the host's overlapped calls end by setting an event, which a QWinEventNotifier watches,
// so nothing here waits for the line.
// - Receiving: a wait for received characters (WaitCommEvent, EV_RXCHAR); once it ends, a read of
//   exactly what the driver holds (ClearCommError's count), which ends at once. The device keeps
//   at most its read buffer size of its own; beyond that the bytes wait in the driver. While the
//   wait is in flight the driver's count is looked at every 100 ms as well, for drivers that miss
//   the event.
// - Sending: what is written is queued and handed to the driver in one overlapped write at a
//   time; bytesToWrite() counts what the driver has not taken yet, bytesWritten() what it took.
// - Closing: every operation in flight is cancelled and its end waited for before its buffer or
//   the handle goes; the driver may write into a read's buffer until then.
// Every failure of the host is told (`failed`): none is taken for "nothing to do".
class OverlappedComDevice : public QIODevice {
    Q_OBJECT
public:
    explicit OverlappedComDevice(QObject* parent = nullptr);
    ~OverlappedComDevice() override; // closes

    // Takes `handle` over and starts receiving. The handle's comm mask must include EV_RXCHAR
    // and its read timeouts must end a read with what has come in. False, with the host's
    // error, when the device cannot work (no event for its operations); the handle stays the
    // caller's then.
    bool openHandle(HANDLE handle, DWORD* error);
    HANDLE handle() const { return m_handle; }
    void setReadBufferSize(qint64 size) { m_readLimit = size; }
    // Drops the bytes received and not read / queued and not yet handed to the driver.
    void dropInput();
    void dropOutput();
    // Receives again after a failure was told (`failed`); after failures in a row with nothing
    // received between them, only after a pause, so a call that fails at once while the handle
    // still answers cannot keep a processor busy.
    void resume();

    // Ends every operation in flight (and waits for each to end), closes the handle.
    void close() override;
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;
    qint64 bytesToWrite() const override;
    bool waitForReadyRead(int msecs) override;
    bool waitForBytesWritten(int msecs) override;

signals:
    // An operation on the handle failed with the host's error `error`; receiving has stopped
    // until resume().
    void failed(unsigned long error);

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 maxSize) override;

private:
    // What the driver writes into while an operation is in flight: its OVERLAPPED, the wait's
    // event mask, the read's or the write's bytes. An operation that never ends after its
    // cancel keeps this for the rest of the run.
    struct InFlight {
        OVERLAPPED overlapped{};
        DWORD events = 0;  // what the wait reports
        QByteArray buffer; // the read's block, the write's bytes
    };
    struct Operation {
        InFlight* memory = nullptr;
        QWinEventNotifier* notifier = nullptr;
        bool pending = false;
        OVERLAPPED* overlapped() const { return &memory->overlapped; }
        HANDLE event() const { return memory->overlapped.hEvent; }
    };

    void armReceive();
    void queueArmReceive();
    bool startRead(DWORD count);
    void waitEnded();
    void waitFinished(DWORD error);
    void watchWait();
    void readEnded();
    void startWrite();
    void writeEnded();
    void fail(DWORD error);
    bool driverInputQueued(DWORD* waiting);
    bool makeEvents(DWORD* error);
    void endInFlight(Operation& operation);
    void retire(QWinEventNotifier* notifier);
    qint64 room() const;

    Win32Calls& m_calls;

    HANDLE m_handle = INVALID_HANDLE_VALUE;
    qint64 m_readLimit = 0; // 0: no limit of its own
    Operation m_wait;
    Operation m_read;
    Operation m_write;
    QByteArray m_received; // read from the driver, not yet from this device
    QByteArray m_queued;   // written to this device, not yet handed over
    bool m_receiving = false;
    bool m_armQueued = false;
    bool m_failed = false;
    int m_abortsInRow = 0;   // waits that ended aborted with nothing received
    int m_failuresInRow = 0; // failures told with nothing received between them
    QTimer* m_retry;
    QTimer* m_watch;
};
