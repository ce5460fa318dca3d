#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "FindDirectory.h"
#include "Path.h"

namespace {

TEST(Path, ComposesAndRefusesBadInput) {
    struct Case {
        const char* path;
        const char* leaf;
        status_t status;
        const char* result;  // null: uninitialised
        const char* leafName;
    };
    const Case cases[] = {
        {"/home/user/.config", nullptr, B_OK, "/home/user/.config", ".config"},
        {"/home/user/.config/", "Tablet_Settings", B_OK, "/home/user/.config/Tablet_Settings",
         "Tablet_Settings"},
        {"/tmp", "a/b/", B_OK, "/tmp/a/b", "b"},
        {"/", "tmp", B_OK, "/tmp", "tmp"},
        {"/", nullptr, B_OK, "/", ""},
        {"relative/dir", nullptr, B_OK, "relative/dir", "dir"},
        {"/tmp", "/etc/passwd", B_BAD_VALUE, nullptr, nullptr},
        {"", nullptr, B_BAD_VALUE, nullptr, nullptr},
        {nullptr, "leaf", B_BAD_VALUE, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path ? c.path : "(null)") + " + " +
                     (c.leaf ? c.leaf : "(null)"));
        BPath path;
        EXPECT_EQ(path.SetTo(c.path, c.leaf), c.status);
        EXPECT_EQ(path.InitCheck(), c.status);
        if (c.result == nullptr) {
            EXPECT_EQ(path.Path(), nullptr);
            EXPECT_EQ(path.Leaf(), nullptr);
        } else {
            EXPECT_STREQ(path.Path(), c.result);
            EXPECT_STREQ(path.Leaf(), c.leafName);
        }
        BPath constructed(c.path, c.leaf);
        EXPECT_EQ(constructed.InitCheck(), c.status);
    }
}

TEST(Path, AppendNeedsAPathAndARelativeName) {
    BPath empty;
    EXPECT_EQ(empty.InitCheck(), B_NO_INIT);
    EXPECT_EQ(empty.Append("x"), B_NO_INIT);
    EXPECT_EQ(empty.Path(), nullptr);

    BPath path("/a");
    EXPECT_EQ(path.Append("/b"), B_BAD_VALUE);
    EXPECT_STREQ(path.Path(), "/a");  // a refused name leaves the path alone
    EXPECT_EQ(path.Append("b"), B_OK);
    EXPECT_EQ(path.Append("c"), B_OK);
    EXPECT_STREQ(path.Path(), "/a/b/c");

    BPath copy(path);
    path.Unset();
    EXPECT_EQ(path.InitCheck(), B_NO_INIT);
    EXPECT_STREQ(copy.Path(), "/a/b/c");
}

// Saves and restores the variables find_directory reads.
class FindDirectoryTest : public testing::Test {
protected:
    void SetUp() override {
        fConfig = saved("XDG_CONFIG_HOME");
        fHome = saved("HOME");
        unsetenv("XDG_CONFIG_HOME");
        unsetenv("HOME");
    }
    void TearDown() override {
        restore("XDG_CONFIG_HOME", fConfig);
        restore("HOME", fHome);
    }

    static std::optional<std::string> saved(const char* name) {
        const char* value = getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    }
    static void restore(const char* name, const std::optional<std::string>& value) {
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }

    // find_directory's answer through both forms; they must agree.
    static std::string settings_directory(status_t* status) {
        char buffer[1024];
        *status = find_directory(B_USER_SETTINGS_DIRECTORY, -1, false, buffer, sizeof(buffer));
        BPath path;
        EXPECT_EQ(find_directory(B_USER_SETTINGS_DIRECTORY, &path), *status);
        if (*status != B_OK) {
            EXPECT_EQ(path.InitCheck(), B_NO_INIT);
            return std::string();
        }
        EXPECT_STREQ(path.Path(), buffer);
        return buffer;
    }

    std::optional<std::string> fConfig;
    std::optional<std::string> fHome;
};

