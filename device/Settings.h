// The "Tablet_Settings" file: lines of key = value choosing the port, the polling
// interval, the pressure threshold, the button mapping and how the event thread is
// woken, read once at construction.
#pragma once

#include <SupportDefs.h>
#include <stdio.h>

#include "DesktopSettings.h"

// What each setting is when the file does not name it, or names it badly.
inline constexpr char kDefaultPort[] = "/dev/ports/serial3";
inline constexpr int32 kDefaultSnooze = 10000;
inline constexpr float kDefaultThreshold = 0.15f;
// The highest threshold the file and a control message take: above it no tip could
// ever count as pressed. (A negative one leaves it to the tablet's own tip switch.)
inline constexpr float kMaxThreshold = 1.0f;
inline constexpr int32 kDefaultButton1 = 1;
inline constexpr int32 kDefaultButton2 = 2;
inline constexpr int32 kDefaultButton4 = 4;

// The event loop's pause after each pass, µs. Shorter would spin a core while the
// tablet is silent; longer is no use to a pointer and keeps a stopped thread waiting.
inline constexpr int32 kMinSnooze = 1000;
inline constexpr int32 kMaxSnooze = 1000000;

// A pause that is not negative, brought into that range.
int32 snooze_within_range(int64 microseconds);

// What wakes the event thread. kPoll: every snooze µs, a pass decoding whatever came
// meanwhile. kReport: the reader, once for each report, with snooze the least time
// between two passes; a silent tablet wakes nothing.
enum class WakeMode : int32 { kPoll = 0, kReport = 1 };
inline constexpr WakeMode kDefaultWake = WakeMode::kPoll;
// The snooze of kReport when the file names none: short enough for every report
// of a 9600-baud tablet (one each 7.3 ms) or a USB one (100 to 200 a second) to have
// a pass of its own, long enough that a flood of reports cannot spin a core.
inline constexpr int32 kDefaultReportSnooze = kMinSnooze;

// Where each setting lands. The reader writes only through these pointers.
struct TabletSettings {
    char* portName;            // the device's fPortName, 256 bytes
    int32* snooze;             // fSnooze
    float* threshold;          // the constructor's threshold
    int32* button1;            // fButton1
    int32* button2;            // fButton2
    int32* button4;            // fButton4
    WakeMode* wake = nullptr;  // fWakeMode; none: a "wake" line is read and goes nowhere
    // The host's: none (the add-on) passes the desktop's lines over without a word,
    // as they are the host's to judge.
    DesktopSettings* desktop = nullptr;
    // Only the desktop's lines are read: the rest are the add-on's, which reads and
    // judges them itself.
    bool desktopOnly = false;
};

// Locates "Tablet_Settings" (find_directory, else the /tmp fallback) and reads it.
void read_tablet_settings(const TabletSettings& targets);
// Reads an open settings file (the parsing, for tests).
void read_tablet_settings(FILE* file, const TabletSettings& targets);
// As the first, with the directory used when there is no settings directory.
void read_tablet_settings(const TabletSettings& targets, const char* fallbackDirectory);
