// The input server host: loads the tablet add-on, starts its device and takes
// ownership of every pointer message it enqueues.
#pragma once

#include <InputServerDevice.h>
#include <platform/Detection.h>
#include <platform/InputServer.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

namespace host {

class MessageSink;

// Stands behind every BInputServerDevice call of the add-on. Its queue is bounded, so
// the add-on's threads never wait for whoever consumes the messages: when it is full,
// the oldest pointer message is dropped (what a consumer that catches up gets is
// current) and counted; the host's own markers in the queue are never dropped.
class InputServer : public platform::InputServer {
public:
    static constexpr size_t kDefaultCapacity = 256;  // about 2.5 s of a pen in motion

    explicit InputServer(size_t capacity = kDefaultCapacity) : fCapacity(capacity) {}

    status_t RegisterDevices(BInputServerDevice* device, input_device_ref** devices) override;
    // Never waits; B_WOULD_BLOCK when the queue was full and a message was dropped.
    status_t EnqueueMessage(BInputServerDevice* device, BMessage* message) override;

    // The next message, or null when `until` (system_time) passed or Wake was called.
    std::unique_ptr<BMessage> Next(bigtime_t until);
    void Wake();
    std::vector<std::string> Registered();
    // Messages dropped since the last call.
    uint64 TakeDropped();

private:
    std::mutex fLock;
    std::condition_variable fChanged;
    const size_t fCapacity;
    std::deque<std::unique_ptr<BMessage>> fQueue;
    uint64 fDropped = 0;
    std::vector<std::string> fRegistered;
    bool fWoken = false;
};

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

// One message as a line of JSON: "what" first, then every field in order.
std::string message_to_json(const BMessage& message);

// The add-on: dlopen'd, with its entry.
class AddOn {
public:
    // Empty path: beside the executable, then the build tree.
    bool Load(const std::string& path, std::string* error);
    BInputServerDevice* Instantiate();
    const std::string& Path() const { return fPath; }

private:
    void* fHandle = nullptr;
    std::string fPath;
};

struct RunOptions {
    std::string addonPath;
    long count = -1;         // stop after this many messages; -1: no limit
    double seconds = -1;     // stop after this long; -1: no limit
    bool verbose = false;    // mirror the add-on's log lines to standard error
    std::string socketPath;  // control channel; empty: the default
    std::string port;        // this run's port in place of the settings file's; empty: the file's
    // Called once the device is started; returns false to stop at once.
    std::function<void()> started;
    // Called with every message before it is freed.
    std::function<void(const BMessage&)> observe;
    // Called with every line the add-on logs, on the thread that logs it.
    std::function<void(const std::string&)> log;
    // Called with every report of the add-on's detection, on the thread that detects.
    std::function<void(const platform::DetectionReport&)> detection;
    // When set, messages go here instead of being printed (quorvane run). Not owned.
    MessageSink* sink = nullptr;
};

// Loads the add-on, starts its device, prints messages as JSON to out until a
// limit, a signal or a stop request; returns the process exit code.
int run_events(const RunOptions& options, std::ostream& out, std::ostream& err);

// Asks a running run_events to end (safe from any thread).
void request_stop();

// Takes SIGINT and SIGTERM to a thread of their own, which asks for the stop. Only
// threads made after the first call are spared them, so call it before making any.
// Shutdown is bounded: kShutdownGrace after the first signal (or after run_events
// began to stop on its own), or at a second signal, the process exits with status 1
// and a line naming what it was still waiting for.
void start_signal_thread();
constexpr bigtime_t kShutdownGrace = 2000000;

}  // namespace host
