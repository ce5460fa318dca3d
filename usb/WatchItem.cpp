/*
 * Implements the tree that mirrors the device directory, with children in a singly linked list and
 * a pointer back to the parent. Add and Remove keep these links consistent, and the two Find
 * methods and LongName walk them. There is no locking here, so callers must serialise access.
 */
#include "WatchItem.h"

#include <stdlib.h>
#include <string.h>

namespace {
// Only its address matters, as a unique marker; its value is not used.
char sDirectory;
}

void* const DIRECTORY = &sDirectory;

WatchItem::WatchItem(ino_t node, const char* name, void* data)
    : fNode(node),
      fName(strdup(name)),
      fData(data),
      fChild(nullptr),
      fNext(nullptr),
      fParent(nullptr) {}

WatchItem::~WatchItem() {
    free(fName);
}

// Overwrites the item's sibling link, so adding an item still linked elsewhere would cut that
// list.
void WatchItem::Add(WatchItem* item) {
    item->fParent = this;
    item->fNext = fChild;
    fChild = item;
}

WatchItem* WatchItem::Remove(WatchItem* item) {
    if (item->fParent != this)
        return item;
    item->fParent = nullptr;
    if (fChild == item) {
        fChild = item->fNext;
    } else {
        // The list has no back links, so the predecessor is searched for to bypass the item.
        for (WatchItem* child = fChild; child != nullptr; child = child->fNext) {
            if (child->fNext == item) {
                child->fNext = item->fNext;
                break;
            }
        }
    }
    item->fNext = nullptr;
    return item;
}

// Compares the inode number alone, which identifies an entry only within one volume.
WatchItem* WatchItem::Find(ino_t node) {
    if (fNode == node)
        return this;
    for (WatchItem* child = fChild; child != nullptr; child = child->fNext) {
        if (WatchItem* found = child->Find(node))
            return found;
    }
    return nullptr;
}

WatchItem* WatchItem::Find(const char* name) {
    for (WatchItem* child = fChild; child != nullptr; child = child->fNext) {
        if (strcmp(child->fName, name) == 0)
            return child;
    }
    return nullptr;
}

char* WatchItem::LongName() {
    size_t length = 0;
    // Each name counts one extra byte, a slash or, for the last name, the terminator:
    // "usb/001/002" needs 4 + 4 + 4 = 12.
    for (WatchItem* item = this; item != nullptr; item = item->fParent)
        length += strlen(item->fName) + 1;
    char* path = static_cast<char*>(malloc(length));
    if (path == nullptr)
        return nullptr;
    // Filled from the end: the item's name last, each ancestor's in front of it.
    char* end = path + length - 1;
    *end = '\0';
    for (WatchItem* item = this; item != nullptr; item = item->fParent) {
        size_t size = strlen(item->fName);
        end -= size;
        memcpy(end, item->fName, size);
        // The root gets no slash in front, so end finishes exactly at path.
        if (item->fParent != nullptr)
            *--end = '/';
    }
    return path;
}
