// BSerialPort on termios: a real serial line or a pty, in raw mode.
#include "SerialPort.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "DeviceRoot.h"

namespace {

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

}  // namespace

BSerialPort::BSerialPort() = default;

BSerialPort::~BSerialPort() {
    Close();
}

status_t BSerialPort::Open(const char* portName) {
    Close();
    if (portName == nullptr)
        return B_BAD_VALUE;
    std::string path = port_path(portName);
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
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
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    if (fFlow & 0x2)  // hardware flow control
        tio.c_cflag |= CRTSCTS;
    else
        tio.c_cflag &= ~CRTSCTS;
    if (fFlow & 0x1)  // software flow control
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
    int timeoutMs = -1;
    if (!fBlocking)
        timeoutMs = 0;
    else if (fTimeout >= 0)
        timeoutMs = static_cast<int>((fTimeout + 999) / 1000);
    pollfd pfd = {fFd, POLLIN, 0};
    int ready;
    do {
        ready = poll(&pfd, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0)
        return -errno;
    if (ready == 0)
        return 0;  // the timeout passed: no byte
    ssize_t n;
    do {
        n = ::read(fFd, buffer, count);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return errno == EAGAIN ? 0 : -errno;
    return n;
}

ssize_t BSerialPort::Write(const void* buffer, size_t count) {
    if (fFd < 0)
        return B_NO_INIT;
    const char* bytes = static_cast<const char*>(buffer);
    size_t done = 0;
    while (done < count) {
        ssize_t n = ::write(fFd, bytes + done, count - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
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
