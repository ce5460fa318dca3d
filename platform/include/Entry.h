// Entries: names in directories. An entry_ref names an entry by its directory's node
// and its leaf name; a BEntry is an entry set from a path or an entry_ref. Paths are
// the OS's own ("/dev/..." stands under the device root); the entry itself need not
// exist, but its directory must.
#pragma once

#include <sys/stat.h>

#include <string>

#include "Node.h"
#include "SupportDefs.h"

#ifndef B_FILE_NAME_LENGTH
#define B_FILE_NAME_LENGTH 256
#endif
#ifndef B_PATH_NAME_LENGTH
#define B_PATH_NAME_LENGTH 1024
#endif

class BPath;

struct entry_ref {
    dev_t device = static_cast<dev_t>(-1);
    ino_t directory = static_cast<ino_t>(-1);
    char* name = nullptr;  // owned

    entry_ref() = default;
    entry_ref(dev_t onDevice, ino_t inDirectory, const char* leaf);
    entry_ref(const entry_ref& other);
    entry_ref& operator=(const entry_ref& other);
    ~entry_ref();

    status_t set_name(const char* name);
    bool operator==(const entry_ref& other) const;
    bool operator!=(const entry_ref& other) const { return !(*this == other); }
};

class BEntry {
public:
    BEntry() = default;
    // traverse: when the entry is a symbolic link, the entry becomes what it points to.
    explicit BEntry(const char* path, bool traverse = false);
    explicit BEntry(const entry_ref* ref, bool traverse = false);
    ~BEntry() = default;

    status_t SetTo(const char* path, bool traverse = false);
    status_t SetTo(const entry_ref* ref, bool traverse = false);
    void Unset();
    // B_OK when set; B_ENTRY_NOT_FOUND or B_NOT_A_DIRECTORY when its directory is not
    // there, B_LINK_LIMIT when links go round.
    status_t InitCheck() const { return fStatus; }

    bool Exists() const;
    bool IsDirectory() const;  // the entry itself, never what a link points to
    status_t GetStat(struct stat* st) const;
    status_t GetNodeRef(node_ref* ref) const;
    status_t GetRef(entry_ref* ref) const;
    status_t GetPath(BPath* path) const;
    // buffer holds at least B_FILE_NAME_LENGTH bytes.
    status_t GetName(char* buffer) const;

private:
    std::string fPath;  // absolute and normalised, as the OS names it
    status_t fStatus = B_NO_INIT;
};
