/*
 * Resolves the user settings directory to a path, from $XDG_CONFIG_HOME or else from .config under
 * $HOME, and creates it on request. Both public overloads go through find, which picks the path
 * and then makes the directories; they differ in how the result is handed back, in a caller's
 * buffer or in a BPath. Other directory constants get B_BAD_VALUE.
 */
#include "FindDirectory.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "Path.h"

namespace {

status_t from_errno(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
            return B_PERMISSION_DENIED;
        case ENOENT:
        case ENOTDIR:
            return B_ENTRY_NOT_FOUND;
        default:
            return B_ERROR;
    }
}

// An unset or empty variable counts as not set.
const char* variable(const char* name) {
    const char* value = getenv(name);
    return value != nullptr && value[0] != '\0' ? value : nullptr;
}

status_t settings_directory(std::string* path) {
    // A relative $XDG_CONFIG_HOME is invalid by the base directory convention.
    const char* config = variable("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/') {
        *path = config;
        return B_OK;
    }
    const char* home = variable("HOME");
    if (home == nullptr)
        return B_ENTRY_NOT_FOUND;
    *path = home;
    // HOME "/home/u" gives "/home/u/.config", and "/" gives "/.config" rather than a doubled
    // slash.
    if (path->back() != '/')
        *path += '/';
    *path += ".config";
    return B_OK;
}

// mkdir -p, private to the user.
status_t create_directories(const std::string& path) {
    // Starting at 1 keeps a leading slash from yielding an empty prefix: "/a/b" makes "/a" at end
    // 2, then "/a/b" at end 4.
    for (size_t end = 1; end <= path.size(); end++) {
        if (end != path.size() && path[end] != '/')
            continue;
        std::string prefix = path.substr(0, end);
        if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
            return from_errno(errno);
    }
    // mkdir also reports EEXIST when a plain file holds the name, so the full path still has to be
    // checked for being a directory.
    struct stat info;
    if (stat(path.c_str(), &info) != 0)
        return from_errno(errno);
    return S_ISDIR(info.st_mode) ? B_OK : B_ENTRY_NOT_FOUND;
}

status_t find(directory_which which, bool createIt, std::string* path) {
    if (which != B_USER_SETTINGS_DIRECTORY)
        return B_BAD_VALUE;
    status_t status = settings_directory(path);
    if (status == B_OK && createIt)
        status = create_directories(*path);
    return status;
}

}  // namespace

status_t find_directory(directory_which which, dev_t /*volume*/, bool createIt, char* returnedPath,
                        int32 pathLength) {
    if (returnedPath == nullptr || pathLength <= 0)
        return B_BAD_VALUE;
    std::string path;
    status_t status = find(which, createIt, &path);
    if (status != B_OK)
        return status;
    // The terminating NUL needs room too: a 10-character path takes a pathLength of at least 11.
    if (path.size() >= static_cast<size_t>(pathLength))
        return B_BAD_VALUE;  // never hand out a cut path
    memcpy(returnedPath, path.c_str(), path.size() + 1);
    return B_OK;
}

status_t find_directory(directory_which which, BPath* path, bool createIt) {
    if (path == nullptr)
        return B_BAD_VALUE;
    // A failure in find leaves the caller's path unset rather than holding an old value.
    path->Unset();
    std::string found;
    status_t status = find(which, createIt, &found);
    if (status != B_OK)
        return status;
    return path->SetTo(found.c_str());
}
