// The few Interface Kit calls the add-on makes.
#pragma once

#include "SupportDefs.h"

uint32 modifiers();
status_t get_click_speed(bigtime_t* speed);

// Host side: the input server sets what these report. The click speed
// starts at 500,000 µs.
namespace platform {
void set_modifiers(uint32 modifiers);
void set_click_speed(bigtime_t speed);
}  // namespace platform
