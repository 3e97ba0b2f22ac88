/*
 * Drives YThread and its YThreadPosix subclass through starting, joining, cancelling, priorities,
 * naming and sleeping. Tests that need a system thread give a target object a lambda, wrap the
 * target in a selector and let the started thread call it; results come back through captured
 * locals, read after a join or after an atomic flag is seen. Cancellation, the thread dictionary
 * and the run loop hook are tested on a fake thread that has no system thread, so they run on the
 * test's own thread. Retain counts serve throughout as evidence of who still holds what, and
 * captured console output shows which path a join or a priority change took.
 */
#include "foundation/YThread.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/MCancellable.h"
#include "foundation/YClassFactory.h"
#include "foundation/YDebugConsole.h"
#include "foundation/YDictionary.h"
#include "foundation/YInherits.h"
#include "foundation/YSelector.h"
#include "foundation/YSmartPtr.h"
#include "foundation/YString.h"
#include "foundation/YThreadPosix.h"
#include "tests/support/YTestLogging.h"

namespace {

// The classes below take typeNameVal from these statics as a template argument, so the statics
// have to be declared before them.
Y_STATICS(YThreadTestTarget);
Y_STATICS(YThreadTestCancellable);
Y_STATICS(YThreadTestFake);
Y_STATICS(YThreadTestRunLoop);
Y_STATICS(YThreadTestDestructionProbe);

// Waits for a predicate that another thread makes true; readiness is a state, never a sleep.
template <class Predicate>
void threadWaitUntil(Predicate predicate) {
    // There is no time-out: a predicate that stays false hangs the test. The predicate must read
    // atomics or otherwise synchronised state, since another thread changes it during the loop.
    while (!predicate())
        sched_yield();
}

// The selector target of the thread tests: run() calls the body the test gives it.
class YThreadTestTarget : public YInherits<YObject, YThreadTestTarget_statics::typeNameVal> {
public:
    // Runs on the started thread. The count goes up only after the body has returned, so m_runs ==
    // 1 means one complete run, and a target without a body is counted too.
    void run() {
        if (m_body)
            m_body();
        m_runs.fetch_add(1);
    }

