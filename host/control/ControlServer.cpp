/*
 * Answers control requests over a Unix-domain socket with two threads: one polls and does the
 * socket work, the other runs the handler. A connection is read until its frame is whole, then
 * decoded and queued as a job; the worker queues a result and wakes the poll, and the server
 * thread encodes the answer, sends it and closes. The two queues are shared under fQueueLock, and
 * their entries name a connection by id, so the worker holds no pointer that could go stale. Stop
 * joins both threads before it closes the descriptors they use.
 */
#include "ControlServer.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "ControlSocketPath.h"

namespace {

using control::Clock;
using control::errno_text;
using control::milliseconds_until;

// Whether connecting to the address is refused: the socket file of a host that died.
bool nobody_listens(const sockaddr_un& address) {
    // Non-blocking, so that a live host with a full backlog cannot hold up Start. Without a probe
    // the answer is false, which leaves the existing socket in place.
    int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (probe < 0)
        return false;
    // Worked out before close, which may overwrite errno. Any error other than ECONNREFUSED counts
    // as somebody listening.
    bool refused =
        connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 &&
        errno == ECONNREFUSED;
    close(probe);
    return refused;
}

}  // namespace

// One peer's exchange, touched by the server thread alone. It goes from kReading to kHandling to
// kWriting to kClosed; Answer skips the handler and goes straight to kWriting. A connection in the
// table that closes stays there until the sweep at the end of the poll round, so pointers taken
// earlier in the round remain valid.
struct ControlServer::Connection {
    enum class State { kReading, kHandling, kWriting, kClosed };

    uint64 id;
    int fd;
    State state = State::kReading;
    ControlFrameReader request{ControlFrameReader::Kind::kRequest};
    std::string out;             // the answer
    size_t written = 0;          // how much of it the peer has taken
    // Not looked at in kHandling: a handler may take as long as it needs.
    Clock::time_point deadline;  // for the current read or write

    // May be called again, as the destructor does: with fd at -1 the second call cannot close a
    // number that has since been given to another file.
    void Close() {
        if (fd >= 0)
            close(fd);
        fd = -1;
        state = State::kClosed;
    }
    ~Connection() { Close(); }
};

ControlServer::ControlServer(Handler handler, Options options)
    : fHandler(std::move(handler)), fOptions(options) {}

// Destroying a std::thread that is still joinable ends the process, so the threads are joined here
// if the owner did not call Stop.
ControlServer::~ControlServer() {
    Stop();
}

// Everything that can fail with an error comes before fListen is set, and fListen is what marks
// the server as running. A failed Start therefore leaves nothing for Stop to undo and may be tried
// again.
status_t ControlServer::Start(const std::string& socketPath, std::string* error) {
    std::string ignored;
    if (error == nullptr)
        error = &ignored;
    if (fListen >= 0) {
        *error = "already serving at " + fPath;
        return B_BUSY;
    }
    std::string path = socketPath.empty() ? default_control_socket_path() : socketPath;
    sockaddr_un address;
    if (!control::fill_address(path, &address)) {
        *error = "the control socket path \"" + path + "\" is empty or too long";
        return B_BAD_VALUE;
    }
    size_t slash = path.rfind('/');
    // Only the fallback directory is created. A path anywhere else needs its directory to exist
    // already, or bind fails.
    if (slash != std::string::npos && path.substr(0, slash) == control_fallback_directory()) {
        status_t status = ensure_private_directory(path.substr(0, slash), error);
        if (status != B_OK)
            return status;
    }

    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        *error = errno_text("socket", errno);
        return B_ERROR;
    }
    // The socket file takes the socket's mode at bind, so set it first and no other
    // user can connect in the moment before the chmod below.
    fchmod(fd, 0600);
    // EADDRINUSE means only that something has this name, be it a plain file or a socket live or
    // dead; the checks below tell these apart.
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
        if (!nobody_listens(address)) {
            *error = "another host already serves " + path;
            close(fd);
            return B_NAME_IN_USE;
        }
        unlink(path.c_str());
        bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    }
    struct stat st;
    // The chain stops at the first failure, so errno belongs to the step that failed. The lstat
    // records which file we bound, for Stop to compare.
    if (bound != 0 || chmod(path.c_str(), 0600) != 0 || lstat(path.c_str(), &st) != 0 ||
        listen(fd, SOMAXCONN) != 0) {
        *error = errno_text("cannot serve at " + path, errno);
        // When bind itself failed, the file at the path is not ours to remove.
        if (bound == 0)
            unlink(path.c_str());
        close(fd);
        return B_ERROR;
    }
    fWake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fWake < 0) {
        *error = errno_text("eventfd", errno);
        unlink(path.c_str());
        close(fd);
        return B_ERROR;
    }
    fListen = fd;
    fPath = path;
    fSocketDevice = st.st_dev;
    fSocketNode = st.st_ino;
    fStopping = false;
    // The threads read fListen, fWake and fStopping from their first step, so these are set before
    // either one starts.
    fServer = std::thread(&ControlServer::ServeConnections, this);
    fWorker = std::thread(&ControlServer::RunHandler, this);
    return B_OK;
}

