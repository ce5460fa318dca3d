// The few Interface Kit calls the add-on makes.
#pragma once

#include "SupportDefs.h"

uint32 modifiers();
status_t get_click_speed(bigtime_t* speed);
