// Any bytes as a --sim-usb script: refused with the line it failed at, or a script
// within the limits.
#include "UsbTablet.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    sim::UsbScript script;
    std::string error;
    const sim::UsbTabletModel* model = nullptr;
    if (!sim::parse_usb_script(text, &script, &error, &model)) {
        if (error.compare(0, 5, "line ") != 0)
            abort();
        return 0;
    }
    if (model == nullptr)
        abort();  // a script always says which tablet plays it
    if (script.size() > sim::kMaxUsbScriptSteps)
        abort();
    for (const sim::UsbStep& step : script) {
        if (step.kind == sim::UsbStep::Kind::kIdle &&
            (step.idle < 0 || step.idle > sim::kMaxUsbScriptIdle * 1000))
            abort();
    }
    return 0;
}
