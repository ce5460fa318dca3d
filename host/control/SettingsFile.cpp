/*
 * Turns setting values into text, merges them into the settings file's text and replaces the file
 * in one step. format_setting makes the text of one value and refuses what reading would not take.
 * save_tablet_settings reads the file, has merge_settings change the lines concerned, writes the
 * outcome to a temporary file beside it and renames that into place. No lock is held against other
 * writers: the file is compared with what was read just before the rename, and a difference starts
 * a second and last attempt.
 */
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
#include "SettingsText.h"

namespace {

const char kSettingsName[] = "Tablet_Settings";
// What reading takes: a port of one word of at most 128 characters, buttons up to
// 15, a threshold up to 1.
constexpr size_t kMaxPort = 128;
constexpr int32 kMaxButtons = 15;

// The answer's type of a setting: the device's, or a string for the desktop's.
bool find_setting_type(const char* key, type_code* type) {
    // The device's table comes first, so its type holds for a key that is in both.
    for (const ControlSetting& setting : kControlSettings)
        if (strcmp(setting.key, key) == 0) {
            *type = setting.type;
            return true;
        }
    *type = B_STRING_TYPE;
    return find_desktop_row_by_key(key) != nullptr;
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

// write may take less than it was given, so the loop goes on from where it stopped.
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

// Tries 6 to 9 significant digits and stops at the first text that reads back as the same float:
// 0.1f gives "0.1", while 16777216 fails at 6 and 7 digits and gives "16777216" at 8. Nine are
// enough for every finite float. A NaN equals nothing, so it runs to the end of the loop.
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
            // Goes by the key's first six letters, so it covers each key that starts with
            // "button".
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
            // A NaN compares false with any limit, so isfinite is needed to catch it. There is no
            // lower limit here.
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
        // The cast matters: isspace is undefined for a negative char, which bytes above 127 can
        // be.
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

// Changes only the value part of the lines concerned, so comments, order and unknown lines stay as
// they are. A key that occurs on several lines is changed on the last of them; a key without a
// line is appended as "key = value".
std::string merge_settings(const std::string& text, const SettingLines& values) {
    // The text's lines, each with its line end.
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        // The line end stays with its line, so untouched lines join up again byte for byte. A last
        // line without one is kept that way.
        end = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    std::vector<host::SettingsLine> read;
    for (const std::string& line : lines) {
        // Parsed without the line end. The body is a prefix of the stored line, so the offsets
        // found in it hold for that line too.
        size_t body = line.size() - (!line.empty() && line.back() == '\n' ? 1 : 0);
        read.push_back(host::read_settings_line(line.substr(0, body)));
    }
    std::string appended;
    for (const auto& [key, value] : values) {
        // lines.size() stands for "not found". The search does not stop at a match, which is how
        // the last one wins.
        size_t last = lines.size();
        for (size_t i = 0; i < lines.size(); i++)
            if (read[i].kind == host::SettingsLine::Kind::kSetting && read[i].key == key)
                last = i;
        if (last == lines.size()) {
            appended += key + " = " + value + "\n";
            continue;
        }
        std::string& line = lines[last];
        const host::SettingsLine& at = read[last];
        // The offsets describe the line as it was read and are not renewed, so a line can be
        // rewritten only once in a call.
        line = line.substr(0, at.valueStart) + " " + value + line.substr(at.valueEnd);
    }
    std::string merged;
    for (const std::string& line : lines)
        merged += line;
    // Without this the first appended setting would run on from an unfinished last line. With
    // nothing to append, the missing line end is left missing.
    if (!merged.empty() && merged.back() != '\n' && !appended.empty())
        merged += "\n";
    return merged + appended;
}

namespace {

// What says a file is the one that was read: its node, size and times.
struct FileState {
    bool exists = false;
    dev_t device = 0;
    ino_t node = 0;
    off_t size = 0;
    timespec modified{};
    // A program can set the modification time back to an old value, but it cannot choose this one.
    timespec changed{};
    // Two missing files are equal whatever the other fields hold.
    bool operator==(const FileState& o) const {
        return exists == o.exists &&
               (!exists ||
                (device == o.device && node == o.node && size == o.size &&
                 modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
                 changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec));
    }
};

FileState state_of(const struct stat& info) {
    FileState state;
    state.exists = true;
    state.device = info.st_dev;
    state.node = info.st_ino;
    state.size = info.st_size;
    state.modified = info.st_mtim;
    state.changed = info.st_ctim;
    return state;
}

// The file's text and state now; false with errno when it cannot be read.
bool read_file(const std::string& target, std::string* text, FileState* state) {
    text->clear();
    *state = FileState();
    // The caller has already resolved links, so one found here appeared since and makes open fail.
    // O_NONBLOCK keeps a FIFO at this name from blocking the open.
    int fd = open(target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    // A missing file is a success, with empty text and exists false; a first save then merges into
    // nothing.
    if (fd < 0)
        return errno == ENOENT;
    struct stat info;
    // fstat comes after the reading, so a file that grew or shrank meanwhile can show a size other
    // than the text's, which the caller checks.
    bool ok = read_whole(fd, text) && fstat(fd, &info) == 0;
    // close may overwrite the errno that callers report.
    int saved = errno;
    close(fd);
    errno = saved;
    if (ok)
        *state = state_of(info);
    return ok;
}

}  // namespace

// The error texts have no subject and are meant to follow the path, which is set before any of
// them. *result is set only with B_OK. beforeCheck gets 0 or 1, after the temporary file is
// written and before the target is compared again.
status_t save_tablet_settings(const SettingLines& values, std::string* path, std::string* error,
                              const char* fallbackDirectory, SaveResult* result,
                              const std::function<void(int attempt)>& beforeCheck) {
    SaveResult ignored;
    if (result == nullptr)
        result = &ignored;
    BPath directory;
    bool fallback = find_directory(B_USER_SETTINGS_DIRECTORY, &directory, true) != B_OK;
    if (fallback)
        directory.SetTo(fallbackDirectory);
    *path = std::string(directory.Path()) + "/" + kSettingsName;

    // Through a symbolic link the file it names is replaced, and the link stays.
    std::string target = *path;
    struct stat info;
    // lstat, so that a link is seen as a link. A missing file is fine and will be created.
    bool exists = lstat(path->c_str(), &info) == 0;
    if (!exists && errno != ENOENT) {
        *error = strerror(errno);
        return B_ERROR;
    }
    if (exists && S_ISLNK(info.st_mode)) {
        // In /tmp reading takes no symbolic link, so neither does saving.
        if (fallback) {
            *error = "is a symbolic link, which reading in a shared directory ignores";
            return B_NOT_ALLOWED;
        }
        char resolved[PATH_MAX];
        // stat fills info again from the file the link leads to, so the checks that follow judge
        // that file and not the link.
        if (realpath(path->c_str(), resolved) == nullptr || stat(resolved, &info) != 0) {
            char link[PATH_MAX] = "";
            // readlink adds no NUL, hence the byte held back. If it fails, link stays empty.
            ssize_t length = readlink(path->c_str(), link, sizeof(link) - 1);
            if (length > 0)
                link[length] = '\0';
            *error = std::string("is a symbolic link to ") + link +
                     ", which does not lead to a file; make the file, or remove the link";
            return B_NOT_ALLOWED;
        }
        target = resolved;
    }
    if (exists && !S_ISREG(info.st_mode)) {
        *error = "is not a regular file";
        return B_NOT_ALLOWED;
    }
    // Renamed over, one of the file's names would keep the old text.
    if (exists && info.st_nlink > 1) {
        *error = "has " + std::to_string(info.st_nlink) +
                 " names (hard links), which replacing it would part; make it one file, or "
                 "a symbolic link";
        return B_NOT_ALLOWED;
    }
    // In a directory anyone can write to, only a private file of our own is read.
    if (fallback && exists && (info.st_uid != geteuid() || (info.st_mode & 022) != 0)) {
        *error = "belongs to someone else or others can write it; reading would ignore it";
        // The mask 022 is write permission for group and others: mode 0644 passes, 0664 does not.
        return B_NOT_ALLOWED;
    }

    // Keeps the slash: "/a/b/Tablet_Settings" gives "/a/b/". The temporary file goes there because
    // rename cannot cross file systems.
    std::string dir = target.substr(0, target.rfind('/') + 1);
    // Each attempt reads the file afresh, so a second one merges into what the other writer left.
    for (int attempt = 0; attempt < 2; attempt++) {
        std::string text;
        FileState before;
        if (!read_file(target, &text, &before)) {
            *error = std::string("cannot be read: ") + strerror(errno);
            return B_ERROR;
        }
        // Read while another writer had it cut short: try again.
        if (before.exists && static_cast<size_t>(before.size) != text.size())
            continue;
        std::string merged = merge_settings(text, values);
        // Nothing is written when the values are there already, so the file keeps its node and
        // times.
        if (merged == text) {
            *result = SaveResult::kUnchanged;
            return B_OK;
        }

        std::string temporary = dir + "." + kSettingsName + ".XXXXXX";
        // mkstemp replaces the X's in place, so from here on temporary holds the real name.
        int fd = mkstemp(&temporary[0]);
        if (fd < 0) {
            *error = std::string("cannot make a file beside it: ") + strerror(errno);
            return B_ERROR;
        }
        struct stat made;
        fstat(fd, &made);
        struct stat old;
        bool hasOld = before.exists && stat(target.c_str(), &old) == 0;
        // The old file's owner, group and mode carry over (root saving a user's file
        // leaves it the user's); a new one is private to its user.
        bool owned = !hasOld || (old.st_uid == made.st_uid && old.st_gid == made.st_gid) ||
                     fchown(fd, old.st_uid, old.st_gid) == 0;
        if (!owned) {
            unlink(temporary.c_str());
            close(fd);
            *error = "belongs to uid " + std::to_string(old.st_uid) + ", gid " +
                     std::to_string(old.st_gid) + ", which a new file of ours cannot keep";
            return B_NOT_ALLOWED;
        }
        // The mode is set after the owner, because a change of owner can clear the set-id bits.
        // fchmod also ignores the umask.
        mode_t mode = hasOld ? (old.st_mode & 07777) : 0600;
        // The data is forced to disk before the rename; otherwise a crash could leave the name on
        // an empty or partial file.
        bool ok = fchmod(fd, mode) == 0 && write_whole(fd, merged) && fsync(fd) == 0;
        int saved = errno;
        // close comes first in the condition so that it runs even after a failure.
        ok = close(fd) == 0 && ok;
        if (!ok) {
            unlink(temporary.c_str());
            *error = std::string("cannot be written: ") + strerror(saved);
            return B_ERROR;
        }
        if (beforeCheck)
            beforeCheck(attempt);
        // Changed under us since it was read: merged into what it holds now, or nothing.
        std::string now;
        FileState after;
        // Both are compared: a quick write may leave size and times alike, and another file may
        // hold the same text.
        bool same = read_file(target, &now, &after) && after == before && now == text;
        if (same && !before.exists) {
            // A new file: only where there still is none.
            same = renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(),
                             RENAME_NOREPLACE) == 0;
            saved = errno;
            // EEXIST means another program made the file meanwhile: that counts as a change and
            // leads to another attempt, not to an error.
            if (!same && saved != EEXIST) {
                unlink(temporary.c_str());
                *error = std::string("cannot be written: ") + strerror(saved);
                return B_ERROR;
            }
        } else if (same && rename(temporary.c_str(), target.c_str()) != 0) {
            saved = errno;
            unlink(temporary.c_str());
            *error = std::string("cannot be written: ") + strerror(saved);
            return B_ERROR;
        }
        if (!same) {
            // A temporary file that was not renamed is removed before the next attempt makes its
            // own.
            unlink(temporary.c_str());
            continue;
        }
        // The rename is kept across a crash once the directory is on disk too.
        int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd >= 0) {
            // The result is not checked, because the new file is already in place by now.
            fsync(dirFd);
            close(dirFd);
        }
        *result = SaveResult::kSaved;
        return B_OK;
    }
    *error =
        "changed twice while it was being saved (another program writes it): nothing saved, "
        "the file as that program left it";
    // Also reached when both reads found a size unlike the text's, in which case no temporary file
    // was made.
    return B_BUSY;
}
