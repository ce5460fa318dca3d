/*
 * Carries one control request over a Unix-domain stream socket, for the client that sends it and
 * the server that answers it. The client does the whole exchange in one call. On the server, one
 * thread polls the connections and is alone in touching them; a whole request goes as a job to a
 * second thread, which calls the handler and queues the result, and an eventfd wakes the first
 * thread to send it. Jobs and results name a connection by number, since it may be gone before the
 * handler returns. Start and Stop must not overlap, as fListen, which tells them whether the
 * server runs, has no lock.
 */
#include "ControlCodec.h"

#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const char kRequestMagic[4] = {'Q', 'V', 'C', 'Q'};
const char kAnswerMagic[4] = {'Q', 'V', 'C', 'A'};
const char kSocketName[] = "quorvane.sock";

void PutU32(std::string* out, uint32 value) {
    for (int i = 0; i < 4; i++)
        out->push_back(static_cast<char>(value >> (8 * i)));
}

uint32 GetU32(const char* in) {
    uint32 value = 0;
    for (int i = 0; i < 4; i++)
        value |= static_cast<uint32>(static_cast<uint8>(in[i])) << (8 * i);
    return value;
}

std::string Frame(const char magic[4], const std::string& payload) {
    std::string frame(magic, 4);
    PutU32(&frame, static_cast<uint32>(payload.size()));
    frame += payload;
    return frame;
}

std::string EncodeAnswer(ControlDisposition disposition, status_t status, const std::string& body) {
    std::string payload;
    PutU32(&payload, static_cast<uint32>(disposition));
    PutU32(&payload, static_cast<uint32>(status));
    payload += body;
    return Frame(kAnswerMagic, payload);
}

std::string Errno(const char* what, int error) {
    return std::string(what) + ": " + strerror(error);
}

// Milliseconds from now until the deadline, never negative, for poll.
int MillisecondsUntil(Clock::time_point deadline) {
    // Rounded up, so that 0.4 ms left gives a poll of 1 ms and not a run of polls with no wait.
    // The upper bound of a day, 86,400,000 ms, keeps the value inside an int.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<decltype(left)>(left, 0, 24 * 3600 * 1000));
}

bool FillAddress(const std::string& path, sockaddr_un* address) {
    memset(address, 0, sizeof(*address));
    address->sun_family = AF_UNIX;
    // The path must leave room for its NUL, so with Linux's 108-byte sun_path 107 characters is
    // the longest taken. A longer one is turned down, as cutting it would name another file.
    if (path.empty() || path.size() >= sizeof(address->sun_path))
        return false;
    memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Whether the process at the other end runs as our user or as root.
bool PeerAllowed(int fd, uid_t* peer) {
    // The kernel fills these in, not the peer's own bytes. Both ends ask: the server about each
    // client it accepts, the client about the host before it sends. A failed lookup counts as not
    // allowed and leaves *peer untouched.
    ucred credentials;
    socklen_t size = sizeof(credentials);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
        size != sizeof(credentials))
        return false;
    *peer = credentials.uid;
    return credentials.uid == geteuid() || credentials.uid == 0;
}

// Whether connecting to the address is refused: the socket file of a host that died.
bool NobodyListens(const sockaddr_un& address) {
    // Only ECONNREFUSED counts as abandoned. Any other outcome, such as a full backlog (EAGAIN) or
    // no descriptor for the probe, is taken as somebody listening, since Start deletes the file on
    // true. The probe is non-blocking, so a busy host cannot hold up Start.
    int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (probe < 0)
        return false;
    bool refused =
        connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 &&
        errno == ECONNREFUSED;
    close(probe);
    return refused;
}

}  // namespace

std::string ControlFallbackDirectory() {
    return "/tmp/quorvane-" + std::to_string(geteuid());
}

std::string DefaultControlSocketPath() {
    const char* explicitPath = getenv("QUORVANE_CONTROL_SOCKET");
    if (explicitPath != nullptr && explicitPath[0] != '\0')
        return explicitPath;
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    // The base directory rules ignore a relative runtime directory, and so do we.
    if (runtime != nullptr && runtime[0] == '/')
        return std::string(runtime) + "/" + kSocketName;
    return ControlFallbackDirectory() + "/" + kSocketName;
}

