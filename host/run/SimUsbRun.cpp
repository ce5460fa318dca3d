#include "SimUsbRun.h"

#include <stdlib.h>

#include <fstream>

#include "UsbTablet.h"
#include "base/ExitCodes.h"

namespace host {

namespace {

const char kSimUsbNode[] = "/dev/bus/usb/0/1";

}  // namespace

int run_events_with_usb_tablet(const RunOptions& options, const std::string& scriptPath,
                               std::ostream& err) {
    // One byte past the limit at most, so that the parser can refuse the script for
    // its length whatever the file is (/dev/zero has no end).
    std::ifstream file(scriptPath, std::ios::binary);
    std::string text(sim::kMaxUsbScriptBytes + 1, '\0');
    file.read(&text[0], static_cast<std::streamsize>(text.size()));
    if (!file && !file.eof()) {
        err << "quorvane: cannot read the USB script " << scriptPath << "\n";
        return kExitNoInput;
    }
    text.resize(static_cast<size_t>(file.gcount()));
    sim::UsbScript script;
    std::string error;
    const sim::UsbTabletModel* model = nullptr;
    if (!sim::parse_usb_script(text, &script, &error, &model)) {
        err << "quorvane: " << scriptPath << ": " << error << "\n";
        return kExitDataError;
    }
    // The simulated tablet only ever goes below a device root of its own.
    const char* root = getenv("QUORVANE_DEV_ROOT");
    if (root == nullptr || root[0] == '\0') {
        err << "quorvane: --sim-usb needs QUORVANE_DEV_ROOT, the private device root to plug "
               "the tablet into\n";
        return kExitUsage;
    }
    start_signal_thread();  // before the simulated tablet's thread
    sim::UsbTablet tablet(*model);
    tablet.SetScript(std::move(script));
    if (tablet.Publish(kSimUsbNode) != B_OK) {
        err << "quorvane: cannot plug the simulated USB tablet in at " << root << kSimUsbNode
            << "\n";
        return kExitFailure;
    }
    return run_events(options, err);
}

}  // namespace host
