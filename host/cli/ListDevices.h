// quorvane list: the serial ports and USB devices the driver can reach.
#pragma once

#include <ostream>

namespace host {

struct ListOptions {
    bool probe = false;  // run detection on every serial port that opens, and the USB tablet's
    bool json = false;   // one JSON object in place of the text
};

int run_list(const ListOptions& options, std::ostream& out, std::ostream& err);

}  // namespace host
