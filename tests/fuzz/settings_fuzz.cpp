// Any bytes as a Tablet_Settings file: read without overrunning a buffer, and every
// value that lands within what the device and the host take, by the add-on's reader
// and the host's; a save's merge into them reads back as the value saved.
#include <stdio.h>
#include <string.h>

#include <string>

#include "Settings.h"
#include "control/SettingsFile.h"
#include "control/SettingsText.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_stderr();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "r");
    if (size == 0 || file == nullptr)
        return 0;  // fmemopen takes no empty buffer
    char portName[256] = "/dev/ports/serial3";
    int32 snooze = 10000;
    float threshold = 0.15f;
    int32 button1 = 1, button2 = 2, button4 = 4;
    WakeMode wake = WakeMode::kPoll;
    DesktopSettings desktop;
    read_tablet_settings(file, TabletSettings{portName, &snooze, &threshold, &button1, &button2,
                                              &button4, &wake, &desktop});
    fclose(file);
    // Whatever the lines, the desktop's settings are ones the mapping can take.
    if (!desktop_area_valid(desktop.area) || !desktop_rotation_valid(desktop.rotation) ||
        !desktop_curve_valid(desktop.curve))
        abort();
    if (wake != WakeMode::kPoll && wake != WakeMode::kReport)
        abort();
    if (snooze < kMinSnooze || snooze > kMaxSnooze)
        abort();
    // The port fits the tablet's copy, and the bounds of the file hold.
    if (strnlen(portName, sizeof(portName)) > 128)
        abort();
    auto mapping = [](int32 button) { return button >= 0 && button <= 15; };
    if (!(threshold <= 1.0f) || !mapping(button1) || !mapping(button2) || !mapping(button4))
        abort();

    const std::string text(reinterpret_cast<const char*>(data), size);
    host::TabletSettingValues values = host::default_setting_values();
    host::read_settings_text(text, &values);
    if (!(values.threshold <= 1.0f) || !mapping(values.button1) || !mapping(values.button2) ||
        !mapping(values.button4) || values.snooze < kMinSnooze || values.snooze > kMaxSnooze ||
        !host::check_port_name(values.port).empty() || !desktop_area_valid(values.desktop.area))
        abort();
    std::string merged = merge_settings(text, {{"threshold", "0.5"}, {"button2", "7"}});
    host::TabletSettingValues back = host::default_setting_values();
    host::read_settings_text(merged, &back);
    if (back.threshold != 0.5f || back.button2 != 7)
        abort();
    return 0;
}