status_t EnsurePrivateDirectory(const std::string& path, std::string* error) {
    // An existing path is no failure here; the checks below decide whether it will do, and they
    // run on a directory just made as well.
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        *error = Errno(("cannot create " + path).c_str(), errno);
        return B_ERROR;
    }
    // lstat, so that a symbolic link someone planted is refused rather than followed.
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        *error = Errno(("cannot inspect " + path).c_str(), errno);
        return B_ERROR;
    }
    if (!S_ISDIR(st.st_mode)) {
        *error = path + " is not a directory";
        return B_NOT_ALLOWED;
    }
    if (st.st_uid != geteuid()) {
        *error = path + " belongs to uid " + std::to_string(st.st_uid) + ", not to us";
        return B_NOT_ALLOWED;
    }
    // The mask takes in the set-id and sticky bits, so 01700 is turned down just as 0750 is.
    if ((st.st_mode & 07777) != 0700) {
        char mode[8];
        snprintf(mode, sizeof(mode), "%04o", static_cast<unsigned>(st.st_mode & 07777));
        *error = path + " has mode " + mode + ", not 0700";
        return B_NOT_ALLOWED;
    }
    return B_OK;
}

status_t EncodeControlRequest(const char* device, uint32 code, const BMessage& message,
                              std::string* frame) {
    if (device == nullptr || frame == nullptr)
        return B_BAD_VALUE;
    std::string flat;
    status_t status = message.Flatten(&flat);
    if (status != B_OK)
        return status;
    std::string payload;
    PutU32(&payload, code);
    // The name goes with its NUL, which is how the reader finds where the flat message begins. The
    // 64 KiB limit is left to SendControl; the test below only makes sure that the length fits its
    // 32-bit field.
    payload.append(device, strlen(device) + 1);
    payload += flat;
    if (payload.size() > UINT32_MAX)
        return B_BAD_VALUE;
    *frame = Frame(kRequestMagic, payload);
    return B_OK;
}

status_t DecodeControlAnswer(const std::string& frame, ControlAnswer* answer) {
    // 16 bytes hold the header, disposition and status, so the size test has to come before the
    // reads at 4, 8 and 12. The length must match exactly: trailing bytes are an error too.
    if (frame.size() < CONTROL_HEADER_SIZE + 8 || frame.compare(0, 4, kAnswerMagic, 4) != 0 ||
        GetU32(frame.data() + 4) != frame.size() - CONTROL_HEADER_SIZE)
        return B_BAD_DATA;
    uint32 disposition = GetU32(frame.data() + 8);
    if (disposition > static_cast<uint32>(ControlDisposition::ServerError))
        return B_BAD_DATA;
    ControlAnswer decoded;
    decoded.disposition = static_cast<ControlDisposition>(disposition);
    decoded.status = static_cast<status_t>(GetU32(frame.data() + 12));
    const char* body = frame.data() + 16;
    size_t bodySize = frame.size() - 16;
    if (decoded.disposition == ControlDisposition::Handled) {
        if (decoded.message.Unflatten(body, bodySize) != B_OK)
            return B_BAD_DATA;
    } else {
        decoded.reason.assign(body, bodySize);
    }
    *answer = std::move(decoded);
    return B_OK;
}

// The client.

