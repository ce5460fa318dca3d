// A directory of our own for as long as the object lives (a run's settings and device
// root, a test's or a benchmark's files), made private and removed at the end.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace platform {

class PrivateDir {
public:
    // Made in $TMPDIR (else /tmp) with mode 0700 and purpose in its name; Path() is
    // empty when that failed.
    explicit PrivateDir(const char* purpose) {
        const char* base = getenv("TMPDIR");
        std::string pattern = (base != nullptr && base[0] == '/' ? std::string(base) : "/tmp") +
                              "/quorvane-" + purpose + "-XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr)
            fPath = pattern;
    }
    ~PrivateDir() {
        std::error_code ignored;
        if (!fPath.empty())
            std::filesystem::remove_all(fPath, ignored);
    }
    PrivateDir(const PrivateDir&) = delete;
    PrivateDir& operator=(const PrivateDir&) = delete;

    const std::string& Path() const { return fPath; }
    // A name in the directory.
    std::string operator/(const std::string& name) const { return fPath + "/" + name; }

private:
    std::string fPath;
};

}  // namespace platform
