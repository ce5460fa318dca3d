// The "Tablet_Settings" file: lines of key = value choosing the port, the polling
// interval, the pressure threshold and the button mapping, read once at construction.
#pragma once

#include <SupportDefs.h>
#include <stdio.h>

// What each setting is when the file does not name it, or names it badly.
inline constexpr char kDefaultPort[] = "/dev/ports/serial3";
inline constexpr int32 kDefaultSnooze = 10000;
inline constexpr float kDefaultThreshold = 0.15f;
inline constexpr int32 kDefaultButton1 = 1;
inline constexpr int32 kDefaultButton2 = 2;
inline constexpr int32 kDefaultButton4 = 4;

// The event loop's pause after each pass, µs. Shorter would spin a core while the
// tablet is silent; longer is no use to a pointer and keeps a stopped thread waiting.
inline constexpr int32 kMinSnooze = 1000;
inline constexpr int32 kMaxSnooze = 1000000;

// A pause that is not negative, brought into that range.
int32 snooze_within_range(int64 microseconds);

// Where each setting lands. The reader writes only through these pointers.
struct TabletSettings {
    char* portName;    // the device's fPortName, 256 bytes
    int32* snooze;     // fSnooze
    float* threshold;  // the constructor's threshold
    int32* button1;    // fButton1
    int32* button2;    // fButton2
    int32* button4;    // fButton4
};

// Locates "Tablet_Settings" (find_directory, else the /tmp fallback) and reads it.
void read_tablet_settings(const TabletSettings& targets);
// Reads an open settings file (the parsing, for tests).
void read_tablet_settings(FILE* file, const TabletSettings& targets);
// As the first, with the directory used when there is no settings directory.
void read_tablet_settings(const TabletSettings& targets, const char* fallbackDirectory);
