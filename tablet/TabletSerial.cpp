// Serial detection and the serial reader.
#include <SerialPort.h>

#include "Tablet.h"

void Tablet::SerialInit() {
    // Serial detection lands with the serial port.
}

bool Tablet::SerialFill() {
    return false;
}

bool Tablet::PacketPending() {
    return false;
}
