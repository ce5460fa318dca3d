// What every virtual device of `run` shares: opening /dev/uinput with a reason a user
// can act on, and writing a batch of events in one write().
#pragma once

#include <linux/input.h>

#include <string>
#include <vector>

#include "PenTranslator.h"

namespace host {

// Opens the uinput node ("/dev/uinput" under the device root) into *fd, its path in
// *path. On failure *error says what is wrong with it, as the user can act on it.
bool open_uinput(int* fd, std::string* path, std::string* error);

// The whole batch in one write() to a uinput device's descriptor: uinput takes any
// number of events a call, and a call an event costs a system call and a wake-up of
// every reader of the device each. The kernel stamps the time. *batch is the caller's,
// kept so that a write allocates nothing.
bool write_events(int fd, const std::vector<EvdevEvent>& events, std::vector<input_event>* batch);

}  // namespace host
