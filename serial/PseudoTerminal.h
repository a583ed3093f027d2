#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

// A device played by this program: a pseudo-terminal whose far end a port (the window's, or any
// serial tool's) opens as if it were an adapter, while this side reads and writes the near end.
// The far end is raw (no echo, no line editing, every byte passes) and this side keeps a handle
// on it, so that a port opening and closing it again does not hang up the near end.
class PseudoTerminal : public QObject {
    Q_OBJECT
public:
    explicit PseudoTerminal(QObject* parent = nullptr);
    ~PseudoTerminal() override; // removes the link it made, then closes both ends

    // Opens a new pseudo-terminal; false with `error` in words when the host has none to give.
    bool open(QString* error);
    // Whether this host has pseudo-terminals at all (Windows has none); why not, in words.
    static bool hostHasThem(QString* whyNot = nullptr);
    bool isOpen() const;
    // The path a port opens, e.g. /dev/pts/7.
    QString farEndPath() const;

    // Gives the far end to the user `userId` (group `groupId`), when this program runs as the
    // superuser on that user's behalf: the far end is otherwise the superuser's alone, and the
    // operator's window could not open it. Does nothing for other users.
    bool handOver(quint32 userId, quint32 groupId, QString* error);

    // Makes `path` a symbolic link to the far end, so that a port table finds it where an adapter
    // would be (/dev/ttyUSB5 is COM16). The folder is reached by the file rules of base/ (another
    // user's link on the way is refused); a link left behind by a run that died (its target
    // gone, the user's own or the system's) is replaced; anything else at `path` is left alone
    // and the call fails.
    bool linkAt(const QString& path, QString* error);
    QString linkPath() const;

    // What has arrived from the port on the far end, all of it.
    QByteArray readAll();
    // The same, at most `most` bytes of it.
    QByteArray read(qsizetype most);
    // Queues `bytes` for the far end; they go out as fast as the far end takes them.
    void write(const QByteArray& bytes);
    // Bytes queued that the far end has not taken yet.
    qsizetype pendingBytes() const;
    // The rate the port on the far end set its line to (a pseudo-terminal carries it as a
    // setting only); nothing when the host does not tell.
    std::optional<qint32> farEndRate() const;
    // The settings the port on the far end gave its line. A pseudo-terminal keeps 8 data bits
    // and no parity whatever is asked; the rate, the stop bits and the flow control stay as set.
    struct LineSettings {
        qint32 rate = 0; // bits per second; 0 when the port hung the line up
        int dataBits = 8;
        char parity = 'N'; // N, E or O
        int stopBits = 1;
        bool rtsCts = false;  // hardware flow control
        bool xonXoff = false; // software flow control
        bool operator==(const LineSettings& other) const {
            return rate == other.rate && dataBits == other.dataBits && parity == other.parity &&
                   stopBits == other.stopBits && rtsCts == other.rtsCts && xonXoff == other.xonXoff;
        }
        bool operator!=(const LineSettings& other) const { return !(*this == other); }
    };
    // Nothing when the host does not tell.
    std::optional<LineSettings> farEndLine() const;
    // From now on, read() also notes when the port on the far end discards what waits in its
    // line (as a port does when it opens and closes): takeFlushes() hands those over.
    bool watchFlushes();
    enum Flush : unsigned { FlushedInput = 1, FlushedOutput = 2 };
    // The flushes seen since the last call (Flush bits; the far end's own input and output).
    unsigned takeFlushes();
    // Stops (false) or resumes the readyRead notifications: a reader that waits until its
    // answers are taken leaves the far end's bytes in the line, which then holds the far end up.
    void setReading(bool reading);

signals:
    // Bytes from the far end are waiting.
    void readyRead();
    // The far end took some of the queued bytes.
    void bytesTaken();

private:
    struct Private;
    std::unique_ptr<Private> d;
};
