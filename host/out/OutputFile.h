// An output file of a command (a recording, the events, a drawing): checked and made
// before the run begins, written under a temporary name beside its path, and renamed
// into place only once whole. A run that fails leaves what was at the path as it was.
#pragma once

#include <string>

namespace host {

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();  // removes the temporary file unless it was put in place
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // path must be a new name or a regular file (never a directory, a device, a FIFO
    // or a symbolic link, which a rename would replace). Makes the temporary file;
    // false with "cannot write PATH: why" in *error.
    bool Create(const std::string& path, std::string* error);
    const std::string& Path() const { return fPath; }
    const std::string& TemporaryPath() const { return fTemporary; }
    // The temporary file, open for writing; the caller takes it (closes it).
    int TakeFd();

    // Puts the whole file in place; false with the reason.
    bool Commit(std::string* error);

private:
    std::string fPath;
    std::string fTemporary;  // empty once committed or removed
    int fFd = -1;
};

}  // namespace host
