// A path name, held as text.
#pragma once

#include <string>

#include "SupportDefs.h"

class BPath {
public:
    BPath() = default;
    // leaf, when given, is appended to path.
    explicit BPath(const char* path, const char* leaf = nullptr);

    // B_BAD_VALUE for a null or empty path, or for a leaf that is absolute.
    status_t SetTo(const char* path, const char* leaf = nullptr);
    // Adds "/" and a relative path; B_BAD_VALUE when not set or the path is absolute.
    status_t Append(const char* path);
    void Unset();

    status_t InitCheck() const { return fStatus; }
    // Null when not set. Stays owned by the path.
    const char* Path() const { return fStatus == B_OK ? fPath.c_str() : nullptr; }

private:
    std::string fPath;
    status_t fStatus = B_NO_INIT;
};
