// What the storage classes and the node monitor share: the mapping between the OS's
// paths and the real ones under the device root, and the table of directories met so
// far, which lets an entry_ref (a directory's node plus a name) become a path again.
#pragma once

#include <string>

#include "Node.h"
#include "SupportDefs.h"

namespace platform {

// An absolute path without ".", "..", repeated or trailing slashes; relative paths
// start at the working directory.
std::string normalize_path(const std::string& path);
// The parent of a normalised path, and its last component.
std::string parent_path(const std::string& path);
std::string leaf_name(const std::string& path);

// A storage status for an errno value.
status_t storage_error(int error);

// Volumes are compared on their low 32 bits: node-monitor notifications carry the
// volume as an int32.
bool same_device(dev_t a, dev_t b);

void remember_directory(const node_ref& node, const std::string& path);
// The OS path of a directory met before, checked to still be that node.
status_t directory_path(dev_t device, ino_t node, std::string* path);

}  // namespace platform
