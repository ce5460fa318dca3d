// Helpers for tests that touch the file system or wait on other threads.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <platform/PrivateDir.h>

namespace test_support {

// Sets an environment variable, or unsets it for a null value.
inline void set_env(const char* name, const char* value) {
    if (value != nullptr)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

// Puts an environment variable back as it was when the object was made.
class SavedEnv {
public:
    explicit SavedEnv(const char* name) : fName(name) {
        const char* old = getenv(name);
        fHadOld = old != nullptr;
        if (fHadOld)
            fOld = old;
    }
    ~SavedEnv() { set_env(fName.c_str(), fHadOld ? fOld.c_str() : nullptr); }

private:
    std::string fName;
    bool fHadOld = false;
    std::string fOld;
};

// Points "/dev/..." at DIR/dev for the life of the object.
class DeviceRoot {
public:
    explicit DeviceRoot(const std::string& root) { setenv("QUORVANE_DEV_ROOT", root.c_str(), 1); }

private:
    SavedEnv fSaved{"QUORVANE_DEV_ROOT"};  // initialised before the body sets it
};

// Polls a condition until it holds or a generous deadline passes.
template <typename Condition>
bool wait_until(Condition condition,
                std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Everything written to standard error (by any thread) while it lives.
class StderrCapture {
public:
    StderrCapture() {
        fflush(stderr);
        char name[] = "/tmp/quorvane-stderr-XXXXXX";
        fFile = mkstemp(name);
        unlink(name);
        fSaved = dup(2);
        dup2(fFile, 2);
    }
    ~StderrCapture() {
        Restore();
        close(fFile);
    }
    // What was written so far.
    std::string Text() const {
        fflush(stderr);
        std::string text;
        char buffer[4096];
        for (off_t offset = 0;;) {
            ssize_t n = pread(fFile, buffer, sizeof(buffer), offset);
            if (n <= 0)
                break;
            text.append(buffer, static_cast<size_t>(n));
            offset += n;
        }
        return text;
    }
    void Restore() {
        if (fSaved >= 0) {
            fflush(stderr);
            dup2(fSaved, 2);
            close(fSaved);
            fSaved = -1;
        }
    }

private:
    int fFile = -1;
    int fSaved = -1;
};

// A serial line whose peer stopped reading: a pty whose queue towards the peer is full
// already, so a write to the slave finds no room. Drain() makes room again.
class JammedLine {
public:
    JammedLine() {
        fMaster = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        char name[128];
        if (fMaster < 0 || grantpt(fMaster) != 0 || unlockpt(fMaster) != 0 ||
            ptsname_r(fMaster, name, sizeof(name)) != 0)
            return;
        fSlave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (fSlave < 0)
            return;
        // Raw on both sides: in canonical mode the peer's side would throw away what
        // overflows its line buffer, and the queue would drain on its own.
        for (int fd : {fMaster, fSlave}) {
            termios tio;
            tcgetattr(fd, &tio);
            cfmakeraw(&tio);
            tcsetattr(fd, TCSANOW, &tio);
        }
        // The pty hands what it holds on to the peer's side in the background, which
        // makes room again, until the peer's side is full too (its line buffer holds
        // 4095 bytes); what is written after that stays put.
        char block[4096] = {};
        for (int round = 0; round < 1000; round++) {
            int peerHolds = 0;
            ioctl(fMaster, FIONREAD, &peerHolds);
            while (write(fSlave, block, sizeof(block)) > 0) {
            }
            if (peerHolds >= 4095)
                break;
            pollfd room = {fSlave, POLLOUT, 0};
            poll(&room, 1, 10);
        }
        fPath = name;
    }
    ~JammedLine() {
        if (fSlave >= 0)
            close(fSlave);
        if (fMaster >= 0)
            close(fMaster);
    }
    // The slave, e.g. "/dev/pts/7"; empty when the pty could not be made.
    const std::string& Path() const { return fPath; }
    void Drain() {
        char buffer[4096];
        while (read(fMaster, buffer, sizeof(buffer)) > 0) {
        }
    }

private:
    int fMaster = -1;
    int fSlave = -1;  // held open, as a peer's line stays open
    std::string fPath;
};

// What a list gained after it held `from` elements.
template <typename T>
std::vector<T> since(const std::vector<T>& list, size_t from) {
    return std::vector<T>(list.begin() + static_cast<std::ptrdiff_t>(std::min(from, list.size())),
                          list.end());
}

inline void write_file(const std::string& path, const std::string& text = "") {
    std::ofstream(path) << text;
}

// How many of this process's descriptors are open on the node at path, also once it
// was removed (a pty whose master closed, a USB serial adapter pulled out).
inline int descriptors_on(const std::string& path) {
    int count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        std::error_code unreadable;
        std::string target = std::filesystem::read_symlink(entry.path(), unreadable).string();
        if (target == path || target == path + " (deleted)")
            count++;
    }
    return count;
}

}  // namespace test_support
