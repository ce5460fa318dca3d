#include "RunDesktop.h"

#include <string>

#include "ExitCodes.h"
#include "PenForwarder.h"
#include "SimUsbRun.h"
#include "TabletWatch.h"
#include "VirtualTablet.h"

namespace host {

namespace {

// How often the tablet's device node is looked for: a tablet pulled out takes this long
// at most to have everything released.
constexpr bigtime_t kPresenceInterval = 250000;

class DesktopSink : public MessageSink {
public:
    DesktopSink(PenForwarder* forwarder, TabletWatch* watch)
        : fForwarder(forwarder), fWatch(watch) {}
    void Deliver(const BMessage& message) override { fForwarder->Deliver(message); }
    void TabletReplaced() override { fForwarder->TabletReplaced(); }
    void Detected(const platform::DetectionReport& report) override { fWatch->Detected(report); }

private:
    PenForwarder* fForwarder;
    TabletWatch* fWatch;
};

}  // namespace

TabletSettingValues desktop_settings(const std::string& port) {
    TabletSettingValues settings = read_settings(WakeMode::kReport);
    if (!port.empty())
        settings.port = port;
    return settings;
}

int run_desktop(RunOptions options, std::ostream& err, const std::string& simUsbScript) {
    // The add-on reads the copy made here, which carries the wake mode and the port. A
    // port of the file's that cannot be copied is left for the add-on to read itself.
    TabletSettingValues values = desktop_settings(options.port);
    PortOverride settings;
    std::string settingsError;
    if (settings.Apply(values.port, values, &settingsError)) {
        options.port.clear();
    } else if (!options.port.empty()) {
        err << "quorvane: " << settingsError << "\n";
        return kExitUsage;
    }

    VirtualTablet tablet;
    std::string error;
    if (!tablet.Open(&error)) {
        err << "quorvane: " << error << "\n";
        return kExitNoVirtualTablet;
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
    int status = simUsbScript.empty()
                     ? run_events(options, nowhere, err)
                     : run_events_with_usb_tablet(options, simUsbScript, nowhere, err);
    forwarder.Stop();  // the last frame goes out before the device does
    if (!createError.empty()) {
        err << "quorvane: " << createError << "\n";
        return kExitNoVirtualTablet;
    }
    if (forwarder.Dropped() > 0)
        err << "quorvane: " << forwarder.Dropped()
            << " messages were dropped: the virtual tablet fell behind\n";
    return status;
}

}  // namespace host
