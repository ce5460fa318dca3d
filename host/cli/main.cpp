// quorvane: the input server host for the tablet add-on.
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>

#include "Ctl.h"
#include "Demo.h"
#include "Help.h"
#include "ListDevices.h"
#include "Record.h"
#include "Replay.h"
#include "RunDesktop.h"
#include "base/ExitCodes.h"
#include "base/Terminal.h"
#include "desktop/DesktopSink.h"
#include "out/FdOutput.h"
#include "out/JsonSink.h"
#include "out/WatchView.h"
#include "run/Host.h"
#include "run/PortOverride.h"
#include "run/SimUsbRun.h"

namespace {

void usage(std::ostream& out) {
    host::print_usage(out);
}

// The ranges of the numbers the commands take, as help and the man page give them.
// Each is checked before it is converted: past them a conversion is undefined, and a
// wait that long overflows the clocks' arithmetic.
constexpr double kMaxCount = 1e12;   // --count: a whole number of messages
constexpr double kMaxSeconds = 1e9;  // --seconds: about 31 years
constexpr double kMinSpeed = 1e-6;   // --speed
constexpr double kMaxSpeed = 1e6;

// A plain decimal number (no blanks, no "inf" or "nan", no hexadecimal) from min to max.
bool parse_number(const char* text, double min, double max, double* value) {
    if (text == nullptr || *text == '\0' || strpbrk(text, "xXpPiInN ") != nullptr)
        return false;
    char* end = nullptr;
    *value = strtod(text, &end);
    return *end == '\0' && *value >= min && *value <= max;
}

// Standard output, where the messages go, must take them: closed (or open only for
// reading) it is refused before the run, as an output file that cannot be made is.
bool stdout_writable() {
    int flags = fcntl(STDOUT_FILENO, F_GETFL);
    return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
}

// A closed standard output, refused before the run: one line on what has nowhere to go.
int refuse_closed_stdout(const char* what) {
    std::cerr << "quorvane: standard output is closed, so " << what << " nowhere to go\n";
    return host::kExitCannotCreate;
}

// The run's own lines on standard output, through a copy of its descriptor (what the
// add-on prints goes to standard error meanwhile), buffered.
struct StdoutStream {
    host::OwnStdout fd;
    host::FdOutput buffer{fd.Fd()};
    std::ostream out{&buffer};
};

// The messages on it as JSON lines.
struct StdoutJson : StdoutStream {
    host::JsonSink json{out};
};

// The run's status, unless the messages did not all reach standard output.
int with_output(int status, const host::JsonSink& json) {
    if (status == host::kExitOk && json.Failed()) {
        std::cerr << "quorvane: standard output did not take every message\n";
        return host::kExitIoError;
    }
    return status;
}

// One line and a pointer to help, for every bad command line.
int bad_usage(const std::string& problem, const std::string& command = "") {
    std::cerr << "quorvane: " << problem << "\n"
              << "Try 'quorvane help" << (command.empty() ? "" : " " + command) << "'.\n";
    return host::kExitUsage;
}

// Options of one command only; null where the command has no such option.
struct ExtraOptions {
    std::string* svg = nullptr;       // demo --svg FILE
    bool* usb = nullptr;              // demo --usb
    std::string* simUsb = nullptr;    // events --sim-usb FILE
    std::string* port = nullptr;      // events --port PATH, and --usb for the port "usb"
    std::string* events = nullptr;    // record --events FILE
    std::string* record = nullptr;    // demo --record FILE
    std::string* wake = nullptr;      // demo --wake poll|report
    std::string* model = nullptr;     // demo --model NAME
    double* speed = nullptr;          // replay --speed F
    std::string* settings = nullptr;  // replay --settings FILE
    bool* userSettings = nullptr;     // replay --user-settings
    bool* desktop = nullptr;          // events --apply-desktop-settings
    bool* plain = nullptr;            // watch --plain
    bool* wait = nullptr;             // events, record --wait
    bool* toDesktop = nullptr;        // replay --to-desktop
};

// Options shared by the commands that run the device, as "--name value" or
// "--name=value".
bool parse_run_options(int argc, char** argv, int first, host::RunOptions* options,
                       const std::string& command, ExtraOptions extra = {}) {
    for (int i = first; i < argc; i++) {
        std::string arg = argv[i];
        std::string joined;  // the value of --name=value
        bool hasJoined = false;
        size_t equals = arg.find('=');
        if (arg.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            joined = arg.substr(equals + 1);
            hasJoined = true;
            arg.resize(equals);
        }
        // The option's value: the rest after '=', else the next argument.
        auto value = [&]() -> const char* {
            if (hasJoined)
                return joined.c_str();
            return i + 1 < argc ? argv[++i] : nullptr;
        };
        auto problem = [&](const std::string& text) {
            bad_usage(text, command);
            return false;
        };
        double number;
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
        else if (extra.settings != nullptr && arg == "--settings")
            file = extra.settings;
        bool flag = arg == "--verbose" || (arg == "--usb" && (extra.usb || extra.port)) ||
                    (arg == "--user-settings" && extra.userSettings) ||
                    (arg == "--plain" && extra.plain) || (arg == "--wait" && extra.wait) ||
                    (arg == "--to-desktop" && extra.toDesktop);
        if (flag && hasJoined)
            return problem(arg + " takes no value");
        if (file != nullptr) {
            const char* text = value();
            if (text == nullptr || *text == '\0')
                return problem(arg + " needs " +
                               (file == extra.port ? "a port name" : "a file name"));
            *file = text;
        } else if (extra.toDesktop != nullptr && arg == "--to-desktop") {
            *extra.toDesktop = true;
        } else if (extra.plain != nullptr && arg == "--plain") {
            *extra.plain = true;
        } else if (extra.userSettings != nullptr && arg == "--user-settings") {
            *extra.userSettings = true;
        } else if (extra.wait != nullptr && arg == "--wait") {
            *extra.wait = true;
        } else if (extra.usb != nullptr && arg == "--usb") {
            *extra.usb = true;
        } else if (extra.port != nullptr && arg == "--usb") {
            *extra.port = "usb";
        } else if (extra.desktop != nullptr && arg == "--apply-desktop-settings") {
            *extra.desktop = true;
        } else if (extra.wake != nullptr && arg == "--wake") {
            const char* text = value();
            if (text == nullptr || (strcmp(text, "poll") != 0 && strcmp(text, "report") != 0))
                return problem("--wake needs poll or report");
            *extra.wake = text;
        } else if (extra.model != nullptr && arg == "--model") {
            const char* text = value();
            if (text == nullptr || sim::find_usb_tablet_model(text) == nullptr)
                return problem("--model needs PenTablet or PenPartner");
            *extra.model = text;
        } else if (extra.speed != nullptr && arg == "--speed") {
            if (!parse_number(value(), kMinSpeed, kMaxSpeed, extra.speed))
                return problem("--speed needs a number from 0.000001 to 1000000");
        } else if (arg == "--count") {
            if (!parse_number(value(), 0, kMaxCount, &number) || number != std::floor(number))
                return problem("--count needs a whole number from 0 to 1000000000000");
            options->count = static_cast<long>(number);
        } else if (arg == "--seconds") {
            if (!parse_number(value(), 0, kMaxSeconds, &number))
                return problem("--seconds needs a number from 0 to 1000000000");
            options->seconds = number;
        } else if (arg == "--verbose") {
            options->verbose = true;
        } else if (arg == "--addon") {
            const char* text = value();
            if (text == nullptr || *text == '\0')
                return problem("--addon needs a path");
            options->addonPath = text;
        } else {
            return problem("unknown option " + arg + (command.empty() ? "" : " for " + command));
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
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
            char* ctlHelp[] = {argv[2], const_cast<char*>("--help")};
            return run_ctl(2, ctlHelp, std::cout, std::cerr);
        }
        if (!host::print_command_help(topic, std::cout))
            return bad_usage("no command " + topic);
        return host::kExitOk;
    }
    if (command == "--version" || command == "version") {
        std::cout << "quorvane " << QUORVANE_VERSION << "\n";
        return host::kExitOk;
    }
    // COMMAND --help is help COMMAND (ctl has its own).
    for (int i = 2; i < argc && command != "ctl"; i++) {
        bool help = strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0;
        if (help && host::print_command_help(command, std::cout))
            return host::kExitOk;
    }
    if (command == "events") {
        host::RunOptions options;
        std::string simUsb;
        ExtraOptions extra;
        bool applyDesktop = false;
        extra.simUsb = &simUsb;
        extra.port = &options.port;
        extra.desktop = &applyDesktop;
        extra.wait = &options.waitForTablet;
        if (!parse_run_options(argc, argv, 2, &options, command, extra))
            return host::kExitUsage;
        if (!stdout_writable())
            return refuse_closed_stdout("the messages have");
        options.hotPlug = simUsb.empty();  // a simulated tablet's unplug ends it
        StdoutJson stdoutJson;
        host::JsonSink& json = stdoutJson.json;
        // The lines show what a desktop would be given, and ctl changes it as in run.
        host::DesktopSettingsStore desktop(applyDesktop ? host::read_desktop_settings()
                                                        : DesktopSettings());
        host::DesktopSink mapped(&desktop, &json);
        if (applyDesktop)
            options.desktop = &desktop;
        options.sinks.push_back(applyDesktop ? static_cast<host::MessageSink*>(&mapped) : &json);
        if (!simUsb.empty())
            return with_output(host::run_events_with_usb_tablet(options, simUsb, std::cerr), json);
        return with_output(host::run_events(options, std::cerr), json);
    }
    if (command == "watch") {
        host::RunOptions options;
        std::string simUsb;
        bool plain = false;
        ExtraOptions extra;
        extra.simUsb = &simUsb;
        extra.port = &options.port;
        extra.plain = &plain;
        if (!parse_run_options(argc, argv, 2, &options, command, extra))
            return host::kExitUsage;
        if (!stdout_writable())
            return refuse_closed_stdout("the view has");
        host::WatchView::Options view;
        bool terminal = isatty(STDOUT_FILENO) == 1;
        // A terminal that cannot move the cursor gets the lines, as wide as it is.
        view.live = !plain && terminal && host::terminal_moves_cursor();
        view.threshold = host::read_settings().threshold;
        StdoutStream stdoutView;
        // Asked of the view's own descriptor: standard output is the log's while it runs.
        if (terminal)
            view.size = [fd = stdoutView.fd.Fd()] { return host::terminal_size(fd); };
        host::WatchView watch(stdoutView.out, view);
        // Before the run's threads, which then leave SIGWINCH to it.
        std::optional<host::ResizeSignal> resized;
        if (view.live)
            resized.emplace([&watch] { watch.Resized(); });
        options.sinks.push_back(&watch);
        int status = simUsb.empty() ? host::run_events(options, std::cerr)
                                    : host::run_events_with_usb_tablet(options, simUsb, std::cerr);
        watch.Finish();
        return status;
    }
    if (command == "demo") {
        host::DemoOptions options;
        options.run.verbose = true;  // a first look shows the tablet being found
        ExtraOptions extra;
        extra.svg = &options.svgPath;
        extra.usb = &options.usb;
        extra.record = &options.recordPath;
        extra.wake = &options.wake;
        std::string model;
        extra.model = &model;
        if (!parse_run_options(argc, argv, 2, &options.run, command, extra))
            return host::kExitUsage;
        if (!model.empty()) {
            if (!options.usb)
                return bad_usage("--model is the simulated USB tablet's, with --usb", command);
            options.usbModel = sim::find_usb_tablet_model(model);
        }
        // "--record -": the recording alone on standard output, as record - puts it.
        if (options.recordPath == "-") {
            if (!stdout_writable())
                return refuse_closed_stdout("the recording has");
            return host::run_demo(options, std::cerr);
        }
        if (!stdout_writable())
            return refuse_closed_stdout("the messages have");
        StdoutJson stdoutJson;
        host::JsonSink& json = stdoutJson.json;
        options.run.sinks.push_back(&json);
        return with_output(host::run_demo(options, std::cerr), json);
    }
    if (command == "run") {
        host::RunOptions options;
        std::string simUsb;
        ExtraOptions extra;
        extra.simUsb = &simUsb;
        extra.port = &options.port;
        if (!parse_run_options(argc, argv, 2, &options, command, extra))
            return host::kExitUsage;
        if (options.count >= 0)
            return bad_usage("run takes no --count", command);
        return host::run_desktop(options, std::cerr, simUsb);
    }
    if (command == "record" || command == "replay") {
        bool toStdout = command == "record" && argc >= 3 && strcmp(argv[2], "-") == 0;
        if (argc < 3 || (argv[2][0] == '-' && !toStdout) || argv[2][0] == '\0')
            return bad_usage(command + " needs the recording's file name first", command);
        if (command == "record") {
            host::RunOptions run;
            host::RecordOptions record;
            record.path = argv[2];
            ExtraOptions extra;
            extra.port = &run.port;
            extra.events = &record.eventsPath;
            extra.wait = &record.wait;
            if (!parse_run_options(argc, argv, 3, &run, command, extra))
                return host::kExitUsage;
            // "-": the recording goes to standard output, and the messages only to
            // --events, when given.
            if (record.path == "-") {
                if (!stdout_writable())
                    return refuse_closed_stdout("the recording has");
                return host::run_record(record, run, std::cerr);
            }
            if (!stdout_writable())
                return refuse_closed_stdout("the messages have");
            StdoutJson stdoutJson;
            host::JsonSink& json = stdoutJson.json;
            run.sinks.push_back(&json);
            return with_output(host::run_record(record, run, std::cerr), json);
        }
        host::ReplayOptions replay;
        replay.path = argv[2];
        ExtraOptions extra;
        extra.svg = &replay.svgPath;
        extra.speed = &replay.speed;
        extra.settings = &replay.settingsPath;
        extra.userSettings = &replay.userSettings;
        extra.toDesktop = &replay.toDesktop;
        if (!parse_run_options(argc, argv, 3, &replay.run, command, extra))
            return host::kExitUsage;
        if (replay.userSettings && !replay.settingsPath.empty())
            return bad_usage("--settings and --user-settings each choose the settings; give one",
                             command);
        if (!stdout_writable())
            return refuse_closed_stdout("the messages have");
        StdoutJson stdoutJson;
        host::JsonSink& json = stdoutJson.json;
        replay.run.sinks.push_back(&json);
        return with_output(host::run_replay(replay, std::cerr), json);
    }
    if (command == "list") {
        host::ListOptions list;
        for (int i = 2; i < argc; i++) {
            if (strcmp(argv[i], "--probe") == 0)
                list.probe = true;
            else if (strcmp(argv[i], "--json") == 0)
                list.json = true;
            else
                return bad_usage(std::string("unknown option ") + argv[i] + " for list", command);
        }
        return host::run_list(list, std::cout, std::cerr);
    }
    if (command == "ctl")
        return run_ctl(argc - 1, argv + 1, std::cout, std::cerr);
    return bad_usage("unknown command " + command);
}
