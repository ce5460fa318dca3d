/*
 * Checks how a BLooper handles messages on its own thread, how its lock and bounded queue hold
 * others off, and how Quit ends it, along with BMessengers that outlive their looper.
 * RecordingLooper writes what it sees into a Record owned by the test, so the results can still be
 * read after the looper is gone. Loopers are made with new because Quit deletes them, and the
 * tests take the lock before calling it. After that only the Record, a messenger or the saved
 * thread id may be used.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "Looper.h"
#include "Messenger.h"
#include "OS.h"
#include "test_support.h"

using test_support::wait_until;

namespace {

// What a looper saw of each message it handled.
struct Seen {
    uint32 what;
    thread_id thread;
    bool locked;
};

// Must outlive its looper, whose destructor still writes to it. The lock guards seen and posts,
// while destroyed is atomic so that it can be polled without the lock.
struct Record {
    std::mutex lock;
    std::vector<Seen> seen;
    std::atomic<bool> destroyed{false};
    std::vector<status_t> posts;  // results of posts made from inside a handler

    // Takes the lock because the looper's thread may be adding an entry at the same moment.
    size_t Count() {
        std::lock_guard<std::mutex> guard(lock);
        return seen.size();
    }
};

class RecordingLooper : public BLooper {
public:
    RecordingLooper(Record* record, int32 capacity = B_LOOPER_PORT_DEFAULT_CAPACITY)
        : BLooper("recording looper", B_NORMAL_PRIORITY, capacity), fRecord(record) {}
    ~RecordingLooper() override { fRecord->destroyed = true; }

    void MessageReceived(BMessage* message) override {
        {
            // The guard ends with this block. The 'fill' branch locks the same mutex again, and a
            // std::mutex cannot be taken twice by one thread.
            std::lock_guard<std::mutex> guard(fRecord->lock);
            fRecord->seen.push_back({message->what, find_thread(nullptr), IsLocked()});
        }
        // Quit leads to this object's deletion, so no member is used after it.
        if (message->what == 'quit') {
            Quit();
        } else if (message->what == 'fill') {
            // Capacity 1: the first fits, the second cannot on the looper's own thread.
            status_t first = PostMessage('one_');
            // 'fill' itself has already left the queue, so 'one_' takes the single place and this
            // post finds none.
            status_t second = PostMessage('two_');
            std::lock_guard<std::mutex> guard(fRecord->lock);
            fRecord->posts = {first, second};
        }
    }

private:
    Record* fRecord;
};

TEST(Looper, HandlesMessagesInOrderOnItsThreadWithTheLockHeld) {
    Record record;
    auto* looper = new RecordingLooper(&record);
    thread_id thread = looper->Run();
    ASSERT_GT(thread, 0);
    EXPECT_EQ(looper->Thread(), thread);
    EXPECT_NE(thread, find_thread(nullptr));
    EXPECT_EQ(find_thread("recording looper"), thread);
    // A looper can be started only once.
    EXPECT_EQ(looper->Run(), B_BAD_THREAD_STATE);

    BMessage withFields('with');
    withFields.AddInt32("n", 7);
    // Three ways to post, by code, by message and through a messenger, must share one queue and
    // keep their order.
    EXPECT_EQ(looper->PostMessage('abcd'), B_OK);
    EXPECT_EQ(looper->PostMessage(&withFields), B_OK);
    EXPECT_EQ(BMessenger(looper).SendMessage('efgh'), B_OK);
    ASSERT_TRUE(wait_until([&] { return record.Count() == 3; }));

    std::vector<uint32> order;
    // Read without the lock: the three messages posted have all been handled, so nothing more is
    // added.
    for (const Seen& seen : record.seen) {
        order.push_back(seen.what);
        EXPECT_EQ(seen.thread, thread);
        EXPECT_TRUE(seen.locked);
    }
    EXPECT_EQ(order, (std::vector<uint32>{'abcd', 'with', 'efgh'}));

    ASSERT_TRUE(looper->Lock());
    looper->Quit();
    // From another thread, Quit returns only after the looper has been deleted, so no waiting is
    // needed here.
    EXPECT_TRUE(record.destroyed);
}

// The lock is recursive: two calls to Lock need two to Unlock, and the message stays in the queue
// until the second.
TEST(Looper, ALockFromAnotherThreadHoldsOffDispatch) {
    Record record;
    auto* looper = new RecordingLooper(&record);
    looper->Run();
    ASSERT_TRUE(looper->Lock());
    ASSERT_TRUE(looper->Lock());  // recursive
    EXPECT_TRUE(looper->IsLocked());
    EXPECT_EQ(looper->LockingThread(), find_thread(nullptr));
    looper->PostMessage('wait');
    // The looper takes a message out only with the lock, which we hold.
    EXPECT_TRUE(looper->IsMessageWaiting());
    looper->Unlock();
    EXPECT_TRUE(looper->IsLocked());
    EXPECT_TRUE(looper->IsMessageWaiting());
    EXPECT_EQ(record.Count(), 0u);
    looper->Unlock();
    // IsLocked asks about the calling thread, so it is false here even if the looper has already
    // taken the lock to dispatch.
    EXPECT_FALSE(looper->IsLocked());

    ASSERT_TRUE(wait_until([&] { return record.Count() == 1; }));
    // Locked and nothing waiting: every message posted before has been handled.
    for (int i = 0; i < 50; i++)
        looper->PostMessage('more');
    // The lock is needed for this answer. A message being handled has left the queue, but the
    // looper holds the lock until it is done.
    ASSERT_TRUE(wait_until([&] {
        looper->Lock();
        bool idle = !looper->IsMessageWaiting();
        looper->Unlock();
        return idle;
    }));
    looper->Lock();
    // The one 'wait' message and the 50 posted after it.
    EXPECT_EQ(record.Count(), 51u);
    looper->Quit();
}

TEST(Looper, BoundedQueue) {
    Record record;
    auto* looper = new RecordingLooper(&record, 1);
    looper->Run();

    // On its own thread a full queue is refused instead of waiting forever.
    looper->PostMessage('fill');
    // The count reaches 2 when 'one_' is handled, which is after the 'fill' handler ended, so
    // posts is complete.
    ASSERT_TRUE(wait_until([&] { return record.Count() == 2; }));
    {
        std::lock_guard<std::mutex> guard(record.lock);
        EXPECT_EQ(record.posts, (std::vector<status_t>{B_OK, B_WOULD_BLOCK}));
    }

    // Another thread waits for room instead.
    looper->Lock();
    // Stays in the only place while this thread holds the lock, because the looper needs the lock
    // to take it out.
    EXPECT_EQ(looper->PostMessage('full'), B_OK);
    std::atomic<bool> posted{false};
    std::atomic<status_t> result{B_ERROR};
    BMessenger messenger(looper);
    std::thread sender([&] {
        result = messenger.SendMessage('wait');
        posted = true;
    });
    EXPECT_FALSE(posted);  // no room while we hold the lock
    looper->Unlock();
    sender.join();
    EXPECT_EQ(result, B_OK);
    // 'fill', 'one_', 'full' and 'wait'. The refused 'two_' was never queued.
    ASSERT_TRUE(wait_until([&] { return record.Count() == 4; }));
    looper->Lock();
    looper->Quit();
}

TEST(Looper, QuitFromAnotherThreadEndsTheThreadAndDeletesTheLooper) {
    Record record;
    auto* looper = new RecordingLooper(&record);
    thread_id thread = looper->Run();
    BMessenger messenger(looper);
    EXPECT_TRUE(messenger.IsValid());

    looper->Lock();
    looper->Lock();  // every hold is released by Quit
    for (int i = 0; i < 5; i++)
        looper->PostMessage('drop');  // queued and never handled
    looper->Quit();

    EXPECT_TRUE(record.destroyed);
    // The lock was held from before the posts until Quit, so the looper had no chance to handle
    // one.
    EXPECT_EQ(record.Count(), 0u);
    EXPECT_EQ(find_thread("recording looper"), B_NAME_NOT_FOUND);
    EXPECT_EQ(wait_for_thread(thread, nullptr), B_BAD_THREAD_ID);  // already ended and waited
    EXPECT_FALSE(messenger.IsValid());
    // The messenger finds its target gone and reports an error, where the looper pointer could no
    // longer be used.
    EXPECT_EQ(messenger.SendMessage('late'), B_BAD_PORT_ID);
}

TEST(Looper, QuitFromItsOwnThread) {
    Record record;
    auto* looper = new RecordingLooper(&record);
    // Made while the looper surely exists, to have something to send with once it is gone.
    BMessenger messenger(looper);
    // Both are queued before the thread runs: once it has taken 'quit' the looper may
    // be gone, and posting to it directly would touch freed memory.
    looper->PostMessage('quit');
    looper->PostMessage('late');
    thread_id thread = looper->Run();
    ASSERT_TRUE(wait_until([&] { return record.destroyed.load(); }));
    // Nobody has waited for this thread yet, so its end can still be collected. After a Quit from
    // another thread the same call gives B_BAD_THREAD_ID.
    EXPECT_EQ(wait_for_thread(thread, nullptr), B_OK);
    ASSERT_EQ(record.Count(), 1u);  // nothing after the quit
    EXPECT_EQ(record.seen[0].what, static_cast<uint32>('quit'));
    EXPECT_EQ(messenger.SendMessage('late'), B_BAD_PORT_ID);
}

TEST(Looper, QuitBeforeRun) {
    Record record;
    auto* looper = new RecordingLooper(&record);
    looper->PostMessage('drop');
    looper->Lock();
    // There is no thread to end, so Quit only has to drop the queued message and delete the
    // looper.
    looper->Quit();
    EXPECT_TRUE(record.destroyed);
}

TEST(Messenger, AStaleMessengerNeverReachesANewerLooper) {
    Record first;
    auto* looper = new RecordingLooper(&first);
    looper->Run();
    BMessenger stale(looper);
    looper->Lock();
    looper->Quit();

    // The next looper may well sit at the same address.
    Record second;
    auto* next = new RecordingLooper(&second);
    next->Run();
    // The send must fail even if the new looper has the old address, so a messenger cannot go by
    // the address alone.
    EXPECT_EQ(stale.SendMessage('stal'), B_BAD_PORT_ID);
    BMessenger fresh(next);
    EXPECT_NE(fresh, stale);
    EXPECT_EQ(fresh, BMessenger(next));
    EXPECT_EQ(fresh.SendMessage('frsh'), B_OK);
    ASSERT_TRUE(wait_until([&] { return second.Count() == 1; }));
    EXPECT_EQ(second.seen[0].what, static_cast<uint32>('frsh'));
    next->Lock();
    next->Quit();

    EXPECT_FALSE(BMessenger().IsValid());
    EXPECT_EQ(BMessenger().SendMessage('none'), B_BAD_PORT_ID);
    // The looper has quit, yet the error is B_BAD_VALUE: the missing message is noticed before the
    // missing target.
    EXPECT_EQ(fresh.SendMessage(static_cast<const BMessage*>(nullptr)), B_BAD_VALUE);
}

TEST(Messenger, ASenderWaitingForRoomFailsWhenTheLooperQuits) {
    Record record;
    auto* looper = new RecordingLooper(&record, 1);
    looper->Run();
    BMessenger messenger(looper);
    looper->Lock();
    looper->PostMessage('full');
    // Starts as B_OK so that the error below can only come from the send.
    std::atomic<status_t> result{B_OK};
    std::thread sender([&] { result = messenger.SendMessage('wait'); });
    // Quit must wake a sender that is waiting for room. One that gets to its send only after Quit
    // ends with the same error.
    looper->Quit();
    sender.join();
    EXPECT_EQ(result, B_BAD_PORT_ID);
    EXPECT_EQ(record.Count(), 0u);
}

}  // namespace
