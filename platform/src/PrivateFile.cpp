#include <platform/PrivateFile.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Opens without waiting, judges the opened descriptor (so the file cannot be swapped
// between the check and the read), then reads it blocking through stdio.
FILE* open_checked(const char* path, bool privateOnly, const char** why) {
    *why = nullptr;
    if (path == nullptr)
        return nullptr;
    // O_NONBLOCK keeps a FIFO from holding the open; for a private file O_NOFOLLOW
    // also refuses a symbolic link in the last place.
    int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (privateOnly ? O_NOFOLLOW : 0);
    int fd = open(path, flags);
    if (fd < 0) {
        if (privateOnly && errno == ELOOP)
            *why = "it is a symbolic link";
        return nullptr;
    }
    struct stat info;
    if (fstat(fd, &info) != 0) {
        close(fd);
        return nullptr;
    }
    if (!S_ISREG(info.st_mode))
        *why = "it is not a regular file";
    else if (privateOnly && info.st_uid != geteuid() && info.st_uid != 0)
        *why = "it belongs to another user";
    else if (privateOnly && (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        *why = "other users can write to it";
    if (*why != nullptr) {
        close(fd);
        return nullptr;
    }
    // Back to blocking reads for stdio.
    int current = fcntl(fd, F_GETFL);
    if (current >= 0)
        fcntl(fd, F_SETFL, current & ~O_NONBLOCK);
    FILE* file = fdopen(fd, "r");
    if (file == nullptr)
        close(fd);
    return file;
}

}  // namespace

FILE* platform::open_private_file(const char* path, const char** why) {
    return open_checked(path, true, why);
}

FILE* platform::open_regular_file(const char* path, const char** why) {
    return open_checked(path, false, why);
}
