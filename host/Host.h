// The input server host: loads the tablet add-on, starts its device and takes
// ownership of every pointer message it enqueues.
#pragma once

#include <InputServerDevice.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace host {

class MessageSink;

// Stands behind every BInputServerDevice call of the add-on.
class InputServer : public platform::InputServer {
public:
    status_t RegisterDevices(BInputServerDevice* device, input_device_ref** devices) override;
    status_t EnqueueMessage(BInputServerDevice* device, BMessage* message) override;

    // The next message, or null when `until` (system_time) passed or Wake was called.
    std::unique_ptr<BMessage> Next(bigtime_t until);
    void Wake();
    std::vector<std::string> Registered();

private:
    std::mutex fLock;
    std::condition_variable fChanged;
    std::deque<std::unique_ptr<BMessage>> fQueue;
    std::vector<std::string> fRegistered;
    bool fWoken = false;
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
void start_signal_thread();

}  // namespace host
