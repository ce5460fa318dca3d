// The host's help: an overview of the commands, and a longer text for each.
#pragma once

#include <ostream>
#include <string>

namespace host {

void print_usage(std::ostream& out);
// False when there is no such command (ctl's help is its own: quorvane ctl --help).
bool print_command_help(const std::string& command, std::ostream& out);

}  // namespace host