status_t SendControl(const std::string& socketPath, const char* device, uint32 code,
                     BMessage* message, std::string* error, int timeoutMs) {
    std::string ignored;
    if (error == nullptr)
        error = &ignored;
    if (device == nullptr || message == nullptr) {
        *error = "no device name or no message";
        return B_BAD_VALUE;
    }
    sockaddr_un address;
    if (!FillAddress(socketPath, &address)) {
        *error = "the control socket path \"" + socketPath + "\" is empty or too long";
        return B_BAD_VALUE;
    }
    std::string request;
    if (EncodeControlRequest(device, code, *message, &request) != B_OK ||
        request.size() > CONTROL_MAX_FRAME) {
        *error = "the request does not fit in 64 KiB";
        return CONTROL_BAD_EXCHANGE;
    }

    // One point in time for the whole exchange: with 10000 ms, a request that took 3000 ms to send
    // leaves 7000 for the answer.
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        *error = Errno("socket", errno);
        return CONTROL_IO_ERROR;
    }
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};

    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        int e = errno;
        if (e == ENOENT || e == ECONNREFUSED || e == ENOTDIR) {
            *error = "no host running: nothing listens at " + socketPath;
            return CONTROL_NO_HOST;
        }
        if (e == EACCES || e == EPERM) {
            *error = Errno(("not allowed to reach " + socketPath).c_str(), e);
            return CONTROL_REFUSED;
        }
        // For a Unix-domain socket this means a full backlog. It is reported at once, because a
        // non-blocking connect does not wait for a place.
        if (e == EAGAIN) {
            *error = "the host at " + socketPath + " has no room for another connection";
            return CONTROL_BUSY;
        }
        *error = Errno(("cannot connect to " + socketPath).c_str(), e);
        return CONTROL_IO_ERROR;
    }
    // The answer is only worth believing from a host run by us or by root.
    uid_t peer = 0;
    if (!PeerAllowed(fd, &peer)) {
        *error = socketPath + " is served by uid " + std::to_string(peer) + ", not by us or root";
        return CONTROL_REFUSED;
    }

    // Send the request. A host that refuses may close before taking all of it, so a
    // broken pipe still goes on to read the answer it left.
    size_t sent = 0;
    while (sent < request.size()) {
        ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd p = {fd, POLLOUT, 0};
            int ready = poll(&p, 1, MillisecondsUntil(deadline));
            if (ready == 0) {
                *error = "the host at " + socketPath + " did not take the request in time";
                return CONTROL_TIMED_OUT;
            }
            continue;
        }
        if (n < 0 && (errno == EPIPE || errno == ECONNRESET))
            break;
        *error = Errno("sending the request", errno);
        return CONTROL_IO_ERROR;
    }

    std::string frame;
    // First the header's size, then the whole frame's. Asking for no more than what is missing
    // makes frame.size() stop at exactly 8, where the header is judged once. With a length of 100,
    // need becomes 108; a length of 0 ends the loop with 8 bytes, which DecodeControlAnswer turns
    // down.
    size_t need = CONTROL_HEADER_SIZE;
    while (frame.size() < need) {
        char buffer[4096];
        ssize_t n = recv(fd, buffer, std::min(sizeof(buffer), need - frame.size()), 0);
        if (n > 0) {
            frame.append(buffer, static_cast<size_t>(n));
            if (need == CONTROL_HEADER_SIZE && frame.size() == CONTROL_HEADER_SIZE) {
                uint32 length = GetU32(frame.data() + 4);
                if (frame.compare(0, 4, kAnswerMagic, 4) != 0 ||
                    length > CONTROL_MAX_FRAME - CONTROL_HEADER_SIZE) {
                    *error = "the host's answer is malformed";
                    return CONTROL_BAD_EXCHANGE;
                }
                need += length;
            }
            continue;
        }
        if (n == 0) {
            *error = "the host closed the connection without a whole answer";
            return CONTROL_BAD_EXCHANGE;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN) {
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, MillisecondsUntil(deadline)) == 0) {
                *error = "no answer from the host at " + socketPath + " in time";
                return CONTROL_TIMED_OUT;
            }
            continue;
        }
        *error = Errno("reading the answer", errno);
        return CONTROL_IO_ERROR;
    }

    ControlAnswer answer;
    if (DecodeControlAnswer(frame, &answer) != B_OK) {
        *error = "the host's answer is malformed";
        return CONTROL_BAD_EXCHANGE;
    }
    switch (answer.disposition) {
        // The only case that touches *message; after any other the caller still has its request
        // and can send it again.
        case ControlDisposition::Handled:
            *message = answer.message;
            error->clear();
            return answer.status;
        case ControlDisposition::Refused:
            *error = "the host refused us: " + answer.reason;
            return CONTROL_REFUSED;
        case ControlDisposition::Busy:
            *error = "the host is busy: " + answer.reason;
            return CONTROL_BUSY;
        case ControlDisposition::TimedOut:
            *error = "the host gave up waiting: " + answer.reason;
            return CONTROL_TIMED_OUT;
        default:
            *error = "the host could not serve the request: " + answer.reason;
            return CONTROL_BAD_EXCHANGE;
    }
}

