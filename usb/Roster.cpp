/*
 * Finds USB device nodes, offers them to the client and follows later changes. Start builds a
 * looper whose constructor scans the tree on the caller's thread; from then on MessageReceived
 * applies node-monitor messages to the same WatchItem tree on the looper's thread. The looper's
 * lock guards that tree, so the scan, the message handling and the teardown in Stop take turns.
 * New nodes go through AddEntry and ItemAdded, and everything that leaves goes through
 * DestroyItem.
 */
#include "Roster.h"

#include <Directory.h>
#include <NodeMonitor.h>
#include <Path.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "Device.h"

namespace {

// The name of the raw USB driver's control entry: never a device.
const char kUnload[] = "unload";

}  // namespace

USBRoster::USBRoster() : fLooper(nullptr) {}

USBRoster::~USBRoster() {
    Stop();
}

void USBRoster::DeviceRemoved(USBDevice*) {}

void USBRoster::Start() {
    if (fLooper != nullptr)
        return;
    // The pointer is assigned only after the constructor has finished its scan, so the first
    // DeviceAdded calls run while fLooper is still null.
    fLooper = new USBRosterLooper(this);
}

void USBRoster::Stop() {
    if (fLooper == nullptr)
        return;
    fLooper->Lock();
    // The teardown comes before Quit because it still needs the looper's messenger to end the
    // watches and its roster to report removals. Clearing fRoot makes any message handled later
    // return early.
    fLooper->DestroyItem(fLooper->fRoot);
    fLooper->fRoot = nullptr;
    // Ends the thread and deletes the looper.
    fLooper->Quit();
    fLooper = nullptr;
}

USBRosterLooper::USBRosterLooper(USBRoster* roster)
    : BLooper(nullptr, B_NORMAL_PRIORITY, 100),
      fMessenger(nullptr),
      fRoot(nullptr),
      fRoster(nullptr),
      fRootDevice(0) {
    BEntry entry("/dev/bus/usb", false);
    if (entry.InitCheck() != B_OK)
        fprintf(stderr, "BLAGHR!");
    // Set before the scan, which already offers devices through it.
    fRoster = roster;
    node_ref root;
    entry.GetNodeRef(&root);
    fRootDevice = root.device;
    Run();
    // Needed before the scan too: WatchDirectory passes it to watch_node for each new directory.
    fMessenger = new BMessenger(this);
    // Notifications that arrive meanwhile wait for the lock.
    Lock();
    WatchDirectory(entry, nullptr);
    Unlock();
}

USBRosterLooper::~USBRosterLooper() {
    delete fMessenger;
}

void USBRosterLooper::WatchDirectory(BEntry& entry, WatchItem* parent) {
    BDirectory directory(&entry);
    node_ref node;
    // A directory that cannot be opened gets no item. For the root this leaves fRoot null, so
    // nothing is offered and messages are ignored.
    if (directory.GetNodeRef(&node) != B_OK)
        return;

    // A directory that is already mirrored keeps its item and its watch; only its entries are gone
    // through again.
    WatchItem* item = parent != nullptr ? parent->Find(node.node) : nullptr;
    if (item == nullptr) {
        char name[B_FILE_NAME_LENGTH];
        entry.GetName(name);
        item = new WatchItem(node.node, name, DIRECTORY);
        // The watch starts before the entries are read, so a node created in between is not lost.
        // If it shows up in both the listing and a message, the lookup by name drops the second
        // sighting.
        watch_node(&node, B_WATCH_DIRECTORY, *fMessenger);
        if (parent != nullptr)
            parent->Add(item);
        else
            fRoot = item;
    }

    BEntry child;
    while (directory.GetNextEntry(&child, false) == B_OK) {
        char name[B_FILE_NAME_LENGTH];
        child.GetName(name);
        if (child.IsDirectory()) {
            WatchDirectory(child, item);
            continue;
        }
        // An item found here may also be a node that could not be opened, which is thus not tried
        // again by a rescan.
        if (strcmp(name, kUnload) == 0 || item->Find(name) != nullptr)
            continue;
        struct stat st;
        // The entry vanished after it was listed, so no item is made for it.
        if (child.GetStat(&st) != B_OK)
            continue;
        AddEntry(child, st, name, item);
    }
}

// Either way the entry ends up in the tree under its inode number, the key by which a removal
// message finds it. Only a device that opened is passed on to ItemAdded.
void USBRosterLooper::AddEntry(BEntry& entry, const struct stat& st, const char* name,
                               WatchItem* parent) {
    BPath path;
    entry.GetPath(&path);
    USBDevice* device = new USBDevice(path.Path());
    if (device->InitCheck() != B_OK) {
        // Remembered, so it is not opened again while it stays.
        delete device;
        parent->Add(new WatchItem(st.st_ino, name, nullptr));
        return;
    }
    WatchItem* item = new WatchItem(st.st_ino, name, device);
    parent->Add(item);
    ItemAdded(item);
}

