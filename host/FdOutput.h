#pragma once

#include <streambuf>

namespace host {

// An output stream over a file descriptor, written with write(2) and never through
// stdio: blocked on a reader that does not read, it holds no lock that the add-on's
// own use of standard output could wait on.
class FdOutput : public std::streambuf {
public:
    explicit FdOutput(int fd) : fFd(fd) { setp(fBuffer, fBuffer + sizeof(fBuffer)); }
    ~FdOutput() override { sync(); }

protected:
    int_type overflow(int_type c) override;
    int sync() override;

private:
    bool Flush();

    int fFd;
    char fBuffer[4096];
};

}  // namespace host
