// The test clock in place, for platform code that must wait on it rather than on the
// system clock.
#pragma once

#include <platform/Clock.h>

namespace platform {

// The clock set with set_clock, or null while the system clock is in use.
Clock* installed_clock();

}  // namespace platform
