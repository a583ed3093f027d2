#pragma once

#include <QString>

#include <sys/types.h>

// A private X server (Xvfb, which picks its own display number and says it on a pipe) with a
// real window manager on it, for the tests of what a manager makes of the window's hints. Made
// before the QApplication: it points DISPLAY and the Qt platform at the server.
class XSession {
public:
    // `manager`: "openbox" or "metacity". Waits until the manager has taken the screen.
    explicit XSession(const QString& manager);
    ~XSession();
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    // Empty once the server and the manager run; else what went wrong.
    const QString& failure() const { return m_failure; }
    const QString& manager() const { return m_manager; }

private:
    bool startServer();
    bool startManager();
    bool waitForManager();

    QString m_manager;
    QString m_failure;
    QString m_display;
    QString m_home; // the manager's settings go here, not into the user's home
    pid_t m_server = -1;
    pid_t m_managerProcess = -1;
};
