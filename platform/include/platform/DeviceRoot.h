// Paths under "/dev/" are resolved under $QUORVANE_DEV_ROOT when it is set, so tests
// and the demo can build a private /dev; otherwise they stand as given.
#pragma once

#include <string>

namespace platform {

std::string resolve_device_path(const char* path);

}  // namespace platform
