// The host's own control requests, beyond the device's: the desktop's settings, which
// the host applies and the device never sees. Each is '_set' with its row's what code
// (DesktopSettings.h); B_BAD_VALUE for a value out of range, B_NAME_NOT_FOUND or
// B_BAD_TYPE for a missing or mistyped "value", B_ERROR where the host applies no
// desktop settings (as the device answers a what it does not know). The host's answer
// to '_get' 'tblA' carries each row's value after the device's own fields, as a string
// named by its key, in the form a Tablet_Settings line holds it.
#pragma once

#include <Message.h>
#include <SupportDefs.h>

#include <string>

#include "DesktopSettings.h"

inline bool is_desktop_control(uint32 what) {
    return find_desktop_row_by_what(what) != nullptr;
}

// The value of a request's "value" fields as a line holds it: the row's type, as many
// as its argument has words. B_OK, else what is wrong with the request.
status_t desktop_request_text(const DesktopSettingRow& row, const BMessage& message,
                              std::string* text);
