// A run of the host: a session (Session.h) opens the tablet add-on, and the run loop
// hands every pointer message its device enqueues to the run's sinks.
#pragma once

#include <ostream>

#include "RunOptions.h"
#include "base/MessageSink.h"
#include "base/Shutdown.h"

namespace host {

// Loads the add-on, starts its device and hands its messages to the sinks until a
// limit, a signal or a stop request; returns the process exit code.
int run_events(const RunOptions& options, std::ostream& err);

}  // namespace host
