// Any bytes as a recording for `quorvane replay`: refused with the line it failed at,
// or a recording whose records keep the format's promises.
#include <sstream>

#include "Recording.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    sim::Recording recording;
    std::string error;
    if (!sim::parse_recording(in, &recording, &error)) {
        if (error.compare(0, 5, "line ") != 0)
            abort();
        return 0;
    }
    if (recording.header.kind != "serial" && recording.header.kind != "usb")
        abort();
    bigtime_t last = 0;
    for (const sim::Record& record : recording.records) {
        if (record.time < last || record.time > recording.end ||
            record.bytes.size() > sim::kMaxRecordBytes)
            abort();
        last = record.time;
    }
    // What the writer makes of the bytes reads back as the same bytes.
    for (const sim::Record& record : recording.records) {
        if (record.bytes.empty())
            continue;
        std::string text = sim::format_record_bytes(record.bytes);
        std::istringstream again(
            "quorvane-recording 1\nkind serial\nport /dev/ttyS0\n"
            "family none\nmodel \nrange 0 0\nrecords\n0.000000 host " +
            text + "\n0.000000 end\n");
        sim::Recording reread;
        if (!sim::parse_recording(again, &reread, &error) || reread.records.size() != 1 ||
            reread.records[0].bytes != record.bytes)
            abort();
    }
    return 0;
}