    // Set it before start(). The lambdas capture locals of the test by reference, so the test has
    // to wait for the body before those locals go out of scope.
    std::function<void()> m_body;
    std::atomic<int> m_runs{0};
};

// The selector does not retain the target, so for an unmanaged thread the caller must keep the
// target alive until the body has ended. The local selector reference goes on return and the
// thread keeps its own.
YSmartPtr<YThread> threadMakeThread(YThreadTestTarget* target, const char* name, bool managed = false) {
    YSmartPtr<YSpecificSelectorMethod<YThreadTestTarget>> selector =
        ySelector(target, &YThreadTestTarget::run);
    return YThread::threadWithSelector(selector.get(), name, managed);
}

// Answers null when the thread is of another type, such as the fake below.
YThreadPosix* posixOf(YThread* thread) {
    return yQuery<YThreadPosix>(thread);
}

// Waits until the body has finished, detached the system thread and dropped its reference, so
// that `holders` references remain.
void waitForBodyEnd(YThread* thread, int32_t holders = 1) {
    // The returned pointer is borrowed and adds no reference, so it does not disturb the count
    // that is waited for.
    YThreadPosix* threadPosix = posixOf(thread);
    ASSERT_NE(threadPosix, nullptr);
    threadWaitUntil([&] {
        // All three must hold, because finishing, detaching and dropping the reference are
        // separate steps. The default of 1 stands for the caller's own smart pointer; a caller
        // that holds more has to pass the higher number, or the equality is not reached and the
        // loop goes on forever.
        return YThread::isFinished(thread) && threadPosix->isJoinedOrDetached() &&
               threadPosix->retainCount() == holders;
    });
}

// Raises the console level so that the level-3 log lines of the threads are printed, and captures
// standard output for the scope.
class CapturedLog {
public:
    // The old level is saved before it is raised. GoogleTest allows one capture of standard output
    // at a time, so take() has to end this one before another CapturedLog is made.
    CapturedLog() : m_savedLevel(consoleLogLevel) {
        ySetTestConsoleLevel(3);
        testing::internal::CaptureStdout();
    }
    // Without a take(), for example after a failed assertion left the test early, the capture is
    // ended here and its text dropped, so that a later test can start its own.
    ~CapturedLog() {
        if (!m_taken)
            (void)testing::internal::GetCapturedStdout();
        ySetTestConsoleLevel(m_savedLevel);
    }
    // Ends the capture, so call it at most once per object. The raised console level stays until
    // the destructor runs.
    std::string take() {
        m_taken = true;
        return testing::internal::GetCapturedStdout();
    }

private:
    int32_t m_savedLevel;
    bool m_taken = false;
};

// Records each cancel into a shared log, with what the thread looked like at that moment.
class YThreadTestCancellable
    : public YInheritsImplements1<YObject, MCancellable, YThreadTestCancellable_statics::typeNameVal> {
public:
    // The log is borrowed and has no lock: it must outlive this object, and cancel() must run on
    // the thread that reads the log, as it does in these tests.
    YThreadTestCancellable(std::string label, std::vector<std::string>* log)
        : m_label(std::move(label)), m_log(log) {}

    void cancel() override {
        // Logged first, so the order of entries is the order in which the cancellables were
        // called, whatever the steps below do.
        m_log->push_back(m_label);
        if (m_thread) {
            // Reads true only if the thread marks itself cancelled before it calls its
            // cancellables.
            m_sawCancelled = YThread::isCancelled(m_thread);
            // Another thread can take the thread's lock: cancel does not hold it here (it would hang
            // otherwise).
            std::thread other([thread = m_thread] {
                // The lock is taken on a second thread because taking it again on the cancelling
                // thread would prove nothing if the lock were recursive.
                thread->lock();
                thread->unlock();
            });
            other.join();
            // Changes the thread's list while cancel() is still going through the cancellables,
            // which works only if cancel() walks a copy of the list.
            if (m_removeSelf)
                m_thread->removeCancellable(this);
        }
    }

    std::string m_label;
    std::vector<std::string>* m_log;
    // A plain pointer, not a reference: the thread's list already holds this object, and holding
    // the thread in return would make a cycle. Null skips all the checks and leaves only the log
    // entry.
    YThread* m_thread = nullptr;
    bool m_removeSelf = false;
    bool m_sawCancelled = false;
};

// A YThread without a system thread: the base-class slots on their own.
class YThreadTestFake : public YInherits<YThread, YThreadTestFake_statics::typeNameVal> {
public:
    // These four are stubs. What the tests exercise through this class, such as cancel(), the list
    // of cancellables and threadDictionary(), is inherited from YThread.
    YSmartPtr<YThreadBodySelector> selector() override { return nullptr; }
    void setSelector(YThreadBodySelector*) override {}
    void start() override {}
    void join() override {}
};

// Has no behaviour of its own; only its type name matters, which the hook tests register as the
// type that cancel() may stop.
class YThreadTestRunLoop : public YInherits<YObject, YThreadTestRunLoop_statics::typeNameVal> {};

// Records the thread on which it is destroyed.
class YThreadTestDestructionProbe
    : public YInherits<YObject, YThreadTestDestructionProbe_statics::typeNameVal> {
public:
    YThreadTestDestructionProbe(std::atomic<bool>* destroyed, pthread_t* destroyedOn)
        : m_destroyed(destroyed), m_destroyedOn(destroyedOn) {}
    // The plain thread id is written before the atomic flag is stored, so a test that has seen the
    // flag as true can read the id without a data race.
    ~YThreadTestDestructionProbe() override {
        *m_destroyedOn = pthread_self();
        m_destroyed->store(true);
    }

private:
    std::atomic<bool>* m_destroyed;
    pthread_t* m_destroyedOn;
};

// The zeroed buffer makes the result an empty string should the call fail. Linux needs room for at
// least 16 bytes here, and 64 is ample.
std::string systemThreadName(pthread_t thread) {
    char name[64] = {};
    pthread_getname_np(thread, name, sizeof(name));
    return name;
}

// The thread that runs main() was not started through YThread, so it has no object to answer, yet
// it still has the name "Main" and an id.
TEST(YThreadTest, FirstThreadHasNoThreadObject) {
    EXPECT_TRUE(YThread::isMainThread());
    EXPECT_STREQ(YThread::currentThreadName(), "Main");
    EXPECT_EQ(YThread::currentThread().get(), nullptr);
    EXPECT_FALSE(YThread::isCurrentThreadCancelled());
    EXPECT_TRUE(pthread_equal(YThread::currentThreadId(), pthread_self()));
}

// Being the main thread means having no YThread object, not being the first thread of the process.
// The flags start at the opposite of the expected values, so a body that did not run would fail
// the test.
TEST(YThreadTest, LibraryThreadCountsAsMain) {
    bool isMain = false;
    std::string name;
    bool hasObject = true;
    std::thread library([&] {
        isMain = YThread::isMainThread();
        name = YThread::currentThreadName();
        hasObject = YThread::currentThread().get() != nullptr;
    });
    library.join();
    EXPECT_TRUE(isMain);
    EXPECT_EQ(name, "Main");
    EXPECT_FALSE(hasObject);
}

TEST(YThreadTest, StartedThreadKnowsItself) {
    YSmartPtr<YThreadTestTarget> target(new YThreadTestTarget());
    YSmartPtr<YThread> thread = threadMakeThread(target, "Worker");
    YThread* seen = nullptr;
    std::string name;
    bool isMain = true;
    pthread_t bodyId{};
    pthread_t reportedId{};
    // The locals written here are not atomic. The join further down orders these writes before the
    // checks that read them.
    target->m_body = [&] {
        seen = YThread::currentThread().get();
        name = YThread::currentThreadName();
        isMain = YThread::isMainThread();
        bodyId = pthread_self();
        reportedId = YThread::currentThreadId();
    };
    EXPECT_FALSE(YThread::isFinished(thread));
    thread->start();
    thread->join();
    EXPECT_EQ(target->m_runs.load(), 1);
    EXPECT_EQ(seen, thread.get());
    EXPECT_EQ(name, "Worker");
    EXPECT_FALSE(isMain);
    EXPECT_TRUE(pthread_equal(bodyId, reportedId));
    EXPECT_TRUE(YThread::isFinished(thread));
    EXPECT_FALSE(YThread::isCancelled(thread));
    // The main thread is still the main thread.
    EXPECT_TRUE(YThread::isMainThread());
}

TEST(YThreadTest, ThreadWithSelectorStoresItsArguments) {
    YSmartPtr<YThreadTestTarget> target(new YThreadTestTarget());
    YSmartPtr<YSpecificSelectorMethod<YThreadTestTarget>> selector =
        ySelector(target.get(), &YThreadTestTarget::run);
    // Taken before the thread exists, so that the check below measures just the one reference the
    // thread adds.
    const int32_t selectorCount = selector->retainCount();
    static const char kName[] = "Stored";
    YSmartPtr<YThread> thread = YThread::threadWithSelector(selector.get(), kName, false);
    // Compares pointers, not text: the thread keeps the pointer it was given. The caller's
    // characters therefore have to live as long as the thread uses them, which a static array or a
    // literal does.
    EXPECT_EQ(thread->name(), kName);
    EXPECT_EQ(thread->selector().get(), selector.get());
    EXPECT_EQ(selector->retainCount(), selectorCount + 1);
    // A selector does not hold its target.
    EXPECT_EQ(target->retainCount(), 1);

    YSmartPtr<YSpecificSelectorMethod<YThreadTestTarget>> other =
        ySelector(target.get(), &YThreadTestTarget::run);
    thread->setSelector(other.get());
    // Replacing the selector releases the old one, which brings its count back to the value from
    // before the thread was made.
    EXPECT_EQ(selector->retainCount(), selectorCount);
    EXPECT_EQ(thread->selector().get(), other.get());
    thread->setName("Renamed");
    EXPECT_STREQ(thread->name(), "Renamed");
}

TEST(YThreadTest, TypeQueries) {
    YSmartPtr<YThreadTestTarget> target(new YThreadTestTarget());
    YSmartPtr<YThread> thread = threadMakeThread(target, "Types");
    EXPECT_STREQ(thread->className(), "YThreadPosix");
    // The same pointer, not merely equal text: className() answers the static name itself.
    EXPECT_EQ(thread->className(), YThreadPosix_statics::typeNameVal);
    EXPECT_NE(yQuery<YThreadPosix>(thread.get()), nullptr);
    EXPECT_EQ(yQuery<YThread>(thread.get()), thread.get());
    EXPECT_EQ(yQuery<YObject>(thread.get()), static_cast<YObject*>(thread.get()));
    // The interface is a second base, whose part of the object may lie at another address, so the
    // expected value is the converted pointer rather than the object's own.
    EXPECT_EQ(yQuery<MCancellable>(thread.get()), static_cast<MCancellable*>(thread.get()));
    EXPECT_EQ(yQuery<YMutableDictionary>(thread.get()), nullptr);

    YSmartPtr<YThread> fake(new YThreadTestFake());
    EXPECT_EQ(yQuery<YThread>(fake.get()), fake.get());
    EXPECT_EQ(yQuery<YThreadPosix>(fake.get()), nullptr);
    EXPECT_EQ(yQuery<MCancellable>(fake.get()), static_cast<MCancellable*>(fake.get()));
}

TEST(YThreadTest, SystemThreadGetsNamesThatFit) {
    struct Row {
        const char* name;
        bool fits;
    };
    // Linux keeps 16 bytes for a thread name including the terminator, so 15 characters are the
    // most that fit. "Exactly15Bytes!" has 15 and is set; "SixteenBytesLong" has 16 and is not.
    const Row rows[] = {
        {"Short", true},
        {"Exactly15Bytes!", true},
        {"SixteenBytesLong", false},
        {"YSocketAddressResolver", false},
    };
    // A new Linux thread begins with its creator's name. A name that does not fit is left unset
    // rather than cut short, so the body then reports this inherited name.
    const std::string inherited = systemThreadName(pthread_self());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YThreadTestTarget> target(new YThreadTestTarget());
        YSmartPtr<YThread> thread = threadMakeThread(target, row.name);
        std::string systemName;
        std::string objectName;
        target->m_body = [&] {
            systemName = systemThreadName(pthread_self());
            objectName = YThread::currentThreadName();
        };
        thread->start();
        thread->join();
        EXPECT_EQ(objectName, row.name);
        EXPECT_EQ(systemName, row.fits ? std::string(row.name) : inherited);
    }
}