void USBRosterLooper::ItemAdded(WatchItem* item) {
    if (item == nullptr || item->fData == nullptr || item->fData == DIRECTORY)
        return;
    USBDevice* device = static_cast<USBDevice*>(item->fData);
    // A refused device is deleted without a DeviceRemoved call. Its item stays, and the null keeps
    // DestroyItem from touching the freed device.
    if (fRoster->DeviceAdded(device) != B_OK) {
        delete device;
        item->fData = nullptr;
    }
}

void USBRosterLooper::MessageReceived(BMessage* message) {
    int32 opcode;
    if (message->FindInt32("opcode", &opcode) != B_OK)
        return;
    // Nothing is watched before the first scan or after the teardown.
    if (fRoot == nullptr)
        return;

    switch (opcode) {
        case B_ENTRY_CREATED: {
            int32 device;
            int64 directory;
            const char* name;
            if (message->FindInt32("device", &device) != B_OK ||
                message->FindInt64("directory", &directory) != B_OK ||
                message->FindString("name", &name) != B_OK)
                return;
            if (strcmp(name, kUnload) == 0)
                return;
            // The message names the directory by node, so the search covers the whole tree; a
            // directory that is not mirrored ends the handling.
            WatchItem* parent = fRoot->Find(static_cast<ino_t>(directory));
            if (parent == nullptr)
                return;
            // Reached for instance when "003" was created after the watch began but before the
            // listing: the scan added it, and its message, held back by the lock, comes second.
            if (parent->Find(name) != nullptr) {
                fprintf(stderr, "no item\n");
                return;
            }
            // The volume travels as an int32; widen it without sign extension.
            entry_ref ref(static_cast<dev_t>(static_cast<uint32>(device)),
                          static_cast<ino_t>(directory), name);
            BEntry entry(&ref, false);
            if (entry.IsDirectory()) {
                // A full scan rather than a single item, since entries may have been created
                // inside before the watch on it began.
                WatchDirectory(entry, parent);
                return;
            }
            struct stat st;
            // Gone again already, or never there: there is no node to mirror.
            if (entry.GetStat(&st) != B_OK)
                return;
            AddEntry(entry, st, name, parent);
            break;
        }
        case B_ENTRY_REMOVED: {
            int32 device;
            int64 directory;
            int64 node;
            if (message->FindInt32("device", &device) != B_OK ||
                message->FindInt64("directory", &directory) != B_OK ||
                message->FindInt64("node", &node) != B_OK)
                return;
            WatchItem* item = fRoot->Find(static_cast<ino_t>(node));
            // The root has no parent and so is not removed here; it goes only in Stop.
            if (item == nullptr || item->fParent == nullptr) {
                fprintf(stderr, "no item\n");
                return;
            }
            // Unlinking must come first, because DestroyItem frees the item without taking it out
            // of its parent's list. A removed directory takes its whole subtree along.
            item->fParent->Remove(item);
            DestroyItem(item);
            break;
        }
        case B_STAT_CHANGED: {
            // A node refused when it appeared may be openable now: udev sets a device
            // node's mode and access list a moment after the kernel makes it.
            int32 device;
            int64 directory;
            int64 node;
            const char* name;
            if (message->FindInt32("device", &device) != B_OK ||
                message->FindInt64("directory", &directory) != B_OK ||
                message->FindInt64("node", &node) != B_OK ||
                message->FindString("name", &name) != B_OK)
                return;
            WatchItem* parent = fRoot->Find(static_cast<ino_t>(directory));
            WatchItem* item = parent != nullptr ? parent->Find(name) : nullptr;
            // Only an item without a device is retried; open devices and directories have non-null
            // fData. The node check rejects a stale message: if "004" is now node 57, a change
            // reported for node 51 is ignored.
            if (item == nullptr || item->fData != nullptr ||
                item->fNode != static_cast<ino_t>(node))
                return;
            entry_ref ref(static_cast<dev_t>(static_cast<uint32>(device)),
                          static_cast<ino_t>(directory), name);
            BEntry entry(&ref, false);
            BPath path;
            if (entry.GetPath(&path) != B_OK)
                return;
            USBDevice* opened = new USBDevice(path.Path());
            // The item keeps its null fData, so the next attribute change can try once more.
            if (opened->InitCheck() != B_OK) {
                delete opened;
                return;
            }
            // Stored before the offer, as ItemAdded reads the device from the item and clears it
            // again on refusal.
            item->fData = opened;
            ItemAdded(item);
            break;
        }
        default:
            break;
    }
}

void USBRosterLooper::DestroyItem(WatchItem* item) {
    if (item == nullptr)
        return;
    // This test has to precede the null test: DIRECTORY is not null either and would be cast to a
    // device.
    if (item->fData == DIRECTORY) {
        node_ref node(fRootDevice, item->fNode);
        watch_node(&node, B_STOP_WATCHING, *fMessenger);
    } else if (item->fData != nullptr) {
        USBDevice* device = static_cast<USBDevice*>(item->fData);
        // The client hears of the removal while the device still exists, so it can still use the
        // pointer to find its own references.
        fRoster->DeviceRemoved(device);
        delete device;
    }
    for (WatchItem* child = item->fChild; child != nullptr;) {
        // Read before the call, which frees the child and its link.
        WatchItem* next = child->fNext;
        DestroyItem(child);
        child = next;
    }
    delete item;
}
