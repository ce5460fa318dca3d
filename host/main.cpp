// quorvane: the input server host for the tablet add-on.
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "Ctl.h"
#include "Demo.h"
#include "ExitCodes.h"
#include "FdOutput.h"
#include "Help.h"
#include "Host.h"
#include "JsonSink.h"
#include "ListDevices.h"
#include "Record.h"
#include "Replay.h"
#include "RunDesktop.h"
#include "SimUsbRun.h"

namespace {

void usage(std::ostream& out) {
    host::print_usage(out);
}

// True for a non-empty text that strtod consumes whole and that is 0 or more, so "5x" and "-1"
// fail, and so does a NaN. *value is written before the test and may hold a refused number.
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
    std::string* port = nullptr;    // events --port PATH, and --usb for the port "usb"
    std::string* events = nullptr;  // record --events FILE
    std::string* record = nullptr;  // demo --record FILE
    std::string* wake = nullptr;    // demo --wake poll|report
    double* speed = nullptr;        // replay --speed F
};

// Options shared by the commands that run the device.
bool parse_run_options(int argc, char** argv, int first, host::RunOptions* options,
                       std::ostream& err, ExtraOptions extra = {}) {
    // An option with a value takes the next argument too and moves i on a second time.
    for (int i = first; i < argc; i++) {
        std::string arg = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        double number;
        // Options whose value is a plain string share one path: file is pointed at the place the
        // value goes to, and stays null for the others.
        std::string* file = nullptr;
        if (extra.svg != nullptr && arg == "--svg")
            file = extra.svg;
        else if (extra.simUsb != nullptr && arg == "--sim-usb")
            file = extra.simUsb;
        else if (extra.port != nullptr && arg == "--port")
            file = extra.port;
        else if (extra.events != nullptr && arg == "--events")
            file = extra.events;
        else if (extra.record != nullptr && arg == "--record")
            file = extra.record;
        if (file != nullptr) {
            // An empty value is refused, which lets callers take an empty string to mean that the
            // option was not given. A value may begin with a dash.
            if (next == nullptr || *next == '\0') {
                err << "quorvane: " << arg << " needs "
                    << (file == extra.port ? "a port name" : "a file name") << "\n";
                return false;
            }
            *file = next;
            i++;
        } else if (extra.usb != nullptr && arg == "--usb") {
            *extra.usb = true;
        } else if (extra.port != nullptr && arg == "--usb") {
            *extra.port = "usb";
        } else if (extra.wake != nullptr && arg == "--wake") {
            // The null test comes first, as strcmp cannot take a null pointer.
            if (next == nullptr || (strcmp(next, "poll") != 0 && strcmp(next, "report") != 0)) {
                err << "quorvane: --wake needs poll or report\n";
                return false;
            }
            *extra.wake = next;
            i++;
        } else if (extra.speed != nullptr && arg == "--speed") {
            // parse_number lets 0 through, so a second test is needed to keep the speed above it.
            if (!parse_number(next, extra.speed) || !(*extra.speed > 0)) {
                err << "quorvane: --speed needs a number above 0\n";
                return false;
            }
            i++;
        } else if (arg == "--count" || arg == "--seconds") {
            // A count must be whole and fit a long; converting a larger one is undefined.
            if (!parse_number(next, &number) ||
                (arg == "--count" && (number >= 0x1p63 || number != std::floor(number)))) {
                err << "quorvane: " << arg << " needs a non-negative number\n";
                return false;
            }
            // A fraction is accepted for --seconds, whereas --count 2.5 has been refused above.
            if (arg == "--count")
                options->count = static_cast<long>(number);
            else
                options->seconds = number;
            i++;
        } else if (arg == "--verbose") {
            options->verbose = true;
        } else if (arg == "--addon") {
            // Only a missing argument is refused here; an empty path is passed on as given.
            if (next == nullptr) {
                err << "quorvane: --addon needs a path\n";
                return false;
            }
            options->addonPath = next;
            i++;
        } else {
            // An option of another command ends here too: events leaves the svg pointer null, so
            // "events --svg x" reports --svg as unknown.
            err << "quorvane: unknown option " << arg << "\n";
            return false;
        }
    }
    return true;
}

}  // namespace

