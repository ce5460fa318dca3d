// The node monitor: watch a directory and get a message for each entry created in it
// or removed from it, and for each change of an entry's attributes (mode, owner,
// access list: what udev changes a moment after the kernel made a device node).
// Every message has the what code B_NODE_MONITOR and the fields
//   "opcode"    int32   B_ENTRY_CREATED, B_ENTRY_REMOVED or B_STAT_CHANGED
//   "device"    int32   the volume
//   "directory" int64   the node of the directory that holds the entry
//   "node"      int64   the node of the entry
//   "name"      string  the entry's leaf name
// An entry moved into a watched directory counts as created there, one moved out as
// removed. After the system dropped notifications, every watched directory is read
// again and the differences are sent as if they had just happened.
#pragma once

#include "Messenger.h"
#include "Node.h"
#include "SupportDefs.h"

enum : uint32 {
    B_STOP_WATCHING = 0x0000,
    B_WATCH_DIRECTORY = 0x0008,
};

enum : int32 {
    B_ENTRY_CREATED = 1,
    B_ENTRY_REMOVED = 2,
    B_STAT_CHANGED = 4,
};

enum : uint32 {
    B_NODE_MONITOR = 'NDMN',
};

// flags: B_WATCH_DIRECTORY starts (or keeps) a watch of the directory for target,
// B_STOP_WATCHING ends it. The directory must have been met by the storage classes
// (a BDirectory or an entry_ref made from it). Watching twice for one target is one
// watch. Targets that have gone are forgotten.
status_t watch_node(const node_ref* node, uint32 flags, const BMessenger& target);
