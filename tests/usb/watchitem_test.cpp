/*
 * Checks the linked tree of WatchItem nodes: how Add, Remove, both forms of Find and LongName
 * treat the fParent, fChild and fNext links. Each test builds its own small tree through Make,
 * which keeps every item alive in the fixture, and then compares links or names with the expected
 * ones. Add puts the new child at the front, so expected lists run from the newest child to the
 * oldest.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "WatchItem.h"

namespace {

// Owns the items of a test, since the tree does not.
class WatchItemTest : public ::testing::Test {
protected:
    // The returned pointer stays valid while fItems grows, since a reallocation moves the
    // unique_ptrs and not the items they point to.
    WatchItem* Make(ino_t node, const char* name, void* data = nullptr) {
        fItems.push_back(std::make_unique<WatchItem>(node, name, data));
        return fItems.back().get();
    }

    // The children's names in list order, checking every link on the way.
    std::vector<std::string> Children(WatchItem* parent) {
        std::vector<std::string> names;
        for (WatchItem* child = parent->fChild; child != nullptr; child = child->fNext) {
            EXPECT_EQ(child->fParent, parent) << child->fName;
            names.push_back(child->fName);
        }
        return names;
    }

    // LongName returns a string that the caller must free, so the text is copied out before the
    // memory goes back.
    std::string LongName(WatchItem* item) {
        char* path = item->LongName();
        std::string text = path;
        free(path);
        return text;
    }

    // Holds detached and removed items as well as linked ones, so a test may leave its tree in any
    // shape when it ends.
    std::vector<std::unique_ptr<WatchItem>> fItems;
};

TEST_F(WatchItemTest, ConstructionCopiesTheName) {
    char name[] = "usb";
    int device;
    WatchItem* item = Make(42, name, &device);
    // Changing the caller's buffer afterwards shows that the item holds its own characters and not
    // the pointer it was given.
    name[0] = 'X';
    EXPECT_EQ(item->fNode, 42u);
    EXPECT_STREQ(item->fName, "usb");
    EXPECT_EQ(item->fData, &device);
    EXPECT_EQ(item->fChild, nullptr);
    EXPECT_EQ(item->fNext, nullptr);
    EXPECT_EQ(item->fParent, nullptr);

    // DIRECTORY is passed as an item's data, so it must differ both from the null default and from
    // a real data pointer.
    EXPECT_NE(DIRECTORY, nullptr);
    EXPECT_NE(DIRECTORY, static_cast<void*>(&device));
}

TEST_F(WatchItemTest, NewestChildComesFirst) {
    WatchItem* root = Make(1, "usb", DIRECTORY);
    WatchItem* a = Make(10, "same");
    WatchItem* b = Make(20, "same");
    root->Add(a);
    root->Add(b);
    EXPECT_EQ(Children(root), (std::vector<std::string>{"same", "same"}));
    EXPECT_EQ(root->fChild, b);
    EXPECT_EQ(b->fNext, a);
    // Both children match, and the one added last wins because it stands first in the list.
    EXPECT_EQ(root->Find("same"), b);

    // A node in both subtrees: B's subtree is searched first.
    WatchItem* underA = Make(99, "x");
    WatchItem* underB = Make(99, "y");
    a->Add(underA);
    b->Add(underB);
    EXPECT_EQ(root->Find(static_cast<ino_t>(99)), underB);
    b->Remove(underB);
    EXPECT_EQ(root->Find(static_cast<ino_t>(99)), underA);
}

TEST_F(WatchItemTest, RemoveKeepsTheOthersInOrder) {
    struct Case {
        const char* removed;
        std::vector<std::string> left;
    } cases[] = {
        {"c", {"b", "a"}},  // first in the list
        {"b", {"c", "a"}},  // middle
        {"a", {"c", "b"}},  // last
    };
    for (const Case& c : cases) {
        WatchItem* root = Make(1, "usb", DIRECTORY);
        WatchItem* removed = nullptr;
        for (const char* name : {"a", "b", "c"}) {
            // The letter's code serves as the node, 97 to 99 for a to c, which keeps clear of the
            // root's 1 and the grandchild's 7.
            WatchItem* item = Make(static_cast<ino_t>(name[0]), name);
            root->Add(item);
            if (std::string(name) == c.removed)
                removed = item;
        }
        WatchItem* grandchild = Make(7, "below");
        removed->Add(grandchild);

        EXPECT_EQ(root->Remove(removed), removed) << c.removed;
        EXPECT_EQ(Children(root), c.left) << c.removed;
        EXPECT_EQ(removed->fParent, nullptr) << c.removed;
        EXPECT_EQ(removed->fNext, nullptr) << c.removed;
        EXPECT_EQ(removed->fChild, grandchild) << c.removed;  // its subtree goes with it
        EXPECT_EQ(root->Find(c.removed), nullptr) << c.removed;
    }
}

TEST_F(WatchItemTest, RemoveOfAnotherParentsItemChangesNothing) {
    WatchItem* root = Make(1, "usb", DIRECTORY);
    WatchItem* other = Make(2, "001", DIRECTORY);
    WatchItem* a = Make(3, "a");
    WatchItem* b = Make(4, "b");
    root->Add(other);
    root->Add(a);
    other->Add(b);
    // Remove hands back its argument even when it unlinks nothing, so the result proves no
    // removal; the parent and both lists have to be checked.
    EXPECT_EQ(root->Remove(b), b);
    EXPECT_EQ(b->fParent, other);
    EXPECT_EQ(Children(other), (std::vector<std::string>{"b"}));
    EXPECT_EQ(Children(root), (std::vector<std::string>{"a", "001"}));
    WatchItem* detached = Make(5, "loose");
    EXPECT_EQ(root->Remove(detached), detached);
    EXPECT_EQ(Children(root), (std::vector<std::string>{"a", "001"}));
}

TEST_F(WatchItemTest, FindByNodeSearchesTheSubtreeItemFirst) {
    WatchItem* root = Make(5, "usb", DIRECTORY);
    WatchItem* dir = Make(6, "001", DIRECTORY);
    WatchItem* deep = Make(7, "002");
    WatchItem* twin = Make(5, "twin");  // the root's own node again, deeper down
    root->Add(dir);
    dir->Add(deep);
    dir->Add(twin);
    EXPECT_EQ(root->Find(static_cast<ino_t>(5)), root);
    // The search starts at dir and goes down, so the root with the same node is out of its reach
    // and the twin is found.
    EXPECT_EQ(dir->Find(static_cast<ino_t>(5)), twin);
    EXPECT_EQ(root->Find(static_cast<ino_t>(7)), deep);
    EXPECT_EQ(root->Find(static_cast<ino_t>(8)), nullptr);
    EXPECT_EQ(deep->Find(static_cast<ino_t>(6)), nullptr);  // never upwards
}

TEST_F(WatchItemTest, FindByNameLooksOnlyAtDirectChildren) {
    WatchItem* root = Make(1, "usb", DIRECTORY);
    EXPECT_EQ(root->Find("usb"), nullptr);  // not the item itself
    EXPECT_EQ(root->Find("001"), nullptr);
    WatchItem* dir = Make(2, "001", DIRECTORY);
    root->Add(dir);
    dir->Add(Make(3, "002"));
    EXPECT_EQ(root->Find("001"), dir);
    EXPECT_EQ(root->Find("002"), nullptr);  // a grandchild
    EXPECT_EQ(root->Find("00"), nullptr);   // whole names only
    EXPECT_EQ(root->Find("0010"), nullptr);
}

TEST_F(WatchItemTest, LongNameRunsFromTheRoot) {
    WatchItem* root = Make(1, "usb", DIRECTORY);
    WatchItem* bus = Make(2, "001", DIRECTORY);
    WatchItem* hub = Make(3, "hub", DIRECTORY);
    WatchItem* device = Make(4, "002");
    root->Add(bus);
    bus->Add(hub);
    hub->Add(device);
    EXPECT_EQ(LongName(root), "usb");
    EXPECT_EQ(LongName(bus), "usb/001");
    EXPECT_EQ(LongName(device), "usb/001/hub/002");
    EXPECT_EQ(LongName(Make(9, "")), "");
    WatchItem* empty = Make(10, "");
    device->Add(empty);
    // The separator is written even before an empty name, hence the slash at the end; an empty
    // name without a parent gives an empty path.
    EXPECT_EQ(LongName(empty), "usb/001/hub/002/");
}

}  // namespace
