// `quorvane ctl`: the preferences client. Sends one control message to the tablet
// device of the running host and prints the answer.
#pragma once

#include <ostream>

// argv[0] is the command's own name ("ctl"), the arguments follow, as the host's main
// hands them on. Exit status: 0 when the device answers B_OK; 1 when it answers
// anything else or the exchange fails (no host running, refused, ...); 2 when a move
// to a port found no tablet there (the model query after it says); 64 for a usage
// error. The socket is QUORVANE_CONTROL_SOCKET when that is set, else the default.
int run_ctl(int argc, char** argv, std::ostream& out, std::ostream& err);
