#include "RunDesktop.h"

#include <unistd.h>

#include <DeviceRoot.h>

#include <cstring>
#include <mutex>
#include <string>

#include "PenForwarder.h"
#include "VirtualTablet.h"

namespace host {

namespace {

// How often the tablet's device node is looked for: a tablet pulled out takes this long
// at most to have everything released.
constexpr bigtime_t kPresenceInterval = 250000;

// What the add-on's log says about its tablet: the model, for the device's name, and the
// node it was found at, to notice when that goes away.
class TabletWatch {
public:
    void LogLine(const std::string& line) {
        std::lock_guard<std::mutex> lock(fLock);
        std::string text = line;
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        if (Take(text, "Checking for Tablet at ", &fCandidate) ||
            Take(text, "Found Wacom tablet at ", &fCandidate))
            return;
        if (Take(text, "Tablet model: ", &fModel)) {
            // A name that does not exist as such (a serial port of the original OS's
            // numbering, mapped to a built-in line) is a port that cannot go away.
            std::string node = platform::resolve_device_path(fCandidate.c_str());
            fNode = access(node.c_str(), F_OK) == 0 ? node : "";
        }
    }
    std::string Model() {
        std::lock_guard<std::mutex> lock(fLock);
        return fModel;
    }
    bool Present() {
        std::string node;
        {
            std::lock_guard<std::mutex> lock(fLock);
            node = fNode;
        }
        return node.empty() || access(node.c_str(), F_OK) == 0;
    }

private:
    static bool Take(const std::string& text, const char* prefix, std::string* value) {
        size_t n = strlen(prefix);
        if (text.compare(0, n, prefix) != 0)
            return false;
        *value = text.substr(n);
        return true;
    }

    std::mutex fLock;
    std::string fCandidate;  // the port or node being probed
    std::string fModel;
    std::string fNode;  // the detected tablet's node, "" when it cannot vanish
};

class DesktopSink : public MessageSink {
public:
    DesktopSink(PenForwarder* forwarder, TabletWatch* watch)
        : fForwarder(forwarder), fWatch(watch) {}
    void Deliver(const BMessage& message) override { fForwarder->Deliver(message); }
    void TabletReplaced() override { fForwarder->TabletReplaced(); }
    void LogLine(const std::string& line) override { fWatch->LogLine(line); }

private:
    PenForwarder* fForwarder;
    TabletWatch* fWatch;
};

}  // namespace

int run_desktop(RunOptions options, std::ostream& err) {
    VirtualTablet tablet;
    std::string error;
    if (!tablet.Open(&error)) {
        err << "quorvane: " << error << "\n";
        return kNoVirtualTablet;
    }

    TabletWatch watch;
    PenForwarder forwarder(&tablet);
    forwarder.SetPresence([&watch] { return watch.Present(); }, kPresenceInterval);
    DesktopSink sink(&forwarder, &watch);
    options.sink = &sink;

    // The device is made once the add-on has found its tablet, so it carries the model.
    std::string createError;
    bool verbose = options.verbose;
    options.started = [&] {
        std::string name = virtual_tablet_name(watch.Model());
        if (!tablet.Create(name, &createError)) {
            request_stop();
            return;
        }
        forwarder.Start();
        if (verbose)
            err << "quorvane: virtual tablet \"" << name << "\" at "
                << (tablet.DeviceNode().empty() ? "an unknown node" : tablet.DeviceNode()) << "\n"
                << std::flush;
    };

    std::ostream nowhere(nullptr);  // run prints no messages
    int status = run_events(options, nowhere, err);
    forwarder.Stop();  // the last frame goes out before the device does
    if (!createError.empty()) {
        err << "quorvane: " << createError << "\n";
        return kNoVirtualTablet;
    }
    if (forwarder.Dropped() > 0)
        err << "quorvane: " << forwarder.Dropped()
            << " messages were dropped: the virtual tablet fell behind\n";
    return status;
}

}  // namespace host
