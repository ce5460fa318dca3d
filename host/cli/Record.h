// quorvane record: runs the device as `events` does, with a tap at the hardware
// boundary that writes everything the tablet sent into a recording (sim/Recording.h).
//
// Serial: the host opens the real line itself and gives the add-on a pty in its
// place; a thread of the host's own carries the bytes both ways and notes them
// (SerialTap.h). USB: the tablet's node is mirrored into a private device root behind
// a driver that forwards every raw command to the real node and notes the answers
// (UsbTap.h). Either way the add-on's threads never wait on the file: notes go to a
// queue that a writer thread empties, flushing as it goes (out/RecordWriter.h).
#pragma once

#include <ostream>
#include <string>

#include "run/Host.h"

namespace host {

struct RecordOptions {
    std::string path;        // the recording
    std::string eventsPath;  // the pointer messages as JSON lines too; empty: not
    bool wait = false;       // wait for the port's node rather than fail without it
};

// The recorded port is run.port, else the settings file's. Returns the exit code of
// the run, or its own for a recording that could not be made.
int run_record(const RecordOptions& options, RunOptions run, std::ostream& err);

}  // namespace host
