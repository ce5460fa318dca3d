#include "Ctl.h"

#include <errno.h>
#include <stdlib.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "ControlProtocol.h"
#include "base/ExitCodes.h"
#include "control/ControlClient.h"
#include "control/ControlSocketPath.h"
#include "control/DesktopControl.h"
#include "control/SettingsFile.h"
#include "control/SettingsText.h"

using namespace host;

namespace {

// What the device answers the model query with when it has no tablet.
const char kNoTabletModel[] = "No tablet detected";

const char kUsageHead[] =
    "usage: quorvane ctl COMMAND [ARGUMENT...]\n"
    "Sends one control message to the tablet device of the running host.\n"
    "  model              print the tablet's model, or \"No tablet detected\"\n"
    "  button1 N          pointer buttons that tablet button 1 (the tip) reports:\n"
    "                     1, 2 or 4 a button, their sum several, 8 a double click\n"
    "  button2 N          pointer buttons that tablet button 2 reports\n"
    "  button4 N          pointer buttons that tablet button 4 reports\n"
    "  snooze MICROSECONDS  pause between two polling passes (1000 to 1000000;\n"
    "                     the device refuses a negative one)\n"
    "  threshold F        pressure at which the pen tip counts as pressed (at most\n"
    "                     1.0, as in Tablet_Settings; 0.15 by default)\n"
    "  port PATH          move to the serial tablet on PATH\n"
    "  usb [SUFFIX]       move to the USB tablet (the port \"usb\" and SUFFIX)\n";

const char kUsageTail[] =
    "The host is reached at $QUORVANE_CONTROL_SOCKET when that is set, else at\n"
    "$XDG_RUNTIME_DIR/quorvane.sock, else at /tmp/quorvane-UID/quorvane.sock.\n"
    "Exit status: 0 when the device took the request, 1 when it refused it or the\n"
    "host cannot be reached, 2 when port or usb found no tablet there, 64 for a bad\n"
    "command line.\n";

// A command's line of the usage, its text wrapped under the column of the others.
std::string usage_entry(const std::string& command, const std::string& text) {
    const size_t column = 21, width = 79;  // an 80-column terminal, one column spare
    std::string out = "  " + command;
    out += out.size() + 1 < column ? std::string(column - out.size(), ' ') : std::string("  ");
    size_t at = out.size();
    size_t start = 0;
    bool lineStart = true;  // no word on this line yet
    while (start < text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos)
            end = text.size();
        std::string word = text.substr(start, end - start);
        if (!lineStart && at + 1 + word.size() > width) {
            out += "\n" + std::string(column, ' ');
            at = column;
        } else if (!lineStart) {
            out += " ";
            at++;
        }
        lineStart = false;
        out += word;
        at += word.size();
        start = end + 1;
    }
    return out + "\n";
}

// The usage: the device's commands, then get and save, then the desktop's, a row each.
std::string usage_text() {
    std::string names = "port, snooze, threshold, button1, button2, button4, wake; and";
    for (const DesktopSettingRow& row : desktop_setting_rows())
        names += std::string(" ") + row.word + ",";
    names.back() = ' ';
    std::string text = kUsageHead;
    text += usage_entry("get [NAME]",
                        "print the running settings as Tablet_Settings lines, or NAME's value "
                        "alone (" +
                            names + "where the host applies them)");
    text += usage_entry("get --origins",
                        "the same, each with where it came from: set by ctl, from the file, "
                        "default, or this run's alone (the command line's, the recording's)");
    text += usage_entry("save [--all]",
                        "write the settings changed through ctl to the user's Tablet_Settings, "
                        "keeping every other line as it is; --all: every running value but "
                        "this run's alone");
    for (const DesktopSettingRow& row : desktop_setting_rows())
        text += usage_entry(std::string(row.word) + " " + row.argument, row.description);
    text +=
        "                     (these last: what run, or events --apply-desktop-settings,\n"
        "                     gives the desktop)\n";
    return text + kUsageTail;
}

