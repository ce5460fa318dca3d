// A run's start and its messages, handed to what a benchmark measures.
#pragma once

#include <functional>

#include "base/MessageSink.h"

struct BenchSink : host::MessageSink {
    std::function<void()> started;                           // once the device is started
    std::function<void(const host::PenMessage&)> delivered;  // every message, on the run's loop

    bool Started() override {
        if (started)
            started();
        return true;
    }
    void Deliver(const host::PenMessage& pen, const BMessage&) override {
        if (delivered)
            delivered(pen);
    }
};