// The server.

struct ControlServer::Connection {
    // A request moves from Reading to Handling to Writing to Closed; one turned away by the server
    // goes from Reading straight to Writing. The server thread alone changes the state, so it has
    // no lock.
    enum class State { Reading, Handling, Writing, Closed };

    uint64 id;
    int fd;
    State state = State::Reading;
    std::string in;                     // the request so far
    size_t need = CONTROL_HEADER_SIZE;  // its whole size, once the header has told
    std::string out;                    // the answer
    size_t written = 0;                 // how much of it the peer has taken
    Clock::time_point deadline;         // for the current read or write

    // May be called again, as the destructor does: with fd at -1 the second call closes nothing,
    // and so cannot close a descriptor that has since got the same number. The object itself stays
    // in fConnections until ServeConnections sweeps out the closed ones.
    void Close() {
        if (fd >= 0)
            close(fd);
        fd = -1;
        state = State::Closed;
    }
    ~Connection() { Close(); }
};

ControlServer::ControlServer(Handler handler, Options options)
    : fHandler(std::move(handler)), fOptions(options) {}

ControlServer::~ControlServer() {
    Stop();
}

// Gets the socket listening, then the eventfd, then sets the fields and only then starts the
// threads. Each early return after the socket is made closes it, and removes its file if it was
// bound, leaving fListen at -1 so that Start can be tried again.
status_t ControlServer::Start(const std::string& socketPath, std::string* error) {
    std::string ignored;
    if (error == nullptr)
        error = &ignored;
    if (fListen >= 0) {
        *error = "already serving at " + fPath;
        return B_BUSY;
    }
    std::string path = socketPath.empty() ? DefaultControlSocketPath() : socketPath;
    sockaddr_un address;
    if (!FillAddress(path, &address)) {
        *error = "the control socket path \"" + path + "\" is empty or too long";
        return B_BAD_VALUE;
    }
    size_t slash = path.rfind('/');
    // Only our own fallback directory is created, for uid 1000 "/tmp/quorvane-1000"; any other has
    // to exist already, or bind fails.
    if (slash != std::string::npos && path.substr(0, slash) == ControlFallbackDirectory()) {
        status_t status = EnsurePrivateDirectory(path.substr(0, slash), error);
        if (status != B_OK)
            return status;
    }

    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        *error = Errno("socket", errno);
        return B_ERROR;
    }
    // The socket file takes the socket's mode at bind, so set it first and no other
    // user can connect in the moment before the chmod below.
    fchmod(fd, 0600);
    int bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    if (bound != 0 && errno == EADDRINUSE) {
        // Replace a socket that nobody listens on any more, never anything else.
        struct stat existing;
        if (lstat(path.c_str(), &existing) != 0 || !S_ISSOCK(existing.st_mode)) {
            *error = path + " exists and is not a socket";
            close(fd);
            return B_NAME_IN_USE;
        }
        // Another user's socket is not ours to replace, whether or not anyone listens.
        if (existing.st_uid != geteuid()) {
            *error =
                path + " belongs to another user (uid " + std::to_string(existing.st_uid) + ")";
            close(fd);
            return B_NOT_ALLOWED;
        }
        if (!NobodyListens(address)) {
            *error = "another host already serves " + path;
            close(fd);
            return B_NAME_IN_USE;
        }
        unlink(path.c_str());
        bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    }
    struct stat st;
    // listen comes last, so nobody can connect before the file has its mode and its identity is on
    // record. The file is unlinked only when bind succeeded, as otherwise what lies at path is not
    // ours.
    if (bound != 0 || chmod(path.c_str(), 0600) != 0 || lstat(path.c_str(), &st) != 0 ||
        listen(fd, SOMAXCONN) != 0) {
        *error = Errno(("cannot serve at " + path).c_str(), errno);
        if (bound == 0)
            unlink(path.c_str());
        close(fd);
        return B_ERROR;
    }
    fWake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fWake < 0) {
        *error = Errno("eventfd", errno);
        unlink(path.c_str());
        close(fd);
        return B_ERROR;
    }
    // The server thread reads fListen and fWake without a lock, so they must be set before it
    // starts. A non-negative fListen is also what Start and Stop take for a running server.
    fListen = fd;
    fPath = path;
    fSocketDevice = st.st_dev;
    fSocketNode = st.st_ino;
    fStopping = false;
    fServer = std::thread(&ControlServer::ServeConnections, this);
    fWorker = std::thread(&ControlServer::RunHandler, this);
    return B_OK;
}

