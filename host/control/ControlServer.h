// The host's end of the control channel (the wire form is in ControlCodec.h).
//
// The host serves a peer only when it runs as the host's user or as root
// (SO_PEERCRED); anyone else is answered Refused. A request that is cut short, too
// large or malformed is answered Malformed and never reaches the handler. A peer gets
// a bounded time to send its request and to take its answer.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <Message.h>
#include <SupportDefs.h>

#include "ControlCodec.h"
#include "ControlSocket.h"

// Serves control requests on a socket. Requests are handed, one at a time, to the
// handler on a thread of the server's own; connections are read and answered on
// another, so a slow or silent peer holds up nobody else.
class ControlServer {
public:
    using Handler = std::function<status_t(const char* device, uint32 code, BMessage* message)>;
    struct Options {
        int requestTimeoutMs = 2000;  // for a peer to send its request, and to take the answer
        int maxConnections = 8;       // more at once are answered Busy
    };

    ControlServer(Handler handler, Options options);
    explicit ControlServer(Handler handler) : ControlServer(std::move(handler), Options()) {}
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    // Listens at socketPath, default_control_socket_path() when it is empty; creates the
    // fallback private directory when the path lies in it. A stale socket left by a
    // host of ours that died is replaced; a live one, another user's, or any other
    // file is not.
    status_t Start(const std::string& socketPath, std::string* error);
    // Ends both threads and removes the socket. Waits for a handler call in progress,
    // never for a peer.
    void Stop();
    const std::string& SocketPath() const { return fPath; }

private:
    struct Connection;
    struct Job {
        uint64 connection;
        ControlRequest request;
    };
    struct Result {
        uint64 connection;
        status_t status;
        BMessage message;
    };

    void ServeConnections();
    void RunHandler();
    // False when accept fails for want of resources: wait before the next try.
    bool Accept();
    void Read(Connection* connection);
    void Write(Connection* connection);
    void Answer(Connection* connection, ControlDisposition disposition, const std::string& reason);
    void Complete(Connection* connection);
    void TakeResults();
    void Wake();

    Handler fHandler;
    Options fOptions;
    std::string fPath;
    dev_t fSocketDevice = 0;  // identity of the socket file we bound, so that Stop
    ino_t fSocketNode = 0;    // removes it and not one that replaced it
    int fListen = -1;
    int fWake = -1;  // eventfd: results are ready, or Stop was called
    std::atomic<bool> fStopping{false};
    std::thread fServer;  // reads requests and writes answers
    std::thread fWorker;  // calls the handler
    std::map<uint64, std::unique_ptr<Connection>> fConnections;  // server thread only
    uint64 fNextConnection = 1;
    // Out of descriptors (or memory), accept fails while the listening socket stays
    // readable: new connections wait this long, doubling up to a second, while the
    // ones we have are served. Server thread only.
    int fAcceptBackoffMs = 0;
    control::Clock::time_point fAcceptResumes;

    std::mutex fQueueLock;  // guards fJobs and fResults
    std::condition_variable fJobReady;
    std::deque<Job> fJobs;
    std::deque<Result> fResults;
};
