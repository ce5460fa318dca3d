// Storage kit: a path in the file system, held as text.
#pragma once

#include <string>

#include "SupportDefs.h"

class BPath {
public:
    BPath();
    // The same as SetTo(path, leaf).
    explicit BPath(const char* path, const char* leaf = nullptr);
    BPath(const BPath& other) = default;
    BPath& operator=(const BPath& other) = default;
    ~BPath();

    // path, or path with the relative leaf appended. B_BAD_VALUE for a missing or
    // empty path or an absolute leaf; the object is then uninitialised.
    status_t SetTo(const char* path, const char* leaf = nullptr);
    // Appends a relative path, with one '/' between. B_BAD_VALUE for an absolute one,
    // B_NO_INIT when the object holds no path.
    status_t Append(const char* path);
    void Unset();

    // B_OK when the object holds a path.
    status_t InitCheck() const { return fStatus; }
    // The path, or null when uninitialised.
    const char* Path() const;
    // The last component, or null when uninitialised.
    const char* Leaf() const;

private:
    std::string fPath;
    status_t fStatus;
};
