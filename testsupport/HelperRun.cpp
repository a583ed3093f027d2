/*
 * Forks and execs a program, gathers its two output streams through pipes until both end, then
 * reaps it to learn how it exited. The argument array is built before the fork, so that the child
 * has only to redirect, prepare and exec.
 */
#include "HelperRun.h"

#include <QFile>
#include <QStringList>

#include <grp.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

HelperRun runHelper(const QString& program, const QStringList& arguments,
                    const std::function<bool()>& prepare) {
    HelperRun run;
    std::vector<QByteArray> words{QFile::encodeName(program)};
    for (const QString& argument : arguments)
        words.push_back(QFile::encodeName(argument));
    // Holds pointers into `words`, which must therefore stay alive and unchanged until the exec.
    std::vector<char*> argv;
    for (QByteArray& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    int out[2];
    int err[2];
    if (::pipe(out) != 0)
        return run;
    if (::pipe(err) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return run;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        ::close(out[0]);
        ::close(err[0]);
        // The exit codes 3 and 4 are both non-zero, so a failed preparation or exec leaves `ran`
        // false.
        if (prepare && !prepare())
            ::_exit(3);
        ::execv(argv[0], argv.data());
        ::_exit(4);
    }
    ::close(out[1]);
    ::close(err[1]);
    pollfd ends[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    QByteArray* into[2] = {&run.out, &run.err};
    int open = 2;
    // Both pipes are polled together, so that a child filling one is not held up while the other
    // is read.
    while (open > 0 && ::poll(ends, 2, 30000) > 0) {
        for (int i = 0; i < 2; ++i) {
            if (ends[i].fd < 0 || !ends[i].revents)
                continue;
            char block[512];
            const ssize_t n = ::read(ends[i].fd, block, sizeof block);
            if (n > 0) {
                into[i]->append(block, int(n));
            } else {
                ::close(ends[i].fd);
                // poll() skips negative descriptors, and the loop after this one closes only those
                // still open.
                ends[i].fd = -1;
                --open;
            }
        }
    }
    for (const pollfd& end : ends) {
        if (end.fd >= 0)
            ::close(end.fd);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    run.ran = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

bool becomeUser(int id) {
    // The order matters: after setuid() has given up root, the groups could no longer be changed.
    return ::setgroups(0, nullptr) == 0 && ::setgid(gid_t(id)) == 0 && ::setuid(uid_t(id)) == 0;
}
