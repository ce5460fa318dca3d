#include "RunDesktop.h"

#include <string>

#include "DesktopSink.h"
#include "ExitCodes.h"
#include "PenForwarder.h"
#include "SimUsbRun.h"
#include "TabletWatch.h"
#include "VirtualTablet.h"

namespace host {

namespace {

// Makes the virtual tablet once the add-on has found its tablet, so that it carries
// the model, and starts the forwarder into it.
class VirtualTabletStart : public MessageSink {
public:
    VirtualTabletStart(VirtualTablet* tablet, TabletWatch* watch, PenForwarder* forwarder,
                       bool verbose, std::ostream& err)
        : fTablet(tablet), fWatch(watch), fForwarder(forwarder), fVerbose(verbose), fErr(err) {}

    bool Started() override {
        std::string name = virtual_tablet_name(fWatch->Model());
        if (!fTablet->Create(name, &fError))
            return false;
        fForwarder->Start();
        if (fVerbose)
            fErr << "quorvane: virtual tablet \"" << name << "\" at "
                 << (fTablet->DeviceNode().empty() ? "an unknown node" : fTablet->DeviceNode())
                 << "\n"
                 << std::flush;
        return true;
    }
    // Why the virtual tablet could not be made; empty when it was, or was never tried.
    const std::string& Error() const { return fError; }

private:
    VirtualTablet* fTablet;
    TabletWatch* fWatch;
    PenForwarder* fForwarder;
    bool fVerbose;
    std::ostream& fErr;
    std::string fError;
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
    VirtualTabletStart start(&tablet, &watch, &forwarder, options.verbose, err);
    // The desktop's settings apply on the way to the virtual tablet only: the watch
    // and every other sink see the add-on's messages as they are.
    DesktopSettingsStore desktop(values.desktop);
    DesktopSink mapped(&desktop, &forwarder);
    options.desktop = &desktop;
    options.sinks.insert(options.sinks.end(), {&watch, &start, &mapped});
    // The desktop's input server outlives its tablet: it waits for one, and takes it
    // again after every loss into the same virtual tablet.
    options.waitForTablet = true;
    options.hotPlug = simUsbScript.empty();

    int status = simUsbScript.empty() ? run_events(options, err)
                                      : run_events_with_usb_tablet(options, simUsbScript, err);
    forwarder.Stop();  // the last frame goes out before the device does
    if (!start.Error().empty()) {
        err << "quorvane: " << start.Error() << "\n";
        return kExitNoVirtualTablet;
    }
    if (forwarder.Dropped() > 0)
        err << "quorvane: " << forwarder.Dropped()
            << " messages were dropped: the virtual tablet fell behind\n";
    return status;
}

}  // namespace host
