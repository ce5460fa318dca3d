/*
 * Small helpers for error texts, poll timeouts, socket addresses and the check of a peer's user.
 */
#include "ControlSocket.h"

#include <string.h>
#include <unistd.h>

#include <algorithm>

namespace control {

std::string errno_text(const std::string& what, int error) {
    return what + ": " + strerror(error);
}

int milliseconds_until(Clock::time_point deadline) {
    // Rounded up: with 0.2 ms left the result is 1, where 0 would make poll return at once and
    // spin until the deadline. The cap of a day keeps the count within an int.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<decltype(left)>(left, 0, 24 * 3600 * 1000));
}

bool fill_address(const std::string& path, sockaddr_un* address) {
    memset(address, 0, sizeof(*address));
    address->sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof(address->sun_path))
        return false;
    // The extra byte is the NUL.
    memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

bool peer_allowed(int fd, uid_t* peer) {
    ucred credentials;
    socklen_t size = sizeof(credentials);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
        size != sizeof(credentials))
        return false;
    *peer = credentials.uid;
    return credentials.uid == geteuid() || credentials.uid == 0;
}

}  // namespace control
