/* evstamp DEVICE: prints, one a line, the time (CLOCK_BOOTTIME, as /proc/uptime counts
 * it) of each frame of the evdev DEVICE that moved the pen (ABS_X or ABS_Y): the frames
 * the desktop gets. A keep-alive frame (MSC_TIMESTAMP alone) or a tool leaving is no
 * move. Ends when the device goes or on a signal. */
#include <fcntl.h>
#include <linux/input.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: evstamp DEVICE\n");
        return 2;
    }
    int fd = open(argv[1], O_RDONLY);
    if (fd < 0) {
        perror(argv[1]);
        return 1;
    }
    int clock = CLOCK_BOOTTIME;
    if (ioctl(fd, EVIOCSCLOCKID, &clock) < 0)
        perror("EVIOCSCLOCKID");
    setvbuf(stdout, NULL, _IOLBF, 0);
    int moved = 0;
    struct input_event events[64];
    for (;;) {
        ssize_t n = read(fd, events, sizeof(events));
        if (n <= 0)
            return 0;
        for (size_t i = 0; i < (size_t)n / sizeof(events[0]); i++) {
            const struct input_event* e = &events[i];
            if (e->type == EV_ABS && (e->code == ABS_X || e->code == ABS_Y))
                moved = 1;
            if (e->type == EV_SYN && e->code == SYN_REPORT) {
                if (moved)
                    printf("%ld.%06ld\n", (long)e->input_event_sec, (long)e->input_event_usec);
                moved = 0;
            }
        }
    }
}
