// quorvane: the input server host for the tablet add-on.
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "Ctl.h"
#include "Demo.h"
#include "Host.h"
#include "RunDesktop.h"

namespace {

void usage(std::ostream& out) {
    out << "usage: quorvane COMMAND [options]\n"
           "\n"
           "commands:\n"
           "  events   load the tablet add-on and print its pointer messages as JSON lines\n"
           "  demo     the same over a simulated tablet drawing a scripted stroke\n"
           "  run      drive a virtual pen tablet on the desktop (uinput) until stopped\n"
           "  ctl      send a control message to the running host (quorvane ctl --help)\n"
           "  help     show this text\n"
           "\n"
           "options of events:\n"
           "  --count N      stop after N messages\n"
           "  --seconds S    stop after S seconds\n"
           "  --verbose      copy the add-on's log lines to standard error\n"
           "  --addon PATH   load the add-on from PATH\n"
           "  --sim-usb FILE plug in a simulated USB tablet playing the script in FILE\n"
           "                 (needs QUORVANE_DEV_ROOT; port = usb in the settings finds it)\n"
           "\n"
           "options of demo: --count, --seconds, --verbose, --addon as above, and\n"
           "  --svg FILE     draw the strokes into FILE\n"
           "  --usb          a simulated USB tablet in place of the serial one\n"
           "\n"
           "options of run: --seconds, --verbose, --addon, --sim-usb as above\n"
           "\n"
           "QUORVANE_CONTROL_SOCKET names the control channel's socket.\n";
}

bool parse_number(const char* text, double* value) {
    if (text == nullptr || *text == '\0')
        return false;
    char* end = nullptr;
    *value = strtod(text, &end);
    return *end == '\0' && *value >= 0;
}

// Options of one command only; null where the command has no such option.
struct ExtraOptions {
    std::string* svg = nullptr;     // demo --svg FILE
    bool* usb = nullptr;            // demo --usb
    std::string* simUsb = nullptr;  // events --sim-usb FILE
};

// Options shared by the commands that run the device.
bool parse_run_options(int argc, char** argv, int first, host::RunOptions* options,
                       std::ostream& err, ExtraOptions extra = {}) {
    for (int i = first; i < argc; i++) {
        std::string arg = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        double number;
        std::string* file = nullptr;
        if (extra.svg != nullptr && arg == "--svg")
            file = extra.svg;
        else if (extra.simUsb != nullptr && arg == "--sim-usb")
            file = extra.simUsb;
        if (file != nullptr) {
            if (next == nullptr) {
                err << "quorvane: " << arg << " needs a file name\n";
                return false;
            }
            *file = next;
            i++;
        } else if (extra.usb != nullptr && arg == "--usb") {
            *extra.usb = true;
        } else if (arg == "--count" || arg == "--seconds") {
            if (!parse_number(next, &number) || (arg == "--count" && number != (long)number)) {
                err << "quorvane: " << arg << " needs a non-negative number\n";
                return false;
            }
            if (arg == "--count")
                options->count = static_cast<long>(number);
            else
                options->seconds = number;
            i++;
        } else if (arg == "--verbose") {
            options->verbose = true;
        } else if (arg == "--addon") {
            if (next == nullptr) {
                err << "quorvane: --addon needs a path\n";
                return false;
            }
            options->addonPath = next;
            i++;
        } else {
            err << "quorvane: unknown option " << arg << "\n";
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        usage(std::cerr);
        return 64;
    }
    std::string command = argv[1];
    if (command == "help" || command == "--help" || command == "-h") {
        usage(std::cout);
        return 0;
    }
    if (command == "events") {
        host::RunOptions options;
        std::string simUsb;
        ExtraOptions extra;
        extra.simUsb = &simUsb;
        if (!parse_run_options(argc, argv, 2, &options, std::cerr, extra))
            return 64;
        if (!simUsb.empty())
            return host::run_events_with_usb_tablet(options, simUsb, std::cout, std::cerr);
        return host::run_events(options, std::cout, std::cerr);
    }
    if (command == "demo") {
        host::DemoOptions options;
        options.run.verbose = true;  // a first look shows the tablet being found
        ExtraOptions extra;
        extra.svg = &options.svgPath;
        extra.usb = &options.usb;
        if (!parse_run_options(argc, argv, 2, &options.run, std::cerr, extra))
            return 64;
        return host::run_demo(options, std::cout, std::cerr);
    }
    if (command == "run") {
        host::RunOptions options;
        std::string simUsb;
        ExtraOptions extra;
        extra.simUsb = &simUsb;
        if (!parse_run_options(argc, argv, 2, &options, std::cerr, extra))
            return 64;
        if (options.count >= 0) {
            std::cerr << "quorvane: run takes no --count\n";
            return 64;
        }
        return host::run_desktop(options, std::cerr, simUsb);
    }
    if (command == "ctl")
        return run_ctl(argc - 1, argv + 1, std::cout, std::cerr);
    std::cerr << "quorvane: unknown command " << command << "\n";
    usage(std::cerr);
    return 64;
}