// A whole decimal int32: no blanks, no trailing characters, nothing out of range.
bool parse_int32(const char* text, int32* value) {
    if (text[0] != '-' && text[0] != '+' && (text[0] < '0' || text[0] > '9'))
        return false;
    char* end = nullptr;
    errno = 0;
    long long parsed = strtoll(text, &end, 10);
    if (errno != 0 || *end != '\0' || parsed < INT32_MIN || parsed > INT32_MAX)
        return false;
    *value = static_cast<int32>(parsed);
    return true;
}

// A whole, finite float in range.
bool parse_float(const char* text, float* value) {
    if (text[0] == '\0' || isspace(static_cast<unsigned char>(text[0])))
        return false;
    char* end = nullptr;
    errno = 0;
    float parsed = strtof(text, &end);
    if (errno != 0 || *end != '\0' || !std::isfinite(parsed))
        return false;
    *value = parsed;
    return true;
}

// A device's answer other than B_OK, in words.
std::string describe_status(status_t status) {
    switch (status) {
        case B_ERROR:
            return "it failed";
        case B_BAD_VALUE:
            return "the value is out of its range";
        case B_BAD_TYPE:
            return "the value is of the wrong type";
        case B_NAME_NOT_FOUND:
            return "the request lacks its value";
        case B_NOT_ALLOWED:
            return "it is not allowed";
        case B_BUSY:
            return "it is busy";
        default:
            return "status " + std::to_string(status);
    }
}

using Usage = std::function<int(const std::string& problem)>;

// The running setting get NAME names (a desktop setting also by its ctl word, which has
// no blanks where its key may), or null when no setting is called so.
const char* setting_key(const char* name) {
    if (const DesktopSettingRow* row = find_desktop_row_by_word(name))
        return row->key;
    if (const DesktopSettingRow* row = find_desktop_row_by_key(name))
        return row->key;
    for (const ControlSetting& setting : kControlSettings) {
        if (strcmp(setting.key, name) == 0)
            return setting.key;
    }
    return nullptr;
}

// The lines get shows or save writes, each with where its value came from.
struct Gathered {
    SettingLines lines;
    std::vector<std::string> from;  // each line's origin
    size_t kept = 0;                // values that stay as the file has them
};

// The running settings' lines as the device answered them (only name's, when given;
// for save, only those set through ctl, or with all every lasting one); false after
// saying on err why there are none to show or save.
bool gather(const BMessage& message, const char* name, const std::string& command, bool all,
            Gathered* gathered, std::ostream& err) {
    std::vector<const char*> keys;
    for (const ControlSetting& setting : kControlSettings)
        keys.push_back(setting.key);
    for (const DesktopSettingRow& row : desktop_setting_rows())
        keys.push_back(row.key);
    for (const char* key : keys) {
        if (name != nullptr && strcmp(key, name) != 0)
            continue;
        // A host that applies no desktop settings answers none: there is nothing of
        // them to show or save, and the file keeps its lines.
        bool desktop = find_desktop_row_by_key(key) != nullptr;
        if (desktop && !message.HasField(key)) {
            if (name == nullptr)
                continue;
            err << "quorvane ctl: this host applies no desktop settings (run does, and events "
                   "--apply-desktop-settings)\n";
            return false;
        }
        // Where it came from; a host that does not say is taken to have set it all.
        const char* origin = kOriginCtl;
        message.FindString((std::string("origin:") + key).c_str(), &origin);
        if (command == "save" &&
            !(all ? host::origin_is_lasting(origin) : strcmp(origin, kOriginCtl) == 0)) {
            gathered->kept++;
            continue;
        }
        std::string value, why;
        SettingText fits = format_setting(message, key, &value, &why);
        if (fits == SettingText::kMissing) {
            err << "quorvane ctl: " << why << "\n";
            return false;
        }
        // `get` shows what runs even where the file could not hold it; `save` writes
        // nothing then rather than a file that reads back otherwise.
        if (fits == SettingText::kUnreadable && command == "save") {
            err << "quorvane ctl: nothing saved: " << why << "\n";
            return false;
        }
        gathered->lines.emplace_back(key, value);
        gathered->from.push_back(origin);
    }
    return true;
}

// Where a value came from, in words.
const char* origin_words(const std::string& origin) {
    return origin == kOriginCtl         ? "set by ctl"
           : origin == kOriginFile      ? "from the file"
           : origin == kOriginDefault   ? "default"
           : origin == kOriginRecording ? "the recording's, this run's alone"
                                        : "the command line's, this run's alone";
}

