// BSerialPort on termios: a real serial line or a pty, in raw mode.
#include "SerialPort.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include <platform/Clock.h>
#include <platform/DeviceRoot.h>

namespace {

constexpr uint32 kSoftwareFlow = 0x1;
constexpr uint32 kHardwareFlow = 0x2;

speed_t to_speed(data_rate rate) {
    static const speed_t kSpeeds[] = {B0,     B50,    B75,    B110,    B134,    B150,  B200,
                                      B300,   B600,   B1200,  B1800,   B2400,   B4800, B9600,
                                      B19200, B38400, B57600, B115200, B230400, B38400};
    int index = static_cast<int>(rate);
    if (index < 0 || index >= static_cast<int>(sizeof(kSpeeds) / sizeof(kSpeeds[0])))
        return B9600;
    return kSpeeds[index];
}

// The OS numbers its serial ports from 1: "/dev/ports/serialN" is the first line N-1.
std::string port_path(const char* name) {
    std::string path = platform::resolve_device_path(name);
    struct stat st;
    if (stat(path.c_str(), &st) == 0)
        return path;
    const char* prefix = "/dev/ports/serial";
    size_t len = strlen(prefix);
    if (strncmp(name, prefix, len) == 0) {
        char* end = nullptr;
        long n = strtol(name + len, &end, 10);
        if (end != name + len && *end == '\0' && n >= 1 && n < 1000) {
            std::string fallback = "/dev/ttyS" + std::to_string(n - 1);
            return platform::resolve_device_path(fallback.c_str());
        }
    }
    return path;
}

// The monotonic clock itself, not system_time(): a test clock must not bend how long
// the line waits.
using platform::monotonic_time;

// Milliseconds to the deadline for poll(), rounded up; -1 for no deadline.
int poll_timeout(bigtime_t deadline) {
    if (deadline < 0)
        return -1;
    bigtime_t left = deadline - monotonic_time();
    if (left <= 0)
        return 0;
    bigtime_t ms = (left + 999) / 1000;
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

}  // namespace

BSerialPort::BSerialPort() {
    // Without it a read cannot be cancelled, and ends only by its timeout.
    fCancel = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

BSerialPort::~BSerialPort() {
    Close();
    if (fCancel >= 0)
        ::close(fCancel);
}

status_t BSerialPort::Open(const char* portName) {
    Close();
    if (portName == nullptr)
        return B_BAD_VALUE;
    std::string path = port_path(portName);
    // Non-blocking, so neither a line without carrier nor an input flush racing a
    // read can block the caller beyond its timeout; the waiting is done by poll().
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno > 0 ? -errno : B_ERROR;
    if (!isatty(fd)) {
        ::close(fd);
        return B_BAD_VALUE;
    }
    if (fd == 0) {
        // 0 reads as failure to callers that test for > 0; move it out of the way.
        int moved = fcntl(fd, F_DUPFD_CLOEXEC, 1);
        ::close(fd);
        if (moved < 0)
            return B_ERROR;
        fd = moved;
    }
    fFd = fd;
    Apply();
    return fFd;
}

void BSerialPort::Close() {
    if (fFd >= 0)
        ::close(fFd);
    fFd = -1;
}

void BSerialPort::Apply() {
    if (fFd < 0)
        return;
    termios tio;
    if (tcgetattr(fFd, &tio) != 0)
        return;
    // Raw bytes both ways, 8 data bits, no parity, one stop bit; CLOCAL so that a
    // line without modem signals still reads.
    cfmakeraw(&tio);
    tio.c_cflag &= ~(CSTOPB | CRTSCTS);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    if (fFlow & kHardwareFlow)
        tio.c_cflag |= CRTSCTS;
    if (fFlow & kSoftwareFlow)
        tio.c_iflag |= IXON | IXOFF;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, to_speed(fRate));
    cfsetospeed(&tio, to_speed(fRate));
    tcsetattr(fFd, TCSANOW, &tio);
}

ssize_t BSerialPort::Read(void* buffer, size_t count) {
    if (fFd < 0)
        return B_NO_INIT;
    if (count == 0)
        return 0;
    bigtime_t deadline = 0;  // non-blocking: look once
    if (fBlocking) {
        bigtime_t now = monotonic_time();
        if (fTimeout < 0 || fTimeout > INT64_MAX - now)
            deadline = -1;
        else
            deadline = now + fTimeout;
    }

    // Only a cancel that comes after this ends the read.
    const uint64 cancels = fCancels.load();
    ssize_t result = 0;
    for (;;) {
        pollfd pfd[2] = {{fFd, POLLIN, 0}, {fCancel, POLLIN, 0}};
        int ready = poll(pfd, fCancel >= 0 ? 2 : 1, poll_timeout(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0) {
            result = -errno;
            break;
        }
        if (ready == 0)
            return 0;  // the timeout passed: no byte
        if ((pfd[1].revents & POLLIN) != 0) {
            uint64_t rings;
            if (::read(fCancel, &rings, sizeof(rings)) < 0) {
                // EAGAIN: drained already.
            }
            if (fCancels.load() != cancels)
                return 0;
            // An older cancel's wake-up: wait on.
            if ((pfd[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                continue;
        }
        ssize_t n = ::read(fFd, buffer, count);
        if (n > 0)
            return n;
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;  // an input flush took what poll saw
        // End of file or an error: the other side hung up or the line failed.
        result = n < 0 ? -errno : B_IO_ERROR;
        break;
    }
    // Reported at once: a line that fails is hung up for good, and its callers let go
    // of it rather than retry (a pulled adapter's old name is free only once they do).
    return result;
}

void BSerialPort::CancelRead() {
    fCancels++;
    uint64_t one = 1;
    if (fCancel >= 0 && ::write(fCancel, &one, sizeof(one)) < 0) {
        // EAGAIN: the counter is full, so a wake-up is pending already.
    }
}

ssize_t BSerialPort::Write(const void* buffer, size_t count) {
    if (fFd < 0)
        return B_NO_INIT;
    const char* bytes = static_cast<const char*>(buffer);
    size_t done = 0;
    // One deadline for the whole write: a peer that takes a byte now and then cannot
    // stretch it.
    const bigtime_t deadline = monotonic_time() + kWriteTimeout;
    while (done < count) {
        ssize_t n = ::write(fFd, bytes + done, count - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN && fBlocking) {
                // The output queue is full: wait for room, as a blocking write does,
                // but never past the deadline.
                pollfd pfd = {fFd, POLLOUT, 0};
                int ready = poll(&pfd, 1, poll_timeout(deadline));
                if (ready == 0)
                    return done > 0 ? static_cast<ssize_t>(done) : ssize_t{B_TIMED_OUT};
                if (ready > 0 || errno == EINTR)
                    continue;
            }
            return done > 0 ? static_cast<ssize_t>(done) : -errno;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

void BSerialPort::ClearInput() {
    if (fFd >= 0)
        tcflush(fFd, TCIFLUSH);
}

void BSerialPort::ClearOutput() {
    if (fFd >= 0)
        tcflush(fFd, TCOFLUSH);
}

void BSerialPort::SetDataRate(data_rate rate) {
    fRate = rate;
    Apply();
}

void BSerialPort::SetFlowControl(uint32 mask) {
    fFlow = mask;
    Apply();
}

void BSerialPort::SetBlocking(bool blocking) {
    fBlocking = blocking;
}

status_t BSerialPort::SetTimeout(bigtime_t microseconds) {
    fTimeout = microseconds;
    return B_OK;
}

ssize_t BSerialPort::WaitingBytes() const {
    if (fFd < 0)
        return B_NO_INIT;
    int count = 0;
    if (ioctl(fFd, FIONREAD, &count) != 0)
        return -errno;
    return count;
}
