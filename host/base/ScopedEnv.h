// An environment variable set for the life of an object.
#pragma once

#include <stdlib.h>

#include <string>

namespace host {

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
