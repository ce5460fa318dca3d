// Any bytes given to Unflatten: refused cleanly, or a message whose own flat form
// comes back the same.
#include <cstdlib>
#include <string>

#include "Message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    BMessage message;
    if (message.Unflatten(reinterpret_cast<const char*>(data), size) != B_OK)
        return 0;
    std::string flat;
    if (message.Flatten(&flat) != B_OK)
        abort();
    BMessage again;
    std::string flatAgain;
    if (again.Unflatten(flat.data(), flat.size()) != B_OK || again.Flatten(&flatAgain) != B_OK ||
        flatAgain != flat)
        abort();
    return 0;
}
