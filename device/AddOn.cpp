// The add-on's one exported entry.
#include "TabletDevice.h"

extern "C" __attribute__((visibility("default"))) BInputServerDevice* instantiate_input_device() {
    return new STabletDevice();
}