void ControlServer::Stop() {
    if (fListen < 0)
        return;
    {
        // The worker tests fStopping under this lock. Set without it, the flag could change
        // between the worker's test and its sleep, and the notification would be lost.
        std::lock_guard<std::mutex> lock(fQueueLock);
        fStopping = true;
    }
    fJobReady.notify_all();
    Wake();
    // Both joins come before fWake is closed, since the worker still calls Wake after a handler
    // call that was running when Stop began.
    fServer.join();
    fWorker.join();
    // Jobs not yet started and results not yet sent are dropped. No lock is needed once both
    // threads have ended.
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

// Adds one to the eventfd's counter, which stays readable until TakeResults reads it. Several
// calls before that read merge into one wake-up, so TakeResults has to take every waiting result.
void ControlServer::Wake() {
    uint64 one = 1;
    ssize_t written = write(fWake, &one, sizeof(one));
    (void)written;  // a full counter already wakes the server
}

void ControlServer::RunHandler() {
    pthread_setname_np(pthread_self(), "control worker");  // named for top -H and the benchmarks
    std::unique_lock<std::mutex> lock(fQueueLock);
    for (;;) {
        // The predicate is tested before sleeping, so a job queued during a handler call is found
        // without a new notification. Stopping is checked first: jobs still queued are then left
        // unrun.
        fJobReady.wait(lock, [this] { return fStopping || !fJobs.empty(); });
        if (fStopping)
            return;
        Job job = std::move(fJobs.front());
        fJobs.pop_front();
        // The handler runs unlocked, so that the server thread can go on queueing jobs and
        // collecting results however long the call takes.
        lock.unlock();
        ControlRequest& request = job.request;
        // The handler changes the message in place, and what it leaves there is sent as the
        // answer.
        status_t status = fHandler(request.device.c_str(), request.code, &request.message);
        lock.lock();
        fResults.push_back(Result{job.connection, status, std::move(request.message)});
        Wake();
    }
}

void ControlServer::ServeConnections() {
    pthread_setname_np(pthread_self(), "control server");  // named for top -H and the benchmarks
    std::vector<pollfd> fds;
    std::vector<Connection*> polled;
    while (!fStopping) {
        // During a pause the listener is polled for no events. It would otherwise stay readable
        // and make poll return at once, over and over.
        bool acceptPaused = fAcceptBackoffMs > 0 && Clock::now() < fAcceptResumes;
        // Slots 0 and 1 are fixed, and connections follow in the order of polled, so polled[i]
        // belongs to fds[i + 2].
        fds.assign(
            {{fWake, POLLIN, 0}, {fListen, static_cast<short>(acceptPaused ? 0 : POLLIN), 0}});
        polled.clear();
        int timeout = acceptPaused ? milliseconds_until(fAcceptResumes) : -1;
        for (auto& [id, connection] : fConnections) {
            short events = 0;
            if (connection->state == Connection::State::kReading)
                events = POLLIN;
            else if (connection->state == Connection::State::kWriting)
                events = POLLOUT;
            else
                events = 0;  // waiting for the handler: only a hang-up matters
            fds.push_back({connection->fd, events, 0});
            polled.push_back(connection.get());
            if (connection->state != Connection::State::kHandling) {
                int left = milliseconds_until(connection->deadline);
                // The nearest deadline wins and -1 means no limit: with an accept pause of 40 ms
                // and a reader that has 1500 ms left, poll waits at most 40 ms.
                timeout = timeout < 0 ? left : std::min(timeout, left);
            }
        }
        if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR)
            break;  // cannot happen with valid descriptors; leave rather than spin
        if (fStopping)
            break;
        // This can move a connection on from kHandling, or close it, after its events were polled.
        // The loop below therefore goes by the state as it is now; nothing is erased before the
        // sweep.
        if (fds[0].revents != 0)
            TakeResults();
        if ((fds[1].revents & POLLIN) && !Accept()) {
            // The pause starts at 10 ms, as 2 * 0 is clamped up, then goes 20, 40 and so on to
            // 640, and then stays at 1000.
            fAcceptBackoffMs = std::clamp(2 * fAcceptBackoffMs, 10, 1000);
            fAcceptResumes = Clock::now() + std::chrono::milliseconds(fAcceptBackoffMs);
        }
        for (size_t i = 0; i < polled.size(); i++) {
            Connection* connection = polled[i];
            short revents = fds[i + 2].revents;
            if (revents == 0)
                continue;
            switch (connection->state) {
                case Connection::State::kReading:
                    Read(connection);
                    break;
                case Connection::State::kWriting:
                    Write(connection);
                    break;
                case Connection::State::kHandling:
                    // poll reports these two even when no events were asked for.
                    if (revents & (POLLHUP | POLLERR))
                        connection->Close();  // its result will find nobody and be dropped
                    break;
                case Connection::State::kClosed:
                    break;
            }
        }
        Clock::time_point now = Clock::now();
        for (auto it = fConnections.begin(); it != fConnections.end();) {
            Connection* connection = it->second.get();
            // A late request is still answered, and Answer sets a new deadline for the writing. If
            // the whole answer goes out at once, the connection is already closed and is erased
            // just below.
            if (connection->state == Connection::State::kReading && now >= connection->deadline)
                Answer(connection, ControlDisposition::kTimedOut,
                       "the request did not arrive in time");
            else if (connection->state == Connection::State::kWriting &&
                     now >= connection->deadline)
                connection->Close();  // the peer never took its answer
            if (connection->state == Connection::State::kClosed)
                it = fConnections.erase(it);
            else
                ++it;
        }
    }
    // Closes the remaining peers without an answer, on the thread that owns them.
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
        // One successful accept ends the backoff, so the next shortage starts again from 10 ms.
        fAcceptBackoffMs = 0;
        auto connection = std::make_unique<Connection>();
        connection->id = fNextConnection++;
        connection->fd = fd;
        // Set once for the whole request: a peer that sends a byte at a time gains no extra time.
        connection->deadline = Clock::now() + std::chrono::milliseconds(fOptions.requestTimeoutMs);
        // A refused or busy peer gets one try at its answer and no place in the table,
        // so that it cannot hold one.
        uid_t peer = 0;
        if (!control::peer_allowed(fd, &peer)) {
            // Answer makes its one attempt to send, and the unique_ptr then closes the socket as
            // this round of the loop ends.
            Answer(connection.get(), ControlDisposition::kRefused,
                   "uid " + std::to_string(peer) + " may not control this host");
            continue;
        }
        if (fConnections.size() >= static_cast<size_t>(fOptions.maxConnections)) {
            Answer(connection.get(), ControlDisposition::kBusy, "too many connections");
            continue;
        }
        fConnections.emplace(connection->id, std::move(connection));
    }
}

