/*
 * Checks which observers a notification centre calls, in what order and on which thread. Test
 * observers register a selector for a name and, if wanted, one sender; a post then runs their
 * observe method, which counts the call, keeps the notification, writes to a log and finally runs
 * a hook. Most tests post and compare the log with the expected lines, while hooks let an observer
 * remove, add or post in the middle of a delivery. The last tests use several threads and the main
 * run loop, and rely on call counters instead of the log.
 */
#include "foundation/YNotificationCenter.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/YInherits.h"
#include "foundation/YRunLoop.h"
#include "foundation/YSelector.h"
#include "foundation/YSmartPtr.h"
#include "foundation/YString.h"
#include "tests/foundation/YRunLoopTestSupport.h"

namespace {

YSmartPtr<YString> notificationCenterStr(const char* text) {
    return YString::stringWithUTF8String(text);
}

// What the observers of one test saw, in delivery order: "label:name".
struct DeliveryLog {
    std::mutex mutex;
    std::vector<std::string> lines;

    void add(const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(line);
    }
    // Hands over the lines and empties the log in one locked step, so the next post or table row
    // starts from nothing.
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> taken;
        taken.swap(lines);
        return taken;
    }
};

// Has to stand before the class, whose base clause already uses the statics declared here.
Y_STATICS(YNotificationTestObserver);

// Logs each notification it receives, then runs the test's hook (which may add, remove or post).
class YNotificationTestObserver : public YInherits<YObject, YNotificationTestObserver_statics::typeNameVal> {
public:
    // The log is borrowed and may be null, in which case calls are counted but not written down. A
    // log that is given must outlive the deliveries to this observer.
    YNotificationTestObserver(std::string label, DeliveryLog* log) : m_label(std::move(label)), m_log(log) {}
    // Reports the destruction through a flag that belongs to the test, since the object itself
    // can't be asked afterwards.
    ~YNotificationTestObserver() override {
        if (m_destroyed)
            m_destroyed->store(true);
    }

    // The order matters: the hook comes last, so the log line stands before anything a nested post
    // adds, and all bookkeeping is done before the hook removes or releases this observer.
    void observe(YSmartPtr<YNotification> notification) {
        m_calls.fetch_add(1);
        {
            // The block ends the lock before the hook runs. A hook whose post came back to this
            // observer would otherwise lock the same std::mutex twice on one thread.
            std::lock_guard<std::mutex> lock(m_lastMutex);
            m_last = notification;
        }
        if (m_log)
            m_log->add(m_label + ":" + YString::UTF8String(notification->name()));
        if (m_hook)
            m_hook(notification);
    }

    // Binds observe to this object for registration. Tests that register an observer more than
    // once call this again for each entry.
    YSmartPtr<YNotificationSelector> selector() {
        return YSmartPtr<YNotificationSelector>(ySelector(this, &YNotificationTestObserver::observe));
    }

    std::string m_label;
    DeliveryLog* m_log;
    // Read without a lock, so a test has to set it before a post can reach the observer.
    std::function<void(YNotification*)> m_hook;
    // Atomic because several posting threads may be inside observe at once.
    std::atomic<int> m_calls{0};
    std::mutex m_lastMutex;  // observers of the concurrent tests run on several threads at once
    // Written under the mutex but read directly by the tests, which is sound only once the
    // deliveries they look at have ended.
    YSmartPtr<YNotification> m_last;
    // Optional and borrowed; the flag must still exist when the observer is destroyed.
    std::atomic<bool>* m_destroyed = nullptr;
};

// An object without behaviour of its own. Tests need just its identity, as a sender to filter on
// or as user info to recognise again.
Y_STATICS(YNotificationTestSender);
class YNotificationTestSender : public YInherits<YObject, YNotificationTestSender_statics::typeNameVal> {};

// Gives each test a new centre, an empty log and two distinct senders. Observers made here point
// to the fixture's log, so they belong in the test body, which ends before the fixture does.
class NotificationCenterTest : public ::testing::Test {
protected:
    YSmartPtr<YNotificationTestObserver> observer(const char* label) {
        return YSmartPtr<YNotificationTestObserver>(new YNotificationTestObserver(label, &m_log));
    }
    // Without an object the entry accepts posts from any sender, including posts that have none.
    void add(YNotificationTestObserver* observer, const char* name, const YObject* object = nullptr) {
        m_center->addObserver(observer->selector(), notificationCenterStr(name), object);
    }