// get: NAME's value alone, or every line; with origins, each says where it came from.
void print_settings(const Gathered& gathered, bool named, bool origins, std::ostream& out) {
    for (size_t i = 0; i < gathered.lines.size(); i++) {
        const auto& [key, value] = gathered.lines[i];
        out << (named ? value : key + " = " + value);
        if (origins)
            out << "  # " << origin_words(gathered.from[i]);
        out << "\n";
    }
}

// save: the gathered lines into the user's Tablet_Settings.
int save_settings(const Gathered& gathered, bool all, std::ostream& out, std::ostream& err) {
    const SettingLines& lines = gathered.lines;
    std::string path, error;
    SaveResult saved = SaveResult::kUnchanged;
    if (!lines.empty() && save_tablet_settings(lines, &path, &error, "/tmp", &saved) != B_OK) {
        err << "quorvane ctl: nothing saved: " << path << " " << error << "\n";
        return host::kExitFailure;
    }
    if (lines.empty()) {
        out << "nothing to save: no setting was changed through ctl"
            << (all ? "" : " (ctl save --all writes every running value)") << "\n";
        return host::kExitOk;
    }
    std::string names;
    for (const auto& [key, value] : lines)
        names += (names.empty() ? "" : ", ") + key;
    if (saved == SaveResult::kUnchanged)
        out << path << " already holds " << names << " as they run\n";
    else
        out << "saved " << names << " in " << path
            << (gathered.kept > 0 && !all ? "; every other line stays as it was" : "") << "\n";
    return host::kExitOk;
}

// `get [--origins] [NAME]` and `save [--all]`: both ask for every running setting in
// one request.
int run_settings(const std::string& command, int given, char** arguments, std::ostream& out,
                 std::ostream& err, const Usage& usage) {
    bool origins = given > 0 && command == "get" && strcmp(arguments[0], "--origins") == 0;
    bool all = given > 0 && command == "save" && strcmp(arguments[0], "--all") == 0;
    if (origins || all) {
        given--;
        arguments++;
    }
    if (given > (command == "get" ? 1 : 0))
        return usage("too many arguments for " + command);
    const char* name = nullptr;
    if (given == 1 && (name = setting_key(arguments[0])) == nullptr)
        return usage(std::string("get: no setting is called \"") + arguments[0] + "\"");
    BMessage message(CONTROL_SETTINGS);
    std::string error;
    status_t status = send_control(default_control_socket_path(), kTabletDeviceName, CONTROL_GET,
                                   &message, &error);
    if (!error.empty()) {
        err << "quorvane ctl: " << error << "\n";
        return host::kExitFailure;
    }
    if (status != B_OK) {
        err << "quorvane ctl: the device refused " << command << ": " << describe_status(status)
            << "\n";
        return host::kExitFailure;
    }
    Gathered gathered;
    if (!gather(message, name, command, all, &gathered, err))
        return host::kExitFailure;
    if (command == "save")
        return save_settings(gathered, all, out, err);
    print_settings(gathered, name != nullptr, origins, out);
    return host::kExitOk;
}

// The request a command sends, and how many arguments may follow the command.
struct Request {
    uint32 code = CONTROL_SET;
    BMessage message;
    bool wantsModel = false;
    int minArguments = 1;
    int maxArguments = 1;
};

// A desktop setting's command: its values as its row says they read.
int desktop_request(const DesktopSettingRow& row, const std::string& command, int given,
                    char** arguments, Request* request, const Usage& usage) {
    request->message.what = row.what;
    request->minArguments = request->maxArguments = desktop_value_count(row);
    if (row.valueType == B_STRING_TYPE) {
        // Its whole text in one value, however many words ("monitor HDMI-A-1").
        if (given < 1)
            return usage(command + " needs " + row.argument);
        std::string text;
        for (int i = 0; i < given; i++)
            text += (i > 0 ? " " : "") + std::string(arguments[i]);
        request->message.AddString("value", text.c_str());
        request->maxArguments = given;
        return host::kExitOk;
    }
    if (given != request->maxArguments)
        return usage(command + " needs " + row.argument);
    for (int i = 0; i < request->maxArguments; i++) {
        const char* text = arguments[i];
        float number;
        int32 whole;
        if (row.valueType == B_FLOAT_TYPE && parse_float(text, &number))
            request->message.AddFloat("value", number);
        else if (row.valueType == B_INT32_TYPE && parse_int32(text, &whole))
            request->message.AddInt32("value", whole);
        else
            return usage(command + ": \"" + text + "\" is not " +
                         (row.valueType == B_FLOAT_TYPE ? "a finite number" : "a number"));
    }
    return host::kExitOk;
}

