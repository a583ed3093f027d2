#pragma once
// The common Qt serial terminal of Debian (CuteCom) as a contender on the same stream: started
// under the benchmark's X display on a pseudo-terminal's slave, its port opened read-only the
// way an operator opens it (a click on its Open button), its CPU read from /proc while the far
// end sends.

#include <QString>

#include <functional>
#include <optional>

namespace bench {

class QtTerminal {
public:
    // The terminal's program, or empty (with why in `*missing`) when it cannot run here: not
    // installed, no X display, no xdotool to press its button.
    static QString program(QString* missing);

    // Starts it on `device`; false (with why in `*failure`) when its port did not open.
    bool start(const QString& device, QString* failure);
    // Its CPU time so far, in seconds.
    double cpuSeconds() const;
    // Closes its port (so that it leaves no lock file behind) and ends it.
    void stop();
    ~QtTerminal() { stop(); }

private:
    bool portOpen() const;
    void clickOpenClose(); // its one button: Open, or Close once open
    int m_pid = -1;
    int m_x = 0, m_y = 0; // its window's top left
    QString m_device;
    QString m_home; // a private folder for its settings, removed by stop()
};

} // namespace bench
