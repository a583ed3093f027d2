#include "XSession.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>

#include <xcb/xcb.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

void endProcess(pid_t process) {
    if (process <= 0)
        return;
    ::kill(process, SIGTERM);
    ::waitpid(process, nullptr, 0);
}

} // namespace

XSession::XSession(const QString& manager)
    : m_manager(manager) {
    char pattern[] = "/tmp/zeltor-wm-XXXXXX";
    if (const char* made = ::mkdtemp(pattern))
        m_home = QString::fromLocal8Bit(made);
    if (startServer() && startManager())
        waitForManager();
}

XSession::~XSession() {
    endProcess(m_managerProcess);
    endProcess(m_server);
    if (!m_home.isEmpty())
        QDir(m_home).removeRecursively();
}

bool XSession::startServer() {
    int fds[2];
    if (::pipe(fds) != 0) {
        m_failure = QStringLiteral("no pipe for Xvfb");
        return false;
    }
    m_server = ::fork();
    if (m_server == 0) {
        ::close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0",
                 "1280x800x24", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    // Xvfb writes the number and its line end apart, and dies if the pipe is gone before the
    // second write: read up to the line end.
    char number[16] = {};
    std::size_t n = 0;
    while (m_server > 0 && n < sizeof number - 1 && std::memchr(number, '\n', n) == nullptr) {
        const ssize_t got = ::read(fds[0], number + n, sizeof number - 1 - n);
        if (got <= 0)
            break;
        n += std::size_t(got);
    }
    ::close(fds[0]);
    if (std::memchr(number, '\n', n) == nullptr) {
        m_failure = QStringLiteral("Xvfb did not start");
        return false;
    }
    m_display = QStringLiteral(":%1").arg(std::atoi(number));
    qputenv("DISPLAY", m_display.toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    return true;
}

bool XSession::startManager() {
    const QByteArray program = m_manager.toLocal8Bit();
    const QByteArray home = m_home.toLocal8Bit();
    m_managerProcess = ::fork();
    if (m_managerProcess == 0) {
        // Its settings and caches in the session's own folder; its chatter out of the test's.
        ::setenv("HOME", home.constData(), 1);
        ::setenv("XDG_CONFIG_HOME", home.constData(), 1);
        ::setenv("XDG_CACHE_HOME", home.constData(), 1);
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        if (const int null = ::open("/dev/null", O_WRONLY); null >= 0) {
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
        }
        if (program == "metacity")
            ::execlp("metacity", "metacity", "--sm-disable", "--no-composite",
                     static_cast<char*>(nullptr));
        else
            ::execlp(program.constData(), program.constData(), "--sm-disable",
                     static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (m_managerProcess < 0) {
        m_failure = QStringLiteral("could not start %1").arg(m_manager);
        return false;
    }
    return true;
}

// The manager has taken the screen once the root window names its check window
// (_NET_SUPPORTING_WM_CHECK) and the manager redirects the root's children: waited for as the
// root's property change, not slept on.
bool XSession::waitForManager() {
    xcb_connection_t* connection = xcb_connect(m_display.toLocal8Bit().constData(), nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        m_failure = QStringLiteral("no connection to %1").arg(m_display);
        return false;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
    static constexpr char name[] = "_NET_SUPPORTING_WM_CHECK";
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, sizeof name - 1, name), nullptr);
    const xcb_atom_t check = atom ? atom->atom : XCB_ATOM_NONE;
    std::free(atom);
    const QDeadlineTimer deadline(20000);
    bool up = false;
    while (!up && !deadline.hasExpired()) {
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, root, check, XCB_ATOM_WINDOW, 0, 1),
            nullptr);
        up = reply && xcb_get_property_value_length(reply) == 4;
        std::free(reply);
        if (up) {
            // And it takes the windows that map from now on: some client holds the root's
            // substructure redirect (read, not tried: a try could make the manager give up).
            xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
                connection, xcb_get_window_attributes(connection, root), nullptr);
            up = attributes &&
                 (attributes->all_event_masks & XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT) != 0;
            std::free(attributes);
        }
        if (up)
            break;
        if (::waitpid(m_managerProcess, nullptr, WNOHANG) == m_managerProcess) {
            m_managerProcess = -1; // ended already
            break;
        }
        pollfd ready{xcb_get_file_descriptor(connection), POLLIN, 0};
        ::poll(&ready, 1, 200);
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection))
            std::free(event);
    }
    xcb_disconnect(connection);
    if (!up)
        m_failure = QStringLiteral("%1 did not take the screen").arg(m_manager);
    return up;
}
