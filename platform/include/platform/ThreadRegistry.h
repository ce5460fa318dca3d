// A look into the thread registry, for tests that check it keeps nothing for ever.
#pragma once

#include <stddef.h>

namespace platform {

// Records the registry holds: one per spawned thread that has not ended yet. An
// ended thread leaves only its exit value, and only for the most recent few hundred.
size_t thread_records();

}  // namespace platform