    YSmartPtr<YNotificationCenter> m_center = YNotificationCenter::create();
    DeliveryLog m_log;
    YSmartPtr<YObject> m_senderOne{new YNotificationTestSender()};
    YSmartPtr<YObject> m_senderTwo{new YNotificationTestSender()};
};

// Three registrations cover an open entry, an entry filtered on one sender and an entry for
// another name. A filtered entry doesn't fire when a post has no sender.
TEST_F(NotificationCenterTest, DeliveryMatchesTheNameByValueAndTheSenderByIdentity) {
    YSmartPtr<YNotificationTestObserver> any = observer("any");
    YSmartPtr<YNotificationTestObserver> fromOne = observer("fromOne");
    YSmartPtr<YNotificationTestObserver> other = observer("other");
    add(any, "Changed");
    add(fromOne, "Changed", m_senderOne);
    add(other, "Other");

    struct Row {
        const char* name;
        const char* posted;
        YObject* sender;
        std::vector<std::string> expected;
    };
    const Row rows[] = {
        // Every post makes a new string object: only the text has to match.
        {"from the filtered sender", "Changed", m_senderOne, {"any:Changed", "fromOne:Changed"}},
        {"from another sender", "Changed", m_senderTwo, {"any:Changed"}},
        {"without a sender", "Changed", nullptr, {"any:Changed"}},
        {"another name", "Other", m_senderOne, {"other:Other"}},
        {"a name nobody observes", "Nobody", m_senderOne, {}},
        {"a name that differs in case", "changed", nullptr, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        m_center->postNotificationName(notificationCenterStr(row.posted), row.sender, nullptr);
        // Taking the lines also clears them for the next row. Where two observers match, the order
        // is that of registration.
        EXPECT_EQ(m_log.take(), row.expected);
    }
}

// Registering the same observer twice makes two entries, and the second is not merged with the
// first: one post gives first, second, first.
TEST_F(NotificationCenterTest, ObserversSeeTheNotificationAndRunInRegistrationOrderOncePerEntry) {
    YSmartPtr<YNotificationTestObserver> first = observer("first");
    YSmartPtr<YNotificationTestObserver> second = observer("second");
    add(first, "Event");
    add(second, "Event");
    add(first, "Event");
    // Read after the three registrations. The comparison at the end therefore shows that the
    // delivery gives back whatever references it took on the observer.
    const int32_t targetCount = first->retainCount();

    YSmartPtr<YObject> info(new YNotificationTestSender());
    m_center->postNotificationName(notificationCenterStr("Event"), m_senderOne, info);

    EXPECT_EQ(m_log.take(), (std::vector<std::string>{"first:Event", "second:Event", "first:Event"}));
    ASSERT_TRUE(second->m_last);
    EXPECT_TRUE(second->m_last->name()->isEqual(notificationCenterStr("Event")));
    // Sender and user info are compared by address: the observer must get the very objects that
    // were posted.
    EXPECT_EQ(second->m_last->sender(), m_senderOne.get());
    EXPECT_EQ(second->m_last->userInfo(), info.get());
    // The same notification object reaches every observer.
    EXPECT_EQ(first->m_last.get(), second->m_last.get());
    // The centre does not hold the observers.
    EXPECT_EQ(first->retainCount(), targetCount);
}

// Name and sender narrow a removal, and null leaves that side open. Another target's entries stay,
// even when they have the same name.
TEST_F(NotificationCenterTest, RemoveObserverRemovesTheMatchingEntriesOfTheTargetOnly) {
    struct Row {
        const char* name;
        const char* removedName;  // null: any name
        // A null sender in a removal means entries with any filter, not just the unfiltered ones:
        // the first row removes both kinds.
        bool bySender;            // remove only the entries filtered on sender one
        std::vector<std::string> expected;
    };
    const Row rows[] = {
        {"the target alone removes all of its entries", nullptr, false, {"keep:A", "keep:B"}},
        {"with a name only that name's entries", "A", false, {"keep:A", "gone:B", "gone:B", "keep:B"}},
        {"with a sender only the entries filtered on it",
         nullptr,
         true,
         {"gone:A", "keep:A", "gone:B", "keep:B"}},
        {"with a name and a sender both must match",
         "B",
         true,
         {"gone:A", "gone:A", "keep:A", "gone:B", "keep:B"}},
        {"a name it does not observe removes nothing",
         "C",
         false,
         {"gone:A", "gone:A", "keep:A", "gone:B", "gone:B", "keep:B"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A separate centre for each row, as the entries left over from one row would add lines to
        // the next.
        YSmartPtr<YNotificationCenter> center = YNotificationCenter::create();
        YSmartPtr<YNotificationTestObserver> gone = observer("gone");
        YSmartPtr<YNotificationTestObserver> keep = observer("keep");
        // Each name gets three entries, two for gone and one for keep, so six in all. Both posts
        // below come from sender one, which matches every entry. Removing by "B" and the sender
        // takes out one, leaving gone:A, gone:A, keep:A, gone:B, keep:B.
        for (const char* name : {"A", "B"}) {
            center->addObserver(gone->selector(), notificationCenterStr(name), nullptr);
            center->addObserver(gone->selector(), notificationCenterStr(name), m_senderOne);
            center->addObserver(keep->selector(), notificationCenterStr(name), nullptr);
        }
        // The temporary string lives until the end of this whole statement, so the raw pointer
        // taken from it is valid during the call.
        center->removeObserver(gone, row.removedName ? notificationCenterStr(row.removedName).get() : nullptr,
                               row.bySender ? m_senderOne.get() : nullptr);
        center->postNotificationName(notificationCenterStr("A"), m_senderOne, nullptr);
        center->postNotificationName(notificationCenterStr("B"), m_senderOne, nullptr);
        EXPECT_EQ(m_log.take(), row.expected);
    }
}

// Removal from inside a callback: the removed observer never runs again, and the entries that move
// into the freed positions are not skipped.
TEST_F(NotificationCenterTest, RemovalFromACallbackTakesEffectAtOnceAndSkipsNobody) {
    struct Row {
        const char* name;
        const char* remover;  // the observer whose callback removes
        const char* removed;  // the target it removes
        std::vector<std::string> firstPost;
        std::vector<std::string> secondPost;
    };
    // With a to d at positions 0 to 3, b removing itself moves c from 2 to 1, and c removing a
    // moves d from 3 to 2. A delivery that simply went on to the next position would miss c in the
    // first case and d in the last.
    const Row rows[] = {
        {"an observer removing itself", "b", "b", {"a:N", "b:N", "c:N", "d:N"}, {"a:N", "c:N", "d:N"}},
        {"an observer removing a later one", "b", "c", {"a:N", "b:N", "d:N"}, {"a:N", "b:N", "d:N"}},
        {"an observer removing an earlier one",
         "c",
         "a",
         {"a:N", "b:N", "c:N", "d:N"},
         {"b:N", "c:N", "d:N"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YNotificationCenter> center = YNotificationCenter::create();
        // Holds the references that keep the observers alive, since the hook and the lookup below
        // use raw pointers.
        std::vector<YSmartPtr<YNotificationTestObserver>> observers;
        for (const char* label : {"a", "b", "c", "d"}) {
            observers.push_back(observer(label));
            center->addObserver(observers.back()->selector(), notificationCenterStr("N"), nullptr);
        }
        // Looks up an observer by its label. The null at the end is cast because both returns of a
        // lambda without a declared type must have the same type.
        auto find = [&](const char* label) {
            for (YNotificationTestObserver* candidate : observers) {
                if (candidate->m_label == label)
                    return candidate;
            }
            return static_cast<YNotificationTestObserver*>(nullptr);
        };
        YNotificationTestObserver* removed = find(row.removed);
        // Captures the centre by reference, which works because both posts happen within this
        // round of the loop. If the remover runs again in the second post, its removal finds
        // nothing left to remove.
        find(row.remover)->m_hook = [&, removed](YNotification*) {
            center->removeObserver(removed, nullptr, nullptr);
        };

        center->postNotificationName(notificationCenterStr("N"), nullptr, nullptr);
        EXPECT_EQ(m_log.take(), row.firstPost);
        center->postNotificationName(notificationCenterStr("N"), nullptr, nullptr);
        EXPECT_EQ(m_log.take(), row.secondPost);
        // One of four entries is gone, and a repeated removal must not take another.
        EXPECT_EQ(center->observerCount(), 3u);
    }
}

// The observer's hook removes its own entry and gives up the last reference the test holds. The
// object must outlast the running callback and be destroyed by the time the post returns.
TEST_F(NotificationCenterTest, AnObserverDroppingItsLastReferenceInItsCallbackLivesUntilItReturns) {
    // Lives outside the observer so that it can still be read after the destruction.
    std::atomic<bool> destroyed{false};
    YSmartPtr<YNotificationTestObserver> doomed = observer("doomed");
    doomed->m_destroyed = &destroyed;
    add(doomed, "N");
    YSmartPtr<YNotificationTestObserver> after = observer("after");
    add(after, "N");

    // A plain pointer, because the smart pointer is emptied inside the hook and can't be used to
    // look at the object afterwards.
    YNotificationTestObserver* raw = doomed.get();
    bool aliveAfterRemoval = false;
    // The function being run is stored in the observer itself. Destroying the observer inside
    // reset would destroy this hook and its captures while it is still running.
    raw->m_hook = [&](YNotification*) {
        m_center->removeObserver(raw, nullptr, nullptr);
        doomed.reset();  // the last outside reference
        // The centre holds the target for the call: `raw` is still usable.
        aliveAfterRemoval = !destroyed.load() && raw->m_label == "doomed";
    };

    m_center->postNotificationName(notificationCenterStr("N"), nullptr, nullptr);

    EXPECT_TRUE(aliveAfterRemoval);
    // Checks the other side: the reference held during the call is released again, so the observer
    // doesn't leak.
    EXPECT_TRUE(destroyed.load());
    EXPECT_EQ(m_log.take(), (std::vector<std::string>{"doomed:N", "after:N"}));
}

// A callback may call back into the same centre. If the centre held a non-recursive lock while
// calling observers, the nested post or the registration would block here.
TEST_F(NotificationCenterTest, ObserversMayPostAndAddDuringTheirCallback) {
    YSmartPtr<YNotificationTestObserver> poster = observer("poster");
    YSmartPtr<YNotificationTestObserver> inner = observer("inner");
    YSmartPtr<YNotificationTestObserver> added = observer("added");
    add(poster, "Outer");
    add(inner, "Inner");
    bool addedOnce = false;
    poster->m_hook = [&](YNotification*) {
        // A nested delivery on the same thread and centre runs to its end inside this callback.
        m_center->postNotificationName(notificationCenterStr("Inner"), nullptr, nullptr);
        // Limits the registration to one, so the hook could run again without adding a second
        // entry for the same observer.
        if (!addedOnce) {
            addedOnce = true;
            add(added, "Later");
        }
    };

    m_center->postNotificationName(notificationCenterStr("Outer"), nullptr, nullptr);
    // The entry was added during the previous delivery and must receive this later post.
    m_center->postNotificationName(notificationCenterStr("Later"), nullptr, nullptr);

    // The poster's line comes first because observe writes to the log before it runs the hook that
    // posts "Inner".
    EXPECT_EQ(m_log.take(), (std::vector<std::string>{"poster:Outer", "inner:Inner", "added:Later"}));
}

// Several threads ask for the default centre at about the same time, and all must get the same
// object.
TEST(NotificationCenterConcurrencyTest, DefaultCenterIsOneCentreForEveryThread) {
    constexpr int kThreads = 8;
    // Each thread writes to its own slot, so no lock is needed. The slots are read only after the
    // threads have been joined.
    YNotificationCenter* seen[kThreads] = {};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&seen, i] { seen[i] = YNotificationCenter::defaultCenter().get(); });
    for (std::thread& thread : threads)
        thread.join();
    // Without this check, eight null pointers would be equal to one another and could pass as one
    // centre.
    ASSERT_NE(seen[0], nullptr);
    for (YNotificationCenter* center : seen)
        EXPECT_EQ(center, YNotificationCenter::defaultCenter().get());
}

// Four threads post while a fifth keeps changing the list of entries. The fixed observers must
// neither miss a post nor receive one twice.
TEST(NotificationCenterConcurrencyTest, PostsFromSeveralThreadsReachEveryObserver) {
    YSmartPtr<YNotificationCenter> center = YNotificationCenter::create();
    constexpr int kObservers = 5;
    constexpr int kThreads = 4;
    constexpr int kPosts = 200;
    std::vector<YSmartPtr<YNotificationTestObserver>> observers;
    for (int i = 0; i < kObservers; ++i) {
        // No log here: the counter is enough, and 800 lines per observer would add nothing to the
        // check.
        observers.emplace_back(new YNotificationTestObserver("o", nullptr));
        center->addObserver(observers.back()->selector(), notificationCenterStr("Tick"), nullptr);
    }
    // One more observer joins and leaves over and over meanwhile, on a thread of its own.
    YSmartPtr<YNotificationTestObserver> churn(new YNotificationTestObserver("churn", nullptr));
    // Tells the churning thread when to stop. It is atomic because one thread writes it while
    // another reads it.
    std::atomic<bool> posting{true};
    std::thread churner([&] {
        while (posting.load()) {
            center->addObserver(churn->selector(), notificationCenterStr("Tick"), nullptr);
            // Every round of the loop ends with the removal, so the churning observer has no entry
            // once the thread has stopped.
            center->removeObserver(churn, nullptr, nullptr);
        }
    });

    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&] {
            for (int i = 0; i < kPosts; ++i)
                center->postNotificationName(notificationCenterStr("Tick"), nullptr, nullptr);
        });
    }
    // The posters are joined before the flag is cleared, so the entries keep changing for as long
    // as posts are running. Joining the churner next makes sure its last removal is done before
    // the final checks.
    for (std::thread& poster : posters)
        poster.join();
    posting.store(false);
    churner.join();

    // 4 threads with 200 posts each make 800 calls for every fixed observer. The churning
    // observer's count depends on timing, so no number is expected for it.
    for (YNotificationTestObserver* observer : observers)
        EXPECT_EQ(observer->m_calls.load(), kThreads * kPosts);
    // Removed for good: no later post reaches it.
    const int churnCalls = churn->m_calls.load();
    center->postNotificationName(notificationCenterStr("Tick"), nullptr, nullptr);
    EXPECT_EQ(churn->m_calls.load(), churnCalls);
    // The five fixed entries remain, which shows that the repeated adding and removing left
    // nothing behind.
    EXPECT_EQ(center->observerCount(), static_cast<uint64_t>(kObservers));
}