// The request of every command but get and save; the usage's code for a bad one.
int make_request(const std::string& command, int given, char** arguments, Request* request,
                 const Usage& usage) {
    struct IntCommand {
        const char* name;
        uint32 what;
        const char* unit;
    };
    static const IntCommand kIntCommands[] = {
        {"button1", CONTROL_BUTTON1, "N"},
        {"button2", CONTROL_BUTTON2, "N"},
        {"button4", CONTROL_BUTTON4, "N"},
        {"snooze", CONTROL_SNOOZE, "MICROSECONDS"},
    };
    const char* argument = given > 0 ? arguments[0] : nullptr;
    BMessage& message = request->message;
    for (const IntCommand& c : kIntCommands) {
        if (command != c.name)
            continue;
        message.what = c.what;
        if (argument == nullptr)
            return usage(command + " needs " + c.unit);
        int32 value;
        if (!parse_int32(argument, &value))
            return usage(command + ": \"" + argument +
                         "\" is not a whole number from -2147483648 to 2147483647");
        message.AddInt32("value", value);
        return host::kExitOk;
    }
    if (command == "threshold") {
        message.what = CONTROL_THRESHOLD;
        if (argument == nullptr)
            return usage("threshold needs F");
        float value;
        if (!parse_float(argument, &value))
            return usage(std::string("threshold: \"") + argument + "\" is not a finite number");
        message.AddFloat("value", value);
    } else if (command == "port") {
        message.what = CONTROL_SERIAL_PORT;
        if (argument == nullptr)
            return usage("port needs PATH");
        message.AddString("port", argument);
    } else if (command == "usb") {
        message.what = CONTROL_USB_PORT;
        request->minArguments = 0;
        message.AddString("port", argument != nullptr ? argument : "");
    } else if (const DesktopSettingRow* row = find_desktop_row_by_word(command)) {
        return desktop_request(*row, command, given, arguments, request, usage);
    } else if (command == "model") {
        request->code = CONTROL_GET;
        message.what = CONTROL_MODEL;
        request->wantsModel = true;
        request->minArguments = request->maxArguments = 0;
    } else {
        return usage("unknown command \"" + command + "\"");
    }
    return host::kExitOk;
}

// The command as given, with its arguments.
std::string command_line(int argc, char** argv) {
    std::string line = argv[1];
    for (int i = 2; i < argc; i++)
        line += std::string(" ") + argv[i];
    return line;
}

// Why the device refused a command, in the words of its range where it has one.
std::string refusal(status_t status, const std::string& command, const BMessage& message) {
    // What each command's range is, as its usage says.
    if (status == B_BAD_VALUE && command == "threshold")
        return "a threshold is at most 1.0";
    if (status == B_BAD_VALUE && command == "snooze")
        return "a pause is not negative";
    if (status == B_BAD_VALUE && find_desktop_row_by_what(message.what) != nullptr)
        return find_desktop_row_by_what(message.what)->range;
    if (status == B_ERROR && is_desktop_control(message.what))
        return "this host applies no desktop settings (run does, and events "
               "--apply-desktop-settings)";
    return describe_status(status);
}

// After a move to another port, which answers B_OK whatever was found there: the model
// query says whether a tablet was.
int answer_move(const std::string& path, const std::string& portName, std::ostream& out,
                std::ostream& err) {
    BMessage message(CONTROL_MODEL);
    std::string error;
    status_t status = send_control(path, kTabletDeviceName, CONTROL_GET, &message, &error);
    if (!error.empty() || status != B_OK) {
        err << "quorvane ctl: moved to " << portName
            << ", but the model query failed: " << (error.empty() ? describe_status(status) : error)
            << "\n";
        return host::kExitFailure;
    }
    const char* model = nullptr;
    if (message.FindString("model", &model) != B_OK) {
        err << "quorvane ctl: the device's answer carries no model\n";
        return host::kExitFailure;
    }
    if (strcmp(model, kNoTabletModel) == 0) {
        err << "quorvane ctl: moved to " << portName << ", but no tablet was found there\n";
        return host::kExitNoTablet;
    }
    out << "moved to " << portName << ": " << model << "\n";
    return host::kExitOk;
}

