// What the add-on's detection says about its tablet: the model, for the virtual
// tablet's name, and the device node it was found at, to notice when that goes away
// (a USB tablet or a USB serial adapter pulled out). Reports come from any thread.
#pragma once

#include <platform/Detection.h>

#include <mutex>
#include <string>

#include "MessageSink.h"

namespace host {

class TabletWatch : public MessageSink {
public:
    void Detected(const platform::DetectionReport& report) override;
    // The model of the tablet found last, "" before one is found.
    std::string Model();
    // False while the node of the tablet found last is missing. A port that cannot be
    // watched (a built-in serial line under the original OS's name) is always present.
    bool Present();

private:
    std::mutex fLock;
    std::string fModel;
    std::string fNode;  // the found tablet's node, "" when there is none to watch
};

}  // namespace host
