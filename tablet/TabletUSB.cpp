// USB detection and the USB reader.
#include "Tablet.h"

void Tablet::USBInit() {
    // USB detection lands with the USB roster.
}

void Tablet::USBFill() {}

void Tablet::SendProtocolRequest() {}

void Tablet::ReleaseUSB() {}
