/*
 * Turns the "value" fields of a desktop settings request into the words of one settings line, once
 * their type and number match the row.
 */
#include "DesktopControl.h"

#include "SettingsFile.h"

status_t desktop_request_text(const DesktopSettingRow& row, const BMessage& message,
                              std::string* text) {
    int32 count = 0;
    type_code type = 0;
    status_t status = message.GetInfo("value", &type, &count);
    if (status != B_OK)
        return status;
    if (type != row.valueType)
        return B_BAD_TYPE;
    // A row of four words needs exactly four fields; fewer or more are refused before text is
    // touched.
    if (count != desktop_value_count(row))
        return B_BAD_VALUE;
    text->clear();
    for (int32 i = 0; i < count; i++) {
        if (i > 0)
            *text += " ";
        float number = 0;
        int32 whole = 0;
        const char* string = nullptr;
        // Type and index are checked again for each field. On a failure here, text keeps the words
        // already added.
        if (type == B_FLOAT_TYPE && message.FindFloat("value", i, &number) == B_OK)
            *text += shortest_float_text(number);
        else if (type == B_INT32_TYPE && message.FindInt32("value", i, &whole) == B_OK)
            *text += std::to_string(whole);
        else if (type == B_STRING_TYPE && message.FindString("value", i, &string) == B_OK)
            *text += string;
        else
            return B_BAD_TYPE;
    }
    return B_OK;
}
