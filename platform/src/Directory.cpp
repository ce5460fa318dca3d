/*
 * Opens a directory from an entry and hands out its children as entries, one per call. SetTo drops
 * whatever was open before, opens the path under the device root, and keeps the unresolved path
 * and the node. GetNextEntry builds child paths on that unresolved path, because BEntry resolves
 * each one itself. Until SetTo has succeeded, the other calls answer the stored status.
 */
#include "Directory.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <platform/DeviceRoot.h>
#include "Path.h"
#include "StoragePaths.h"

BDirectory::BDirectory(const BEntry* entry) {
    SetTo(entry);
}

BDirectory::~BDirectory() {
    Unset();
}

status_t BDirectory::SetTo(const BEntry* entry) {
    Unset();
    if (entry == nullptr)
        return fStatus = B_BAD_VALUE;
    if (entry->InitCheck() != B_OK)
        return fStatus = entry->InitCheck();
    BPath path;
    entry->GetPath(&path);
    std::string real = platform::resolve_device_path(path.Path());
    // O_NOFOLLOW: an entry that is a link is not a directory.
    int fd = open(real.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return fStatus = errno == ELOOP ? B_NOT_A_DIRECTORY : platform::storage_error(errno);
    struct stat st;
    // Taken from the open descriptor, so the node is that of the directory being read even if the
    // path is replaced meanwhile.
    if (fstat(fd, &st) != 0) {
        close(fd);
        return fStatus = platform::storage_error(errno);
    }
    // On success the stream owns fd, and closedir in Unset closes both; on failure fd is still
    // ours to close.
    fDir = fdopendir(fd);
    if (fDir == nullptr) {
        close(fd);
        return fStatus = platform::storage_error(errno);
    }
    fPath = path.Path();
    fNode = node_ref(st.st_dev, st.st_ino);
    // entry_refs into this directory can find it again.
    platform::remember_directory(fNode, fPath);
    return fStatus = B_OK;
}

void BDirectory::Unset() {
    if (fDir != nullptr)
        closedir(fDir);
    fDir = nullptr;
    fPath.clear();
    fNode = node_ref();
    fStatus = B_NO_INIT;
}

status_t BDirectory::GetNodeRef(node_ref* ref) const {
    if (fStatus != B_OK)
        return fStatus;
    if (ref == nullptr)
        return B_BAD_VALUE;
    *ref = fNode;
    return B_OK;
}

status_t BDirectory::GetNextEntry(BEntry* entry, bool traverse) {
    if (fStatus != B_OK)
        return fStatus;
    if (entry == nullptr)
        return B_BAD_VALUE;
    for (;;) {
        // readdir returns null both at the end and on an error, and only a changed errno tells
        // them apart.
        errno = 0;
        struct dirent* next = readdir(fDir);
        if (next == nullptr) {
            entry->Unset();
            return errno == 0 ? B_ENTRY_NOT_FOUND : platform::storage_error(errno);
        }
        if (strcmp(next->d_name, ".") == 0 || strcmp(next->d_name, "..") == 0)
            continue;
        std::string child =
            fPath == "/" ? "/" + std::string(next->d_name) : fPath + "/" + next->d_name;
        // A child that fails to resolve returns its error, but the stream has already moved past
        // it, so the next call goes on with the following name.
        return entry->SetTo(child.c_str(), traverse);
    }
}