TEST(YThreadTest, JoinAfterBodyEndedIsSkippedAndLogged) {
    YSmartPtr<YThreadTestTarget> target(new YThreadTestTarget());
    YSmartPtr<YThread> thread = threadMakeThread(target, "Quick");
    thread->start();
    // Makes the join below certain to come late; without the wait it could still meet a running
    // body and really join.
    waitForBodyEnd(thread);
    CapturedLog log;
    thread->join();
    const std::string output = log.take();
    // The two numbers are the created and joined states. Joined reads 1 although nobody joined,
    // because the detach at the end of the body counts as well.
    EXPECT_NE(output.find("skipping join 1 created 1 joined"), std::string::npos) << output;
    EXPECT_EQ(target->m_runs.load(), 1);
}

TEST(YThreadTest, JoinBeforeBodyEndsWaits) {
    YSmartPtr<YThreadTestTarget> target(new YThreadTestTarget());
    YSmartPtr<YThread> thread = threadMakeThread(target, "Slow");
    std::atomic<bool> done{false};
    YThreadPosix* threadPosix = posixOf(thread);
    // The body ends only once the join has claimed the system thread, so the join cannot be late.
    target->m_body = [&] {
        // Paired with the join below: join() has to mark the thread as joined before it starts to
        // wait, or both sides would wait for each other.
        threadWaitUntil([&] { return threadPosix->isJoinedOrDetached(); });
        done.store(true);
    };
    thread->start();
    CapturedLog log;
    thread->join();
    const std::string output = log.take();
    EXPECT_TRUE(done.load());
    EXPECT_TRUE(YThread::isFinished(thread));
    EXPECT_EQ(output.find("skipping join"), std::string::npos) << output;
    // The body's own detach found the system thread joined; the body's reference goes too.
    threadWaitUntil([&] { return thread->retainCount() == 1; });

    // A second join is skipped.
    CapturedLog again;
    // The two logs nest: the second saved the level the first had raised, and as it is destroyed
    // first, the first one still restores the level from before the test.
    thread->join();
    const std::string second = again.take();
    EXPECT_NE(second.find("skipping join 1 created 1 joined"), std::string::npos) << second;
}