// A request's value as the file and the host's answer write it, to set beside the
// value in force; empty where there is nothing to compare.
std::string asked_text(const BMessage& message) {
    int32 whole = 0;
    float number = 0;
    if (const DesktopSettingRow* row = find_desktop_row_by_what(message.what)) {
        std::string text;
        DesktopSettings parsed;
        if (desktop_request_text(*row, message, &text) != B_OK ||
            !row->parse(text.c_str(), &parsed))
            return "";
        return row->format(parsed);
    }
    if (message.FindInt32("value", &whole) == B_OK)
        return std::to_string(whole);
    if (message.FindFloat("value", &number) == B_OK)
        return shortest_float_text(number);
    return "";
}

// What the device took, and the value in force where it is not what was asked (a
// pause brought into its range), as the host answers it after the request.
void say_taken(const std::string& path, const std::string& line, const BMessage& message,
               std::ostream& out) {
    out << "the device took " << line;
    std::string asked = asked_text(message), inForce, error;
    const char* key = setting_key_of_request(message.what);
    BMessage running(CONTROL_SETTINGS);
    if (key != nullptr &&
        send_control(path, kTabletDeviceName, CONTROL_GET, &running, &error) == B_OK &&
        error.empty()) {
        std::string why;
        if (format_setting(running, key, &inForce, &why) == SettingText::kMissing)
            inForce.clear();
    }
    if (!inForce.empty() && !asked.empty() && inForce != asked)
        out << ", and runs with " << line.substr(0, line.find(' ')) << " " << inForce;
    float threshold = 0;
    if (message.what == CONTROL_THRESHOLD && message.FindFloat("value", &threshold) == B_OK &&
        threshold < 0)
        out << " (below 0: the tip counts as pressed whenever the tablet says it touches, "
               "at any pressure)";
    out << "\n";
}

}  // namespace

int run_ctl(int argc, char** argv, std::ostream& out, std::ostream& err) {
    if (argc < 2) {
        err << usage_text();
        return host::kExitUsage;
    }
    std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        out << usage_text();
        return host::kExitOk;
    }
    Usage usage = [&](const std::string& problem) {
        err << "quorvane ctl: " << problem << "\n"
            << "Try 'quorvane ctl --help'.\n";
        return host::kExitUsage;
    };
    if (command == "get" || command == "save")
        return run_settings(command, argc - 2, argv + 2, out, err, usage);
    Request request;
    int given = argc - 2;
    int made = make_request(command, given, argv + 2, &request, usage);
    if (made != host::kExitOk)
        return made;
    if (given < request.minArguments || given > request.maxArguments)
        return usage("too many arguments for " + command);

    std::string path = default_control_socket_path();
    std::string error;
    status_t status = send_control(path, kTabletDeviceName, request.code, &request.message, &error);
    if (!error.empty()) {
        err << "quorvane ctl: " << error << "\n";
        return host::kExitFailure;
    }
    if (status != B_OK) {
        err << "quorvane ctl: the device refused " << command_line(argc, argv) << ": "
            << refusal(status, command, request.message) << "\n";
        return host::kExitFailure;
    }
    const char* argument = given > 0 ? argv[2] : "";
    if (command == "port" || command == "usb")
        return answer_move(path, (command == "usb" ? "usb" : "") + std::string(argument), out, err);
    if (request.wantsModel) {
        const char* model = nullptr;
        if (request.message.FindString("model", &model) != B_OK) {
            err << "quorvane ctl: the device's answer carries no model\n";
            return host::kExitFailure;
        }
        out << model << "\n";
        return host::kExitOk;
    }
    say_taken(path, command_line(argc, argv), request.message, out);
    return host::kExitOk;
}
