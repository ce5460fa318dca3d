// quorvane: the input server host for the tablet add-on.
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "Ctl.h"
#include "Demo.h"
#include "Host.h"

namespace {

void usage(std::ostream& out) {
    out << "usage: quorvane COMMAND [options]\n"
           "\n"
           "commands:\n"
           "  events   load the tablet add-on and print its pointer messages as JSON lines\n"
           "  demo     the same over a simulated tablet drawing a scripted stroke\n"
           "  ctl      send a control message to the running host (quorvane ctl --help)\n"
           "  help     show this text\n"
           "\n"
           "options of events:\n"
           "  --count N      stop after N messages\n"
           "  --seconds S    stop after S seconds\n"
           "  --verbose      copy the add-on's log lines to standard error\n"
           "  --addon PATH   load the add-on from PATH\n"
           "\n"
           "options of demo: --count, --seconds, --verbose, --addon as above, and\n"
           "  --svg FILE     draw the strokes into FILE\n"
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

// Options shared by the commands that run the device.
bool parse_run_options(int argc, char** argv, int first, host::RunOptions* options,
                       std::ostream& err, std::string* svg = nullptr) {
    for (int i = first; i < argc; i++) {
        std::string arg = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        double number;
        if (svg != nullptr && arg == "--svg") {
            if (next == nullptr) {
                err << "quorvane: --svg needs a file name\n";
                return false;
            }
            *svg = next;
            i++;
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
        if (!parse_run_options(argc, argv, 2, &options, std::cerr))
            return 64;
        return host::run_events(options, std::cout, std::cerr);
    }
    if (command == "demo") {
        host::DemoOptions options;
        options.run.verbose = true;  // a first look shows the tablet being found
        if (!parse_run_options(argc, argv, 2, &options.run, std::cerr, &options.svgPath))
            return 64;
        return host::run_demo(options, std::cout, std::cerr);
    }
    if (command == "ctl")
        return run_ctl(argc - 1, argv + 1, std::cout, std::cerr);
    std::cerr << "quorvane: unknown command " << command << "\n";
    usage(std::cerr);
    return 64;
}
