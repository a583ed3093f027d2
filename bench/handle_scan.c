/* The floor of the look for holders of a device: the plainest C loop over the same handles. It
 * lists /proc once, then on N threads opens each process's fd folder, reads it with getdents64
 * and follows every handle with fstatat, counting the handles open on the device. Nothing else:
 * no fdinfo, no names, no allocation per process. Prints one line per look:
 * "<milliseconds> <processes> <handles> <on the device>".
 *   handle_scan DEVICE [THREADS [LOOKS]]       (4 threads, 1 look unless told) */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

enum { MostThreads = 64 };

static int proc = -1;
static long* pids;
static long pidCount;
static int threadCount = 4;
static dev_t target;

struct Part {
    long start;
    long handles;
    long matches;
};

static long number(const char* name) {
    char* end = NULL;
    const long value = strtol(name, &end, 10);
    return end != name && *end == '\0' ? value : -1;
}

static void* scan(void* argument) {
    struct Part* part = argument;
    char block[4096] __attribute__((aligned(8)));
    char path[32];
    for (long i = part->start; i < pidCount; i += threadCount) {
        snprintf(path, sizeof path, "%ld/fd", pids[i]);
        const int fds = openat(proc, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fds < 0)
            continue;
        long n;
        while ((n = syscall(SYS_getdents64, fds, block, sizeof block)) > 0) {
            for (long offset = 0; offset < n;) {
                const struct dirent64* entry = (const struct dirent64*)(block + offset);
                offset += entry->d_reclen;
                if (number(entry->d_name) < 0)
                    continue;
                struct stat node;
                if (fstatat(fds, entry->d_name, &node, 0) != 0)
                    continue;
                ++part->handles;
                if (S_ISCHR(node.st_mode) && node.st_rdev == target)
                    ++part->matches;
            }
        }
        close(fds);
    }
    return NULL;
}

static double nowMs(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec * 1e3 + (double)now.tv_nsec / 1e6;
}

static void listProcesses(void) {
    static long room;
    char block[32768] __attribute__((aligned(8)));
    pidCount = 0;
    lseek(proc, 0, SEEK_SET);
    long n;
    while ((n = syscall(SYS_getdents64, proc, block, sizeof block)) > 0) {
        for (long offset = 0; offset < n;) {
            const struct dirent64* entry = (const struct dirent64*)(block + offset);
            offset += entry->d_reclen;
            const long pid = number(entry->d_name);
            if (pid < 0)
                continue;
            if (pidCount == room) {
                room = room ? room * 2 : 1024;
                pids = realloc(pids, (size_t)room * sizeof *pids);
                if (!pids)
                    exit(1);
            }
            pids[pidCount++] = pid;
        }
    }
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: handle_scan DEVICE [THREADS [LOOKS]]\n");
        return 2;
    }
    struct stat device;
    if (stat(argv[1], &device) != 0) {
        perror(argv[1]);
        return 1;
    }
    target = device.st_rdev;
    if (argc > 2)
        threadCount = atoi(argv[2]);
    if (threadCount < 1 || threadCount > MostThreads)
        threadCount = 4;
    const int looks = argc > 3 ? atoi(argv[3]) : 1;
    proc = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0)
        return 1;
    for (int look = 0; look < looks; ++look) {
        const double begin = nowMs();
        listProcesses();
        struct Part parts[MostThreads] = {{0}};
        pthread_t threads[MostThreads];
        for (int t = 0; t < threadCount; ++t) {
            parts[t].start = t;
            if (t > 0)
                pthread_create(&threads[t], NULL, scan, &parts[t]);
        }
        scan(&parts[0]);
        long handles = parts[0].handles;
        long matches = parts[0].matches;
        for (int t = 1; t < threadCount; ++t) {
            pthread_join(threads[t], NULL);
            handles += parts[t].handles;
            matches += parts[t].matches;
        }
        printf("%.3f %ld %ld %ld\n", nowMs() - begin, pidCount, handles, matches);
        fflush(stdout);
    }
    return 0;
}
