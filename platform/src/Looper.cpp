/*
 * Runs a thread that takes messages from a port and hands them to MessageReceived one by one with
 * the looper locked. PostMessage copies a message into the port, _Loop waits, locks, pops and
 * dispatches, and Quit closes the port to end the loop. The looper must live on the heap, because
 * either Quit or the loop thread deletes it.
 */
#include "Looper.h"

#include "MessagePort.h"

BLooper::BLooper(const char* name, int32 priority, int32 portCapacity)
    : fLock(name != nullptr ? name : "looper"),
      fName(name != nullptr ? name : ""),
      fHasName(name != nullptr),
      fPriority(priority),
      fPort(std::make_shared<platform::MessagePort>(
          static_cast<size_t>(portCapacity > 0 ? portCapacity : B_LOOPER_PORT_DEFAULT_CAPACITY))),
      fToken(platform::register_port(fPort)) {}

BLooper::~BLooper() {
    platform::unregister_port(fToken);
    fPort->Close();
}

thread_id BLooper::Run() {
    if (fThread >= 0)
        return B_BAD_THREAD_STATE;
    thread_id thread =
        spawn_thread(_LoopThread, fHasName ? fName.c_str() : "looper", fPriority, this);
    if (thread < 0)
        return thread;
    // The thread id and the port's reader are set before the thread is resumed, so that its first
    // dispatch can already call Quit or post to its own looper.
    fThread = thread;
    fPort->SetReader(thread);
    resume_thread(thread);
    return thread;
}

void BLooper::Quit() {
    // No message is taken in or handed out from here on.
    fPort->Close();
    platform::unregister_port(fToken);
    // A thread cannot wait for its own end, so in this case the deletion is left to _Loop.
    if (fThread >= 0 && find_thread(nullptr) == fThread) {
        fQuitRequested = true;  // the loop deletes the looper after this dispatch
        return;
    }
    // The thread cannot finish a dispatch while we hold the lock.
    while (fLock.IsLocked())
        fLock.Unlock();
    // The closed port makes WaitForMessage return false or Pop return null, so the thread leaves
    // its loop and this wait can end.
    if (fThread >= 0)
        wait_for_thread(fThread, nullptr);
    delete this;
}

bool BLooper::Lock() {
    return fLock.Lock();
}

status_t BLooper::LockWithTimeout(bigtime_t timeout) {
    return fLock.LockWithTimeout(timeout);
}

void BLooper::Unlock() {
    fLock.Unlock();
}

bool BLooper::IsLocked() const {
    return fLock.IsLocked();
}

thread_id BLooper::LockingThread() const {
    return fLock.LockingThread();
}

bool BLooper::IsMessageWaiting() const {
    return !fPort->IsEmpty();
}

status_t BLooper::PostMessage(uint32 what) {
    BMessage message(what);
    return PostMessage(&message);
}

status_t BLooper::PostMessage(const BMessage* message) {
    if (message == nullptr)
        return B_BAD_VALUE;
    return fPort->Push(std::make_unique<BMessage>(*message));
}

void BLooper::MessageReceived(BMessage*) {}

int32 BLooper::_LoopThread(void* data) {
    static_cast<BLooper*>(data)->_Loop();
    return B_OK;
}

bool BLooper::_Loop() {
    while (fPort->WaitForMessage()) {
        Lock();
        // Quit may have closed the port while we waited for the lock.
        std::unique_ptr<BMessage> message = fPort->Pop();
        if (!message) {
            Unlock();
            break;
        }
        MessageReceived(message.get());
        message.reset();
        if (fQuitRequested) {
            // The unlock has to come first, since no member may be used after the delete.
            Unlock();
            delete this;
            return true;
        }
        Unlock();
    }
    return false;
}
