// The commands' options as tables: a row names an option, says what its value must be
// and sets it. One parser reads every command's line by its table.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "run/RunOptions.h"

namespace host {

struct OptionRow {
    const char* name;  // "--svg"
    // What the value must be, for the line that refuses it ("a file name": "--svg needs
    // a file name"); null for a flag, which takes no value.
    const char* needs;
    // Takes the value (null for a flag); false refuses it.
    std::function<bool(const char* value)> take;
};
using OptionTable = std::vector<OptionRow>;

// One line and a pointer to help, for every bad command line; the usage exit code.
int bad_usage(const std::string& problem, const std::string& command, std::ostream& err);

// argv[first..] by the table, each option as "--name value" or "--name=value"; false
// once one is unknown or refused, after saying so on err (bad_usage).
bool parse_options(int argc, char** argv, int first, const OptionTable& table,
                   const std::string& command, std::ostream& err);

// Rows of the common kinds.
OptionRow flag_option(const char* name, bool* value);
// A value that must not be empty: a file's, a port's or a path's name.
OptionRow name_option(const char* name, const char* needs, std::string* value);

// The options every command that runs the device takes: --count, --seconds, --verbose
// and --addon, added to table.
void add_run_options(OptionTable* table, RunOptions* options);

// A plain decimal number (no blanks, no "inf" or "nan", no hexadecimal) from min to max.
bool parse_number(const char* text, double min, double max, double* value);

}  // namespace host
