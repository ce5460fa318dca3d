// Where the control channel's socket lives, and the private directory that holds it
// when there is no runtime directory.
#pragma once

#include <string>

#include <SupportDefs.h>

// QUORVANE_CONTROL_SOCKET when set; else "quorvane.sock" in $XDG_RUNTIME_DIR; else in
// the private directory control_fallback_directory().
std::string default_control_socket_path();
// "/tmp/quorvane-<uid>", for when there is no runtime directory.
std::string control_fallback_directory();
// Creates the directory with mode 0700 when it does not exist, then checks that it is
// a directory (not a symbolic link), owned by us, with mode 0700. On failure *error
// says why.
status_t ensure_private_directory(const std::string& path, std::string* error);