TEST_F(FindDirectoryTest, SettingsDirectoryFromTheEnvironment) {
    struct Case {
        const char* config;  // null: unset
        const char* home;
        status_t status;
        const char* directory;
    };
    const Case cases[] = {
        {"/cfg", "/home/u", B_OK, "/cfg"},
        {"/cfg", nullptr, B_OK, "/cfg"},
        {nullptr, "/home/u", B_OK, "/home/u/.config"},
        {nullptr, "/home/u/", B_OK, "/home/u/.config"},
        {"", "/home/u", B_OK, "/home/u/.config"},          // empty counts as unset
        {"relative", "/home/u", B_OK, "/home/u/.config"},  // a relative one is ignored
        {nullptr, nullptr, B_ENTRY_NOT_FOUND, nullptr},
        {"", "", B_ENTRY_NOT_FOUND, nullptr},
        {"relative", nullptr, B_ENTRY_NOT_FOUND, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("XDG_CONFIG_HOME=") + (c.config ? c.config : "(unset)") +
                     " HOME=" + (c.home ? c.home : "(unset)"));
        restore("XDG_CONFIG_HOME", c.config ? std::optional<std::string>(c.config) : std::nullopt);
        restore("HOME", c.home ? std::optional<std::string>(c.home) : std::nullopt);
        status_t status;
        std::string directory = settings_directory(&status);
        EXPECT_EQ(status, c.status);
        if (c.directory != nullptr) {
            EXPECT_EQ(directory, c.directory);
        }
    }
}

TEST_F(FindDirectoryTest, RefusesAShortBufferAndOtherDirectories) {
    setenv("XDG_CONFIG_HOME", "/a/long/enough/path", 1);
    char buffer[8] = "intact";
    EXPECT_EQ(find_directory(B_USER_SETTINGS_DIRECTORY, -1, false, buffer, sizeof(buffer)),
              B_BAD_VALUE);
    EXPECT_STREQ(buffer, "intact");  // never a cut path
    EXPECT_EQ(find_directory(B_USER_SETTINGS_DIRECTORY, -1, false, nullptr, 100), B_BAD_VALUE);

    char exact[20];  // 19 characters and the NUL
    EXPECT_EQ(find_directory(B_USER_SETTINGS_DIRECTORY, -1, false, exact, sizeof(exact)), B_OK);
    EXPECT_STREQ(exact, "/a/long/enough/path");

    BPath path;
    EXPECT_EQ(find_directory(static_cast<directory_which>(1000), &path), B_BAD_VALUE);
    EXPECT_EQ(find_directory(B_USER_SETTINGS_DIRECTORY, nullptr), B_BAD_VALUE);
}

TEST_F(FindDirectoryTest, CreatesTheDirectoryOnlyWhenAsked) {
    char root[] = "/tmp/quorvane-find-XXXXXX";
    ASSERT_NE(mkdtemp(root), nullptr);
    std::string home = root;
    setenv("HOME", home.c_str(), 1);
    struct stat info;

    BPath path;
    EXPECT_EQ(find_directory(B_USER_SETTINGS_DIRECTORY, &path, false), B_OK);
    EXPECT_EQ(stat((home + "/.config").c_str(), &info), -1);

    std::string nested = home + "/x/y/config";
    setenv("XDG_CONFIG_HOME", nested.c_str(), 1);
    EXPECT_EQ(find_directory(B_USER_SETTINGS_DIRECTORY, &path, true), B_OK);
    EXPECT_STREQ(path.Path(), nested.c_str());
    ASSERT_EQ(stat(nested.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // Asking again finds it there.
    EXPECT_EQ(find_directory(B_USER_SETTINGS_DIRECTORY, &path, true), B_OK);

    // A file in the way is not a directory.
    std::string blocked = home + "/file";
    FILE* file = fopen(blocked.c_str(), "w");
    ASSERT_NE(file, nullptr);
    fclose(file);
    setenv("XDG_CONFIG_HOME", blocked.c_str(), 1);
    EXPECT_NE(find_directory(B_USER_SETTINGS_DIRECTORY, &path, true), B_OK);
    EXPECT_EQ(path.InitCheck(), B_NO_INIT);

    unlink(blocked.c_str());
    rmdir(nested.c_str());
    rmdir((home + "/x/y").c_str());
    rmdir((home + "/x").c_str());
    rmdir(root);
}

}  // namespace
