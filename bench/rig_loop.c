/* The rig loop at its plainest, the yardstick of `zeltorctl run`: opens the port by path, sets
 * it raw (8N1, no flow control, as the port does), then FRAMES times sends a frame and waits for
 * the six bytes of its echo, checking each against the frame, with blocking calls only:
 *   rig_loop PATH FRAMES     exit 0 when every answer matched, 1 at the first that did not
 * The frames are those of the benchmark's script: 128 0 A 0 0 (128 + A), A counting up from 0. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: rig_loop PATH FRAMES\n");
        return 64;
    }
    const long frames = atol(argv[2]);
    const int port = open(argv[1], O_RDWR | O_NOCTTY);
    struct termios line;
    if (port < 0 || tcgetattr(port, &line) != 0) {
        perror("rig_loop: open");
        return 2;
    }
    cfmakeraw(&line);
    line.c_cflag |= CLOCAL | CREAD;
    line.c_cflag &= ~(tcflag_t)(CRTSCTS | CSTOPB | PARENB);
    line.c_cc[VMIN] = 1;
    line.c_cc[VTIME] = 0;
    cfsetspeed(&line, B19200);
    if (tcsetattr(port, TCSANOW, &line) != 0) {
        perror("rig_loop: raw");
        return 2;
    }
    for (long i = 0; i < frames; ++i) {
        const unsigned char a = (unsigned char)(i & 0xFF);
        const unsigned char frame[6] = {128, 0, a, 0, 0, (unsigned char)(128 + a)};
        if (write(port, frame, sizeof frame) != (ssize_t)sizeof frame)
            return 2;
        unsigned char got[6];
        size_t have = 0;
        while (have < sizeof got) {
            const ssize_t n = read(port, got + have, sizeof got - have);
            if (n <= 0)
                return 2;
            have += (size_t)n;
        }
        if (memcmp(got, frame, sizeof frame) != 0) {
            fprintf(stderr, "rig_loop: answer %ld differs\n", i + 1);
            return 1;
        }
    }
    close(port);
    return 0;
}
