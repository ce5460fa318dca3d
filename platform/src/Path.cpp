/*
 * Joins path text without looking at the file system, so "." and ".." stay as given. While fStatus
 * is B_OK, fPath is not empty and has no trailing slash unless it is "/". In other states Path and
 * Leaf return null.
 */
#include "Path.h"

#include <string.h>

namespace {

// Removes trailing slashes but keeps a lone "/".
void strip_trailing_slashes(std::string& path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
}

}  // namespace

BPath::BPath() : fStatus(B_NO_INIT) {}

BPath::BPath(const char* path, const char* leaf) : fStatus(B_NO_INIT) {
    SetTo(path, leaf);
}

BPath::~BPath() = default;

status_t BPath::SetTo(const char* path, const char* leaf) {
    Unset();
    if (path == nullptr || path[0] == '\0' || (leaf != nullptr && leaf[0] == '/')) {
        fStatus = B_BAD_VALUE;
        return fStatus;
    }
    fPath = path;
    strip_trailing_slashes(fPath);
    fStatus = B_OK;
    if (leaf != nullptr)
        return Append(leaf);
    return B_OK;
}

status_t BPath::Append(const char* path) {
    if (fStatus != B_OK)
        return fStatus;
    if (path == nullptr || path[0] == '\0')
        return B_OK;  // nothing to add
    // Unlike in SetTo, an absolute argument leaves the path and its status as they were.
    if (path[0] == '/')
        return B_BAD_VALUE;
    // "/" plus "tmp" gives "/tmp"; "/boot" plus "home" needs the slash added.
    if (fPath.back() != '/')
        fPath += '/';
    fPath += path;
    strip_trailing_slashes(fPath);
    return B_OK;
}

void BPath::Unset() {
    fPath.clear();
    fStatus = B_NO_INIT;
}

const char* BPath::Path() const {
    return fStatus == B_OK ? fPath.c_str() : nullptr;
}

const char* BPath::Leaf() const {
    if (fStatus != B_OK)
        return nullptr;
    const char* slash = strrchr(fPath.c_str(), '/');
    return slash == nullptr ? fPath.c_str() : slash + 1;
}
