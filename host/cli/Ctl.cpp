#include "Ctl.h"

#include <errno.h>
#include <stdlib.h>

#include <cctype>
#include <cmath>
#include <cstring>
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

// `get [NAME]` and `save`: both ask for every running setting in one request.
template <typename Usage>
int run_settings(const std::string& command, int given, char** arguments, std::ostream& out,
                 std::ostream& err, Usage usage) {
    // get [--origins] [NAME], save [--all]
    bool origins = false, all = false;
    if (given > 0 && command == "get" && strcmp(arguments[0], "--origins") == 0)
        origins = true;
    if (given > 0 && command == "save" && strcmp(arguments[0], "--all") == 0)
        all = true;
    if (origins || all) {
        given--;
        arguments++;
    }
    if (given > (command == "get" ? 1 : 0))
        return usage("too many arguments for " + command);
    const char* name = given == 1 ? arguments[0] : nullptr;
    // A desktop setting by its ctl word, which has no blanks where its key may.
    if (name != nullptr)
        if (const DesktopSettingRow* row = find_desktop_row_by_word(name))
            name = row->key;
    if (name != nullptr) {
        bool known = find_desktop_row_by_key(name) != nullptr;
        for (const ControlSetting& setting : kControlSettings)
            known = known || strcmp(setting.key, name) == 0;
        if (!known)
            return usage(std::string("get: no setting is called \"") + name + "\"");
    }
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
    SettingLines lines;
    std::vector<std::string> from;  // each line's origin
    size_t kept = 0;                // values that stay as the file has them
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
            return host::kExitFailure;
        }
        // Where it came from; a host that does not say is taken to have set it all.
        const char* origin = kOriginCtl;
        message.FindString((std::string("origin:") + key).c_str(), &origin);
        if (command == "save" &&
            !(all ? host::origin_is_lasting(origin) : strcmp(origin, kOriginCtl) == 0)) {
            kept++;
            continue;
        }
        std::string value, why;
        SettingText fits = format_setting(message, key, &value, &why);
        if (fits == SettingText::kMissing) {
            err << "quorvane ctl: " << why << "\n";
            return host::kExitFailure;
        }
        // `get` shows what runs even where the file could not hold it; `save` writes
        // nothing then rather than a file that reads back otherwise.
        if (fits == SettingText::kUnreadable && command == "save") {
            err << "quorvane ctl: nothing saved: " << why << "\n";
            return host::kExitFailure;
        }
        lines.emplace_back(key, value);
        from.push_back(origin);
    }
    if (command == "get") {
        for (size_t i = 0; i < lines.size(); i++) {
            const auto& [key, value] = lines[i];
            out << (name != nullptr ? value : key + " = " + value);
            if (origins)
                out << "  # "
                    << (from[i] == kOriginCtl         ? "set by ctl"
                        : from[i] == kOriginFile      ? "from the file"
                        : from[i] == kOriginDefault   ? "default"
                        : from[i] == kOriginRecording ? "the recording's, this run's alone"
                                                      : "the command line's, this run's alone");
            out << "\n";
        }
        return host::kExitOk;
    }
    std::string path;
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
            << (kept > 0 && !all ? "; every other line stays as it was" : "") << "\n";
    return host::kExitOk;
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
    const char* argument = argc > 2 ? argv[2] : nullptr;
    auto usage = [&](const std::string& problem) {
        err << "quorvane ctl: " << problem << "\n"
            << "Try 'quorvane ctl --help'.\n";
        return host::kExitUsage;
    };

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

    uint32 code = CONTROL_SET;
    BMessage message;
    bool wantsModel = false;
    int maxArguments = 1;  // after the command
    int minArguments = 1;
    const IntCommand* intCommand = nullptr;
    for (const IntCommand& c : kIntCommands)
        if (command == c.name)
            intCommand = &c;

    if (intCommand != nullptr) {
        message.what = intCommand->what;
        if (argument == nullptr)
            return usage(command + " needs " + intCommand->unit);
        int32 value;
        if (!parse_int32(argument, &value))
            return usage(command + ": \"" + argument +
                         "\" is not a whole number from -2147483648 to 2147483647");
        message.AddInt32("value", value);
    } else if (command == "threshold") {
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
        minArguments = 0;
        message.AddString("port", argument != nullptr ? argument : "");
    } else if (command == "get" || command == "save") {
        return run_settings(command, argc - 2, argv + 2, out, err, usage);
    } else if (const DesktopSettingRow* row = find_desktop_row_by_word(command)) {
        message.what = row->what;
        minArguments = maxArguments = desktop_value_count(*row);
        if (row->valueType == B_STRING_TYPE) {
            // Its whole text in one value, however many words ("monitor HDMI-A-1").
            if (argc - 2 < 1)
                return usage(command + " needs " + row->argument);
            std::string text;
            for (int i = 2; i < argc; i++)
                text += (i > 2 ? " " : "") + std::string(argv[i]);
            message.AddString("value", text.c_str());
            maxArguments = argc - 2;
        } else if (argc - 2 != maxArguments) {
            return usage(command + " needs " + row->argument);
        }
        for (int i = 0; row->valueType != B_STRING_TYPE && i < maxArguments; i++) {
            const char* text = argv[2 + i];
            float number;
            int32 whole;
            if (row->valueType == B_FLOAT_TYPE && parse_float(text, &number))
                message.AddFloat("value", number);
            else if (row->valueType == B_INT32_TYPE && parse_int32(text, &whole))
                message.AddInt32("value", whole);
            else if (row->valueType == B_STRING_TYPE)
                message.AddString("value", text);
            else
                return usage(command + ": \"" + text + "\" is not " +
                             (row->valueType == B_FLOAT_TYPE ? "a finite number" : "a number"));
        }
    } else if (command == "model") {
        code = CONTROL_GET;
        message.what = CONTROL_MODEL;
        wantsModel = true;
        minArguments = maxArguments = 0;
    } else {
        return usage("unknown command \"" + command + "\"");
    }
    int given = argc - 2;
    if (given < minArguments || given > maxArguments)
        return usage("too many arguments for " + command);

    std::string path = default_control_socket_path();
    std::string error;
    status_t status = send_control(path, kTabletDeviceName, code, &message, &error);
    if (!error.empty()) {
        err << "quorvane ctl: " << error << "\n";
        return host::kExitFailure;
    }
    if (status != B_OK) {
        std::string why = describe_status(status);
        // What each command's range is, as its usage says.
        if (status == B_BAD_VALUE && command == "threshold")
            why = "a threshold is at most 1.0";
        else if (status == B_BAD_VALUE && command == "snooze")
            why = "a pause is not negative";
        else if (status == B_BAD_VALUE && find_desktop_row_by_what(message.what) != nullptr)
            why = find_desktop_row_by_what(message.what)->range;
        else if (status == B_ERROR && is_desktop_control(message.what))
            why =
                "this host applies no desktop settings (run does, and events "
                "--apply-desktop-settings)";
        std::string arguments;
        for (int i = 2; i < argc; i++)
            arguments += std::string(" ") + argv[i];
        err << "quorvane ctl: the device refused " << command << arguments << ": " << why << "\n";
        return host::kExitFailure;
    }
    // A move to another port answers B_OK whatever was found there: the model query
    // after it says whether a tablet was.
    bool moved = command == "port" || command == "usb";
    std::string portName = command == "usb" ? std::string("usb") + (argument ? argument : "")
                                            : std::string(argument ? argument : "");
    if (moved) {
        message = BMessage(CONTROL_MODEL);
        status = send_control(path, kTabletDeviceName, CONTROL_GET, &message, &error);
        if (!error.empty() || status != B_OK) {
            err << "quorvane ctl: moved to " << portName << ", but the model query failed: "
                << (error.empty() ? describe_status(status) : error) << "\n";
            return host::kExitFailure;
        }
    }
    if (wantsModel || moved) {
        const char* model = nullptr;
        if (message.FindString("model", &model) != B_OK) {
            err << "quorvane ctl: the device's answer carries no model\n";
            return host::kExitFailure;
        }
        if (!moved) {
            out << model << "\n";
            return host::kExitOk;
        }
        if (strcmp(model, kNoTabletModel) == 0) {
            err << "quorvane ctl: moved to " << portName << ", but no tablet was found there\n";
            return host::kExitNoTablet;
        }
        out << "moved to " << portName << ": " << model << "\n";
        return host::kExitOk;
    }
    std::string arguments;
    for (int i = 2; i < argc; i++)
        arguments += std::string(" ") + argv[i];
    out << "the device took " << command << arguments << "\n";
    return host::kExitOk;
}
