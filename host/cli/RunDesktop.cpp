#include "RunDesktop.h"

#include <string>

#include "base/ExitCodes.h"
#include "desktop/DesktopSink.h"
#include "desktop/PenForwarder.h"
#include "desktop/TabletWatch.h"
#include "desktop/VirtualInput.h"
#include "desktop/VirtualTablet.h"
#include "run/SimUsbRun.h"

namespace host {

namespace {

// Makes the virtual tablet once the add-on has found its tablet, so that it carries
// the model, and the keyboard and mouse beside it, and starts the forwarder into them.
class VirtualTabletStart : public MessageSink {
public:
    VirtualTabletStart(VirtualTablet* tablet, VirtualInput* keyboard, VirtualInput* mouse,
                       TabletWatch* watch, PenForwarder* forwarder,
                       const DesktopSettingsStore* desktop, bool verbose, std::ostream& err)
        : fTablet(tablet),
          fKeyboard(keyboard),
          fMouse(mouse),
          fWatch(watch),
          fForwarder(forwarder),
          fDesktop(desktop),
          fVerbose(verbose),
          fErr(err) {}

    bool Started() override {
        std::string name = virtual_tablet_name(fWatch->Model());
        // The tablet's real size, turned as the desktop has it at the start.
        TabletSize size = fDesktop->Mapping().DesktopSize();
        if (!fTablet->Create(name, size, virtual_product(fWatch->Family()), &fError))
            return false;
        // Its keyboard and mouse carry the same name, so a desktop's list shows them
        // together.
        std::string keyboardName = name + " Keyboard", mouseName = name + " Mouse";
        if (!fKeyboard->Create(keyboardName, &fError) || !fMouse->Create(mouseName, &fError))
            return false;
        fForwarder->SetTabletSize(size, [this](const TabletSize& next) { return Remake(next); });
        fForwarder->SetDesktop(fDesktop, fKeyboard, fMouse);
        fForwarder->Start();
        if (fVerbose) {
            Say("tablet", name, fTablet->DeviceNode());
            Say("keyboard", keyboardName, fKeyboard->DeviceNode());
            Say("mouse", mouseName, fMouse->DeviceNode());
        }
        return true;
    }
    // Why the virtual tablet could not be made; empty when it was, or was never tried.
    const std::string& Error() const { return fError; }

private:
    // On the forwarder's thread, between its writes.
    bool Remake(const TabletSize& size) {
        std::string error;
        if (!fTablet->Remake(size, &error)) {
            fErr << "quorvane: the virtual tablet keeps its size: " << error << "\n" << std::flush;
            return false;
        }
        if (fVerbose)
            Say("tablet", fTablet->Name(), fTablet->DeviceNode());
        return true;
    }
    void Say(const char* what, const std::string& name, const std::string& node) {
        fErr << "quorvane: virtual " << what << " \"" << name << "\" at "
             << (node.empty() ? "an unknown node" : node) << "\n"
             << std::flush;
    }

    VirtualTablet* fTablet;
    VirtualInput* fKeyboard;
    VirtualInput* fMouse;
    TabletWatch* fWatch;
    PenForwarder* fForwarder;
    const DesktopSettingsStore* fDesktop;
    bool fVerbose;
    std::ostream& fErr;
    std::string fError;
};

}  // namespace

struct DesktopOutput::Parts {
    Parts(const DesktopSettings& settings, bool verbose, std::ostream& err)
        : forwarder(&tablet),
          start(&tablet, &keyboard, &mouse, &watch, &forwarder, &desktop, verbose, err),
          desktop(settings),
          mapped(&desktop, &forwarder) {
        // A change of the desktop's settings reaches the forwarder at once, so that a
        // virtual tablet turned another way is made anew before the pen next moves.
        desktop.OnChange([this] { forwarder.SettingsChanged(); });
    }
    VirtualTablet tablet;
    VirtualInput keyboard{VirtualInput::Kind::kKeyboard};
    VirtualInput mouse{VirtualInput::Kind::kMouse};
    TabletWatch watch;
    PenForwarder forwarder;
    VirtualTabletStart start;
    // The desktop's settings apply on the way to the virtual tablet only: the watch
    // and every other sink see the add-on's messages as they are.
    DesktopSettingsStore desktop;
    DesktopSink mapped;
};

DesktopOutput::DesktopOutput(const DesktopSettings& settings, bool verbose, std::ostream& err)
    : fParts(std::make_unique<Parts>(settings, verbose, err)), fErr(err) {}

DesktopOutput::~DesktopOutput() = default;

bool DesktopOutput::Open(std::string* error) {
    return fParts->tablet.Open(error) && fParts->keyboard.Open(error) && fParts->mouse.Open(error);
}

void DesktopOutput::AddTo(RunOptions* options) {
    options->desktop = &fParts->desktop;
    options->sinks.insert(options->sinks.end(), {&fParts->watch, &fParts->start, &fParts->mapped});
}

int DesktopOutput::Finish(int status) {
    fParts->forwarder.Stop();  // the last frame goes out before the device does
    if (!fParts->start.Error().empty()) {
        fErr << "quorvane: " << fParts->start.Error() << "\n";
        return kExitNoVirtualTablet;
    }
    if (fParts->forwarder.Dropped() > 0)
        fErr << "quorvane: " << fParts->forwarder.Dropped()
             << " messages were dropped: the virtual tablet fell behind\n";
    return status;
}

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
    for (const std::string& key : values.named)
        options.settingOrigins[key] = kOriginFile;
    if (!options.port.empty())
        options.settingOrigins["port"] = kOriginCommandLine;
    options.settingOriginsGiven = true;
    PortOverride settings;
    std::string settingsError;
    if (settings.Apply(values.port, values, &settingsError)) {
        options.port.clear();
    } else if (!options.port.empty()) {
        err << "quorvane: " << settingsError << "\n";
        return kExitUsage;
    }

    DesktopOutput desktop(values.desktop, options.verbose, err);
    std::string error;
    if (!desktop.Open(&error)) {
        err << "quorvane: " << error << "\n";
        return kExitNoVirtualTablet;
    }
    desktop.AddTo(&options);
    // The desktop's input server outlives its tablet: it waits for one, and takes it
    // again after every loss into the same virtual tablet.
    options.waitForTablet = true;
    options.hotPlug = simUsbScript.empty();

    int status = simUsbScript.empty() ? run_events(options, err)
                                      : run_events_with_usb_tablet(options, simUsbScript, err);
    return desktop.Finish(status);
}

}  // namespace host
