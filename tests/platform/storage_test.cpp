/*
 * Checks how paths are composed, how the settings directory is looked up, and how entries and
 * directories named by OS paths map onto a private device root. The path cases work on strings
 * alone. The settings tests steer the lookup through two environment variables, which their
 * fixture clears before each test and puts back afterwards. The storage tests build a small real
 * tree in a temporary directory, make it the device root, and compare what BEntry and BDirectory
 * report for /dev paths with what lstat and readdir say about the real files.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Directory.h"
#include "Entry.h"
#include "FindDirectory.h"
#include "Path.h"
#include "test_support.h"

namespace {

// The volume argument, which the settings directory does not depend on.
const dev_t kAnyVolume = static_cast<dev_t>(-1);

TEST(Path, ComposesAndRefusesBadInput) {
    struct Case {
        const char* path;
        const char* leaf;
        status_t status;
        const char* result;  // null: uninitialised
        const char* leafName;
    };
    // The rows pin the joining rules: one slash between the parts whether or not the directory
    // ends in one, a trailing slash dropped ("a/b/" gives "/tmp/a/b"), and "/" kept whole with an
    // empty leaf. An absolute leaf is refused rather than replacing the directory, and so is an
    // empty or null path.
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
        // Null becomes "(null)" here because building a std::string from a null pointer is
        // undefined.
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
        // A constructor cannot return a status, so the same outcome has to show up in InitCheck.
        BPath constructed(c.path, c.leaf);
        EXPECT_EQ(constructed.InitCheck(), c.status);
    }
}

TEST(Path, AppendNeedsAPathAndARelativeName) {
    BPath empty;
    EXPECT_EQ(empty.InitCheck(), B_NO_INIT);
    EXPECT_EQ(empty.Append("x"), B_NO_INIT);
    EXPECT_EQ(empty.Path(), nullptr);

    // The refused "/b" comes first, so the final "/a/b/c" also shows that the refusal did not
    // spoil later appends.
    BPath path("/a");
    EXPECT_EQ(path.Append("/b"), B_BAD_VALUE);
    EXPECT_STREQ(path.Path(), "/a");  // a refused name leaves the path alone
    EXPECT_EQ(path.Append("b"), B_OK);
    EXPECT_EQ(path.Append("c"), B_OK);
    EXPECT_STREQ(path.Path(), "/a/b/c");

    // Clearing the original after the copy shows that the copy holds its own text.
    BPath copy(path);
    path.Unset();
    EXPECT_EQ(path.InitCheck(), B_NO_INIT);
    EXPECT_STREQ(copy.Path(), "/a/b/c");
}

// Saves and restores the variables find_directory reads.
class FindDirectoryTest : public testing::Test {
protected:
    // Both variables start unset, so the settings of whoever runs the tests cannot decide a
    // result.
    void SetUp() override {
        unsetenv("XDG_CONFIG_HOME");
        unsetenv("HOME");
    }

    // find_directory's answer through both forms; they must agree.
    static std::string settings_directory(status_t* status) {
        char buffer[1024];
        *status =
            find_directory(B_USER_SETTINGS_DIRECTORY, kAnyVolume, false, buffer, sizeof(buffer));
        BPath path;
        // These checks are EXPECT and not ASSERT because a fatal assertion returns without a
        // value, which a function returning std::string does not allow.
        EXPECT_EQ(find_directory(B_USER_SETTINGS_DIRECTORY, &path), *status);
        if (*status != B_OK) {
            // A failed lookup must leave the path uninitialised, so a caller that skips the status
            // cannot pick up a usable-looking path.
            EXPECT_EQ(path.InitCheck(), B_NO_INIT);
            return std::string();
        }
        EXPECT_STREQ(path.Path(), buffer);
        return buffer;
    }

    // Members are constructed before SetUp runs, so the values are saved before it unsets them.
    test_support::SavedEnv fConfig{"XDG_CONFIG_HOME"};
    test_support::SavedEnv fHome{"HOME"};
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
        test_support::set_env("XDG_CONFIG_HOME", c.config);
        test_support::set_env("HOME", c.home);
        status_t status;
        std::string directory = settings_directory(&status);
        EXPECT_EQ(status, c.status);
        // Rows that fail have a null directory, which must not be compared with a std::string.
        if (c.directory != nullptr) {
            EXPECT_EQ(directory, c.directory);
        }
    }
}

TEST_F(FindDirectoryTest, RefusesAShortBufferAndOtherDirectories) {
    setenv("XDG_CONFIG_HOME", "/a/long/enough/path", 1);
    // The 8 bytes hold "intact" and its NUL, while the path needs 20, so a partial copy would
    // overwrite the marker.
    char buffer[8] = "intact";
    EXPECT_EQ(find_directory(B_USER_SETTINGS_DIRECTORY, kAnyVolume, false, buffer, sizeof(buffer)),
              B_BAD_VALUE);
    EXPECT_STREQ(buffer, "intact");  // never a cut path
    EXPECT_EQ(find_directory(B_USER_SETTINGS_DIRECTORY, kAnyVolume, false, nullptr, 100),
              B_BAD_VALUE);

    char exact[20];  // 19 characters and the NUL
    EXPECT_EQ(find_directory(B_USER_SETTINGS_DIRECTORY, kAnyVolume, false, exact, sizeof(exact)),
              B_OK);
    EXPECT_STREQ(exact, "/a/long/enough/path");

    BPath path;
    EXPECT_EQ(find_directory(static_cast<directory_which>(1000), &path), B_BAD_VALUE);
    EXPECT_EQ(find_directory(B_USER_SETTINGS_DIRECTORY, nullptr), B_BAD_VALUE);
}

TEST_F(FindDirectoryTest, CreatesTheDirectoryOnlyWhenAsked) {
    platform::PrivateDir root{"test"};
    ASSERT_FALSE(root.Path().empty());
    std::string home = root.Path();
    setenv("HOME", home.c_str(), 1);
    struct stat info;

    BPath path;
    // The answer is B_OK although the directory does not exist: without the create flag the path
    // is only worked out, and the stat below confirms that nothing was made.
    EXPECT_EQ(find_directory(B_USER_SETTINGS_DIRECTORY, &path, false), B_OK);
    EXPECT_EQ(stat((home + "/.config").c_str(), &info), -1);

    // Neither x nor y exists yet, so creation has to make the parents too, not just the last
    // level.
    std::string nested = home + "/x/y/config";
    setenv("XDG_CONFIG_HOME", nested.c_str(), 1);
    EXPECT_EQ(find_directory(B_USER_SETTINGS_DIRECTORY, &path, true), B_OK);
    EXPECT_STREQ(path.Path(), nested.c_str());
    ASSERT_EQ(stat(nested.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // The directory has to be private to its owner; masking with 0777 drops the file type bits
    // before the comparison.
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
    // The path still held the nested directory from the successful call above, so this shows that
    // a failure clears an earlier answer.
    EXPECT_EQ(path.InitCheck(), B_NO_INIT);
}

// A private device root with DIR/dev/bus/usb/001/002 and a few other entries.
class StorageTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(fDir.Path().empty());
        fUsb = fDir.Path() + "/dev/bus/usb";
        // Only the real tree is written here. The tests name the same file as /dev/bus/usb/001/002
        // and rely on the device root to lead there.
        std::filesystem::create_directories(fUsb + "/001");
        test_support::write_file(fUsb + "/001/002", "device");
    }

    // Uses lstat so that for a link it gives the link's own inode and not its target's, which is
    // what the link tests compare against.
    ino_t NodeOf(const std::string& real) {
        struct stat st;
        EXPECT_EQ(lstat(real.c_str(), &st), 0) << real;
        return st.st_ino;
    }

    // The order of these members matters: fRoot is initialised from fDir.Path(), so fDir must be
    // declared first. In reverse order at the end, the device root is given up before the
    // directory goes.
    platform::PrivateDir fDir{"test"};
    test_support::DeviceRoot fRoot{fDir.Path()};
    std::string fUsb;  // its real path
};

TEST_F(StorageTest, EntryFromAnOSPathStandsUnderTheDeviceRoot) {
    // The doubled slash, ".", ".." and trailing slash must all be resolved, since GetPath below
    // expects the plain /dev/bus/usb/001/002, without the device root in front.
    BEntry entry("/dev/bus//usb/./001/../001/002/");
    ASSERT_EQ(entry.InitCheck(), B_OK);
    EXPECT_TRUE(entry.Exists());
    EXPECT_FALSE(entry.IsDirectory());

    BPath path;
    ASSERT_EQ(entry.GetPath(&path), B_OK);
    EXPECT_STREQ(path.Path(), "/dev/bus/usb/001/002");
    char name[B_FILE_NAME_LENGTH];
    ASSERT_EQ(entry.GetName(name), B_OK);
    EXPECT_STREQ(name, "002");

    struct stat st;
    ASSERT_EQ(entry.GetStat(&st), B_OK);
    // Six bytes is the length of "device", written in SetUp, so the stat reached the real file.
    EXPECT_EQ(st.st_size, 6);
    node_ref node;
    ASSERT_EQ(entry.GetNodeRef(&node), B_OK);
    EXPECT_EQ(node.node, NodeOf(fUsb + "/001/002"));
    EXPECT_EQ(node.device, st.st_dev);

    EXPECT_TRUE(BEntry("/dev/bus/usb").IsDirectory());
}

TEST_F(StorageTest, EntryNeedsItsDirectoryButNotItself) {
    // Only the parent directory has to exist. The entry is valid, but calls that need the file
    // itself report B_ENTRY_NOT_FOUND.
    BEntry missing("/dev/bus/usb/none");
    EXPECT_EQ(missing.InitCheck(), B_OK);
    EXPECT_FALSE(missing.Exists());
    struct stat st;
    EXPECT_EQ(missing.GetStat(&st), B_ENTRY_NOT_FOUND);
    node_ref node;
    EXPECT_EQ(missing.GetNodeRef(&node), B_ENTRY_NOT_FOUND);

    // A missing parent and a parent that is a plain file give different errors.
    EXPECT_EQ(BEntry("/dev/no/such/dir").InitCheck(), B_ENTRY_NOT_FOUND);
    EXPECT_EQ(BEntry("/dev/bus/usb/001/002/below").InitCheck(), B_NOT_A_DIRECTORY);
    // The cast picks the path constructor; a bare nullptr would also fit the one that takes an
    // entry_ref pointer.
    EXPECT_EQ(BEntry(static_cast<const char*>(nullptr)).InitCheck(), B_BAD_VALUE);
    BEntry unset;
    EXPECT_EQ(unset.InitCheck(), B_NO_INIT);
    EXPECT_FALSE(unset.Exists());
    BPath path;
    EXPECT_EQ(unset.GetPath(&path), B_NO_INIT);
}

TEST_F(StorageTest, LinksAreFollowedOnlyWhenAsked) {
    // An absolute target is an OS path, so it too lies under the device root.
    ASSERT_EQ(symlink("/dev/bus/usb/001", (fUsb + "/absolute").c_str()), 0);
    // A relative target counts from the directory that holds the link, so this one leads to
    // /dev/bus/usb/001/002.
    ASSERT_EQ(symlink("001/002", (fUsb + "/relative").c_str()), 0);
    ASSERT_EQ(symlink("loop", (fUsb + "/loop").c_str()), 0);

    BEntry link("/dev/bus/usb/absolute");
    EXPECT_FALSE(link.IsDirectory());
    node_ref node;
    ASSERT_EQ(link.GetNodeRef(&node), B_OK);
    // Without following, the node is that of the link itself.
    EXPECT_EQ(node.node, NodeOf(fUsb + "/absolute"));

    BEntry followed("/dev/bus/usb/absolute", true);
    EXPECT_TRUE(followed.IsDirectory());
    BPath path;
    followed.GetPath(&path);
    // A followed entry takes on the path of its target; the link's name is gone from it.
    EXPECT_STREQ(path.Path(), "/dev/bus/usb/001");

    BEntry relative("/dev/bus/usb/relative", true);
    relative.GetPath(&path);
    EXPECT_STREQ(path.Path(), "/dev/bus/usb/001/002");
    ASSERT_EQ(relative.GetNodeRef(&node), B_OK);
    EXPECT_EQ(node.node, NodeOf(fUsb + "/001/002"));

    // A link to itself can never be resolved, so following it ends in an error instead of looping.
    // Unfollowed, it is an ordinary entry.
    EXPECT_EQ(BEntry("/dev/bus/usb/loop", true).InitCheck(), B_LINK_LIMIT);
    EXPECT_EQ(BEntry("/dev/bus/usb/loop").InitCheck(), B_OK);
}

TEST_F(StorageTest, EntryRefLeadsBackToTheEntry) {
    BEntry entry("/dev/bus/usb/001/002");
    entry_ref ref;
    ASSERT_EQ(entry.GetRef(&ref), B_OK);
    // A ref stores the parent directory's inode and the leaf name, not a path, so turning it back
    // into an entry means finding that directory again.
    EXPECT_EQ(ref.directory, NodeOf(fUsb + "/001"));
    EXPECT_STREQ(ref.name, "002");

    entry_ref copy = ref;
    EXPECT_EQ(copy, ref);
    // Compares the pointers, not the text: a shared name would make set_name on the copy change
    // the original as well.
    EXPECT_NE(copy.name, ref.name);  // its own copy of the name
    copy.set_name("003");
    EXPECT_NE(copy, ref);

    BEntry again(&ref);
    ASSERT_EQ(again.InitCheck(), B_OK);
    BPath path;
    again.GetPath(&path);
    EXPECT_STREQ(path.Path(), "/dev/bus/usb/001/002");

    // A ref made from its parts, as a notification gives them.
    entry_ref made(ref.device, ref.directory, "003");
    BEntry sibling(&made);
    EXPECT_EQ(sibling.InitCheck(), B_OK);
    EXPECT_FALSE(sibling.Exists());

    // The name must be a single leaf, so a slash in it is a bad value; an inode that matches no
    // directory is reported as not found.
    entry_ref bad(ref.device, ref.directory, "a/b");
    EXPECT_EQ(BEntry(&bad).InitCheck(), B_BAD_VALUE);
    entry_ref unknown(ref.device, 1, "x");
    EXPECT_EQ(BEntry(&unknown).InitCheck(), B_ENTRY_NOT_FOUND);

    // Once the directory is gone its refs lead nowhere.
    std::filesystem::remove_all(fUsb + "/001");
    EXPECT_EQ(BEntry(&ref).InitCheck(), B_ENTRY_NOT_FOUND);
}

TEST_F(StorageTest, DirectoryListsItsEntriesInItsOwnOrderWithoutFollowingLinks) {
    std::filesystem::create_directory(fUsb + "/sub");
    for (const char* name : {"b", "a", "c"})
        test_support::write_file(fUsb + "/" + name);
    ASSERT_EQ(symlink("sub", (fUsb + "/link").c_str()), 0);

    // The expected list comes from readdir and is not sorted, so the comparison further down
    // checks the order as well as the names. The tree must not change between the two readings.
    std::vector<std::string> expected;
    DIR* dir = opendir(fUsb.c_str());
    while (dirent* entry = readdir(dir))
        if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
            expected.push_back(entry->d_name);
    closedir(dir);

    BEntry usb("/dev/bus/usb");
    BDirectory directory(&usb);
    ASSERT_EQ(directory.InitCheck(), B_OK);
    node_ref fromDirectory, fromEntry;
    ASSERT_EQ(directory.GetNodeRef(&fromDirectory), B_OK);
    ASSERT_EQ(usb.GetNodeRef(&fromEntry), B_OK);
    // A directory opened through an entry must have the same node as that entry.
    EXPECT_EQ(fromDirectory, fromEntry);

    std::vector<std::string> listed;
    BEntry entry;
    while (directory.GetNextEntry(&entry) == B_OK) {
        char name[B_FILE_NAME_LENGTH];
        entry.GetName(name);
        listed.push_back(name);
        BPath path;
        entry.GetPath(&path);
        EXPECT_EQ(std::string(path.Path()), "/dev/bus/usb/" + listed.back());
        // The link points to a directory, so a listing that followed links would answer true here.
        if (listed.back() == "link") {
            EXPECT_FALSE(entry.IsDirectory());
        }
    }
    EXPECT_EQ(listed, expected);
    // Asking again after the end gives the same error, and the entry passed in is reset instead of
    // keeping the last file.
    EXPECT_EQ(directory.GetNextEntry(&entry), B_ENTRY_NOT_FOUND);
    EXPECT_EQ(entry.InitCheck(), B_NO_INIT);
}

TEST_F(StorageTest, DirectoryOnlyFromADirectory) {
    ASSERT_EQ(symlink("001", (fUsb + "/link").c_str()), 0);
    struct Case {
        const char* path;
        status_t status;
    } cases[] = {
        {"/dev/bus/usb/001/002", B_NOT_A_DIRECTORY},
        {"/dev/bus/usb/link", B_NOT_A_DIRECTORY},  // a link is no directory
        {"/dev/bus/usb/none", B_ENTRY_NOT_FOUND},
        {"/dev/none/none", B_ENTRY_NOT_FOUND},
    };
    // The entry for "none" is itself valid, as its parent exists, so BDirectory has to find out
    // that nothing is there. The one for /dev/none/none already failed, and the directory reports
    // the same error.
    for (const Case& c : cases) {
        BEntry entry(c.path);
        BDirectory directory(&entry);
        EXPECT_EQ(directory.InitCheck(), c.status) << c.path;
        node_ref node;
        EXPECT_NE(directory.GetNodeRef(&node), B_OK) << c.path;
    }
    EXPECT_EQ(BDirectory(nullptr).InitCheck(), B_BAD_VALUE);
}

}  // namespace
