// Opening a file that lies in a directory anyone can write to (such as /tmp), but only
// when it is beyond the reach of other users.
#pragma once

#include <stdio.h>

namespace platform {

// Opens path for reading when it is a regular file, not a symbolic link, owned by the
// effective user or by root, and writable by neither group nor others. Otherwise returns
// null; *why is then a short reason when the file is there but failed a check, and null
// when it simply could not be opened (missing, not readable).
FILE* open_private_file(const char* path, const char** why);

// Opens path for reading when it is a regular file, symbolic links followed. Opening
// never waits (a FIFO is refused, not waited on). *why as for open_private_file.
FILE* open_regular_file(const char* path, const char** why);

}  // namespace platform
