#include "SimUsbRun.h"

#include <stdlib.h>

#include <cstring>
#include <fstream>
#include <string>

#include "UsbTablet.h"
#include "base/ExitCodes.h"

namespace host {

namespace {

const char kSimUsbNode[] = "/dev/bus/usb/0/1";

// Why the simulated tablet's node could not be made, and what to do about it.
std::string describe_publish_failure(status_t status) {
    if (status == B_NAME_IN_USE)
        return "another running quorvane serves a simulated tablet there, or another file is "
               "in its place; end that one, or give QUORVANE_DEV_ROOT another directory";
    if (status < 0 && status > -4096)  // a system call's -errno
        return std::string(strerror(-status)) +
               "; QUORVANE_DEV_ROOT must be a directory you may write";
    return "the device root refused it (status " + std::to_string(status) + ")";
}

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
    if (status_t status = tablet.Publish(kSimUsbNode); status != B_OK) {
        err << "quorvane: cannot plug the simulated USB tablet in at " << root << kSimUsbNode
            << ": " << describe_publish_failure(status) << "\n";
        return kExitFailure;
    }
    return run_events(options, err);
}

}  // namespace host
