/*
 * Collects stream output in a fixed array that Flush hands to write(2) when it fills or is synced,
 * and keeps standard output aside by pointing descriptor 1 at standard error while an OwnStdout
 * lives.
 */
#include "FdOutput.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace host {

bool FdOutput::Flush() {
    const char* at = pbase();
    while (at < pptr()) {
        ssize_t n = fAbandoned ? -1 : ::write(fFd, at, static_cast<size_t>(pptr() - at));
        // Once abandoned, an errno left at EINTR must not restart the loop, so the flag is tested
        // here too.
        if (n < 0 && errno == EINTR && !fAbandoned)
            continue;
        if (n <= 0 || fAbandoned) {
            setp(fBuffer, fBuffer + sizeof(fBuffer));
            return false;  // the reader went away: what is left is lost
        }
        at += n;
    }
    setp(fBuffer, fBuffer + sizeof(fBuffer));
    return true;
}

FdOutput::int_type FdOutput::overflow(int_type c) {
    if (!Flush())
        return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    return traits_type::not_eof(c);
}

int FdOutput::sync() {
    return Flush() ? 0 : -1;
}

OwnStdout::OwnStdout() {
    // Text already buffered must reach the real standard output before the descriptor changes.
    fflush(stdout);
    fFd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (fFd >= 0 && dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        close(fFd);
        fFd = -1;
    }
}

OwnStdout::~OwnStdout() {
    if (fFd < 0)
        return;
    fflush(stdout);
    dup2(fFd, STDOUT_FILENO);
    close(fFd);
}

}  // namespace host
