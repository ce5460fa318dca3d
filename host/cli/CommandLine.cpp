/*
 * Turns a command's arguments into settings by looking each up in a table of rows, whose callbacks
 * check and store the value. The row builders capture pointers to the caller's variables, so those
 * must outlive the use of the table. Parsing stops at the first argument that is unknown or
 * refused, and what earlier arguments stored stays stored.
 */
#include "CommandLine.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/ExitCodes.h"

namespace host {

namespace {

// The ranges of the numbers the commands take, as help and the man page give them.
// Each is checked before it is converted: past them a conversion is undefined, and a
// wait that long overflows the clocks' arithmetic.
constexpr double kMaxCount = 1e12;   // --count: a whole number of messages
constexpr double kMaxSeconds = 1e9;  // --seconds: about 31 years

}  // namespace

int bad_usage(const std::string& problem, const std::string& command, std::ostream& err) {
    err << "quorvane: " << problem << "\n"
        << "Try 'quorvane help" << (command.empty() ? "" : " " + command) << "'.\n";
    return kExitUsage;
}

bool parse_options(int argc, char** argv, int first, const OptionTable& table,
                   const std::string& command, std::ostream& err) {
    for (int i = first; i < argc; i++) {
        std::string arg = argv[i];
        const char* joined = nullptr;  // the value of --name=value
        size_t equals = arg.find('=');
        if (arg.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            // Only the first '=' splits, so "--addon=a=b" gives the path "a=b". The pointer goes
            // into argv, not arg, so cutting arg down to the name leaves the value whole.
            joined = argv[i] + equals + 1;
            arg.resize(equals);
        }
        const OptionRow* row = nullptr;
        for (const OptionRow& candidate : table) {
            if (arg == candidate.name)
                row = &candidate;
        }
        if (row == nullptr) {
            bad_usage("unknown option " + arg + (command.empty() ? "" : " for " + command), command,
                      err);
            return false;
        }
        if (row->needs == nullptr && joined != nullptr) {
            bad_usage(arg + " takes no value", command, err);
            return false;
        }
        // The option's value: the rest after '=', else the next argument.
        const char* value = nullptr;
        // The next argument is taken whatever it looks like: "--addon --verbose" makes "--verbose"
        // the path. With none left the value stays null and is refused below before take could see
        // it.
        if (row->needs != nullptr)
            value = joined != nullptr ? joined : i + 1 < argc ? argv[++i] : nullptr;
        if ((row->needs != nullptr && value == nullptr) || !row->take(value)) {
            bad_usage(arg + " needs " + row->needs, command, err);
            return false;
        }
    }
    return true;
}

OptionRow flag_option(const char* name, bool* value) {
    // The assignment yields true, so a flag is never refused below for its null needs.
    return {name, nullptr, [value](const char*) { return *value = true; }};
}

OptionRow name_option(const char* name, const char* needs, std::string* value) {
    return {name, needs, [value](const char* text) {
                if (*text == '\0')
                    return false;
                *value = text;
                return true;
            }};
}

void add_run_options(OptionTable* table, RunOptions* options) {
    table->push_back(
        {"--count", "a whole number from 0 to 1000000000000", [options](const char* text) {
             double number;
             // "2.5" is refused here, while "1e3" passes as 1000.
             if (!parse_number(text, 0, kMaxCount, &number) || number != std::floor(number))
                 return false;
             options->count = static_cast<long>(number);
             return true;
         }});
    table->push_back({"--seconds", "a number from 0 to 1000000000", [options](const char* text) {
                          double number;
                          if (!parse_number(text, 0, kMaxSeconds, &number))
                              return false;
                          options->seconds = number;
                          return true;
                      }});
    table->push_back(flag_option("--verbose", &options->verbose));
    table->push_back(name_option("--addon", "a path", &options->addonPath));
}

bool parse_number(const char* text, double min, double max, double* value) {
    // An empty text must stop here: strtod would give 0 with end on the terminator, which passes
    // the check below.
    if (text == nullptr || *text == '\0' || strpbrk(text, "xXpPiInN ") != nullptr)
        return false;
    char* end = nullptr;
    *value = strtod(text, &end);
    // The result is written even when it is refused, so callers read into a local first. "1e999"
    // overflows to infinity and fails against max.
    return *end == '\0' && *value >= min && *value <= max;
}

}  // namespace host
