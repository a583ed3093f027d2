#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <termios.h>

// The far end of a pseudo-terminal, played by the test: the port under test opens the slave
// side (through a link named like a real adapter); the test reads and writes the master side.
// Reads and writes keep the event loop turning, since the port moves bytes from there.
class PtyPeer {
public:
    // `linkName` names the link to the slave; a lock file named after it concerns this peer only
    // when no other test uses the same name at the same time.
    explicit PtyPeer(const QString& linkName = QStringLiteral("ttyUSB5"));
    ~PtyPeer();
    PtyPeer(const PtyPeer&) = delete;
    PtyPeer& operator=(const PtyPeer&) = delete;

    bool isOpen() const { return m_master >= 0; }
    int master() const { return m_master; }
    QString slavePath() const { return m_slavePath; }
    // A link "<tempdir>/<linkName>" to the slave, for MappedPortDirectory.
    QString linkPath() const { return m_linkPath; }
    // Points the link at another peer's slave, as if the adapter came back under a new node.
    bool relinkTo(const QString& slavePath);

    // The slave's line settings (termios calls on the master act on the slave).
    termios lineSettings() const;
    bool setLineSettings(const termios& settings);
    // Sets the slave raw before the port opens it, so that bytes crossing before the port sets
    // the line are not cooked.
    bool makeRaw();
    // The master blocks on reads and writes (for a far end played by a child process that only
    // makes system calls); by default it does not.
    void setBlocking(bool blocking);

    // Reads until `count` bytes came or `timeoutMs` passed, serving the event loop meanwhile.
    QByteArray read(int count, int timeoutMs = 5000);
    // Reads what arrives within `timeoutMs` without serving the event loop.
    QByteArray readWithoutEvents(int count, int timeoutMs);
    // Writes all of `bytes`, serving the event loop while the line is full.
    bool write(const QByteArray& bytes, int timeoutMs = 5000);
    // Hangs up: the slave side sees the device vanish.
    void closeMaster();

private:
    // At most this many numbers that still have a lock file are put aside; the next is taken
    // whatever it has.
    static constexpr int MaxNumbersSetAside = 64;
    int m_master = -1;
    QString m_slavePath;
    QTemporaryDir m_dir;
    QString m_linkPath;
};
