/* ptyflood RATE SECONDS: makes and closes RATE pseudo-terminals a second for SECONDS,
 * as terminals and shells on a busy machine do, each opened on both sides. */
#define _XOPEN_SOURCE 600
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: ptyflood RATE SECONDS\n");
        return 2;
    }
    double rate = atof(argv[1]);
    long total = (long)(rate * atof(argv[2]));
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (long made = 0; made < total; made++) {
        int master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
            perror("ptyflood");
            return 1;
        }
        int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
        if (slave >= 0)
            close(slave);
        close(master);
        /* Paced against the start, so a slow round is made up. */
        double due = (double)(made + 1) / rate;
        struct timespec at = start;
        at.tv_sec += (time_t)due;
        at.tv_nsec += (long)((due - (double)(time_t)due) * 1e9);
        if (at.tv_nsec >= 1000000000L) {
            at.tv_sec++;
            at.tv_nsec -= 1000000000L;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, NULL);
    }
    return 0;
}
