// The socket plumbing that both ends of the control channel share.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <chrono>
#include <string>

namespace control {

using Clock = std::chrono::steady_clock;

// "what: the error's text".
std::string errno_text(const std::string& what, int error);
// Milliseconds from now until the deadline, never negative, for poll.
int milliseconds_until(Clock::time_point deadline);
// False when the path is empty or too long for a socket address.
bool fill_address(const std::string& path, sockaddr_un* address);
// Whether the process at the other end runs as our user or as root; *peer is its uid.
bool peer_allowed(int fd, uid_t* peer);

}  // namespace control
