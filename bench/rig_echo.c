/* The device of the rig-loop benchmark at its plainest: a pseudo-terminal whose far end sends
 * back every byte it is sent, as it comes, with blocking reads and writes. It prints the path a
 * rig opens, then times the rig from the first byte of its first frame to the last byte of its
 * last answer, so that every rig is timed by the same clock on the same side of the line, its
 * start and its port's opening left out:
 *   rig_echo FRAMES          prints "PATH\n", later "EXCHANGE_NS\n" (or "-1\n": never finished)
 * The slave is never opened here: a rig that looks for other holders of its device must find
 * none. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static int64_t now_ns(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

int main(int argc, char** argv) {
    const long frames = argc > 1 ? atol(argv[1]) : 1000;
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        perror("rig_echo: pseudo-terminal");
        return 1;
    }
    printf("%s\n", ptsname(master));
    fflush(stdout);

    const long total = frames * 6;
    long echoed = 0;
    int64_t first = 0;
    int64_t last = 0;
    char block[4096];
    const int64_t give_up = now_ns() + 60LL * 1000000000;
    while (echoed < total) {
        if (echoed == 0) {
            /* Until a rig has opened the slave a read may wait for ever: look first. */
            struct pollfd ready = {master, POLLIN, 0};
            if (poll(&ready, 1, 100) == 0) {
                if (now_ns() > give_up)
                    break;
                continue;
            }
        }
        const ssize_t n = read(master, block, sizeof block);
        if (n < 0 && errno == EIO && echoed == 0) {
            /* No rig has the slave open yet (or it is still setting it up). */
            if (now_ns() > give_up)
                break;
            usleep(200);
            continue;
        }
        if (n <= 0)
            break; /* the rig went away */
        if (echoed == 0)
            first = now_ns();
        ssize_t done = 0;
        while (done < n) {
            const ssize_t w = write(master, block + done, (size_t)(n - done));
            if (w <= 0)
                return 1;
            done += w;
        }
        echoed += n;
        last = now_ns();
    }
    if (echoed < total || frames < 2)
        printf("-1\n");
    else
        printf("%lld\n", (long long)((last - first) / (frames - 1)));
    fflush(stdout);
    /* Stay until the rig has closed the line: a hang-up before it read the last answer would
     * count as a lost device there. */
    while (read(master, block, sizeof block) > 0) {
    }
    return 0;
}