TEST(YThreadTest, JoinOfThreadNeverStartedIsSkipped) {
    YSmartPtr<YThreadTestTarget> target(new YThreadTestTarget());
    YSmartPtr<YThread> thread = threadMakeThread(target, "Never");
    CapturedLog log;
    thread->join();
    const std::string output = log.take();
    EXPECT_NE(output.find("skipping join 0 created 0 joined"), std::string::npos) << output;
    // A skipped join on a thread without a system thread leaves the state untouched, so a later
    // start() and detach work as usual.
    EXPECT_FALSE(posixOf(thread)->isJoinedOrDetached());
}

TEST(YThreadTest, JoinBeforeStartDoesNotKeepTheBodyFromDetaching) {
    YSmartPtr<YThreadTestTarget> target(new YThreadTestTarget());
    YSmartPtr<YThread> thread = threadMakeThread(target, "Late");
    {
        // Its own scope ends the capture and restores the console level before the thread starts.
        CapturedLog log;
        thread->join();
    }
    thread->start();
    waitForBodyEnd(thread);
    EXPECT_EQ(target->m_runs.load(), 1);
}

TEST(YThreadTest, LogLinesFollowTheConsoleLevel) {
    YSmartPtr<YThreadTestTarget> target(new YThreadTestTarget());
    YSmartPtr<YThread> thread = threadMakeThread(target, "Quiet");
    // A precondition: at level 3 or above the join below would print its skip line and the test
    // would prove nothing.
    ASSERT_LT(consoleLogLevel, 3);
    // Captures directly, because CapturedLog would raise the level that has to stay low here.
    testing::internal::CaptureStdout();
    thread->join();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(YThreadTest, StartTwiceRunsOnce) {
    YSmartPtr<YThreadTestTarget> target(new YThreadTestTarget());
    YSmartPtr<YThread> thread = threadMakeThread(target, "Once");
    std::atomic<bool> release{false};
    // Holds the body until release is set, so that the second start() meets a thread that is still
    // running. The third one comes after the join and must do nothing either.
    target->m_body = [&] { threadWaitUntil([&] { return release.load(); }); };
    thread->start();
    thread->start();
    release.store(true);
    thread->join();
    thread->start();
    waitForBodyEnd(thread);
    EXPECT_EQ(target->m_runs.load(), 1);
}

TEST(YThreadTest, ThreadWithoutSelectorFinishes) {
    // A null selector is accepted; the thread then has nothing to call but still goes through its
    // normal end, detach included.
    YSmartPtr<YThread> thread = YThread::threadWithSelector(nullptr, "Empty", false);
    EXPECT_EQ(thread->selector().get(), nullptr);
    thread->start();
    waitForBodyEnd(thread);
    EXPECT_TRUE(YThread::isFinished(thread));
}

TEST(YThreadTest, WorkerLoopEndsWhenCancelled) {
    YSmartPtr<YThreadTestTarget> target(new YThreadTestTarget());
    YSmartPtr<YThread> thread = threadMakeThread(target, "Loop");
    std::atomic<bool> running{false};
    std::atomic<int> turns{0};
    target->m_body = [&] {
        running.store(true);
        // Cancelling does not interrupt a thread. The body has to ask, and it ends because it
        // leaves this loop by itself.
        while (!YThread::isCancelled(YThread::currentThread()))
            turns.fetch_add(1);
        EXPECT_TRUE(YThread::isCurrentThreadCancelled());
    };
    thread->start();
    // Ensures that the cancel reaches a loop in progress rather than a thread whose body has not
    // begun.
    threadWaitUntil([&] { return running.load(); });
    EXPECT_FALSE(YThread::isFinished(thread));
    thread->cancel();
    EXPECT_TRUE(YThread::isCancelled(thread));
    thread->join();
    EXPECT_TRUE(YThread::isFinished(thread));
    EXPECT_EQ(target->m_runs.load(), 1);
}

TEST(YThreadTest, ManagedThreadHoldsTargetAndIsRegisteredWhileRunning) {
    YSmartPtr<YThreadTestTarget> target(new YThreadTestTarget());
    YSmartPtr<YClassFactory> registry = YClassFactory::shared();
    // The registry is shared by the whole process, so the checks compare with this starting count
    // instead of assuming zero.
    const uint64_t threadsBefore = registry->threadCount();
    YSmartPtr<YThread> thread = threadMakeThread(target, "Managed", true);
    std::atomic<bool> release{false};
    int32_t targetCountInBody = 0;
    uint64_t threadsInBody = 0;
    target->m_body = [&] {
        // Both counts are recorded before the body waits, so it does not matter how early the test
        // sets release.
        targetCountInBody = target->retainCount();
        threadsInBody = registry->threadCount();
        threadWaitUntil([&] { return release.load(); });
    };
    thread->start();
    release.store(true);
    thread->join();
    // One reference is the test's and one is held for the managed thread; an unmanaged thread
    // would leave the count at 1.
    EXPECT_EQ(targetCountInBody, 2);
    EXPECT_EQ(threadsInBody, threadsBefore + 1);
    // The registry lets go of the thread as the body's last act, then the body its own reference.
    threadWaitUntil([&] { return thread->retainCount() == 1; });
    EXPECT_EQ(registry->threadCount(), threadsBefore);
    EXPECT_EQ(target->retainCount(), 1);
}

TEST(YThreadTest, LastReferenceDroppedByBodyDestroysOnItsOwnThread) {
    YSmartPtr<YThreadTestTarget> target(new YThreadTestTarget());
    YSmartPtr<YThread> thread = threadMakeThread(target, "Orphan");
    std::atomic<bool> release{false};
    std::atomic<bool> destroyed{false};
    pthread_t destroyedOn{};
    pthread_t bodyThread{};
    target->m_body = [&] {
        bodyThread = pthread_self();
        threadWaitUntil([&] { return release.load(); });
    };
    YSmartPtr<YString> key = YString::stringWithUTF8String("probe");
    YSmartPtr<YObject> probe(new YThreadTestDestructionProbe(&destroyed, &destroyedOn));
    // The dictionary belongs to the thread object, so the probe is destroyed together with the
    // thread and reveals where that happened.
    thread->threadDictionary()->setObjectForKey(probe, key);
    probe.reset();
    thread->start();
    // The body is still held by release here, so its own reference outlives the test's and becomes
    // the last one.
    thread.reset();
    release.store(true);
    threadWaitUntil([&] { return destroyed.load(); });
    EXPECT_TRUE(pthread_equal(destroyedOn, bodyThread));
    EXPECT_FALSE(pthread_equal(destroyedOn, pthread_self()));
}

// Whether this process may use real-time round-robin scheduling (the container may refuse it).
bool realTimeSchedulingAllowed() {
    bool allowed = false;
    // Tried on a short-lived thread, so the calling thread keeps its own scheduling policy
    // whatever the answer is.
    std::thread probe([&] {
        sched_param parameters{};
        parameters.sched_priority = sched_get_priority_max(SCHED_RR);
        allowed = pthread_setschedparam(pthread_self(), SCHED_RR, &parameters) == 0;
    });
    probe.join();
    return allowed;
}

TEST(YThreadTest, PriorityZeroBeforeStartIsAppliedAfterCreation) {
    const bool allowed = realTimeSchedulingAllowed();
    YSmartPtr<YThreadTestTarget> target(new YThreadTestTarget());
    YSmartPtr<YThread> thread = threadMakeThread(target, "Priority0");
    int policy = -1;
    sched_param parameters{};
    target->m_body = [&] { pthread_getschedparam(pthread_self(), &policy, &parameters); };
    // Before start() the value is only remembered, so the answer is OK even where the system will
    // refuse it. The refusal shows up in the log during start().
    EXPECT_EQ(thread->setPriority(0), kYResultOK);
    {
        CapturedLog log;
        thread->start();
        thread->join();
        const std::string output = log.take();
        if (!allowed) {
            EXPECT_NE(output.find("YThread::setPriority 0 error"), std::string::npos) << output;
        }
    }
    if (allowed) {
        // Priority 0 stands for the highest round-robin priority. The body reads its own
        // scheduling, so this holds only if the setting took effect before that read.
        EXPECT_EQ(policy, SCHED_RR);
        EXPECT_EQ(parameters.sched_priority, sched_get_priority_max(SCHED_RR));
    } else {
        // A refused priority does not stop the thread: the body still ran, under a policy other
        // than round-robin.
        EXPECT_NE(policy, SCHED_RR);
    }
}

TEST(YThreadTest, PriorityOneIsNeverApplied) {
    int creatorPolicy = -1;
    sched_param creatorParameters{};
    // The creator's scheduling is the reference value, because a new thread with default
    // attributes inherits it.
    pthread_getschedparam(pthread_self(), &creatorPolicy, &creatorParameters);
    YSmartPtr<YThreadTestTarget> target(new YThreadTestTarget());
    YSmartPtr<YThread> thread = threadMakeThread(target, "Priority1");
    int policy = -1;
    sched_param parameters{};
    target->m_body = [&] { pthread_getschedparam(pthread_self(), &policy, &parameters); };
    // Accepted like any other value, yet start() must neither apply it nor log an attempt.
    EXPECT_EQ(thread->setPriority(1), kYResultOK);
    CapturedLog log;
    thread->start();
    thread->join();
    const std::string output = log.take();
    EXPECT_EQ(output.find("setPriority"), std::string::npos) << output;
    EXPECT_EQ(policy, creatorPolicy);
    EXPECT_EQ(parameters.sched_priority, creatorParameters.sched_priority);
}

TEST(YThreadTest, PriorityOnRunningThreadAnswersZeroOrFailure) {
    YSmartPtr<YThreadTestTarget> target(new YThreadTestTarget());
    YSmartPtr<YThread> thread = threadMakeThread(target, "Running");
    std::atomic<bool> release{false};
    target->m_body = [&] { threadWaitUntil([&] { return release.load(); }); };
    thread->start();
    {
        CapturedLog log;
        const YResult zero = thread->setPriority(0);
        // Whether 0 succeeds depends on the rights of the process, so both answers are allowed.
        // The value 5 fails either way, since Linux accepts round-robin priorities from 1 to 99
        // only.
        EXPECT_TRUE(zero == kYResultOK || zero == kYResultFail) << zero;
        // Any other value asks for round-robin at priority 0, which the system refuses.
        EXPECT_EQ(thread->setPriority(5), kYResultFail);
        const std::string output = log.take();
        EXPECT_NE(output.find("YThread::setPriority 5 error"), std::string::npos) << output;
    }
    release.store(true);
    thread->join();
}

TEST(YThreadTest, PriorityAfterTheBodyEndedFailsWithoutTouchingTheHandle) {
    YSmartPtr<YThreadTestTarget> target(new YThreadTestTarget());
    YSmartPtr<YThread> thread = threadMakeThread(target, "Gone");
    thread->start();
    waitForBodyEnd(thread);
    CapturedLog log;
    EXPECT_EQ(thread->setPriority(0), kYResultFail);
    const std::string output = log.take();
    // The handle of a detached thread that has ended must not be passed to pthread functions. The
    // ESRCH in the log is the error for a thread that no longer exists.
    EXPECT_NE(output.find("YThread::setPriority 0 error " + std::to_string(ESRCH)), std::string::npos)
        << output;
}

TEST(YThreadTest, BaseClassDefaults) {
    YSmartPtr<YThread> fake(new YThreadTestFake());
    EXPECT_EQ(fake->setPriority(0), kYResultNotImplemented);
    fake->setName("Ignored");
    // The base class ignores setName(), so the name stays null instead of becoming "Ignored".
    EXPECT_EQ(fake->name(), nullptr);
    EXPECT_FALSE(YThread::isCancelled(fake));
    EXPECT_FALSE(YThread::isFinished(fake));
}

TEST(YThreadTest, ThreadDictionaryIsOneForTheObjectsLife) {
    YSmartPtr<YThread> fake(new YThreadTestFake());
    YSmartPtr<YMutableDictionary> dictionary = fake->threadDictionary();
    ASSERT_NE(dictionary.get(), nullptr);
    EXPECT_EQ(fake->threadDictionary().get(), dictionary.get());
    // One reference is the thread's and one is this test's; the temporary from the line before is
    // already released.
    EXPECT_EQ(dictionary->retainCount(), 2);
}

TEST(YThreadTest, CancelCancelsEveryCancellableInOrderWithoutTheLock) {
    YSmartPtr<YThread> thread(new YThreadTestFake());
    std::vector<std::string> log;
    YSmartPtr<YThreadTestCancellable> first(new YThreadTestCancellable("first", &log));
    YSmartPtr<YThreadTestCancellable> second(new YThreadTestCancellable("second", &log));
    first->m_thread = thread;
    second->m_thread = thread;
    thread->addCancellable(first);
    thread->addCancellable(second);
    // One reference from the test and one from the thread's list.
    EXPECT_EQ(first->retainCount(), 2);
    EXPECT_FALSE(YThread::isCancelled(thread));
    thread->cancel();
    EXPECT_EQ(log, (std::vector<std::string>{"first", "second"}));
    EXPECT_TRUE(first->m_sawCancelled);
    EXPECT_TRUE(second->m_sawCancelled);
    EXPECT_TRUE(YThread::isCancelled(thread));
    // The copy's references are gone again; the list still holds one each.
    EXPECT_EQ(first->retainCount(), 2);
    EXPECT_EQ(second->retainCount(), 2);
}

TEST(YThreadTest, CancelThroughTheInterface) {
    YSmartPtr<YThread> thread(new YThreadTestFake());
    std::vector<std::string> log;
    YSmartPtr<YThreadTestCancellable> only(new YThreadTestCancellable("only", &log));
    thread->addCancellable(only);
    // Goes through the interface pointer, as code that knows only MCancellable would, and must
    // reach the same cancel() as a call on the thread.
    MCancellable* cancellable = yQuery<MCancellable>(thread.get());
    ASSERT_NE(cancellable, nullptr);
    cancellable->cancel();
    EXPECT_TRUE(YThread::isCancelled(thread));
    EXPECT_EQ(log, (std::vector<std::string>{"only"}));
}

TEST(YThreadTest, CancellableMayRemoveItselfWhileCancelled) {
    YSmartPtr<YThread> thread(new YThreadTestFake());
    std::vector<std::string> log;
    YSmartPtr<YThreadTestCancellable> first(new YThreadTestCancellable("first", &log));
    YSmartPtr<YThreadTestCancellable> second(new YThreadTestCancellable("second", &log));
    first->m_thread = thread;
    first->m_removeSelf = true;
    thread->addCancellable(first);
    thread->addCancellable(second);
    thread->cancel();
    EXPECT_EQ(log, (std::vector<std::string>{"first", "second"}));
    // The removal took effect during the cancel, leaving only the test's reference, and it did not
    // make the thread skip the second entry.
    EXPECT_EQ(first->retainCount(), 1);
    log.clear();
    // A thread that is already cancelled still calls the cancellables in its list again, so an
    // entry must cope with more than one cancel.
    thread->cancel();
    EXPECT_EQ(log, (std::vector<std::string>{"second"}));
}

TEST(YThreadTest, RemoveCancellableAddedTwiceRemovesOneEntry) {
    YSmartPtr<YThread> thread(new YThreadTestFake());
    std::vector<std::string> log;
    YSmartPtr<YThreadTestCancellable> twice(new YThreadTestCancellable("twice", &log));
    YSmartPtr<YThreadTestCancellable> stranger(new YThreadTestCancellable("stranger", &log));
    thread->addCancellable(twice);
    thread->addCancellable(twice);
    // The list does not merge duplicates: two entries hold one reference each, plus the test's
    // own, which makes 3.
    EXPECT_EQ(twice->retainCount(), 3);
    thread->removeCancellable(twice);
    EXPECT_EQ(twice->retainCount(), 2);
    // Removing something that was not added must change nothing; in particular it must not release
    // a reference the list does not hold.
    thread->removeCancellable(stranger);
    EXPECT_EQ(stranger->retainCount(), 1);
    thread->cancel();
    EXPECT_EQ(log, (std::vector<std::string>{"twice"}));
}

TEST(YThreadTest, ManyCancellablesGrowAndShrink) {
    YSmartPtr<YThread> thread(new YThreadTestFake());
    std::vector<std::string> log;
    std::vector<YSmartPtr<YThreadTestCancellable>> items;
    for (int i = 0; i < 40; ++i) {
        items.emplace_back(new YThreadTestCancellable(std::to_string(i), &log));
        thread->addCancellable(items.back());
    }
    // Takes out 0, 2, 4 up to 38, leaving the twenty odd numbers. The log must then read 1, 3, 5
    // up to 39, which shows that removals keep the order of the rest.
    for (int i = 0; i < 40; i += 2)
        thread->removeCancellable(items[i]);
    thread->cancel();
    std::vector<std::string> expected;
    for (int i = 1; i < 40; i += 2)
        expected.push_back(std::to_string(i));
    EXPECT_EQ(log, expected);
    // An odd item is still listed and has 2 references; an even one was removed and has only the
    // test's.
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(items[i]->retainCount(), i % 2 ? 2 : 1);
    // Destroying the thread releases what is still listed.
    thread.reset();
    for (const YSmartPtr<YThreadTestCancellable>& item : items)
        EXPECT_EQ(item->retainCount(), 1);
}

// The run loop's hook, as the run loop installs it.
std::vector<YObject*> gStoppedRunLoops;
// The hook is a plain function without a context argument, so the tests hand it their data through
// globals. A null pointer here or below switches that part of the recording off.
std::vector<std::string>* gCancelLog = nullptr;
YThread* gHookThread = nullptr;
bool gHookSawLockFree = false;

// Stores the pointer without retaining it; the tests only compare it and do not use the object
// through it.
void recordStop(YObject* runLoop) {
    gStoppedRunLoops.push_back(runLoop);
    if (gCancelLog)
        gCancelLog->push_back("runloop");
    if (gHookThread) {
        std::thread other([] {
            gHookThread->lock();
            gHookThread->unlock();
        });
        other.join();
        // Reached only after the other thread has taken and released the lock; if cancel() held
        // the lock here, the join above would hang.
        gHookSawLockFree = true;
    }
}

class RunLoopHookTest : public testing::Test {
protected:
    void SetUp() override {
        gStoppedRunLoops.clear();
        yThreadSetStopRunLoopHook(YThreadTestRunLoop_statics::typeNameVal, recordStop);
    }
    void TearDown() override {
        // The hook is shared by the whole process, so it is removed again for the tests that
        // expect none.
        yThreadSetStopRunLoopHook(nullptr, nullptr);
        gCancelLog = nullptr;
        gHookThread = nullptr;
        gHookSawLockFree = false;
    }
};

TEST_F(RunLoopHookTest, CancelStopsTheRunLoopUnderTheKeyFirst) {
    YSmartPtr<YThread> thread(new YThreadTestFake());
    std::vector<std::string> log;
    YSmartPtr<YThreadTestCancellable> cancellable(new YThreadTestCancellable("cancellable", &log));
    thread->addCancellable(cancellable);
    YSmartPtr<YObject> runLoop(new YThreadTestRunLoop());
    // The key under which cancel() looks for a run loop in the thread dictionary.
    YSmartPtr<YString> key = YString::stringWithUTF8String("--runloop--");
    thread->threadDictionary()->setObjectForKey(runLoop, key);
    gCancelLog = &log;
    gHookThread = thread;
    thread->cancel();
    EXPECT_EQ(gStoppedRunLoops, (std::vector<YObject*>{runLoop.get()}));
    EXPECT_TRUE(gHookSawLockFree);
    // The cancellable was added before the run loop was stored, so this order comes from cancel()
    // itself, which stops the run loop first.
    EXPECT_EQ(log, (std::vector<std::string>{"runloop", "cancellable"}));
    // Held for the call only: the dictionary and this test are left.
    EXPECT_EQ(runLoop->retainCount(), 2);
}

TEST_F(RunLoopHookTest, ObjectOfAnotherTypeUnderTheKeyIsNotStopped) {
    YSmartPtr<YThread> thread(new YThreadTestFake());
    YSmartPtr<YString> key = YString::stringWithUTF8String("--runloop--");
    // The key alone is not enough: the object's type must also match the registered type name, so
    // this string is not handed to the hook.
    thread->threadDictionary()->setObjectForKey(YString::stringWithUTF8String("not a run loop"), key);
    thread->cancel();
    EXPECT_TRUE(gStoppedRunLoops.empty());
    EXPECT_TRUE(YThread::isCancelled(thread));
}

TEST_F(RunLoopHookTest, NothingUnderTheKeyStopsNothing) {
    YSmartPtr<YThread> thread(new YThreadTestFake());
    thread->cancel();
    EXPECT_TRUE(gStoppedRunLoops.empty());
}

// Uses no fixture, so no hook is registered while it runs, and the count of 2 at the end is the
// test's reference and the dictionary's.
TEST(YThreadTest, WithoutTheHookARunLoopUnderTheKeyIsLeftAlone) {
    YSmartPtr<YThread> thread(new YThreadTestFake());
    YSmartPtr<YObject> runLoop(new YThreadTestRunLoop());
    thread->threadDictionary()->setObjectForKey(runLoop, YString::stringWithUTF8String("--runloop--"));
    thread->cancel();
    EXPECT_TRUE(YThread::isCancelled(thread));
    EXPECT_EQ(runLoop->retainCount(), 2);
}

struct IntervalRow {
    const char* name;
    double seconds;
    time_t wholeSeconds;
    long nanoseconds;
};

// The fractions are sums of powers of two, so a double holds them exactly and the results can be
// compared for equality: 2.25 gives 2 s and 0.25 * 1e9 = 250000000 ns. The largest whole second is
// 2^32 - 1 = 4294967295; 1e12 is capped to that with 999999999 ns, the highest valid nanosecond
// value.
const IntervalRow kIntervalRows[] = {
    {"one and a half seconds", 1.5, 1, 500000000},
    {"zero", 0.0, 0, 0},
    {"quarter past two", 2.25, 2, 250000000},
    {"below a second", 0.125, 0, 125000000},
    {"negative does not sleep", -1.0, 0, 0},
    {"largest whole seconds of the range", 4294967295.0, 4294967295, 0},
    {"beyond the range is capped", 1e12, 4294967295, 999999999},
};

TEST(YThreadTest, SleepIntervalSplitsIntoSecondsAndNanoseconds) {
    for (const IntervalRow& row : kIntervalRows) {
        SCOPED_TRACE(row.name);
        const timespec interval = YThread::sleepIntervalTimespec(row.seconds);
        EXPECT_EQ(interval.tv_sec, row.wholeSeconds);
        EXPECT_EQ(interval.tv_nsec, row.nanoseconds);
    }
}

// A sleep lasts at least the interval asked for (a lower bound only: how much longer it takes is
// the scheduler's); zero, negative and NaN intervals return without sleeping their magnitude.
TEST(YThreadTest, SleepReturns) {
    struct Row {
        const char* name;
        double seconds;
    } rows[] = {
        {"a millisecond", 0.001}, {"twenty milliseconds", 0.02}, {"zero", 0.0},
        {"negative", -60.0},      {"NaN", std::nan("")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const timespec requested = YThread::sleepIntervalTimespec(row.seconds);
        // Built from the split the sleep function itself offers, not from the double, so rounding
        // of a value such as 0.02 to whole nanoseconds cannot fail the test.
        const auto floor =
            std::chrono::seconds(requested.tv_sec) + std::chrono::nanoseconds(requested.tv_nsec);
        const auto start = std::chrono::steady_clock::now();
        YThread::sleepForTimeInterval(row.seconds);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_GE(elapsed, floor);
        // Written as a negation because every ordered comparison with NaN is false: NaN > 0 is
        // false, so NaN enters this branch, while a test for <= 0 would have left it out.
        if (!(row.seconds > 0)) {
            EXPECT_EQ(floor, std::chrono::nanoseconds(0));
            // Had the call slept a minute, the magnitude of the negative row, it would show here.
            EXPECT_LT(elapsed, std::chrono::seconds(30));
        }
    }
}

}  // namespace
