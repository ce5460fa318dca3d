// What the add-on's detection says about its tablet: the model, for the virtual
// tablet's name. A sink: the reports come on the run loop, before the sinks start.
// (Its node coming and going is the hot-plug watch's: HotPlug.h.)
#pragma once

#include <platform/Detection.h>

#include <string>

#include "base/MessageSink.h"

namespace host {

class TabletWatch : public MessageSink {
public:
    void Detected(const platform::DetectionReport& report) override;
    // The model of the tablet found last, "" before one is found.
    const std::string& Model() const { return fModel; }
    // Its family, "" before one is found.
    const std::string& Family() const { return fFamily; }

private:
    std::string fModel;
    std::string fFamily;
};

}  // namespace host
