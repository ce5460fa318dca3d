#include "PrivateFile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

FILE* platform::open_private_file(const char* path, const char** why) {
    *why = nullptr;
    if (path == nullptr)
        return nullptr;
    // O_NOFOLLOW refuses a symbolic link in the last place, O_NONBLOCK keeps a planted
    // FIFO from holding the open; everything after is judged on the opened descriptor,
    // so the file cannot be swapped between the check and the read.
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP)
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
    else if (info.st_uid != geteuid() && info.st_uid != 0)
        *why = "it belongs to another user";
    else if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        *why = "other users can write to it";
    if (*why != nullptr) {
        close(fd);
        return nullptr;
    }
    // Back to blocking reads for stdio.
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    FILE* file = fdopen(fd, "r");
    if (file == nullptr)
        close(fd);
    return file;
}
