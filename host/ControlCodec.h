// The control channel: how a preferences client reaches the running device's Control
// hook through the host, as it would through the input server.
//
// The host listens on a Unix-domain stream socket. Each connection carries one request
// and one answer, then the host closes it. Every integer is little-endian.
//
// Request (at most 64 KiB in all, header included):
//   size   content
//   4      magic: the bytes 'Q' 'V' 'C' 'Q'
//   4      payload length N, uint32
//   N      payload:
//            4       control code, uint32
//            d + 1   device name: d bytes (none of them NUL), then a NUL
//            rest    the message, in BMessage's flat form
//
// Answer (at most 64 KiB in all):
//   4      magic: the bytes 'Q' 'V' 'C' 'A'
//   4      payload length N, uint32
//   N      payload:
//            4       disposition, uint32 (ControlDisposition)
//            4       status, int32: what the handler returned; 0 unless handled
//            rest    handled: the message as the handler left it, in flat form;
//                    anything else: a text saying why, without a NUL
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

// Largest request or answer, header included.
constexpr size_t CONTROL_MAX_FRAME = 64 * 1024;
constexpr size_t CONTROL_HEADER_SIZE = 8;

enum class ControlDisposition : uint32 {
    Handled = 0,      // the handler ran; status and message are its answer
    Refused = 1,      // the peer is neither the host's user nor root
    Malformed = 2,    // cut short, too large, or not a valid request
    Busy = 3,         // too many connections at once; try again
    TimedOut = 4,     // the request did not arrive in time
    ServerError = 5,  // the host could not answer (the answer would not fit)
};

// What SendControl returns when the exchange itself fails; a device never answers
// these. They lie outside every range the platform's status codes use.
enum : status_t {
    CONTROL_ERROR_BASE = B_GENERAL_ERROR_BASE + 0x8000,
    CONTROL_NO_HOST = CONTROL_ERROR_BASE + 0,       // no socket, or nobody listening on it
    CONTROL_REFUSED = CONTROL_ERROR_BASE + 1,       // the host or the socket refused us
    CONTROL_BAD_EXCHANGE = CONTROL_ERROR_BASE + 2,  // a malformed request or answer
    CONTROL_TIMED_OUT = CONTROL_ERROR_BASE + 3,     // no answer in time
    CONTROL_BUSY = CONTROL_ERROR_BASE + 4,          // the host has too many connections
    CONTROL_IO_ERROR = CONTROL_ERROR_BASE + 5,      // any other socket failure
};

// QUORVANE_CONTROL_SOCKET when set; else "quorvane.sock" in $XDG_RUNTIME_DIR; else in
// the private directory ControlFallbackDirectory().
std::string DefaultControlSocketPath();
// "/tmp/quorvane-<uid>", for when there is no runtime directory.
std::string ControlFallbackDirectory();
// Creates the directory with mode 0700 when it does not exist, then checks that it is
// a directory (not a symbolic link), owned by us, with mode 0700. On failure *error
// says why.
status_t EnsurePrivateDirectory(const std::string& path, std::string* error);

// The wire form, for the client, the server and tests that speak it by hand.
status_t EncodeControlRequest(const char* device, uint32 code, const BMessage& message,
                              std::string* frame);
struct ControlAnswer {
    ControlDisposition disposition = ControlDisposition::ServerError;
    status_t status = B_OK;
    BMessage message;    // when Handled
    std::string reason;  // otherwise
};
// B_BAD_DATA unless frame is exactly one well-formed answer.
status_t DecodeControlAnswer(const std::string& frame, ControlAnswer* answer);

// Sends one request and waits up to timeoutMs for the answer. When the exchange
// completes, *error is cleared, *message is replaced by the answer and the device's
// status is returned. When it fails, one of the CONTROL_ codes is returned (or
// B_BAD_VALUE for bad arguments), *message is left alone and *error says why.
status_t SendControl(const std::string& socketPath, const char* device, uint32 code,
                     BMessage* message, std::string* error, int timeoutMs = 10000);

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

    // Listens at socketPath, DefaultControlSocketPath() when it is empty; creates the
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
        std::string device;
        uint32 code;
        BMessage message;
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
    std::chrono::steady_clock::time_point fAcceptResumes;

    std::mutex fQueueLock;  // guards fJobs and fResults
    std::condition_variable fJobReady;
    std::deque<Job> fJobs;
    std::deque<Result> fResults;
};
