#pragma once

#include <QDeadlineTimer>
#include <QString>

// Waits before an open for a device that is not there yet or not free: a board that resets
// comes back as a new device after a while, and a program that held it lets it go. Nothing is
// opened to look (opening toggles DTR, which resets many boards), and each new reason to wait
// is said once on standard error.
class PortWait {
public:
    // `name` as messages name the port, `device` the path looked at; waits until `deadline`.
    PortWait(QString name, QString device, QDeadlineTimer deadline);

    enum class Outcome {
        Ready,     // present and free (or the host cannot tell): open it
        Missing,   // the deadline passed and the device never appeared
        NotWaited, // the deadline passed while it was held or not permitted, or the path is
                   // something no wait mends (a directory, a file): the open says why
    };
    // Looks until the device may be opened or the deadline has passed. Throws Failure::signal
    // when the program is asked to end meanwhile.
    Outcome untilFree();
    // An open that failed although the look found the device free (taken or gone again in
    // between, or a host that cannot tell a holder without opening): says once what it waits
    // for (the device to appear, or to be let go by `holder`) and pauses before the next look.
    void afterRefusal(bool missing, const QString& holder);
    bool expired() const { return m_deadline.hasExpired(); }
    // "COM16 (/dev/ttyUSB5) did not appear within 2 s; ..."
    QString missingText() const;
    // " (still so after waiting 2 s)": the tail of an open's failure once the wait has run
    // out; empty when the open failed for what no wait mends.
    QString stillText() const;

private:
    void tell(const QString& reason);
    void sleep(qint64 ms) const;

    QString m_name;
    QString m_device;
    QDeadlineTimer m_deadline;
    qint64 m_totalMs;
    QString m_told; // the last reason said, so that each is said once
};