void ControlServer::Read(Connection* connection) {
    ControlFrameReader& request = connection->request;
    while (request.Current() == ControlFrameReader::State::kReading) {
        char buffer[16384];
        // Wanted() is 8 until the header is whole and then what is left of the frame: a payload of
        // 100 bytes is asked for as 8, then 100.
        ssize_t n = recv(connection->fd, buffer, std::min(sizeof(buffer), request.Wanted()), 0);
        if (n < 0 && errno == EINTR)
            continue;
        // The part gathered so far stays in the connection's reader, and the next POLLIN carries
        // on from there.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (n < 0) {
            connection->Close();
            return;
        }
        // The peer ended its sending before the frame was whole. It may still be reading, so it
        // gets an answer.
        if (n == 0) {
            Answer(connection, ControlDisposition::kMalformed, "the request was cut short");
            return;
        }
        request.Take(buffer, static_cast<size_t>(n));
    }
    switch (request.Current()) {
        case ControlFrameReader::State::kNotAFrame:
            Answer(connection, ControlDisposition::kMalformed, "not a control request");
            break;
        case ControlFrameReader::State::kTooLarge:
            Answer(connection, ControlDisposition::kMalformed, "the request is larger than 64 KiB");
            break;
        // Only kComplete gets here, since the loop above runs for as long as the state is
        // kReading.
        default:
            Complete(connection);
            break;
    }
}

