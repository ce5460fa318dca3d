// The USB roster: tells a client which USB devices are present under
// "/dev/bus/usb" and which come and go. A looper mirrors the directory tree in
// WatchItems and keeps it current through node-monitor notifications; every call to
// the client is made with the looper locked, so no two ever overlap. A node that could
// not be opened is tried again when its attributes change (udev grants access to a
// new node a moment after it appears).
#pragma once

#include <Entry.h>
#include <Looper.h>
#include <Message.h>
#include <Messenger.h>
#include <SupportDefs.h>

#include "WatchItem.h"

class USBDevice;
class USBRosterLooper;

class USBRoster {
public:
    USBRoster();
    // Stops the roster. A client stops it in its own destructor already: until then
    // the roster's threads may call the client's hooks.
    virtual ~USBRoster();

    // Called once for each usable device node found or arriving, hubs included.
    // B_OK keeps the device until its node goes or the roster stops; anything else
    // has it deleted at once, and the node is not offered again while it stays.
    virtual status_t DeviceAdded(USBDevice* device) = 0;
    // Called just before a kept device is deleted; drop every reference to it.
    virtual void DeviceRemoved(USBDevice* device);

    // Scans the tree on the calling thread: every device present has been offered
    // when Start returns. Does nothing while running.
    void Start();
    // Reports every kept device as removed, ends the watches and the looper. Does
    // nothing while stopped.
    void Stop();

protected:
    USBRosterLooper* fLooper;  // null while stopped
};

class USBRosterLooper : public BLooper {
public:
    // Scans the tree, on the calling thread, before it returns.
    explicit USBRosterLooper(USBRoster* roster);
    ~USBRosterLooper() override;

    // Mirrors and watches the directory of entry and, depth first, everything below
    // it; parent is null for the root only.
    void WatchDirectory(BEntry& entry, WatchItem* parent);
    // Node-monitor notifications.
    void MessageReceived(BMessage* message) override;
    // Offers a new item's device to the roster.
    void ItemAdded(WatchItem* item);
    // Ends the item's watch or reports its device as removed, then does the same for
    // everything below it and deletes it all.
    void DestroyItem(WatchItem* item);

private:
    friend class USBRoster;

    // A device item for a non-directory entry, offered to the roster when usable.
    void AddEntry(BEntry& entry, const struct stat& st, const char* name, WatchItem* parent);

    BMessenger* fMessenger;  // at this looper: where every watch reports
    WatchItem* fRoot;        // "/dev/bus/usb" and the mirror below it; null before the scan
    USBRoster* fRoster;      // not owned
    dev_t fRootDevice;       // the volume every mirrored directory's watch is on
};
