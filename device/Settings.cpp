#include "Settings.h"

#include <FindDirectory.h>
#include <Path.h>
#include <ctype.h>
#include <inttypes.h>
#include <platform/PrivateFile.h>
#include <string.h>

#include <cmath>

#include "Tablet.h"

namespace {

const char kSettingsName[] = "Tablet_Settings";
// Anyone can write here, so a file found here is read only when it is private.
const char kFallbackDirectory[] = "/tmp";

constexpr int32 kMaxButtons = 15;  // the four pointer-button bits
// The tablet object keeps a copy of at most Tablet::kMaxPortName characters; a longer
// name is refused rather than cut into a different path.
constexpr size_t kMaxPortName = Tablet::kMaxPortName;

// The line buffer: a line longer than 1023 characters arrives in pieces of that size.
constexpr int kLineSize = 1024;

// The numbers are 32-bit; a 64-bit scan cannot overflow the target, and what lies
// beyond the 32-bit range ends at its limits, as a 32-bit scan would.
int32 clamp_int32(int64 value) {
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32>(value);
}

// The scanned word is at most a line long (the %1023s), so this buffer cannot overflow.
void read_port(const char* value, char* portName) {
    char word[kLineSize];
    if (sscanf(value, "%1023s", word) > 0 && strlen(word) <= kMaxPortName) {
        memcpy(portName, word, strlen(word) + 1);
        return;
    }
    fprintf(stderr, "Illegal port name in Tablet settings: %s\n", value);
    memcpy(portName, kDefaultPort, sizeof(kDefaultPort));
}

// *given tells whether the pause now is one a line set rather than the default.
void read_snooze(const char* value, int32* snooze, bool* given) {
    int64 number;
    int result = sscanf(value, "%" SCNd64, &number);
    if (result > 0 && number >= 0) {
        *snooze = snooze_within_range(number);
        *given = true;
        return;
    }
    fprintf(stderr, "Illegal snooze time Tablet settings: %s\n", value);
    // A negative pause is refused and the setting stays; no number at all resets it.
    if (result <= 0) {
        *snooze = kDefaultSnooze;
        *given = false;
    }
}

// A value that is no number leaves the threshold as it was and passes. An infinite
// or NaN threshold would make every pressure NaN, so it is refused like a value out
// of range.
void read_threshold(const char* value, float* threshold) {
    int result = sscanf(value, "%f", threshold);
    if (result >= 0 && std::isfinite(*threshold) && *threshold <= kMaxThreshold)
        return;
    fprintf(stderr, "Illegal threshold Tablet settings: %s\n", value);
    *threshold = kDefaultThreshold;
}

void read_button(const char* value, const char* message, int32 fallback, int32* button) {
    int64 number;
    int result = sscanf(value, "%" SCNd64, &number);
    if (result > 0)
        *button = clamp_int32(number);
    // Pointer-button bits: a negative value would set every bit, the double click's too.
    if (result >= 0 && *button >= 0 && *button <= kMaxButtons)
        return;
    fprintf(stderr, message, value);
    *button = fallback;
}

// "poll" or "report", the first word as for the port; anything else is refused and
// leaves poll.
void read_wake(const char* value, WakeMode* wake) {
    char word[kLineSize];
    WakeMode mode = kDefaultWake;
    bool known = false;
    if (sscanf(value, "%1023s", word) > 0) {
        if (strcmp(word, "poll") == 0) {
            mode = WakeMode::kPoll;
            known = true;
        } else if (strcmp(word, "report") == 0) {
            mode = WakeMode::kReport;
            known = true;
        }
    }
    if (!known)
        fprintf(stderr, "Illegal wake Tablet settings: %s\n", value);
    if (wake != nullptr)
        *wake = mode;
}

// A desktop line by its row: refused with one line, and then its default.
void read_desktop(const DesktopSettingRow& row, const char* value, DesktopSettings* desktop) {
    if (row.parse(value, desktop))
        return;
    fprintf(stderr, "Illegal %s Tablet settings: %s\n", row.key, value);
    row.parse(row.format(DesktopSettings()).c_str(), desktop);
}

// What the lines read so far left, beyond the targets themselves.
struct ReadState {
    bool snoozeGiven = false;  // a snooze line set the pause
};

void read_line(char* line, const TabletSettings& targets, ReadState& state) {
    char* start = line;
    while (isspace(static_cast<unsigned char>(*start)))
        start++;
    if (*start == '#' || *start == '\0')
        return;

    char key[32];
    // Reading only the desktop's lines, the add-on is left to complain of the rest.
    if (sscanf(start, "%31[a-zA-Z_0-9] =", key) != 1) {
        if (!targets.desktopOnly)
            fprintf(stderr, "Strange Tablet settings line: %s\n", line);
        return;
    }
    // The desktop's keys first: one of them is of two words.
    size_t desktopLength = 0;
    const DesktopSettingRow* desktopRow = match_desktop_key(start, &desktopLength);
    enum { PORT, SNOOZE, THRESHOLD, BUTTON1, BUTTON2, BUTTON4, WAKE, DESKTOP, UNKNOWN } which;
    if (desktopRow != nullptr)
        which = DESKTOP;
    else if (strcmp(key, "port") == 0)
        which = PORT;
    else if (strcmp(key, "snooze") == 0)
        which = SNOOZE;
    else if (strcmp(key, "threshold") == 0)
        which = THRESHOLD;
    else if (strcmp(key, "button1") == 0)
        which = BUTTON1;
    else if (strcmp(key, "button2") == 0)
        which = BUTTON2;
    else if (strcmp(key, "button4") == 0)
        which = BUTTON4;
    else if (strcmp(key, "wake") == 0)
        which = WAKE;
    else
        which = UNKNOWN;
    if (which == UNKNOWN) {
        if (!targets.desktopOnly)
            fprintf(stderr, "Unknown Tablet setting: %s\n", key);
        return;
    }

    // The key scan passes a key with no '=' after it; such a line sets nothing.
    char* equals = strchr(start + desktopLength, '=');
    if (equals == nullptr) {
        if (!targets.desktopOnly)
            fprintf(stderr, "Strange Tablet settings line: %s\n", line);
        return;
    }
    const char* value = equals + 1;  // up to the end of the line, its line feed included

    bool desktopLine = which == DESKTOP;
    if (targets.desktopOnly && !desktopLine)
        return;
    if (desktopLine && targets.desktop == nullptr)
        return;

    switch (which) {
        case PORT:
            read_port(value, targets.portName);
            break;
        case SNOOZE:
            read_snooze(value, targets.snooze, &state.snoozeGiven);
            break;
        case THRESHOLD:
            read_threshold(value, targets.threshold);
            break;
        case BUTTON1:
            read_button(value, "Illegal button1 Tablet settings: %s\n", kDefaultButton1,
                        targets.button1);
            break;
        case BUTTON2:
            read_button(value, "Illegal button2 Tablet settings: %s\n", kDefaultButton2,
                        targets.button2);
            break;
        case BUTTON4:
            read_button(value, "Illegal button4 Tablet settings: %s\n", kDefaultButton4,
                        targets.button4);
            break;
        case WAKE:
            read_wake(value, targets.wake);
            break;
        case DESKTOP:
            read_desktop(*desktopRow, value, targets.desktop);
            break;
        case UNKNOWN:
            break;
    }
}

}  // namespace

