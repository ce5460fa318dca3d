#include "Path.h"

BPath::BPath(const char* path, const char* leaf) {
    SetTo(path, leaf);
}

status_t BPath::SetTo(const char* path, const char* leaf) {
    Unset();
    if (path == nullptr || path[0] == '\0')
        return fStatus = B_BAD_VALUE;
    fPath = path;
    fStatus = B_OK;
    if (leaf != nullptr && Append(leaf) != B_OK) {
        Unset();
        fStatus = B_BAD_VALUE;
    }
    return fStatus;
}

status_t BPath::Append(const char* path) {
    if (fStatus != B_OK || path == nullptr || path[0] == '/')
        return B_BAD_VALUE;
    if (path[0] == '\0')
        return B_OK;
    if (fPath.back() != '/')
        fPath += '/';
    fPath += path;
    return B_OK;
}

void BPath::Unset() {
    fPath.clear();
    fStatus = B_NO_INIT;
}
