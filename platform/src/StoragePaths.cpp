/*
 * Cleans and splits path text, turns errno values into storage statuses, and keeps a process-wide
 * table leading from a directory's volume and node back to its path. remember_directory fills the
 * table. directory_path finds only what was put there, and checks it against the file system
 * before handing it out.
 */
#include "StoragePaths.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include <platform/DeviceRoot.h>

namespace platform {

std::string normalize_path(const std::string& path) {
    std::string full = path;
    if (full.empty() || full[0] != '/') {
        char cwd[4096];
        if (getcwd(cwd, sizeof(cwd)) != nullptr)
            full = std::string(cwd) + "/" + full;
        else
            full = "/" + full;
    }
    // Works on the text alone: ".." drops the part before it even if that is a symbolic link.
    // "/a/./b//../c" becomes "/a/c", and ".." at the root is ignored.
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= full.size()) {
        size_t end = full.find('/', start);
        if (end == std::string::npos)
            end = full.size();
        std::string part = full.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string result;
    for (const std::string& part : parts)
        result += "/" + part;
    return result.empty() ? "/" : result;
}

// Expects a normalised path: "/a/b" gives "/a", while "/a" and "/" both give "/".
std::string parent_path(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string leaf_name(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

status_t storage_error(int error) {
    switch (error) {
        case ENOENT:
            return B_ENTRY_NOT_FOUND;
        case ENOTDIR:
            return B_NOT_A_DIRECTORY;
        case ELOOP:
            return B_LINK_LIMIT;
        case EACCES:
        case EPERM:
            return B_PERMISSION_DENIED;
        case ENOMEM:
            return B_NO_MEMORY;
        default:
            return B_ERROR;
    }
}

bool same_device(dev_t a, dev_t b) {
    return static_cast<uint32>(a) == static_cast<uint32>(b);
}

namespace {
std::mutex gDirectoriesLock;
// (volume's low 32 bits, node) -> OS path; a later sighting replaces an earlier one.
std::map<std::pair<uint32, ino_t>, std::string> gDirectories;
}  // namespace

void remember_directory(const node_ref& node, const std::string& path) {
    std::lock_guard<std::mutex> lock(gDirectoriesLock);
    gDirectories[{static_cast<uint32>(node.device), node.node}] = path;
}

status_t directory_path(dev_t device, ino_t node, std::string* path) {
    std::string found;
    {
        // Held for the lookup only, so a slow stat does not block other users of the table.
        std::lock_guard<std::mutex> lock(gDirectoriesLock);
        auto it = gDirectories.find({static_cast<uint32>(device), node});
        if (it == gDirectories.end())
            return B_ENTRY_NOT_FOUND;
        found = it->second;
    }
    // The directory may have moved or gone since, and its node been reused.
    struct stat st;
    // The check uses the real path under the device root, but the caller gets the OS path and must
    // resolve it again before opening it, as NodeMonitor::Start does. On failure *path is left
    // untouched.
    if (stat(resolve_device_path(found.c_str()).c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        !same_device(st.st_dev, device) || st.st_ino != node)
        return B_ENTRY_NOT_FOUND;
    *path = found;
    return B_OK;
}

}  // namespace platform
