#include "SerialTap.h"

#include <errno.h>
#include <fcntl.h>
#include <platform/Clock.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>

#include "Recording.h"
#include "run/PortOverride.h"

namespace host {

void Chunker::Add(const uint8* bytes, size_t length, bigtime_t when) {
    for (size_t i = 0; i < length; i++) {
        SerialFramer::Byte role = fTablet ? fFramer.Push(bytes[i]) : SerialFramer::Byte::kNoise;
        if (role == SerialFramer::Byte::kStart)
            Flush();
        fPending.push_back(bytes[i]);
        if (role == SerialFramer::Byte::kComplete)
            fPacket.assign(fFramer.Packet(), fFramer.Packet() + SerialFramer::kPacketSize);
        fLastByte = when;
        if (bytes[i] == '\r' || fPending.size() >= kMaxChunk)
            Flush();
    }
}

void Chunker::Flush() {
    if (fPending.empty())
        return;
    fWriter.Add(fLastByte, fWho + " " + sim::format_record_bytes(fPending), std::move(fPacket));
    fPending.clear();
    fPacket.clear();
}

SerialTap::~SerialTap() {
    Stop();
    for (int fd : {fMaster, fSlave, fWakeRead, fWakeWrite}) {
        if (fd >= 0)
            close(fd);
    }
}

bool SerialTap::Open(const std::string& port, const std::string& dir, std::string* error) {
    fLine.SetDataRate(B_9600_BPS);
    fLine.SetFlowControl(0);
    status_t fd = fLine.Open(port.c_str());
    if (fd < 0) {
        *error = "cannot open the port " + port + ": " + describe_open_failure(fd);
        return false;
    }
    fLineFd = fd;
    int wake[2];
    fMaster = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    char name[128];
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0 || fMaster < 0 || grantpt(fMaster) != 0 ||
        unlockpt(fMaster) != 0 || ptsname_r(fMaster, name, sizeof(name)) != 0) {
        *error = std::string("cannot make a pty: ") + strerror(errno);
        return false;
    }
    fWakeRead = wake[0];
    fWakeWrite = wake[1];
    // Held open so the master never sees the add-on's side close; raw at once, so
    // nothing the tablet sends is echoed back to it as if the host had written it.
    fSlave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    termios tio;
    if (fSlave < 0 || tcgetattr(fSlave, &tio) != 0) {
        *error = std::string("cannot open the pty: ") + strerror(errno);
        return false;
    }
    cfmakeraw(&tio);
    tcsetattr(fSlave, TCSANOW, &tio);
    std::string leaf = port.substr(port.rfind('/') + 1);
    fAddOnPort = dir + "/" + (leaf.empty() ? "line" : leaf);
    if (symlink(name, fAddOnPort.c_str()) != 0) {
        *error = "cannot link " + fAddOnPort + ": " + strerror(errno);
        return false;
    }
    return true;
}

void SerialTap::Stop() {
    if (!fThread.joinable())
        return;
    fQuit = true;
    char c = 1;
    ssize_t ignored = write(fWakeWrite, &c, 1);
    (void)ignored;
    fThread.join();
}

void SerialTap::Run() {
    bool lineUp = true;
    for (;;) {
        bool quit = fQuit;
        bigtime_t due = -1;
        for (bigtime_t d : {fFromHost.Due(), fFromTablet.Due()}) {
            if (d >= 0 && (due < 0 || d < due))
                due = d;
        }
        int timeout = -1;
        if (quit)
            timeout = fToLine.empty() ? 0 : 100;  // the last bytes still to go out
        else if (due >= 0)
            timeout = static_cast<int>(
                std::max<bigtime_t>(0, (due - platform::monotonic_time() + 999) / 1000));
        pollfd fds[3] = {
            {fWakeRead, POLLIN, 0},
            {fMaster, static_cast<short>(POLLIN | (fToMaster.empty() ? 0 : POLLOUT)), 0},
            {lineUp ? fLineFd : -1, static_cast<short>(POLLIN | (fToLine.empty() ? 0 : POLLOUT)),
             0}};
        int ready = poll(fds, 3, timeout);
        if (ready < 0 && errno != EINTR)
            break;
        bigtime_t now = platform::monotonic_time();
        if (fds[0].revents & POLLIN) {
            char drain[16];
            while (read(fWakeRead, drain, sizeof(drain)) > 0) {
            }
        }
        if (fds[1].revents & POLLIN) {
            // The tablet's bytes still waiting to make a record came before what
            // the add-on writes now, and a replay must send them before it waits
            // for that command: a driver woken by reports answers a packet well
            // within the quiet time that ends a record.
            fFromTablet.Flush();
            ReadInto(fMaster, &fToLine, &fFromHost, now, SIZE_MAX);
        }
        if (lineUp && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) {
            if (!ReadInto(fLineFd, &fToMaster, &fFromTablet, now, kMaxBacklog)) {
                // The line failed: the add-on sees it hang up, as it would the line.
                lineUp = false;
                fFromTablet.Flush();
                fWriter.Add(now, "gone");
                close(fMaster);
                fMaster = -1;
                fToMaster.clear();
            }
        }
        if (lineUp)
            WriteFrom(fLineFd, &fToLine);
        if (fMaster >= 0)
            WriteFrom(fMaster, &fToMaster);
        for (Chunker* c : {&fFromHost, &fFromTablet}) {
            if (c->Due() >= 0 && c->Due() <= now)
                c->Flush();
        }
        if (quit && (ready == 0 || fToLine.empty() || !lineUp))
            break;
    }
    fFromHost.Flush();
    fFromTablet.Flush();
}

bool SerialTap::ReadInto(int fd, std::vector<uint8>* to, Chunker* chunker, bigtime_t now,
                         size_t cap) {
    uint8 buffer[512];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return true;
        if (n <= 0)
            return false;
        chunker->Add(buffer, static_cast<size_t>(n), now);
        // Past the cap the add-on is not reading: a real line would overrun too.
        size_t room = cap - std::min(cap, to->size());
        to->insert(to->end(), buffer, buffer + std::min(room, static_cast<size_t>(n)));
    }
}

void SerialTap::WriteFrom(int fd, std::vector<uint8>* from) {
    while (!from->empty()) {
        ssize_t n = write(fd, from->data(), from->size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (errno != EAGAIN)
                from->clear();  // the other side is gone
            return;
        }
        from->erase(from->begin(), from->begin() + n);
    }
}

}  // namespace host
