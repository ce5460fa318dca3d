// The USB roster's looper fed node-monitor messages made from the input, over a real
// tree of simulated devices: notifications for mirrored and unknown directories and
// nodes, names old and new, fields missing or of the wrong type, any flattened
// message; between them entries really come and go, so the node monitor's own
// notifications race with the made-up ones. The tablet driver's client keeps count.
#include <NodeMonitor.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "TabletRoster.h"
#include "UsbDevice.h"
#include "UsbTablet.h"
#include "fuzz_support.h"

namespace {

class FuzzRoster : public Roster {
public:
    USBRosterLooper* Looper() const { return fLooper; }
};

struct Tree {
    std::vector<std::unique_ptr<sim::UsbDevice>> devices;
    std::vector<std::string> paths;  // real paths whose nodes a message may name
    std::vector<std::string> names;  // leaf names a message may carry
    dev_t volume = 0;
};

Tree* gTree = nullptr;

std::string real(const std::string& path) {
    return fuzz::private_root() + path;
}

void publish(sim::UsbDeviceData data, const std::string& path) {
    gTree->devices.push_back(std::make_unique<sim::UsbDevice>(std::move(data)));
    if (gTree->devices.back()->Publish(path) != B_OK)
        abort();
    gTree->paths.push_back(real(path));
}

int64 node_of(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? static_cast<int64>(st.st_ino) : -1;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_stderr();
    fuzz::private_root();
    gTree = new Tree;
    publish(sim::usb_tablet_data(), "/dev/bus/usb/001/002");
    publish(sim::usb_hub_data(0x1d6b), "/dev/bus/usb/001/hub");
    publish(sim::usb_mouse_data(), "/dev/bus/usb/002/003/4");
    for (const char* file : {"/dev/bus/usb/001/junk", "/dev/bus/usb/unload"}) {
        FILE* f = fopen(real(file).c_str(), "w");
        if (f == nullptr)
            abort();
        fclose(f);
        gTree->paths.push_back(real(file));
    }
    for (const char* dir :
         {"/dev/bus/usb", "/dev/bus/usb/001", "/dev/bus/usb/002", "/dev/bus/usb/002/003"})
        gTree->paths.push_back(real(dir));
    gTree->names = {"001", "002", "003", "4", "hub", "junk", "unload", "new", "newdir", ""};
    struct stat st;
    if (stat(real("/dev/bus/usb").c_str(), &st) != 0)
        abort();
    gTree->volume = st.st_dev;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const std::string scratchFile = real("/dev/bus/usb/001/new");
    const std::string scratchDir = real("/dev/bus/usb/002/newdir");
    std::vector<std::string> paths = gTree->paths;
    paths.push_back(scratchFile);
    paths.push_back(scratchDir);

    FuzzRoster roster;
    roster.Start();
    for (int step = 0; step < 64 && !in.Empty(); step++) {
        uint8 op = in.Byte();
        BMessage message(B_NODE_MONITOR);
        switch (op % 6) {
            case 0:
            case 1: {  // a notification, its fields chosen from what exists or not
                uint8 fields = in.Byte();
                int32 opcode = op % 2 == 0 ? B_ENTRY_CREATED : B_ENTRY_REMOVED;
                if (fields & 0x80)
                    opcode = static_cast<int32>(in.Long());
                auto node = [&] {
                    uint8 pick = in.Byte();
                    return pick < paths.size() ? node_of(paths[pick])
                                               : static_cast<int64>(in.Long());
                };
                if (!(fields & 0x01))
                    message.AddInt32("opcode", opcode);
                if (!(fields & 0x02))
                    message.AddInt32("device", fields & 0x40 ? static_cast<int32>(in.Long())
                                                             : static_cast<int32>(gTree->volume));
                else if (fields & 0x20)
                    message.AddInt64("device", static_cast<int64>(gTree->volume));  // wrong type
                if (!(fields & 0x04))
                    message.AddInt64("directory", node());
                if (!(fields & 0x08))
                    message.AddInt64("node", node());
                if (!(fields & 0x10)) {
                    uint8 pick = in.Byte();
                    std::string name =
                        pick < gTree->names.size() ? gTree->names[pick] : in.Text(pick % 32);
                    message.AddString("name", name.c_str());
                }
                break;
            }
            case 2: {  // any flattened message
                std::vector<uint8> flat = in.Counted();
                if (message.Unflatten(reinterpret_cast<const char*>(flat.data()), flat.size()) !=
                    B_OK)
                    continue;
                break;
            }
            case 3:  // entries that really come and go, seen by the node monitor too
                if (FILE* f = fopen(scratchFile.c_str(), "w"))
                    fclose(f);
                continue;
            case 4:
                mkdir(scratchDir.c_str(), 0755);
                continue;
            default:
                unlink(scratchFile.c_str());
                rmdir(scratchDir.c_str());
                continue;
        }
        USBRosterLooper* looper = roster.Looper();
        looper->Lock();
        looper->MessageReceived(&message);
        looper->Unlock();
    }
    roster.Stop();
    unlink(scratchFile.c_str());
    rmdir(scratchDir.c_str());
    return 0;
}
