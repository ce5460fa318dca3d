/*
 * Chooses the control socket's path from the environment, or else from the user id, and makes and
 * checks the private fallback directory.
 */
#include "ControlSocketPath.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ControlSocket.h"

namespace {

const char kSocketName[] = "quorvane.sock";

}  // namespace

std::string control_fallback_directory() {
    return "/tmp/quorvane-" + std::to_string(geteuid());
}

std::string default_control_socket_path() {
    const char* explicitPath = getenv("QUORVANE_CONTROL_SOCKET");
    // Set but empty counts as unset. A value is used as it stands, even a relative one.
    if (explicitPath != nullptr && explicitPath[0] != '\0')
        return explicitPath;
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    // The base directory rules ignore a relative runtime directory, and so do we.
    if (runtime != nullptr && runtime[0] == '/')
        return std::string(runtime) + "/" + kSocketName;
    return control_fallback_directory() + "/" + kSocketName;
}

status_t ensure_private_directory(const std::string& path, std::string* error) {
    // An existing entry is no error yet; whatever it is, it has to pass the same checks below as a
    // directory just made.
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        *error = control::errno_text("cannot create " + path, errno);
        return B_ERROR;
    }
    // lstat, so that a symbolic link someone planted is refused rather than followed.
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        *error = control::errno_text("cannot inspect " + path, errno);
        return B_ERROR;
    }
    if (!S_ISDIR(st.st_mode)) {
        *error = path + " is not a directory";
        return B_NOT_ALLOWED;
    }
    if (st.st_uid != geteuid()) {
        *error = path + " belongs to uid " + std::to_string(st.st_uid) + ", not to us";
        return B_NOT_ALLOWED;
    }
    // The mask takes in the set-id and sticky bits too, so 01700 is refused as well as 0755. An
    // existing directory's mode is reported and not changed.
    if ((st.st_mode & 07777) != 0700) {
        char mode[8];
        snprintf(mode, sizeof(mode), "%04o", static_cast<unsigned>(st.st_mode & 07777));
        *error = path + " has mode " + mode + ", not 0700";
        return B_NOT_ALLOWED;
    }
    return B_OK;
}
