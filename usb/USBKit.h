// The USB device kit: a device node of the raw USB driver and its descriptor tree.
#pragma once

#include <UsbRawCommands.h>
#include "Configuration.h"
#include "Device.h"
#include "Endpoint.h"
#include "Interface.h"
