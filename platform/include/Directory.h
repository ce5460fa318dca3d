// A directory opened from an entry, read entry by entry in the directory's own order.
#pragma once

#include <dirent.h>

#include <string>

#include "Entry.h"
#include "Node.h"
#include "SupportDefs.h"

class BDirectory {
public:
    BDirectory() = default;
    explicit BDirectory(const BEntry* entry);
    ~BDirectory();

    // Fails for an entry that is not a directory, a link included.
    status_t SetTo(const BEntry* entry);
    void Unset();
    status_t InitCheck() const { return fStatus; }

    status_t GetNodeRef(node_ref* ref) const;
    // The next entry other than "." and "..", without following links unless asked;
    // B_ENTRY_NOT_FOUND after the last.
    status_t GetNextEntry(BEntry* entry, bool traverse = false);

private:
    BDirectory(const BDirectory&) = delete;
    BDirectory& operator=(const BDirectory&) = delete;

    DIR* fDir = nullptr;
    std::string fPath;  // as the OS names it
    node_ref fNode;
    status_t fStatus = B_NO_INIT;
};
