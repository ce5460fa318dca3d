/*
 * Names files in two forms, a path (BEntry) and a directory node plus leaf name (entry_ref), and
 * converts between them. BEntry stores the OS path, not the one under the device root, and
 * resolves it afresh for each system call. GetRef records the parent directory's path under its
 * node, and SetTo with a ref looks that node up to rebuild the path. A failed SetTo leaves the
 * entry without a path, and the getters then return its error.
 */
#include "Entry.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <platform/DeviceRoot.h>
#include "Path.h"
#include "StoragePaths.h"

namespace {

// How many links a traversing entry follows before it gives up.
constexpr int kMaxLinks = 32;

std::string real_path(const std::string& path) {
    return platform::resolve_device_path(path.c_str());
}

}  // namespace

entry_ref::entry_ref(dev_t onDevice, ino_t inDirectory, const char* leaf)
    : device(onDevice), directory(inDirectory) {
    set_name(leaf);
}

entry_ref::entry_ref(const entry_ref& other) : device(other.device), directory(other.directory) {
    set_name(other.name);
}

entry_ref& entry_ref::operator=(const entry_ref& other) {
    // Without this check set_name would free the very string it is about to copy.
    if (this != &other) {
        device = other.device;
        directory = other.directory;
        set_name(other.name);
    }
    return *this;
}

entry_ref::~entry_ref() {
    free(name);
}

// Replaces the owned copy of the name; null just clears it. The old name is freed first, so
// newName must not point into it, and name must already be null or from malloc when a constructor
// calls this. When memory runs out, name stays null.
status_t entry_ref::set_name(const char* newName) {
    free(name);
    name = nullptr;
    if (newName == nullptr)
        return B_OK;
    name = strdup(newName);
    return name != nullptr ? B_OK : B_NO_MEMORY;
}

bool entry_ref::operator==(const entry_ref& other) const {
    if (device != other.device || directory != other.directory)
        return false;
    // Two refs without a name are equal, one with and one without are not; strcmp must not see
    // null.
    if (name == nullptr || other.name == nullptr)
        return name == other.name;
    return strcmp(name, other.name) == 0;
}

BEntry::BEntry(const char* path, bool traverse) {
    SetTo(path, traverse);
}

BEntry::BEntry(const entry_ref* ref, bool traverse) {
    SetTo(ref, traverse);
}

status_t BEntry::SetTo(const char* path, bool traverse) {
    Unset();
    if (path == nullptr || path[0] == '\0')
        return fStatus = B_BAD_VALUE;
    std::string current = platform::normalize_path(path);
    // Each pass replaces current by the target of the link it names. The loop ends at the first
    // path that is not a link or does not exist, so a dangling link yields an entry for its
    // missing target.
    for (int links = 0; traverse; links++) {
        struct stat st;
        if (lstat(real_path(current).c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            break;
        // 32 links are followed; meeting a 33rd fails, which also ends a cycle of links.
        if (links == kMaxLinks)
            return fStatus = B_LINK_LIMIT;
        char target[B_PATH_NAME_LENGTH];
        ssize_t length = readlink(real_path(current).c_str(), target, sizeof(target) - 1);
        if (length < 0)
            return fStatus = platform::storage_error(errno);
        // readlink writes no terminator; the buffer was passed one byte short to leave room for
        // it. A relative target starts from the link's own directory: b read at /dev/input/a
        // becomes /dev/input/b.
        target[length] = '\0';
        // An absolute target is an OS path like any other, "/dev/..." included.
        current = platform::normalize_path(
            target[0] == '/' ? std::string(target) : platform::parent_path(current) + "/" + target);
    }
    struct stat parent;
    // Only the parent has to exist, so an entry may name a file not yet created; Exists tells the
    // difference.
    if (stat(real_path(platform::parent_path(current)).c_str(), &parent) != 0)
        return fStatus = platform::storage_error(errno);
    if (!S_ISDIR(parent.st_mode))
        return fStatus = B_NOT_A_DIRECTORY;
    fPath = current;
    return fStatus = B_OK;
}

status_t BEntry::SetTo(const entry_ref* ref, bool traverse) {
    Unset();
    // The name must be a single leaf: a slash or ".." could lead out of the directory the ref
    // identifies.
    if (ref == nullptr || ref->name == nullptr || ref->name[0] == '\0' ||
        strchr(ref->name, '/') != nullptr || strcmp(ref->name, ".") == 0 ||
        strcmp(ref->name, "..") == 0)
        return fStatus = B_BAD_VALUE;
    std::string directory;
    status_t status = platform::directory_path(ref->device, ref->directory, &directory);
    if (status != B_OK)
        return fStatus = status;
    return SetTo((directory + "/" + ref->name).c_str(), traverse);
}

void BEntry::Unset() {
    fPath.clear();
    fStatus = B_NO_INIT;
}

bool BEntry::Exists() const {
    struct stat st;
    return GetStat(&st) == B_OK;
}

bool BEntry::IsDirectory() const {
    struct stat st;
    return GetStat(&st) == B_OK && S_ISDIR(st.st_mode);
}

status_t BEntry::GetStat(struct stat* st) const {
    if (fStatus != B_OK)
        return fStatus;
    if (st == nullptr)
        return B_BAD_VALUE;
    // lstat describes the entry itself: without traverse, a link to a directory is not a
    // directory, and a dangling link still exists.
    if (lstat(real_path(fPath).c_str(), st) != 0)
        return platform::storage_error(errno);
    return B_OK;
}

status_t BEntry::GetNodeRef(node_ref* ref) const {
    if (ref == nullptr)
        return B_BAD_VALUE;
    struct stat st;
    status_t status = GetStat(&st);
    if (status != B_OK)
        return status;
    *ref = node_ref(st.st_dev, st.st_ino);
    return B_OK;
}

status_t BEntry::GetRef(entry_ref* ref) const {
    if (fStatus != B_OK)
        return fStatus;
    if (ref == nullptr)
        return B_BAD_VALUE;
    std::string directory = platform::parent_path(fPath);
    struct stat st;
    // stat, not lstat, so a parent reached through a link is identified by the directory it leads
    // to.
    if (stat(real_path(directory).c_str(), &st) != 0)
        return platform::storage_error(errno);
    // The ref can be turned back into this entry later.
    platform::remember_directory(node_ref(st.st_dev, st.st_ino), directory);
    ref->device = st.st_dev;
    ref->directory = st.st_ino;
    return ref->set_name(platform::leaf_name(fPath).c_str());
}

status_t BEntry::GetPath(BPath* path) const {
    if (fStatus != B_OK)
        return fStatus;
    if (path == nullptr)
        return B_BAD_VALUE;
    return path->SetTo(fPath.c_str());
}

status_t BEntry::GetName(char* buffer) const {
    if (fStatus != B_OK)
        return fStatus;
    if (buffer == nullptr)
        return B_BAD_VALUE;
    std::string leaf = platform::leaf_name(fPath);
    // buffer must hold B_FILE_NAME_LENGTH bytes; the longest leaf accepted is one shorter, leaving
    // room for the terminator.
    if (leaf.size() >= B_FILE_NAME_LENGTH)
        return B_BAD_VALUE;
    memcpy(buffer, leaf.c_str(), leaf.size() + 1);
    return B_OK;
}
