#pragma once

#include <atomic>
#include <streambuf>

namespace host {

// An output stream over a file descriptor, written with write(2) and never through
// stdio: blocked on a reader that does not read, it holds no lock that the add-on's
// own use of standard output could wait on.
class FdOutput : public std::streambuf {
public:
    explicit FdOutput(int fd) : fFd(fd) { setp(fBuffer, fBuffer + sizeof(fBuffer)); }
    ~FdOutput() override { sync(); }
    // From any thread: nothing more is written, and a write blocked now gives up once a
    // signal interrupts it.
    void Abandon() { fAbandoned = true; }

protected:
    int_type overflow(int_type c) override;
    int sync() override;

private:
    bool Flush();

    int fFd;
    std::atomic<bool> fAbandoned{false};
    char fBuffer[4096];
};

// Standard output kept for the host's JSON lines alone, for the life of the object: the
// descriptor moves to a new one for the stream (Fd), and standard output then goes to
// standard error, so whatever the add-on prints there (its reader's lock-miss line)
// reaches the user without breaking the one-object-a-line stream.
class OwnStdout {
public:
    OwnStdout();
    ~OwnStdout();  // standard output back as it was
    OwnStdout(const OwnStdout&) = delete;
    OwnStdout& operator=(const OwnStdout&) = delete;

    // The stream's descriptor: standard output itself when it could not be moved.
    int Fd() const { return fFd >= 0 ? fFd : 1; }

private:
    int fFd = -1;
};

}  // namespace host
