#include "SettingsFile.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <FindDirectory.h>
#include <Path.h>

#include <cctype>
#include <cmath>
#include <sstream>

#include "ControlProtocol.h"
#include "DesktopControl.h"

namespace {

const char kSettingsName[] = "Tablet_Settings";
// What reading takes: a port of one word of at most 128 characters, buttons up to
// 15, a threshold up to 1.
constexpr size_t kMaxPort = 128;
constexpr int32 kMaxButtons = 15;
constexpr float kMaxThreshold = 1.0f;

// The answer's type of a setting: the device's, or a string for the desktop's.
bool find_setting_type(const char* key, type_code* type) {
    for (const ControlSetting& setting : kControlSettings)
        if (strcmp(setting.key, key) == 0) {
            *type = setting.type;
            return true;
        }
    *type = B_STRING_TYPE;
    return find_desktop_row_by_key(key) != nullptr;
}

// The key a settings line names, empty for a comment, a blank or a strange line.
std::string line_key(const std::string& line) {
    size_t start = 0;
    while (start < line.size() && isspace(static_cast<unsigned char>(line[start])))
        start++;
    size_t length = 0;
    if (const DesktopSettingRow* row = match_desktop_key(line.c_str() + start, &length))
        return row->key;
    size_t end = start;
    while (end < line.size() &&
           (isalnum(static_cast<unsigned char>(line[end])) || line[end] == '_'))
        end++;
    return line.substr(start, end - start);
}

bool read_whole(int fd, std::string* text) {
    char buffer[4096];
    for (;;) {
        ssize_t got = read(fd, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        text->append(buffer, static_cast<size_t>(got));
    }
}

bool write_whole(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t put = write(fd, text.data() + done, text.size() - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        done += static_cast<size_t>(put);
    }
    return true;
}

}  // namespace

std::string shortest_float_text(float value) {
    char text[32];
    for (int digits = 6; digits <= 9; digits++) {
        snprintf(text, sizeof(text), "%.*g", digits, static_cast<double>(value));
        if (strtof(text, nullptr) == value)
            break;
    }
    return text;
}

SettingText format_setting(const BMessage& settings, const char* key, std::string* value,
                           std::string* why) {
    type_code type;
    if (!find_setting_type(key, &type)) {
        *why = std::string("no setting is called ") + key;
        return SettingText::kMissing;
    }
    std::string missing = std::string("the device's answer lacks ") + key;
    switch (type) {
        case B_STRING_TYPE: {
            const char* text = nullptr;
            if (settings.FindString(key, &text) != B_OK) {
                *why = missing;
                return SettingText::kMissing;
            }
            *value = text;
            break;
        }
        case B_INT32_TYPE: {
            int32 number = 0;
            if (settings.FindInt32(key, &number) != B_OK) {
                *why = missing;
                return SettingText::kMissing;
            }
            *value = std::to_string(number);
            if (strncmp(key, "button", 6) == 0 && (number < 0 || number > kMaxButtons)) {
                *why = std::string(key) + " is " + *value + ", and the file takes 0 to " +
                       std::to_string(kMaxButtons);
                return SettingText::kUnreadable;
            }
            break;
        }
        case B_FLOAT_TYPE: {
            float number = 0;
            if (settings.FindFloat(key, &number) != B_OK) {
                *why = missing;
                return SettingText::kMissing;
            }
            *value = shortest_float_text(number);
            if (!std::isfinite(number) || number > kMaxThreshold) {
                *why = std::string(key) + " is " + *value + ", which the file does not take";
                return SettingText::kUnreadable;
            }
            break;
        }
        default:
            *why = missing;
            return SettingText::kMissing;
    }
    if (strcmp(key, "port") == 0) {
        bool blank = false;
        for (char c : *value)
            blank = blank || isspace(static_cast<unsigned char>(c)) || c == '#';
        if (value->empty() || blank || value->size() > kMaxPort) {
            *why = "the port \"" + *value +
                   "\" would not read back: the file takes one word of at most " +
                   std::to_string(kMaxPort) + " characters";
            return SettingText::kUnreadable;
        }
    }
    return SettingText::kFits;
}

std::string merge_settings(const std::string& text, const SettingLines& values) {
    std::vector<bool> written(values.size(), false);
    std::string merged;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::string key = line_key(line);
        bool ours = false;
        for (size_t i = 0; i < values.size(); i++) {
            if (values[i].first != key)
                continue;
            ours = true;
            if (!written[i])
                merged += key + " = " + values[i].second + "\n";
            written[i] = true;
        }
        if (!ours)
            merged += line + "\n";
    }
    for (size_t i = 0; i < values.size(); i++)
        if (!written[i])
            merged += values[i].first + " = " + values[i].second + "\n";
    return merged;
}

status_t save_tablet_settings(const SettingLines& values, std::string* path, std::string* error,
                              const char* fallbackDirectory) {
    BPath directory;
    bool fallback = find_directory(B_USER_SETTINGS_DIRECTORY, &directory, true) != B_OK;
    if (fallback)
        directory.SetTo(fallbackDirectory);
    *path = std::string(directory.Path()) + "/" + kSettingsName;

    // Through a symbolic link the file it names is replaced, not the link.
    std::string target = *path;
    char resolved[PATH_MAX];
    struct stat info;
    // In /tmp reading takes no symbolic link, so neither does saving.
    bool exists = (fallback ? lstat(path->c_str(), &info) : stat(path->c_str(), &info)) == 0;
    if (exists && realpath(path->c_str(), resolved) != nullptr)
        target = resolved;
    if (exists && !S_ISREG(info.st_mode)) {
        *error = "is not a regular file";
        return B_NOT_ALLOWED;
    }
    if (!exists && errno != ENOENT) {
        *error = strerror(errno);
        return B_ERROR;
    }
    // In a directory anyone can write to, only a private file of our own is read.
    if (fallback && exists && (info.st_uid != geteuid() || (info.st_mode & 022) != 0)) {
        *error = "belongs to someone else or others can write it; reading would ignore it";
        return B_NOT_ALLOWED;
    }

    std::string text;
    if (exists) {
        int fd = open(target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 || !read_whole(fd, &text)) {
            *error = std::string("cannot be read: ") + strerror(errno);
            if (fd >= 0)
                close(fd);
            return B_ERROR;
        }
        close(fd);
    }
    std::string merged = merge_settings(text, values);

    std::string dir = target.substr(0, target.rfind('/') + 1);
    std::string temporary = dir + "." + kSettingsName + ".XXXXXX";
    int fd = mkstemp(&temporary[0]);
    if (fd < 0) {
        *error = std::string("cannot make a file beside it: ") + strerror(errno);
        return B_ERROR;
    }
    // The old file's permissions carry over; a new one is the user's (private in /tmp).
    mode_t mode = exists ? (info.st_mode & 07777) : (fallback ? 0600 : 0644);
    bool ok = fchmod(fd, mode) == 0 && write_whole(fd, merged) && fsync(fd) == 0;
    int saved = errno;
    ok = close(fd) == 0 && ok;
    if (ok && rename(temporary.c_str(), target.c_str()) != 0) {
        saved = errno;
        ok = false;
    }
    if (!ok) {
        unlink(temporary.c_str());
        *error = std::string("cannot be written: ") + strerror(saved);
        return B_ERROR;
    }
    // The rename is kept across a crash once the directory is on disk too.
    int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        fsync(dirFd);
        close(dirFd);
    }
    return B_OK;
}
