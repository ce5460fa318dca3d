#include "Host.h"

#include "ControlProtocol.h"
#include "ControlServer.h"
#include "ExitCodes.h"
#include "MessageSink.h"
#include "PortOverride.h"
#include "Progress.h"

#include <platform/Detection.h>

#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <OS.h>
#include <SerialPort.h>
#include <platform/Log.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <thread>

namespace host {

// --- InputServer ---------------------------------------------------------------

status_t InputServer::RegisterDevices(BInputServerDevice*, input_device_ref** devices) {
    std::lock_guard<std::mutex> lock(fLock);
    // The add-on registers its device again at every port switch: a name is kept
    // once, or a long run's list would grow without end.
    for (; *devices != nullptr; devices++) {
        std::string name = (*devices)->name != nullptr ? (*devices)->name : "";
        if (std::find(fRegistered.begin(), fRegistered.end(), name) == fRegistered.end())
            fRegistered.push_back(name);
    }
    return B_OK;
}

status_t InputServer::EnqueueMessage(BInputServerDevice*, BMessage* message) {
    std::unique_ptr<BMessage> dropped;  // freed after the lock
    std::lock_guard<std::mutex> lock(fLock);
    fQueue.emplace_back(message);
    if (fQueue.size() > fCapacity) {
        // The oldest pointer message goes; a marker of the host's stays in its place.
        auto oldest = std::find_if(fQueue.begin(), fQueue.end(), [](const auto& queued) {
            return queued->what != kTabletReplaced;
        });
        if (oldest != fQueue.end()) {
            dropped = std::move(*oldest);
            fQueue.erase(oldest);
            fDropped++;
        }
    }
    fChanged.notify_one();
    return dropped ? B_WOULD_BLOCK : B_OK;
}

uint64 InputServer::TakeDropped() {
    std::lock_guard<std::mutex> lock(fLock);
    uint64 dropped = fDropped;
    fDropped = 0;
    return dropped;
}

std::unique_ptr<BMessage> InputServer::Next(bigtime_t until) {
    std::unique_lock<std::mutex> lock(fLock);
    for (;;) {
        if (!fQueue.empty()) {
            std::unique_ptr<BMessage> message = std::move(fQueue.front());
            fQueue.pop_front();
            return message;
        }
        if (fWoken)
            return nullptr;
        bigtime_t now = system_time();
        if (until >= 0 && now >= until)
            return nullptr;
        if (until < 0)
            fChanged.wait(lock);
        else
            fChanged.wait_for(lock, std::chrono::microseconds(until - now));
    }
}

void InputServer::Wake() {
    std::lock_guard<std::mutex> lock(fLock);
    fWoken = true;
    fChanged.notify_all();
}

std::vector<std::string> InputServer::Registered() {
    std::lock_guard<std::mutex> lock(fLock);
    return fRegistered;
}

// --- FdOutput ------------------------------------------------------------------

bool FdOutput::Flush() {
    const char* at = pbase();
    while (at < pptr()) {
        ssize_t n = ::write(fFd, at, static_cast<size_t>(pptr() - at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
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

// --- JSON ----------------------------------------------------------------------

namespace {

const char* what_name(uint32 what) {
    switch (what) {
        case B_MOUSE_MOVED:
            return "B_MOUSE_MOVED";
        case B_MOUSE_DOWN:
            return "B_MOUSE_DOWN";
        case B_MOUSE_UP:
            return "B_MOUSE_UP";
        case B_MOUSE_WHEEL_CHANGED:
            return "B_MOUSE_WHEEL_CHANGED";
        default:
            return nullptr;
    }
}

void put_string(std::ostream& out, const std::string& text) {
    out << '"';
    for (char raw : text) {
        auto c = static_cast<unsigned char>(raw);
        if (c == '"' || c == '\\') {
            out << '\\' << c;
        } else if (c < 0x20) {
            char escaped[8];
            snprintf(escaped, sizeof(escaped), "\\u%04x", c);
            out << escaped;
        } else {
            out << c;
        }
    }
    out << '"';
}

void put_value(std::ostream& out, const BMessage::Value& value) {
    if (auto* i = std::get_if<int32>(&value)) {
        out << *i;
    } else if (auto* l = std::get_if<int64>(&value)) {
        out << *l;
    } else if (auto* f = std::get_if<float>(&value)) {
        if (!std::isfinite(*f)) {
            out << "null";  // JSON has no NaN or infinity
        } else {
            char text[32];
            snprintf(text, sizeof(text), "%.9g", *f);  // reads back as the same float
            out << text;
        }
    } else if (auto* b = std::get_if<bool>(&value)) {
        out << (*b ? "true" : "false");
    } else {
        put_string(out, std::get<std::string>(value));
    }
}

}  // namespace

std::string message_to_json(const BMessage& message) {
    std::ostringstream out;
    out << "{\"what\":";
    if (const char* name = what_name(message.what)) {
        out << '"' << name << '"';
    } else {
        char code[5] = {static_cast<char>(message.what >> 24),
                        static_cast<char>(message.what >> 16), static_cast<char>(message.what >> 8),
                        static_cast<char>(message.what), 0};
        put_string(out, code);
    }
    for (const BMessage::Field& field : message.Fields()) {
        out << ',';
        put_string(out, field.name);
        out << ':';
        if (field.values.size() == 1) {
            put_value(out, field.values[0]);
        } else {
            out << '[';
            for (size_t i = 0; i < field.values.size(); i++) {
                if (i > 0)
                    out << ',';
                put_value(out, field.values[i]);
            }
            out << ']';
        }
    }
    out << '}';
    return out.str();
}

// --- AddOn -----------------------------------------------------------------------

namespace {
const char kAddOnName[] = "TabletDevice.so";

std::string executable_dir() {
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0)
        return ".";
    path[n] = '\0';
    std::string dir(path);
    size_t slash = dir.rfind('/');
    return slash == std::string::npos ? "." : dir.substr(0, slash);
}
}  // namespace

bool AddOn::Load(const std::string& path, std::string* error) {
    std::vector<std::string> candidates;
    if (!path.empty()) {
        candidates.push_back(path);
    } else {
        std::string dir = executable_dir();
        candidates.push_back(dir + "/" + kAddOnName);
        candidates.push_back(dir + "/../lib/quorvane/" + kAddOnName);
        candidates.push_back(dir + "/../bin/" + kAddOnName);  // the build tree
    }
    std::string failures;
    for (const std::string& candidate : candidates) {
        if (access(candidate.c_str(), F_OK) != 0) {
            failures += "\n  " + candidate + ": not found";
            continue;
        }
        fHandle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (fHandle != nullptr) {
            fPath = candidate;
            return true;
        }
        failures += "\n  " + candidate + ": " + dlerror();
    }
    *error = "cannot load the tablet add-on:" + failures;
    return false;
}

BInputServerDevice* AddOn::Instantiate() {
    using Entry = BInputServerDevice* (*)();
    auto entry = reinterpret_cast<Entry>(dlsym(fHandle, "instantiate_input_device"));
    return entry != nullptr ? entry() : nullptr;
}

// --- run_events --------------------------------------------------------------------

namespace {
std::atomic<InputServer*> gRunning{nullptr};
std::atomic<bool> gStopRequested{false};

// What the main thread waits on now, for the line a forced exit writes.
std::atomic<const char*> gWaitingFor{"the host to start"};

class Waiting {
public:
    explicit Waiting(const char* what) : fPrevious(gWaitingFor.exchange(what)) {}
    ~Waiting() { gWaitingFor = fPrevious; }
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;

private:
    const char* fPrevious;
};

// Once shutdown has begun, the host ends within the grace period: what still holds
// it then (a device that does not stop, an output nobody reads) is named, and the
// process exits without waiting for it.
class ShutdownWatch {
public:
    void Begin() {
        std::lock_guard<std::mutex> lock(fLock);
        if (fArmed)
            return;
        fArmed = true;
        fDeadline = std::chrono::steady_clock::now() + std::chrono::microseconds(kShutdownGrace);
        fChanged.notify_all();
    }
    // Shutdown finished: the process goes on (an in-process caller of run_events).
    void End() {
        std::lock_guard<std::mutex> lock(fLock);
        fArmed = false;
        fChanged.notify_all();
    }
    bool Begun() {
        std::lock_guard<std::mutex> lock(fLock);
        return fArmed;
    }
    [[noreturn]] static void ExitNow() {
        std::string line =
            std::string("quorvane: exiting before a clean stop, still waiting for ") +
            gWaitingFor.load() + "\n";
        // Standard error may be a pipe nobody reads either: the line is given a moment,
        // the exit is not held by it.
        pollfd room = {STDERR_FILENO, POLLOUT, 0};
        if (poll(&room, 1, 100) > 0)
            (void)!::write(STDERR_FILENO, line.data(), line.size());
        _exit(kExitFailure);
    }
    void Run() {
        std::unique_lock<std::mutex> lock(fLock);
        for (;;) {
            fChanged.wait(lock, [&] { return fArmed; });
            if (!fChanged.wait_until(lock, fDeadline, [&] { return !fArmed; }))
                ExitNow();
        }
    }

private:
    std::mutex fLock;
    std::condition_variable fChanged;
    bool fArmed = false;
    std::chrono::steady_clock::time_point fDeadline;
};

// Never destroyed: its thread waits on it until the process ends, and destroying a
// condition variable that is waited on would hold the exit.
ShutdownWatch& gShutdown = *new ShutdownWatch;
}  // namespace

// SIGINT and SIGTERM end the run cleanly: a thread of our own waits for them, so no
// handler runs inside the add-on's threads. A second one ends it at once.
void start_signal_thread() {
    static std::once_flag once;
    std::call_once(once, [] {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        std::thread([] { gShutdown.Run(); }).detach();
        std::thread([set] {
            for (;;) {
                int sig = 0;
                if (sigwait(&set, &sig) != 0)
                    continue;
                if (gShutdown.Begun())
                    ShutdownWatch::ExitNow();
                request_stop();
                gShutdown.Begin();
            }
        }).detach();
    });
}

// Why a serial port cannot be opened, as the user can act on it.
// Why a port did not open, from what opening it answered.
static std::string open_failure(status_t result) {
    if (result == B_BAD_VALUE)
        return "not a serial line";
    if (result >= 0)
        return "it opened without a descriptor";
    return strerror(-result);
}

static bool start_device(BInputServerDevice* device) {
    Waiting waiting("the tablet device to start");
    return device->Start(kTabletDeviceName, nullptr) == B_OK;
}

// Says how many messages the queue dropped while the output did not keep up.
static void report_dropped(InputServer& server, std::ostream& err) {
    if (uint64 dropped = server.TakeDropped())
        err << "quorvane: " << dropped << (dropped == 1 ? " message" : " messages")
            << " dropped: the output did not keep up\n";
}

void request_stop() {
    gStopRequested = true;
    if (InputServer* server = gRunning.load())
        server->Wake();
}

int run_events(const RunOptions& options, std::ostream& out, std::ostream& err) {
    start_signal_thread();
    gStopRequested = false;

    std::string error;
    PortOverride portOverride;
    if (!options.port.empty() && !portOverride.Apply(options.port, &error)) {
        err << "quorvane: " << error << "\n";
        gShutdown.End();
        return kExitUsage;
    }

    AddOn addOn;
    bool loaded;
    {
        Waiting waiting("the tablet add-on to load");
        loaded = addOn.Load(options.addonPath, &error);
    }
    if (!loaded) {
        err << "quorvane: " << error << "\n";
        gShutdown.End();
        return kExitNoAddOn;
    }

    // The port the add-on probes, for a clear message when nothing answers there.
    std::mutex portLock;
    std::string port;
    std::string portFault;  // why the port came to nothing, when it did not even answer
    // While detection runs; verbose runs show the log lines instead.
    std::unique_ptr<ProgressLine> progress;
    if (!options.verbose)
        progress = std::make_unique<ProgressLine>("quorvane: looking for the tablet");
    platform::set_detection_observer([&](const platform::DetectionReport& report) {
        using Stage = platform::DetectionReport::Stage;
        {
            std::lock_guard<std::mutex> lock(portLock);
            if (report.stage == Stage::kChecking) {
                port = report.port;
                portFault.clear();
                if (progress)
                    progress->SetText("quorvane: looking for the tablet on " + port);
            } else if (report.stage == Stage::kCannotOpen) {
                portFault = open_failure(report.status);
            } else if (report.stage == Stage::kCannotWrite && portFault.empty()) {
                portFault = "it takes nothing written to it";
            }
        }
        if (options.detection)
            options.detection(report);
        if (options.sink != nullptr)
            options.sink->Detected(report);
    });
    platform::set_log_observer([&](int, const std::string& line) {
        if (options.log)
            options.log(line);
        if (options.verbose)
            err << line << (line.empty() || line.back() != '\n' ? "\n" : "") << std::flush;
        if (options.sink != nullptr)
            options.sink->LogLine(line);
    });

    InputServer server;
    platform::set_input_server(&server);
    BInputServerDevice* device;
    {
        Waiting waiting("the tablet device to be set up (the tablet's detection)");
        device = addOn.Instantiate();
    }
    {
        std::lock_guard<std::mutex> lock(portLock);
        progress.reset();
    }
    int status = kExitOk;
    if (device == nullptr) {
        err << "quorvane: the add-on " << addOn.Path() << " has no input device\n";
        status = kExitNoAddOn;
    } else if (server.Registered().empty()) {
        std::lock_guard<std::mutex> lock(portLock);
        err << "quorvane: no tablet found on " << (port.empty() ? "the configured port" : port);
        if (!portFault.empty())
            err << " (" << portFault << ")";
        err << "\n";
        status = kExitNoTablet;
    } else if (!start_device(device)) {
        err << "quorvane: the tablet device did not start\n";
        status = kExitNoTablet;
    } else {
        // Control requests reach the device on the server's own thread, as they would
        // from the input server.
        ControlServer control(
            [&options, &server, device](const char* name, uint32 code, BMessage* message) {
                status_t result = device->Control(name, nullptr, code, message);
                // A port switch ('_set' 'tblP' or 'tblU'): the sink hears of it after the old
                // tablet's last message.
                if (options.sink != nullptr && code == CONTROL_SET && message != nullptr &&
                    (message->what == CONTROL_SERIAL_PORT || message->what == CONTROL_USB_PORT))
                    server.EnqueueMessage(device, new BMessage(kTabletReplaced));
                return result;
            });
        std::string controlError;
        if (control.Start(options.socketPath, &controlError) != B_OK)
            err << "quorvane: no control channel: " << controlError << "\n";
        gRunning = &server;
        if (options.started)
            options.started();
        bigtime_t until = options.seconds >= 0
                              ? system_time() + static_cast<bigtime_t>(options.seconds * 1e6)
                              : -1;
        long printed = 0;
        while (!gStopRequested && (options.count < 0 || printed < options.count)) {
            std::unique_ptr<BMessage> message = server.Next(until);
            if (!message)
                break;
            if (options.sink != nullptr && message->what == kTabletReplaced) {
                options.sink->TabletReplaced();
                continue;
            }
            report_dropped(server, err);
            if (options.sink == nullptr) {
                Waiting waiting("standard output to take a message");
                out << message_to_json(*message) << "\n" << std::flush;
            } else {
                options.sink->Deliver(*message);
            }
            if (options.observe)
                options.observe(*message);
            printed++;
        }
        gRunning = nullptr;
        gShutdown.Begin();
        {
            Waiting waiting("the control channel to stop (a control request still runs)");
            control.Stop();
        }
        Waiting waiting("the tablet device to stop");
        device->Stop(kTabletDeviceName, nullptr);
    }
    gShutdown.Begin();
    {
        Waiting waiting("the tablet device to be deleted");
        delete device;
    }
    platform::set_input_server(nullptr);
    platform::set_log_observer(nullptr);
    platform::set_detection_observer(nullptr);
    // Messages that arrived after the last one printed are ours to free.
    while (server.Next(0)) {
    }
    report_dropped(server, err);
    gShutdown.End();
    return status;
}

}  // namespace host
