/*
 * Gives a command's output an all-or-nothing replacement of its target. Create checks the path and
 * makes the temporary file, TakeFd hands its descriptor to the writer, and Commit renames it. A
 * non-empty fTemporary means the file is still to be placed, and the destructor then unlinks it.
 */
#include "OutputFile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace host {

OutputFile::~OutputFile() {
    if (fFd >= 0)
        close(fFd);
    if (!fTemporary.empty())
        unlink(fTemporary.c_str());
}

bool OutputFile::Create(const std::string& path, std::string* error) {
    auto fail = [&](const std::string& why) {
        *error = "cannot write " + path + ": " + why;
        return false;
    };
    struct stat info;
    // lstat looks at a symbolic link itself, so a link is refused below rather than followed.
    if (lstat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode))
            return fail("it is a directory");
        if (!S_ISREG(info.st_mode))
            return fail("it is not a regular file, and only a regular file is replaced");
    } else if (errno != ENOENT) {
        return fail(strerror(errno));
    }
    // Beside it, so that the rename stays on one file system: ".NAME.XXXXXX".
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty())
        return fail("it names no file");
    // "out/a.rec" gives "out/.a.rec.XXXXXX".
    std::string pattern = dir + "." + name + ".XXXXXX";
    // mkostemp writes the chosen name over the X's, so it needs a writable, terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    int fd = mkostemp(buffer.data(), O_CLOEXEC);
    if (fd < 0)
        return fail(strerror(errno));
    // As a file made with open(O_CREAT) would be: 0666 less the umask.
    mode_t mask = umask(0);
    umask(mask);
    // mkostemp makes the file 0600; with a umask of 022 this gives 0644.
    fchmod(fd, 0666 & ~mask);
    fPath = path;
    fTemporary = buffer.data();
    fFd = fd;
    return true;
}

int OutputFile::TakeFd() {
    int fd = fFd;
    // From here neither Commit nor the destructor closes it.
    fFd = -1;
    return fd;
}

bool OutputFile::Commit(std::string* error) {
    if (fFd >= 0) {
        close(fFd);
        fFd = -1;
    }
    if (fTemporary.empty() || rename(fTemporary.c_str(), fPath.c_str()) != 0) {
        *error = "cannot write " + fPath + ": " + strerror(errno);
        return false;
    }
    // Keeps the destructor from unlinking a name already renamed.
    fTemporary.clear();
    return true;
}

}  // namespace host
