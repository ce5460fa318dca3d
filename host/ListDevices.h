// quorvane list: the serial ports and USB devices the driver can reach.
#pragma once

#include <ostream>

namespace host {

struct ListOptions {
    bool probe = false;  // run serial detection on every port that opens
};

int run_list(const ListOptions& options, std::ostream& out, std::ostream& err);

}  // namespace host