void ControlServer::Stop() {
    if (fListen < 0)
        return;
    {
        // fStopping is atomic, yet it is set under the lock: otherwise it could change just after
        // RunHandler found nothing to do and before it slept, so that the notify would be lost and
        // the join below would wait for ever.
        std::lock_guard<std::mutex> lock(fQueueLock);
        fStopping = true;
    }
    fJobReady.notify_all();
    // The server thread may be in a poll without a timeout, which neither the flag nor the
    // condition variable would end.
    Wake();
    fServer.join();
    fWorker.join();
    // No lock is needed, as both threads are gone. Requests still queued are dropped without an
    // answer.
    fJobs.clear();
    fResults.clear();

    struct stat st;
    if (lstat(fPath.c_str(), &st) == 0 && st.st_dev == fSocketDevice && st.st_ino == fSocketNode)
        unlink(fPath.c_str());
    close(fListen);
    close(fWake);
    fListen = -1;
    fWake = -1;
}

void ControlServer::Wake() {
    uint64 one = 1;
    ssize_t written = write(fWake, &one, sizeof(one));
    (void)written;  // a full counter already wakes the server
}

void ControlServer::RunHandler() {
    std::unique_lock<std::mutex> lock(fQueueLock);
    for (;;) {
        fJobReady.wait(lock, [this] { return fStopping || !fJobs.empty(); });
        if (fStopping)
            return;
        Job job = std::move(fJobs.front());
        fJobs.pop_front();
        // The handler runs without the lock, so the server thread can go on queueing requests and
        // taking results meanwhile. There is just this one worker, hence no two handler calls
        // overlap.
        lock.unlock();
        status_t status = fHandler(job.device.c_str(), job.code, &job.message);
        lock.lock();
        fResults.push_back(Result{job.connection, status, std::move(job.message)});
        Wake();
    }
}

// Each pass builds the poll set afresh, waits, then deals with results, new connections, socket
// events and deadlines in that order. Slot 0 is the eventfd, slot 1 the listening socket, and
// polled[i] has slot i + 2. The raw pointers in polled hold good for the pass because only the
// sweep at its end erases connections.
void ControlServer::ServeConnections() {
    std::vector<pollfd> fds;
    std::vector<Connection*> polled;
    while (!fStopping) {
        bool acceptPaused = fAcceptBackoffMs > 0 && Clock::now() < fAcceptResumes;
        // A paused listener stays in the set with no events, so queued connections cannot make
        // poll return at once again and again, and the slot numbers do not shift.
        fds.assign(
            {{fWake, POLLIN, 0}, {fListen, static_cast<short>(acceptPaused ? 0 : POLLIN), 0}});
        polled.clear();
        int timeout = acceptPaused ? MillisecondsUntil(fAcceptResumes) : -1;
        for (auto& [id, connection] : fConnections) {
            short events = 0;
            if (connection->state == Connection::State::Reading)
                events = POLLIN;
            else if (connection->state == Connection::State::Writing)
                events = POLLOUT;
            else
                events = 0;  // waiting for the handler: only a hang-up matters
            fds.push_back({connection->fd, events, 0});
            polled.push_back(connection.get());
            // A connection in Handling has no deadline, however long the handler takes. The
            // nearest of the others wins: an accept pause of 40 ms and a request with 1500 ms left
            // give 40.
            if (connection->state != Connection::State::Handling) {
                int left = MillisecondsUntil(connection->deadline);
                timeout = timeout < 0 ? left : std::min(timeout, left);
            }
        }
        if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR)
            break;  // cannot happen with valid descriptors; leave rather than spin
        if (fStopping)
            break;
        if (fds[0].revents != 0)
            TakeResults();
        if ((fds[1].revents & POLLIN) && !Accept()) {
            // 0 becomes 10, then 20, 40 and so on to 640, then 1000; Accept sets it back to 0 with
            // the next connection it gets.
            fAcceptBackoffMs = std::clamp(2 * fAcceptBackoffMs, 10, 1000);
            fAcceptResumes = Clock::now() + std::chrono::milliseconds(fAcceptBackoffMs);
        }
        for (size_t i = 0; i < polled.size(); i++) {
            Connection* connection = polled[i];
            short revents = fds[i + 2].revents;
            if (revents == 0)
                continue;
            // The state may have changed since the poll: TakeResults can have moved a connection
            // from Handling to Writing or Closed, so the switch goes by what it is now.
            switch (connection->state) {
                case Connection::State::Reading:
                    Read(connection);
                    break;
                case Connection::State::Writing:
                    Write(connection);
                    break;
                case Connection::State::Handling:
                    if (revents & (POLLHUP | POLLERR))
                        connection->Close();  // its result will find nobody and be dropped
                    break;
                case Connection::State::Closed:
                    break;
            }
        }
        Clock::time_point now = Clock::now();
        for (auto it = fConnections.begin(); it != fConnections.end();) {
            Connection* connection = it->second.get();
            // A late request gets a new deadline for its answer, so with 2000 ms a peer can hold
            // its place for about 4000 ms, handler time aside. If the answer went out whole, the
            // connection is Closed already and is erased just below.
            if (connection->state == Connection::State::Reading && now >= connection->deadline)
                Answer(connection, ControlDisposition::TimedOut,
                       "the request did not arrive in time");
            else if (connection->state == Connection::State::Writing && now >= connection->deadline)
                connection->Close();  // the peer never took its answer
            if (connection->state == Connection::State::Closed)
                it = fConnections.erase(it);
            else
                ++it;
        }
    }
    fConnections.clear();
}

