// `record`'s tap on a USB tablet: the tablet's node is mirrored into a private device
// root behind a driver that forwards every raw command to the real node and notes the
// answers.
#pragma once

#include <memory>
#include <string>

#include "out/RecordWriter.h"

namespace host {

class UsbTapDriver;

// The tablet's node, mirrored into a private device root in front of the real one.
class UsbTap {
public:
    explicit UsbTap(RecordWriter& writer) : fWriter(writer) {}
    ~UsbTap();

    // Finds the tablet USB detection would take (the first, if there are several) and
    // serves its node under root; false with a reason.
    bool Open(const std::string& root, std::string* node, std::string* error);

private:
    RecordWriter& fWriter;
    std::shared_ptr<UsbTapDriver> fDriver;
};

}  // namespace host
