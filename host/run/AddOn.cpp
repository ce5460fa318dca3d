/*
 * Finds the tablet add-on, loads it and calls its exported entry for the device; Load has to
 * succeed before Instantiate, which looks the entry up through the handle Load stored.
 */
#include "AddOn.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <vector>

namespace host {

namespace {
const char kAddOnName[] = "TabletDevice.so";

std::string executable_dir() {
    char path[PATH_MAX];
    // readlink writes no terminating zero; the spared byte leaves room for the one added below.
    ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0)
        return ".";
    path[n] = '\0';
    std::string dir(path);
    size_t slash = dir.rfind('/');
    return slash == std::string::npos ? "." : dir.substr(0, slash);
}
}  // namespace

bool AddOn::Load(const std::string& path, std::string* error) {
    std::vector<std::string> candidates;
    if (!path.empty()) {
        candidates.push_back(path);
    } else {
        std::string dir = executable_dir();
        candidates.push_back(dir + "/" + kAddOnName);
        candidates.push_back(dir + "/../lib/quorvane/" + kAddOnName);
        candidates.push_back(dir + "/../bin/" + kAddOnName);  // the build tree
    }
    std::string failures;
    for (const std::string& candidate : candidates) {
        if (access(candidate.c_str(), F_OK) != 0) {
            failures += "\n  " + candidate + ": not found";
            continue;
        }
        // RTLD_NOW makes an add-on with an unresolved function fail here, where the next candidate
        // can still be tried, not at its first call.
        fHandle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (fHandle != nullptr) {
            fPath = candidate;
            return true;
        }
        failures += "\n  " + candidate + ": " + dlerror();
    }
    *error = "cannot load the tablet add-on:" + failures;
    return false;
}

BInputServerDevice* AddOn::Instantiate() {
    using Entry = BInputServerDevice* (*)();
    // A library without this symbol still loads; the caller then gets null.
    auto entry = reinterpret_cast<Entry>(dlsym(fHandle, "instantiate_input_device"));
    return entry != nullptr ? entry() : nullptr;
}

}  // namespace host