// The first argument picks the command. Help and version are answered before any options are
// parsed; after that each branch fills its options, and what its run function returns becomes the
// exit code.
int main(int argc, char** argv) {
    // A call without a command is a usage error and prints to stderr, while help that was asked
    // for goes to stdout and succeeds.
    if (argc < 2) {
        usage(std::cerr);
        return host::kExitUsage;
    }
    std::string command = argv[1];
    if (command == "help" || command == "--help" || command == "-h") {
        if (argc < 3) {
            usage(std::cout);
            return host::kExitOk;
        }
        std::string topic = argv[2];
        if (topic == "ctl") {
            // run_ctl expects its own name at index 0, so "help ctl" is handed over as "ctl
            // --help". The cast only fits the literal to argv's type; nothing may write through
            // it.
            char* ctlHelp[] = {argv[2], const_cast<char*>("--help")};
            return run_ctl(2, ctlHelp, std::cout, std::cerr);
        }
        if (!host::print_command_help(topic, std::cout)) {
            std::cerr << "quorvane: no command " << topic << "\n";
            usage(std::cerr);
            return host::kExitUsage;
        }
        return host::kExitOk;
    }
    if (command == "--version" || command == "version") {
        std::cout << "quorvane " << QUORVANE_VERSION << "\n";
        return host::kExitOk;
    }
    // COMMAND --help is help COMMAND (ctl has its own).
    for (int i = 2; i < argc && command != "ctl"; i++) {
        // All arguments are looked at before parsing, so "events --bogus --help" prints help
        // instead of an error. When print_command_help returns false the search goes on, and an
        // unknown command reaches the error at the end of main.
        bool help = strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0;
        if (help && host::print_command_help(command, std::cout))
            return host::kExitOk;
    }
    if (command == "events") {
        host::RunOptions options;
        std::string simUsb;
        // These pointers lead to locals of this branch, so the parser writes the values straight
        // into place.
        ExtraOptions extra;
        extra.simUsb = &simUsb;
        extra.port = &options.port;
        if (!parse_run_options(argc, argv, 2, &options, std::cerr, extra))
            return host::kExitUsage;
        // The stream writes through the buffer, so the buffer is declared first and destroyed
        // last. The options hold a pointer to the sink, which lives until the run has returned.
        host::FdOutput stdoutBuffer(STDOUT_FILENO);
        std::ostream out(&stdoutBuffer);
        host::JsonSink json(out);
        options.sinks.push_back(&json);
        // The parser refuses an empty file name, so empty here means --sim-usb was not given.
        if (!simUsb.empty())
            return host::run_events_with_usb_tablet(options, simUsb, std::cerr);
        return host::run_events(options, std::cerr);
    }
    if (command == "demo") {
        host::DemoOptions options;
        options.run.verbose = true;  // a first look shows the tablet being found
        // No port is offered to the parser here, so --usb sets the demo's own flag instead of
        // choosing the port "usb".
        ExtraOptions extra;
        extra.svg = &options.svgPath;
        extra.usb = &options.usb;
        extra.record = &options.recordPath;
        extra.wake = &options.wake;
        if (!parse_run_options(argc, argv, 2, &options.run, std::cerr, extra))
            return host::kExitUsage;
        host::FdOutput stdoutBuffer(STDOUT_FILENO);
        std::ostream out(&stdoutBuffer);
        host::JsonSink json(out);
        options.run.sinks.push_back(&json);
        return host::run_demo(options, std::cerr);
    }
    if (command == "run") {
        host::RunOptions options;
        std::string simUsb;
        ExtraOptions extra;
        extra.simUsb = &simUsb;
        extra.port = &options.port;
        if (!parse_run_options(argc, argv, 2, &options, std::cerr, extra))
            return host::kExitUsage;
        // The shared parser accepts --count for every command that uses it, so run has to refuse
        // it afterwards. A parsed count is 0 or more, which means --count 0 is refused as well.
        if (options.count >= 0) {
            std::cerr << "quorvane: run takes no --count\n";
            return host::kExitUsage;
        }
        return host::run_desktop(options, std::cerr, simUsb);
    }
    if (command == "record" || command == "replay") {
        // The file name has to come before the options, which are parsed from index 3 on. A
        // leading dash is taken for an option, so "record --events x" stops here. The argc test
        // must stay first, since argv[2] is null without it.
        if (argc < 3 || argv[2][0] == '-' || argv[2][0] == '\0') {
            std::cerr << "quorvane: " << command << " needs the recording's file name first\n";
            host::print_command_help(command, std::cerr);
            return host::kExitUsage;
        }
        if (command == "record") {
            host::RunOptions run;
            host::RecordOptions record;
            record.path = argv[2];
            ExtraOptions extra;
            extra.port = &run.port;
            extra.events = &record.eventsPath;
            if (!parse_run_options(argc, argv, 3, &run, std::cerr, extra))
                return host::kExitUsage;
            host::JsonSink json(std::cout);
            run.sinks.push_back(&json);
            return host::run_record(record, run, std::cerr);
        }
        host::ReplayOptions replay;
        replay.path = argv[2];
        // With no port pointer set, --port and --usb are unknown options for replay.
        ExtraOptions extra;
        extra.svg = &replay.svgPath;
        extra.speed = &replay.speed;
        if (!parse_run_options(argc, argv, 3, &replay.run, std::cerr, extra))
            return host::kExitUsage;
        host::JsonSink json(std::cout);
        replay.run.sinks.push_back(&json);
        return host::run_replay(replay, std::cerr);
    }
    if (command == "list") {
        host::ListOptions list;
        // list shares none of the run options, so it has its own loop; giving --probe twice
        // changes nothing.
        for (int i = 2; i < argc; i++) {
            if (strcmp(argv[i], "--probe") != 0) {
                std::cerr << "quorvane: unknown option " << argv[i] << "\n";
                return host::kExitUsage;
            }
            list.probe = true;
        }
        return host::run_list(list, std::cout, std::cerr);
    }
    // The arguments are passed from "ctl" on, so run_ctl finds its name at index 0, just as in the
    // help case above.
    if (command == "ctl")
        return run_ctl(argc - 1, argv + 1, std::cout, std::cerr);
    std::cerr << "quorvane: unknown command " << command << "\n";
    usage(std::cerr);
    return host::kExitUsage;
}
