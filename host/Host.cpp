#include "Host.h"

#include "ControlChannel.h"
#include "MessageSink.h"
#include "PortOverride.h"
#include "Progress.h"

#include <dlfcn.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <Log.h>
#include <OS.h>
#include <SerialPort.h>

#include <atomic>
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
    for (; *devices != nullptr; devices++)
        fRegistered.push_back((*devices)->name != nullptr ? (*devices)->name : "");
    return B_OK;
}

status_t InputServer::EnqueueMessage(BInputServerDevice*, BMessage* message) {
    std::lock_guard<std::mutex> lock(fLock);
    fQueue.emplace_back(message);
    fChanged.notify_one();
    return B_OK;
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
    for (unsigned char c : text) {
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
}  // namespace

// SIGINT and SIGTERM end the run cleanly: a thread of our own waits for them, so no
// handler runs inside the add-on's threads.
void start_signal_thread() {
    static std::once_flag once;
    std::call_once(once, [] {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        std::thread([set] {
            for (;;) {
                int sig = 0;
                if (sigwait(&set, &sig) == 0)
                    request_stop();
            }
        }).detach();
    });
}

// Why a serial port cannot be opened, as the user can act on it.
static std::string open_failure(const std::string& port) {
    BSerialPort probe;
    status_t result = probe.Open(port.c_str());
    if (result >= 0)
        return "it opens now";
    if (result == B_BAD_VALUE)
        return "not a serial line";
    return strerror(-result);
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
        return 64;
    }

    AddOn addOn;
    if (!addOn.Load(options.addonPath, &error)) {
        err << "quorvane: " << error << "\n";
        return 3;
    }

    // The port the add-on probes, for a clear message when nothing answers there.
    std::mutex portLock;
    std::string port;
    bool portUnopened = false;  // the port itself could not be opened
    // While detection runs; verbose runs show the log lines instead.
    std::unique_ptr<ProgressLine> progress;
    if (!options.verbose)
        progress = std::make_unique<ProgressLine>("quorvane: looking for the tablet");
    platform::set_log_observer([&](int, const std::string& line) {
        const char prefix[] = "Checking for Tablet at ";
        if (line.compare(0, sizeof(prefix) - 1, prefix) == 0) {
            std::lock_guard<std::mutex> lock(portLock);
            port = line.substr(sizeof(prefix) - 1);
            while (!port.empty() && port.back() == '\n')
                port.pop_back();
            portUnopened = false;
            if (progress)
                progress->SetText("quorvane: looking for the tablet on " + port);
        } else if (line == "No tablet at this port\n") {
            std::lock_guard<std::mutex> lock(portLock);
            portUnopened = true;
        }
        if (options.log)
            options.log(line);
        if (options.verbose)
            err << line << (line.empty() || line.back() != '\n' ? "\n" : "") << std::flush;
        if (options.sink != nullptr)
            options.sink->LogLine(line);
    });

    InputServer server;
    platform::set_input_server(&server);
    BInputServerDevice* device = addOn.Instantiate();
    {
        std::lock_guard<std::mutex> lock(portLock);
        progress.reset();
    }
    int status = 0;
    if (device == nullptr) {
        err << "quorvane: the add-on " << addOn.Path() << " has no input device\n";
        status = 3;
    } else if (server.Registered().empty()) {
        std::lock_guard<std::mutex> lock(portLock);
        err << "quorvane: no tablet found on " << (port.empty() ? "the configured port" : port);
        if (portUnopened)
            err << " (" << open_failure(port) << ")";
        err << "\n";
        status = 2;
    } else if (device->Start("Tablet Device", nullptr) != B_OK) {
        err << "quorvane: the tablet device did not start\n";
        status = 2;
    } else {
        // Control requests reach the device on the server's own thread, as they would
        // from the input server.
        ControlServer control(
            [&options, &server, device](const char* name, uint32 code, BMessage* message) {
                status_t result = device->Control(name, nullptr, code, message);
                // A port switch ('_set' 'tblP' or 'tblU'): the sink hears of it after the old
                // tablet's last message.
                if (options.sink != nullptr && code == '_set' && message != nullptr &&
                    (message->what == 'tblP' || message->what == 'tblU'))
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
            if (options.sink == nullptr)
                out << message_to_json(*message) << "\n" << std::flush;
            else
                options.sink->Deliver(*message);
            if (options.observe)
                options.observe(*message);
            printed++;
        }
        gRunning = nullptr;
        control.Stop();
        device->Stop("Tablet Device", nullptr);
    }
    delete device;
    platform::set_input_server(nullptr);
    platform::set_log_observer(nullptr);
    // Messages that arrived after the last one printed are ours to free.
    while (server.Next(0)) {
    }
    return status;
}

}  // namespace host
