#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// A program run the way another user, or another setup of the host, would run it: forked, the
// child prepared by `prepare` (which returns false to give up), then exec'd (no Qt in a forked
// child). Gives its standard output and standard error.
struct HelperRun {
    bool ran = false; // exited normally with status 0
    QByteArray out;
    QByteArray err;
};

HelperRun runHelper(const QString& program, const QStringList& arguments,
                    const std::function<bool()>& prepare = {});

// For `prepare`: become user and group `id`, with no further groups.
bool becomeUser(int id);