void ControlServer::Complete(Connection* connection) {
    ControlRequest request;
    std::string why;
    // Decoded on the server thread, so a malformed request never takes up the worker.
    if (decode_control_request(connection->request.Frame(), &request, &why) != B_OK) {
        Answer(connection, ControlDisposition::kMalformed, why);
        return;
    }
    connection->request = ControlFrameReader(ControlFrameReader::Kind::kRequest);
    connection->state = Connection::State::kHandling;
    {
        std::lock_guard<std::mutex> lock(fQueueLock);
        fJobs.push_back(Job{connection->id, std::move(request)});
    }
    fJobReady.notify_one();
}

void ControlServer::TakeResults() {
    // Reading sets the counter back to zero and must come before the swap. A result queued after
    // the swap then raises it again; drained afterwards, that wake-up would be lost.
    uint64 count;
    ssize_t drained = read(fWake, &count, sizeof(count));
    (void)drained;  // nothing to drain is as good
    std::deque<Result> results;
    {
        std::lock_guard<std::mutex> lock(fQueueLock);
        // Swapped out so that encoding and sending happen without the lock, which the worker needs
        // to hand over its next result.
        results.swap(fResults);
    }
    for (Result& result : results) {
        auto it = fConnections.find(result.connection);
        if (it == fConnections.end() || it->second->state != Connection::State::kHandling)
            continue;  // the peer left while the handler ran
        Connection* connection = it->second.get();
        if (encode_control_answer(result.status, result.message, &connection->out) != B_OK) {
            // Replaces the handler's answer with a short text, although the handler has already
            // run.
            Answer(connection, ControlDisposition::kServerError,
                   "the answer does not fit in 64 KiB");
            continue;
        }
        connection->written = 0;
        connection->state = Connection::State::kWriting;
        connection->deadline = Clock::now() + std::chrono::milliseconds(fOptions.requestTimeoutMs);
        // Tried at once: an answer that fits in the socket's buffer needs no further poll round.
        Write(connection);
    }
}

// Starts an answer that does not come from the handler, whatever the state was. The connection may
// already be closed when this returns, because Write closes it after the last byte or on an error.
void ControlServer::Answer(Connection* connection, ControlDisposition disposition,
                           const std::string& reason) {
    connection->out = encode_control_answer(disposition, reason);
    connection->written = 0;
    connection->state = Connection::State::kWriting;
    connection->deadline = Clock::now() + std::chrono::milliseconds(fOptions.requestTimeoutMs);
    Write(connection);
}

void ControlServer::Write(Connection* connection) {
    while (connection->written < connection->out.size()) {
        // MSG_NOSIGNAL turns a vanished peer into an EPIPE error; a SIGPIPE would by default end
        // the whole host.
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