bool ControlServer::Accept() {
    for (;;) {
        int fd = accept4(fListen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            // The connection stays queued: taken when descriptors are free again.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                return false;
            return true;  // EAGAIN: all taken; anything else: try again on the next wake-up
        }
        fAcceptBackoffMs = 0;
        auto connection = std::make_unique<Connection>();
        connection->id = fNextConnection++;
        connection->fd = fd;
        connection->deadline = Clock::now() + std::chrono::milliseconds(fOptions.requestTimeoutMs);
        // A refused or busy peer gets one try at its answer and no place in the table,
        // so that it cannot hold one.
        uid_t peer = 0;
        if (!PeerAllowed(fd, &peer)) {
            Answer(connection.get(), ControlDisposition::Refused,
                   "uid " + std::to_string(peer) + " may not control this host");
            continue;
        }
        // The count takes in connections in Handling, and those closed earlier in this pass, which
        // stay in the table until the sweep.
        if (fConnections.size() >= static_cast<size_t>(fOptions.maxConnections)) {
            Answer(connection.get(), ControlDisposition::Busy, "too many connections");
            continue;
        }
        fConnections.emplace(connection->id, std::move(connection));
    }
}

void ControlServer::Read(Connection* connection) {
    for (;;) {
        char buffer[16384];
        // Never asks for more than the current goal, so in.size() lands on exactly 8, where the
        // header is judged, and bytes after the request are left unread. A length of 20 raises
        // need from 8 to 28; a length of 0 leaves it at 8, and Complete turns the empty payload
        // away.
        size_t want = std::min(sizeof(buffer), connection->need - connection->in.size());
        ssize_t n = recv(connection->fd, buffer, want, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (n < 0) {
            connection->Close();
            return;
        }
        if (n == 0) {
            Answer(connection, ControlDisposition::Malformed, "the request was cut short");
            return;
        }
        connection->in.append(buffer, static_cast<size_t>(n));
        if (connection->need == CONTROL_HEADER_SIZE &&
            connection->in.size() == CONTROL_HEADER_SIZE) {
            if (connection->in.compare(0, 4, kRequestMagic, 4) != 0) {
                Answer(connection, ControlDisposition::Malformed, "not a control request");
                return;
            }
            uint32 length = GetU32(connection->in.data() + 4);
            if (length > CONTROL_MAX_FRAME - CONTROL_HEADER_SIZE) {
                Answer(connection, ControlDisposition::Malformed,
                       "the request is larger than 64 KiB");
                return;
            }
            connection->need += length;
        }
        if (connection->in.size() == connection->need) {
            Complete(connection);
            return;
        }
    }
}

void ControlServer::Complete(Connection* connection) {
    const char* payload = connection->in.data() + CONTROL_HEADER_SIZE;
    size_t size = connection->in.size() - CONTROL_HEADER_SIZE;
    // The code fills the first 4 bytes and may hold zeros, so the search for the name's NUL begins
    // after it. A NUL right there makes an empty name, which is passed on.
    const char* nul =
        size > 4 ? static_cast<const char*>(memchr(payload + 4, '\0', size - 4)) : nullptr;
    if (nul == nullptr) {
        Answer(connection, ControlDisposition::Malformed, "the request names no device");
        return;
    }
    Job job;
    job.connection = connection->id;
    job.code = GetU32(payload);
    job.device.assign(payload + 4, nul);
    const char* flat = nul + 1;
    if (job.message.Unflatten(flat, static_cast<size_t>(payload + size - flat)) != B_OK) {
        Answer(connection, ControlDisposition::Malformed, "the request's message is malformed");
        return;
    }
    // payload, nul and flat point into this string, so it is emptied only when nothing more is
    // read through them.
    connection->in.clear();
    connection->state = Connection::State::Handling;
    {
        std::lock_guard<std::mutex> lock(fQueueLock);
        fJobs.push_back(std::move(job));
    }
    fJobReady.notify_one();
}

void ControlServer::TakeResults() {
    uint64 count;
    // The counter is drained before the results are taken. The other way round, a result queued in
    // between would lose its wake-up and lie there until something else ended the poll.
    ssize_t drained = read(fWake, &count, sizeof(count));
    (void)drained;  // nothing to drain is as good
    std::deque<Result> results;
    {
        std::lock_guard<std::mutex> lock(fQueueLock);
        results.swap(fResults);
    }
    for (Result& result : results) {
        auto it = fConnections.find(result.connection);
        if (it == fConnections.end() || it->second->state != Connection::State::Handling)
            continue;  // the peer left while the handler ran
        Connection* connection = it->second.get();
        std::string flat;
        // 16 bytes of header, disposition and status leave 65536 - 16 = 65520 for the flat
        // message. Past that the peer gets ServerError, though the handler has run and its effects
        // stand.
        if (result.message.Flatten(&flat) != B_OK ||
            flat.size() + CONTROL_HEADER_SIZE + 8 > CONTROL_MAX_FRAME) {
            Answer(connection, ControlDisposition::ServerError,
                   "the answer does not fit in 64 KiB");
            continue;
        }
        connection->out = EncodeAnswer(ControlDisposition::Handled, result.status, flat);
        connection->written = 0;
        connection->state = Connection::State::Writing;
        connection->deadline = Clock::now() + std::chrono::milliseconds(fOptions.requestTimeoutMs);
        Write(connection);
    }
}

// Answers in place of the handler, with the status field at B_OK, which SendControl does not look
// at for these dispositions. Write may close the connection before this returns, so callers must
// not go on reading from it.
void ControlServer::Answer(Connection* connection, ControlDisposition disposition,
                           const std::string& reason) {
    connection->out = EncodeAnswer(disposition, B_OK, reason);
    connection->written = 0;
    connection->state = Connection::State::Writing;
    connection->deadline = Clock::now() + std::chrono::milliseconds(fOptions.requestTimeoutMs);
    Write(connection);
}

// Sends as much as the peer has room for and remembers how far it got; ServeConnections calls
// again when poll reports room. TakeResults and Answer make the first call themselves, without
// waiting for a poll.
void ControlServer::Write(Connection* connection) {
    while (connection->written < connection->out.size()) {
        // MSG_NOSIGNAL turns a write to a peer that left into EPIPE, which closes this one
        // connection; without it SIGPIPE could end the whole host.
        ssize_t n = send(connection->fd, connection->out.data() + connection->written,
                         connection->out.size() - connection->written, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;  // the rest when the peer makes room, or never past the deadline
        if (n <= 0) {
            connection->Close();
            return;
        }
        connection->written += static_cast<size_t>(n);
    }
    connection->Close();  // one request per connection
}
