// A directory of the host's own for the length of one run (settings it writes for the
// add-on, a private device root, links to a recorded line), removed at the end.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace host {

class PrivateDir {
public:
    // Made in $TMPDIR (else /tmp) with mode 0700; Path() is empty when that failed.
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

private:
    std::string fPath;
};

// Sets an environment variable for the life of the object, then puts it back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : fName(name) {
        const char* old = getenv(name);
        fHadOld = old != nullptr;
        if (fHadOld)
            fOld = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (fHadOld)
            setenv(fName.c_str(), fOld.c_str(), 1);
        else
            unsetenv(fName.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string fName;
    bool fHadOld = false;
    std::string fOld;
};

}  // namespace host
