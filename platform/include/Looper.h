// A looper: a thread of its own that takes messages from a bounded queue and hands
// each to MessageReceived while holding the looper's lock.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "Locker.h"
#include "Message.h"
#include "OS.h"

#define B_LOOPER_PORT_DEFAULT_CAPACITY 200

namespace platform {
class MessagePort;
}

class BLooper {
public:
    // name may be null. A capacity below 1 takes the default.
    explicit BLooper(const char* name = nullptr, int32 priority = B_NORMAL_PRIORITY,
                     int32 portCapacity = B_LOOPER_PORT_DEFAULT_CAPACITY);
    // A running looper is ended by Quit, never deleted directly.
    virtual ~BLooper();

    // Starts the looper's thread; its id, or an error when it runs already.
    virtual thread_id Run();
    // Ends the looper's thread and deletes the looper. From another thread the caller
    // holds the lock (every hold is released) and Quit returns once the thread has
    // ended; from the looper's own thread, inside MessageReceived, the looper is
    // deleted as soon as that message has been handled. Messages still queued are
    // dropped.
    virtual void Quit();

    // Recursive; held by the looper's thread while it handles a message.
    bool Lock();
    status_t LockWithTimeout(bigtime_t timeout);
    void Unlock();
    bool IsLocked() const;  // by the calling thread
    thread_id LockingThread() const;

    thread_id Thread() const { return fThread; }
    const char* Name() const { return fHasName ? fName.c_str() : nullptr; }
    int32 Priority() const { return fPriority; }

    // The looper's thread takes a message out of the queue only with the lock held,
    // so a caller that holds the lock and finds nothing waiting knows that every
    // message posted before has been handled.
    bool IsMessageWaiting() const;

    // Queues a copy. Waits while the queue is full, except on the looper's own
    // thread, where a full queue answers B_WOULD_BLOCK. B_BAD_PORT_ID once quit.
    status_t PostMessage(uint32 what);
    status_t PostMessage(const BMessage* message);

    // Does nothing; derived loopers handle their messages here.
    virtual void MessageReceived(BMessage* message);

private:
    friend class BMessenger;

    BLooper(const BLooper&) = delete;
    BLooper& operator=(const BLooper&) = delete;

    static int32 _LoopThread(void* data);
    // True when the looper deleted itself (Quit on its own thread).
    bool _Loop();

    BLocker fLock;
    std::string fName;
    bool fHasName;
    int32 fPriority;
    thread_id fThread = -1;
    std::atomic<bool> fQuitRequested{false};  // Quit on the looper's own thread
    std::shared_ptr<platform::MessagePort> fPort;
    int64 fToken;  // the port's entry in the process-wide table messengers look in
};