// A post from a worker is queued for the main thread rather than delivered directly. The test
// drives the main run loop itself, so it controls when the delivery can happen.
TEST(NotificationCenterRunLoopTest, PostOnMainThreadFromAWorkerIsDeliveredLaterOnTheMainThread) {
    YMainRunLoopDriver driver;
    YSmartPtr<YNotificationCenter> center = YNotificationCenter::create();
    YSmartPtr<YNotificationTestObserver> observer(new YNotificationTestObserver("main", nullptr));
    center->addObserver(observer->selector(), notificationCenterStr("Hop"), nullptr);
    pthread_t deliveredOn{};
    // Notes the thread of the delivery, then tells the driver to finish, which lets the wait
    // further down come to an end.
    observer->m_hook = [&](YNotification*) {
        deliveredOn = pthread_self();
        driver.finish();
    };
    YSmartPtr<YObject> info(new YNotificationTestSender());

    std::thread worker(
        [&] { center->postNotificationNameOnMainThread(notificationCenterStr("Hop"), nullptr, info); });
    // Joining first makes the check that follows meaningful: the worker's post has returned, and
    // still no observer was called because the main loop hasn't run yet.
    worker.join();
    EXPECT_EQ(observer->m_calls.load(), 0);
    // The queued delivery holds the centre.
    center.reset();

    // If the loop ends without the delivery, the test stops here, as deliveredOn would hold no
    // real thread to compare.
    ASSERT_TRUE(driver.runUntilFinished());
    EXPECT_EQ(observer->m_calls.load(), 1);
    EXPECT_TRUE(pthread_equal(deliveredOn, pthread_self()));
    ASSERT_TRUE(observer->m_last);
    // The user info reaches the observer as the same object although it crossed from one thread to
    // another.
    EXPECT_EQ(observer->m_last->userInfo(), info.get());
}

}  // namespace
