// quorvane: the input server host for the tablet add-on.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <iostream>
#include <optional>
#include <string>

#include "CommandLine.h"
#include "Ctl.h"
#include "Demo.h"
#include "Help.h"
#include "ListDevices.h"
#include "Record.h"
#include "Replay.h"
#include "RunDesktop.h"
#include "base/ExitCodes.h"
#include "base/Shutdown.h"
#include "base/Terminal.h"
#include "desktop/DesktopSink.h"
#include "desktop/Shortcut.h"
#include "out/FdOutput.h"
#include "out/JsonSink.h"
#include "out/WatchView.h"
#include "run/Host.h"
#include "run/PortOverride.h"
#include "run/SimUsbRun.h"

namespace {

using host::OptionTable;

// replay --speed, as help and the man page give it.
constexpr double kMinSpeed = 1e-6;
constexpr double kMaxSpeed = 1e6;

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

// The messages on it as JSON lines; a reader that goes away ends the run.
struct StdoutJson : StdoutStream {
    host::JsonSink json{out, "standard output", [] { host::request_stop(); }};
};

// The run's status, unless the messages did not all reach standard output.
int with_output(int status, const host::JsonSink& json) {
    if (status == host::kExitOk && json.Failed()) {
        std::cerr << "quorvane: standard output did not take every message\n";
        return host::kExitIoError;
    }
    return status;
}

int bad_usage(const std::string& problem, const std::string& command = "") {
    return host::bad_usage(problem, command, std::cerr);
}

// The options of a command that runs the device, and those of its own in table.
bool parse_run_options(int argc, char** argv, int first, host::RunOptions* options,
                       const std::string& command, OptionTable table = {}) {
    host::add_run_options(&table, options);
    return host::parse_options(argc, argv, first, table, command, std::cerr);
}

// --port PATH, and --usb for the port "usb".
OptionTable port_options(std::string* port) {
    return {host::name_option("--port", "a port name", port),
            {"--usb", nullptr, [port](const char*) {
                 *port = "usb";
                 return true;
             }}};
}

// events, watch and run play a simulated USB tablet from --sim-usb FILE.
OptionTable port_and_sim_options(std::string* port, std::string* simUsb) {
    OptionTable table = port_options(port);
    table.push_back(host::name_option("--sim-usb", "a file name", simUsb));
    return table;
}

int events_command(int argc, char** argv) {
    host::RunOptions options;
    std::string simUsb;
    bool applyDesktop = false;
    OptionTable table = port_and_sim_options(&options.port, &simUsb);
    table.push_back(host::flag_option("--apply-desktop-settings", &applyDesktop));
    table.push_back(host::flag_option("--wait", &options.waitForTablet));
    if (!parse_run_options(argc, argv, 2, &options, "events", table))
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

int watch_command(int argc, char** argv) {
    host::RunOptions options;
    std::string simUsb;
    bool plain = false;
    OptionTable table = port_and_sim_options(&options.port, &simUsb);
    table.push_back(host::flag_option("--plain", &plain));
    if (!parse_run_options(argc, argv, 2, &options, "watch", table))
        return host::kExitUsage;
    if (!stdout_writable())
        return refuse_closed_stdout("the view has");
    host::WatchView::Options view;
    bool terminal = isatty(STDOUT_FILENO) == 1;
    // A terminal that cannot move the cursor gets the lines, as wide as it is.
    view.live = !plain && terminal && host::terminal_moves_cursor();
    view.threshold = host::read_settings(kDefaultWake, nullptr).threshold;
    StdoutStream stdoutView;
    // Asked of the view's own descriptor: standard output is the log's while it runs.
    if (terminal)
        view.size = [fd = stdoutView.fd.Fd()] { return host::terminal_size(fd); };
    view.failed = [] { host::request_stop(); };
    view.abandon = [&stdoutView] { stdoutView.buffer.Abandon(); };
    host::WatchView watch(stdoutView.out, view);
    // Before the run's threads, which then leave SIGWINCH to it.
    std::optional<host::ResizeSignal> resized;
    if (view.live)
        resized.emplace([&watch] { watch.Resized(); });
    options.sinks.push_back(&watch);
    int status = simUsb.empty() ? host::run_events(options, std::cerr)
                                : host::run_events_with_usb_tablet(options, simUsb, std::cerr);
    watch.Finish();
    if (status == host::kExitOk && stdoutView.out.fail()) {
        std::cerr << "quorvane: standard output did not take the whole view\n";
        return host::kExitIoError;
    }
    return status;
}

int demo_command(int argc, char** argv) {
    host::DemoOptions options;
    options.run.verbose = true;  // a first look shows the tablet being found
    std::string model;
    OptionTable table = {
        host::name_option("--svg", "a file name", &options.svgPath),
        host::flag_option("--usb", &options.usb),
        host::name_option("--record", "a file name", &options.recordPath),
        {"--wake", "poll or report",
         [&options](const char* text) {
             options.wake = text;
             return options.wake == "poll" || options.wake == "report";
         }},
        {"--model", "PenTablet or PenPartner",
         [&model](const char* text) {
             model = text;
             return sim::find_usb_tablet_model(text) != nullptr;
         }},
    };
    if (!parse_run_options(argc, argv, 2, &options.run, "demo", table))
        return host::kExitUsage;
    if (!model.empty()) {
        if (!options.usb)
            return bad_usage("--model is the simulated USB tablet's, with --usb", "demo");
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

int run_command(int argc, char** argv) {
    host::RunOptions options;
    std::string simUsb;
    if (!parse_run_options(argc, argv, 2, &options, "run",
                           port_and_sim_options(&options.port, &simUsb)))
        return host::kExitUsage;
    if (options.count >= 0)
        return bad_usage("run takes no --count", "run");
    return host::run_desktop(options, std::cerr, simUsb);
}

// record and replay take the recording's file name first; record's may be "-".
bool recording_named(int argc, char** argv, const std::string& command) {
    bool toStdout = command == "record" && argc >= 3 && strcmp(argv[2], "-") == 0;
    return !(argc < 3 || (argv[2][0] == '-' && !toStdout) || argv[2][0] == '\0');
}

int record_command(int argc, char** argv) {
    if (!recording_named(argc, argv, "record"))
        return bad_usage("record needs the recording's file name first", "record");
    host::RunOptions run;
    host::RecordOptions record;
    record.path = argv[2];
    OptionTable table = port_options(&run.port);
    table.push_back(host::name_option("--events", "a file name", &record.eventsPath));
    table.push_back(host::flag_option("--wait", &record.wait));
    if (!parse_run_options(argc, argv, 3, &run, "record", table))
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

int replay_command(int argc, char** argv) {
    if (!recording_named(argc, argv, "replay"))
        return bad_usage("replay needs the recording's file name first", "replay");
    host::ReplayOptions replay;
    replay.path = argv[2];
    OptionTable table = {
        host::name_option("--svg", "a file name", &replay.svgPath),
        {"--speed", "a number from 0.000001 to 1000000",
         [&replay](const char* text) {
             return host::parse_number(text, kMinSpeed, kMaxSpeed, &replay.speed);
         }},
        host::name_option("--settings", "a file name", &replay.settingsPath),
        host::flag_option("--user-settings", &replay.userSettings),
        host::flag_option("--to-desktop", &replay.toDesktop),
    };
    if (!parse_run_options(argc, argv, 3, &replay.run, "replay", table))
        return host::kExitUsage;
    if (replay.userSettings && !replay.settingsPath.empty())
        return bad_usage("--settings and --user-settings each choose the settings; give one",
                         "replay");
    if (!stdout_writable())
        return refuse_closed_stdout("the messages have");
    StdoutJson stdoutJson;
    host::JsonSink& json = stdoutJson.json;
    replay.run.sinks.push_back(&json);
    return with_output(host::run_replay(replay, std::cerr), json);
}

int list_command(int argc, char** argv) {
    host::ListOptions list;
    for (int i = 2; i < argc; i++) {
        if (strcmp(argv[i], "--probe") == 0)
            list.probe = true;
        else if (strcmp(argv[i], "--json") == 0)
            list.json = true;
        else
            return bad_usage(std::string("unknown option ") + argv[i] + " for list", "list");
    }
    return host::run_list(list, std::cout, std::cerr);
}

int ctl_command(int argc, char** argv) {
    return run_ctl(argc - 1, argv + 1, std::cout, std::cerr);
}

// help [COMMAND], and --help and -h in its place.
int help_command(int argc, char** argv) {
    if (argc < 3) {
        host::print_usage(std::cout);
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

int version_command(int argc, char** argv) {
    if (argc > 2)
        return bad_usage(std::string(argv[1]) + " takes nothing after it, not \"" + argv[2] + "\"");
    std::cout << "quorvane " << QUORVANE_VERSION << "\n";
    return host::kExitOk;
}

struct Command {
    const char* name;
    int (*run)(int argc, char** argv);
    bool helpOption;  // COMMAND --help (or -h) anywhere on its line is help COMMAND
};

const Command kCommands[] = {
    {"events", events_command, true},      {"watch", watch_command, true},
    {"demo", demo_command, true},          {"run", run_command, true},
    {"record", record_command, true},      {"replay", replay_command, true},
    {"list", list_command, true},          {"ctl", ctl_command, false},  // ctl has its own
    {"help", help_command, false},         {"--help", help_command, false},
    {"-h", help_command, false},           {"version", version_command, false},
    {"--version", version_command, false},
};

}  // namespace

int main(int argc, char** argv) {
    host::install_shortcut_check();
    // A reader that goes away (`| head`) is an output that refuses a write, answered
    // like a full disk: the run ends with its status, its files put in place or
    // removed and its socket gone, none of which a death by SIGPIPE would do.
    signal(SIGPIPE, SIG_IGN);
    if (argc < 2) {
        host::print_usage(std::cerr);
        return host::kExitUsage;
    }
    std::string command = argv[1];
    const Command* found = nullptr;
    for (const Command& row : kCommands) {
        if (command == row.name)
            found = &row;
    }
    if (found == nullptr)
        return bad_usage("unknown command " + command);
    for (int i = 2; i < argc && found->helpOption; i++) {
        bool help = strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0;
        if (help && host::print_command_help(command, std::cout))
            return host::kExitOk;
    }
    return found->run(argc, argv);
}
