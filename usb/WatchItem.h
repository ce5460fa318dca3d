// The roster's mirror of the device directory tree: one item per directory watched
// and per other entry met. Notifications name an entry either by its node (removal)
// or by its directory's node and its name (creation), so the tree is searched both
// ways. The tree owns neither its children nor what fData points to: the roster
// tears it down item by item.
#pragma once

#include <SupportDefs.h>

// fData of a watched directory: distinct from null and from every device.
extern void* const DIRECTORY;

class WatchItem {
public:
    // Keeps a copy of name; the links start empty.
    WatchItem(ino_t node, const char* name, void* data);
    // Frees the name copy only.
    ~WatchItem();

    // Makes item the first child of this one. It must not be linked elsewhere.
    void Add(WatchItem* item);
    // Unlinks item when it is a child of this one; returns it, its own children
    // still attached. An item of another parent is returned untouched.
    WatchItem* Remove(WatchItem* item);
    // This item or the first in its subtree with that node, depth first, newest
    // child first.
    WatchItem* Find(ino_t node);
    // The first direct child of that name.
    WatchItem* Find(const char* name);
    // The path from the root down to this item, "usb/001/002"; the caller frees it.
    char* LongName();

    ino_t fNode;
    char* fName;  // strdup'ed
    void* fData;  // DIRECTORY, the kept device, or null
    WatchItem* fChild;
    WatchItem* fNext;
    WatchItem* fParent;

private:
    WatchItem(const WatchItem&) = delete;
    WatchItem& operator=(const WatchItem&) = delete;
};
