// Storage kit: the well-known directories.
#pragma once

#include "SupportDefs.h"

class BPath;

enum directory_which {
    B_USER_SETTINGS_DIRECTORY = 3006,
};

// Writes the directory's path, NUL-terminated, into returnedPath (pathLength bytes).
// The user settings directory is $XDG_CONFIG_HOME when that is an absolute path, else
// $HOME/.config; with neither the call fails with B_ENTRY_NOT_FOUND. createIt makes the
// missing directories (mode 0700). volume is accepted for the OS's signature; there is
// one file system tree here.
status_t find_directory(directory_which which, dev_t volume, bool createIt, char* returnedPath,
                        int32 pathLength);
// The same into a BPath, which is left uninitialised on failure.
status_t find_directory(directory_which which, BPath* path, bool createIt = false);
