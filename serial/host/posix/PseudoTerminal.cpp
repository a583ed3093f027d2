/*
 * Makes a pseudo-terminal pair with openpty, moves bytes through its near end without blocking,
 * and offers the far end to other programs by its device path or a symbolic link. open() must
 * succeed before bytes are written. What the far end does not take at once waits in a queue that a
 * write notifier drains. Reads can be switched to packet mode, which also reports flushes made at
 * the far end. The destructor removes the link if it still points here, then closes both ends.
 */
#include "PseudoTerminal.h"

#include "HostTty.h"
#include "PathWalk.h"

#include <QFile>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

struct PseudoTerminal::Private {
    int nearEnd = -1;
    // Kept open until the destructor, so the near end sees no hang-up when the last outside
    // program closes the device.
    int farEnd = -1;
    QString farEndPath;
    QString linkPath;
    int linkFolder = -1; // the folder the link was made in, open: it is removed through it
    QByteArray linkName;
    QByteArray pending; // bytes the far end has not taken yet
    QSocketNotifier* readable = nullptr;
    QSocketNotifier* writable = nullptr;

    // Writes from the front of the queue until it is empty or the kernel takes no more. Called by
    // write() and again by the notifier each time the near end has room.
    void flush() {
        const qsizetype before = pending.size();
        while (!pending.isEmpty()) {
            const ssize_t n = ::write(nearEnd, pending.constData(), size_t(pending.size()));
            if (n > 0) {
                pending.remove(0, n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            break; // the far end's input queue is full: wait until it takes some
        }
        // Enabled only while bytes wait: a near end with room is ready all the time and would wake
        // the event loop without pause.
        writable->setEnabled(!pending.isEmpty());
        // With 100 bytes queued and 60 accepted, 40 stay, so this is true; when the first write is
        // refused it is false and the notifier's handler emits nothing.
        taken = pending.size() < before;
    }
    bool taken = false;   // the last flush() moved bytes
    bool packets = false; // reads come as packets: a status byte first (TIOCPKT)
    // FlushedInput and FlushedOutput bits gathered by read() until takeFlushes() clears them.
    unsigned flushes = 0;
};

bool PseudoTerminal::hostHasThem(QString*) {
    return true;
}

PseudoTerminal::PseudoTerminal(QObject* parent)
    : QObject(parent)
    , d(std::make_unique<Private>()) {}

PseudoTerminal::~PseudoTerminal() {
    if (d->linkFolder >= 0) {
        // Only our own link: someone may have put another in its place meanwhile.
        const QByteArray farEnd = QFile::encodeName(d->farEndPath);
        // The one spare byte exposes longer targets: for "/dev/pts/7" (10 bytes) the buffer holds
        // 11, so a link to "/dev/pts/71" returns 11 and is left alone.
        QByteArray target(farEnd.size() + 1, '\0');
        if (::readlinkat(d->linkFolder, d->linkName.constData(), target.data(),
                         size_t(target.size())) == farEnd.size() &&
            target.startsWith(farEnd))
            ::unlinkat(d->linkFolder, d->linkName.constData(), 0);
        ::close(d->linkFolder);
    }
    // The notifiers go before their descriptor is closed, so neither watches a number the system
    // may hand out again.
    delete d->readable;
    delete d->writable;
    if (d->nearEnd >= 0)
        ::close(d->nearEnd);
    if (d->farEnd >= 0)
        ::close(d->farEnd);
}

bool PseudoTerminal::open(QString* error) {
    char name[256] = {};
    termios raw{};
    ::cfmakeraw(&raw);
    // CLOCAL ignores carrier and CREAD enables receiving. With the raw mode set above, the line
    // starts as 9600 baud, 8 data bits, no parity, one stop bit, until a program changes it.
    raw.c_cflag |= CLOCAL | CREAD;
    ::cfsetispeed(&raw, B9600);
    ::cfsetospeed(&raw, B9600);
    if (::openpty(&d->nearEnd, &d->farEnd, name, &raw, nullptr) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        // Keeps isOpen() false and gives the destructor nothing to close.
        d->nearEnd = d->farEnd = -1;
        return false;
    }
    ::fcntl(d->nearEnd, F_SETFD, FD_CLOEXEC);
    ::fcntl(d->farEnd, F_SETFD, FD_CLOEXEC);
    ::fcntl(d->nearEnd, F_SETFL, ::fcntl(d->nearEnd, F_GETFL) | O_NONBLOCK);
    d->farEndPath = QFile::decodeName(name);
    d->readable = new QSocketNotifier(d->nearEnd, QSocketNotifier::Read, this);
    connect(d->readable, &QSocketNotifier::activated, this, [this] { emit readyRead(); });
    d->writable = new QSocketNotifier(d->nearEnd, QSocketNotifier::Write, this);
    // Nothing is queued yet; flush() turns it on when bytes are left over.
    d->writable->setEnabled(false);
    connect(d->writable, &QSocketNotifier::activated, this, [this] {
        d->flush();
        // bytesTaken() comes only from this handler. Bytes that write() places at once raise no
        // signal, so its caller checks pendingBytes().
        if (d->taken)
            emit bytesTaken();
    });
    return true;
}

bool PseudoTerminal::isOpen() const {
    return d->nearEnd >= 0;
}

QString PseudoTerminal::farEndPath() const {
    return d->farEndPath;
}

// Changes the owner through the open handle, not the path. Without root's effective id it reports
// success and leaves the ownership as openpty set it.
bool PseudoTerminal::handOver(quint32 userId, quint32 groupId, QString* error) {
    if (::geteuid() != 0)
        return true;
    if (::fchown(d->farEnd, uid_t(userId), gid_t(groupId)) != 0) {
        *error = QStringLiteral("cannot give %1 to user %2: %3")
                     .arg(d->farEndPath)
                     .arg(userId)
                     .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    return true;
}

bool PseudoTerminal::linkAt(const QString& path, QString* error) {
    // The folder is reached as every file of this program is (FileRules): another user's link
    // on the way never decides where the link goes, nor which link an earlier run left.
    PathWalk walk;
    const PathWalk::Split parts = PathWalk::split(QFile::encodeName(path));
    const int folder = walk.openFolder(parts.folder);
    if (folder < 0) {
        *error = QStringLiteral("cannot link %1: %2").arg(path, walk.error());
        return false;
    }
    const QByteArray& name = parts.name;
    struct stat info {};
    struct stat target {};
    // AT_SYMLINK_NOFOLLOW examines the entry itself; the second call follows it. Only a link whose
    // target gives ENOENT, with an owner the rules accept, is replaced. A file, a folder or a
    // working link stops the call.
    if (!name.isEmpty() && ::fstatat(folder, name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        // A dangling link of an earlier run of this user (or of the system's) is replaced.
        const bool dangling = S_ISLNK(info.st_mode) &&
                              ::fstatat(folder, name.constData(), &target, 0) != 0 &&
                              errno == ENOENT && FileRules::trusts(info.st_uid, walk.user());
        if (!dangling) {
            ::close(folder);
            *error = QStringLiteral("%1 already exists").arg(path);
            return false;
        }
        ::unlinkat(folder, name.constData(), 0);
    }
    // symlinkat does not overwrite: an entry that appears after the check above makes it fail with
    // EEXIST.
    if (name.isEmpty() ||
        ::symlinkat(QFile::encodeName(d->farEndPath).constData(), folder, name.constData()) != 0) {
        // Saved before close(), which may change errno. A path without a last name counts as a
        // directory.
        const int number = name.isEmpty() ? EISDIR : errno;
        ::close(folder);
        *error = QStringLiteral("cannot link %1: %2").arg(path, hostErrorText(number));
        return false;
    }
    d->linkPath = path;
    // The folder handle now belongs to this object, and the destructor closes it.
    d->linkFolder = folder;
    d->linkName = name;
    return true;
}

QString PseudoTerminal::linkPath() const {
    return d->linkPath;
}

QByteArray PseudoTerminal::readAll() {
    return read(std::numeric_limits<qsizetype>::max());
}

// Collects up to `most` data bytes and returns early, possibly empty, once the near end has
// nothing to give.
QByteArray PseudoTerminal::read(qsizetype most) {
    QByteArray got;
    char block[4096 + 1];
    while (got.size() < most) {
        // Packet mode needs one byte more for the status: with most = 10 and 4 bytes already
        // collected, room is 6, or 7 with packets.
        const size_t room =
            size_t(std::min<qsizetype>(4096, most - got.size())) + (d->packets ? 1 : 0);
        const ssize_t n = ::read(d->nearEnd, block, room);
        if (n > 0 && d->packets) {
            // A packet: its status byte, then the data when the status is 0.
            const unsigned char status = static_cast<unsigned char>(block[0]);
            if (status == TIOCPKT_DATA)
                got.append(block + 1, n - 1);
            if (status & TIOCPKT_FLUSHREAD)
                d->flushes |= FlushedInput;
            if (status & TIOCPKT_FLUSHWRITE)
                d->flushes |= FlushedOutput;
            // A packet that only reports a change adds no data, yet data may follow it, so the
            // loop goes on.
            continue;
        }
        if (n > 0) {
            got.append(block, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break; // nothing more for now (EAGAIN)
    }
    return got;
}

void PseudoTerminal::write(const QByteArray& bytes) {
    d->pending.append(bytes);
    d->flush();
}

qsizetype PseudoTerminal::pendingBytes() const {
    return d->pending.size();
}

std::optional<qint32> PseudoTerminal::farEndRate() const {
    // The near end's settings are the far end's: one line, one set of settings.
    return d->nearEnd >= 0 ? HostTty::currentRate(d->nearEnd) : std::nullopt;
}

std::optional<PseudoTerminal::LineSettings> PseudoTerminal::farEndLine() const {
    termios line{};
    if (d->nearEnd < 0 || ::tcgetattr(d->nearEnd, &line) != 0)
        return std::nullopt;
    LineSettings settings;
    // 0 stands for a rate that could not be told.
    settings.rate = HostTty::currentRate(d->nearEnd).value_or(0);
    switch (line.c_cflag & CSIZE) {
    case CS5:
        settings.dataBits = 5;
        break;
    case CS6:
        settings.dataBits = 6;
        break;
    case CS7:
        settings.dataBits = 7;
        break;
    default:
        settings.dataBits = 8;
        break;
    }
    // PARODD counts only while PARENB is set; alone it still means 'N'.
    settings.parity = (line.c_cflag & PARENB) ? ((line.c_cflag & PARODD) ? 'O' : 'E') : 'N';
    settings.stopBits = (line.c_cflag & CSTOPB) ? 2 : 1;
    settings.rtsCts = (line.c_cflag & CRTSCTS) != 0;
    // Either direction of software flow control is enough.
    settings.xonXoff = (line.c_iflag & (IXON | IXOFF)) != 0;
    return settings;
}

bool PseudoTerminal::watchFlushes() {
    int on = 1;
    if (d->nearEnd < 0 || ::ioctl(d->nearEnd, TIOCPKT, &on) != 0)
        return false;
    // Set only after the ioctl succeeded, since read() would otherwise strip a data byte as a
    // status.
    d->packets = true;
    return true;
}

// Returns the gathered bits and clears them. Repeated flushes of one kind between two calls show
// as one, and only those read() has already met are included.
unsigned PseudoTerminal::takeFlushes() {
    const unsigned seen = d->flushes;
    d->flushes = 0;
    return seen;
}

// While off, incoming bytes stay in the kernel and readyRead() is not emitted. Does nothing before
// open().
void PseudoTerminal::setReading(bool reading) {
    if (d->readable)
        d->readable->setEnabled(reading);
}
