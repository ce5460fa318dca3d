/*
 * Puts the device root in front of /dev/ paths, reading the environment on each call; a null path
 * gives an empty string.
 */
#include <platform/DeviceRoot.h>

#include <stdlib.h>
#include <string.h>

std::string platform::resolve_device_path(const char* path) {
    if (path == nullptr)
        return std::string();
    const char* root = getenv("QUORVANE_DEV_ROOT");
    if (root == nullptr || root[0] == '\0' || strncmp(path, "/dev/", 5) != 0)
        return path;
    std::string resolved(root);
    // With root /tmp/r/ and path /dev/null this gives /tmp/r/dev/null, without a doubled slash.
    while (!resolved.empty() && resolved.back() == '/')
        resolved.pop_back();
    return resolved + path;
}
