// Loading the tablet add-on.
#pragma once

#include <InputServerDevice.h>

#include <string>

namespace host {

// The add-on: dlopen'd, with its entry.
class AddOn {
public:
    // Empty path: beside the executable, then the build tree.
    bool Load(const std::string& path, std::string* error);
    BInputServerDevice* Instantiate();
    const std::string& Path() const { return fPath; }

private:
    void* fHandle = nullptr;
    std::string fPath;
};

}  // namespace host