int32 snooze_within_range(int64 microseconds) {
    if (microseconds < kMinSnooze)
        return kMinSnooze;
    if (microseconds > kMaxSnooze)
        return kMaxSnooze;
    return static_cast<int32>(microseconds);
}

void read_tablet_settings(FILE* file, const TabletSettings& targets) {
    char line[kLineSize];
    ReadState state;
    for (;;) {
        line[0] = '\0';
        // After a read error the buffer's contents are undefined, so the result counts too.
        if (fgets(line, sizeof(line), file) == nullptr || line[0] == '\0')
            break;
        read_line(line, targets, state);
    }
    // Woken by reports, the pause is the floor between passes: the poll default would
    // keep a fast tablet's reports waiting for it.
    if (targets.wake != nullptr && *targets.wake == WakeMode::kReport && !state.snoozeGiven)
        *targets.snooze = kDefaultReportSnooze;
}

void read_tablet_settings(const TabletSettings& targets, const char* fallbackDirectory) {
    BPath path;
    bool fallback = find_directory(B_USER_SETTINGS_DIRECTORY, &path, false) != B_OK;
    if (fallback)
        path.SetTo(fallbackDirectory);
    if (path.Append(kSettingsName) != B_OK)
        return;

    // Opened without waiting and read only when it is a regular file: a FIFO or a
    // device in its place would hold the device's construction.
    const char* why;
    FILE* file = fallback ? platform::open_private_file(path.Path(), &why)
                          : platform::open_regular_file(path.Path(), &why);
    if (file == nullptr && why != nullptr)
        fprintf(stderr, "Ignoring Tablet settings %s: %s\n", path.Path(), why);
    if (file == nullptr) {
        // No settings: every target keeps its default, and a caller's default of
        // report mode its snooze.
        if (targets.wake != nullptr && *targets.wake == WakeMode::kReport)
            *targets.snooze = kDefaultReportSnooze;
        return;
    }
    read_tablet_settings(file, targets);
    fclose(file);
}

void read_tablet_settings(const TabletSettings& targets) {
    read_tablet_settings(targets, kFallbackDirectory);
}
