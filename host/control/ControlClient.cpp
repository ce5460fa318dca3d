/*
 * Carries one control request to the host over a Unix stream socket and brings back its answer.
 * send_control checks its arguments and encodes the request before any socket exists, then runs
 * connect_host, send_request, receive_answer and interpret_answer in that order, stopping at the
 * first that fails. The socket is non-blocking, so sending and receiving wait in poll, both
 * against one deadline. The caller's message is both the request and the place for the answer, and
 * is overwritten only once a handled answer has been decoded.
 */
#include "ControlClient.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "ControlCodec.h"
#include "ControlSocket.h"

namespace {

using control::Clock;
using control::errno_text;
using control::milliseconds_until;

// Closes the connection on every return from send_control; -1 means there is nothing to close.
struct Closer {
    int fd;
    ~Closer() {
        if (fd >= 0)
            close(fd);
    }
};

// *fd is set before anything can fail, so the caller owns and closes the descriptor even when an
// error is returned.
status_t connect_host(const sockaddr_un& address, const std::string& path, int* fd,
                      std::string* error) {
    *fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (*fd < 0) {
        *error = errno_text("socket", errno);
        return CONTROL_IO_ERROR;
    }
    if (connect(*fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        int e = errno;
        // ENOENT and ENOTDIR mean the path leads to no socket; ECONNREFUSED is a socket file still
        // there with nobody listening on it.
        if (e == ENOENT || e == ECONNREFUSED || e == ENOTDIR) {
            *error = "no host running: nothing listens at " + path;
            return CONTROL_NO_HOST;
        }
        if (e == EACCES || e == EPERM) {
            *error = errno_text("not allowed to reach " + path, e);
            return CONTROL_REFUSED;
        }
        // On a non-blocking Unix socket this is a full listen queue. The connection is not
        // pending, so there would be nothing to poll for.
        if (e == EAGAIN) {
            *error = "the host at " + path + " has no room for another connection";
            return CONTROL_BUSY;
        }
        *error = errno_text("cannot connect to " + path, e);
        return CONTROL_IO_ERROR;
    }
    // The answer is only worth believing from a host run by us or by root.
    uid_t peer = 0;
    if (!control::peer_allowed(*fd, &peer)) {
        *error = path + " is served by uid " + std::to_string(peer) + ", not by us or root";
        return CONTROL_REFUSED;
    }
    return B_OK;
}

// A host that refuses may close before taking all of the request, so a broken pipe
// still goes on to read the answer it left.
status_t send_request(int fd, const std::string& request, const std::string& path,
                      Clock::time_point deadline, std::string* error) {
    size_t sent = 0;
    while (sent < request.size()) {
        // MSG_NOSIGNAL turns a closed peer into EPIPE, handled below, where a SIGPIPE could end
        // the calling program.
        ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd p = {fd, POLLOUT, 0};
            // Only 0 is a timeout. An interrupted or failed poll goes round again, and the next
            // send reports whatever is wrong with the socket.
            if (poll(&p, 1, milliseconds_until(deadline)) == 0) {
                *error = "the host at " + path + " did not take the request in time";
                return CONTROL_TIMED_OUT;
            }
            continue;
        }
        if (n < 0 && (errno == EPIPE || errno == ECONNRESET))
            break;
        *error = errno_text("sending the request", errno);
        return CONTROL_IO_ERROR;
    }
    return B_OK;
}

status_t receive_answer(int fd, const std::string& path, Clock::time_point deadline,
                        ControlAnswer* answer, std::string* error) {
    // Gathers one frame from however many pieces recv delivers; the reader decides when it is
    // whole or cannot be one.
    ControlFrameReader reader(ControlFrameReader::Kind::kAnswer);
    while (reader.Current() == ControlFrameReader::State::kReading) {
        char buffer[4096];
        // Asks for no more than the reader still wants, since Take would drop the surplus.
        ssize_t n = recv(fd, buffer, std::min(sizeof(buffer), reader.Wanted()), 0);
        if (n > 0) {
            reader.Take(buffer, static_cast<size_t>(n));
            continue;
        }
        // The loop runs only while the frame is incomplete, so an end of stream here cuts the
        // answer short, or means none was left after a broken pipe in send_request.
        if (n == 0) {
            *error = "the host closed the connection without a whole answer";
            return CONTROL_BAD_EXCHANGE;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN) {
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, milliseconds_until(deadline)) == 0) {
                *error = "no answer from the host at " + path + " in time";
                return CONTROL_TIMED_OUT;
            }
            continue;
        }
        *error = errno_text("reading the answer", errno);
        return CONTROL_IO_ERROR;
    }
    // The loop also ends on a wrong magic or an excessive length, so the state is tested before
    // the frame is decoded.
    if (reader.Current() != ControlFrameReader::State::kComplete ||
        decode_control_answer(reader.Frame(), answer) != B_OK) {
        *error = "the host's answer is malformed";
        return CONTROL_BAD_EXCHANGE;
    }
    return B_OK;
}

// The device's status for a handled request, else what the host said instead.
status_t interpret_answer(const ControlAnswer& answer, BMessage* message, std::string* error) {
    switch (answer.disposition) {
        // Handled means the device was asked, not that it succeeded: its own error status is
        // returned with *error empty and *message replaced.
        case ControlDisposition::kHandled:
            *message = answer.message;
            error->clear();
            return answer.status;
        case ControlDisposition::kRefused:
            *error = "the host refused us: " + answer.reason;
            return CONTROL_REFUSED;
        case ControlDisposition::kBusy:
            *error = "the host is busy: " + answer.reason;
            return CONTROL_BUSY;
        case ControlDisposition::kTimedOut:
            *error = "the host gave up waiting: " + answer.reason;
            return CONTROL_TIMED_OUT;
        default:
            *error = "the host could not serve the request: " + answer.reason;
            return CONTROL_BAD_EXCHANGE;
    }
}

}  // namespace

status_t send_control(const std::string& socketPath, const char* device, uint32 code,
                      BMessage* message, std::string* error, int timeoutMs) {
    std::string ignored;
    // A caller may pass no error string; the helpers write through the pointer unchecked, so it
    // must point somewhere.
    if (error == nullptr)
        error = &ignored;
    if (device == nullptr || message == nullptr) {
        *error = "no device name or no message";
        return B_BAD_VALUE;
    }
    sockaddr_un address;
    if (!control::fill_address(socketPath, &address)) {
        *error = "the control socket path \"" + socketPath + "\" is empty or too long";
        return B_BAD_VALUE;
    }
    std::string request;
    // The limit is on the whole frame, header included, and is checked here because the encoder
    // does not apply it.
    if (encode_control_request(device, code, *message, &request) != B_OK ||
        request.size() > CONTROL_MAX_FRAME) {
        *error = "the request does not fit in 64 KiB";
        return CONTROL_BAD_EXCHANGE;
    }

    // One deadline covers both directions: with 10000 ms, a request that takes 4 seconds to send
    // leaves 6 for the answer.
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    Closer connection{-1};
    status_t status = connect_host(address, socketPath, &connection.fd, error);
    if (status == B_OK)
        status = send_request(connection.fd, request, socketPath, deadline, error);
    ControlAnswer answer;
    if (status == B_OK)
        status = receive_answer(connection.fd, socketPath, deadline, &answer, error);
    if (status != B_OK)
        return status;
    return interpret_answer(answer, message, error);
}
