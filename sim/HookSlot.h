// The slot for a callback that a simulator's thread calls on each event it makes
// (a packet out, a report queued), with the simulator's lock released so that the
// callback may call the simulator back. Once Set returns, the hook it replaced is not
// running and will not run again, so whatever that hook captured may go; a hook that
// replaces itself (Set on the thread that runs it) does not wait for itself.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace sim {

template <typename Event>
class HookSlot {
public:
    using Hook = std::function<void(const Event&)>;

    // lock holds the simulator's mutex, changed is told when a call ends.
    void Set(std::unique_lock<std::mutex>& lock, std::condition_variable& changed, Hook hook) {
        if (fCaller != std::this_thread::get_id())
            changed.wait(lock, [this] { return !fRunning; });
        fHook = std::move(hook);
    }
    // On the simulator's thread, lock held: calls the hook, if any, without it.
    void Call(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
              const Event& event) {
        if (!fHook)
            return;
        Hook hook = fHook;
        fRunning = true;
        fCaller = std::this_thread::get_id();
        lock.unlock();
        hook(event);
        lock.lock();
        fRunning = false;
        fCaller = std::thread::id();
        changed.notify_all();
    }
    // Whether a call is under way; read with the simulator's lock held.
    bool Running() const { return fRunning; }

private:
    Hook fHook;
    bool fRunning = false;
    std::thread::id fCaller;  // the thread in Call
};

}  // namespace sim
