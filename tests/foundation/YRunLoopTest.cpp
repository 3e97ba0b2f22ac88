/*
 * Drives a run loop through its public calls and checks what it performs, on which thread, in
 * which order, and which references it gives back. Tests post selectors, sources, timers or host
 * lookups aimed at a recording object; the loop calls it, it runs an optional handler set by the
 * test, then notes the call under a mutex. Loops run on the test's own thread, on a short-lived
 * thread, or on a helper thread joined at scope end. Timer tests advance a clock by hand, and
 * handlers usually end a run with stop(). Exact retain counts are compared, so an extra smart
 * pointer in a test changes its result.
 */
#include "foundation/YRunLoop.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/MRunLoopSource.h"
#include "foundation/YArray.h"
#include "foundation/YClassFactory.h"
#include "foundation/YDate.h"
#include "foundation/YDictionary.h"
#include "foundation/YIOLoop.h"
#include "foundation/YInherits.h"
#include "foundation/YRunLoopPrivate.h"
#include "foundation/YSelector.h"
#include "foundation/YSmartPtr.h"
#include "foundation/YString.h"
#include "foundation/YThread.h"
#include "tests/foundation/YRunLoopTestSupport.h"

namespace {

// How long a test waits for a signal before it fails instead of hanging. Never a timing
// expectation: a healthy test gets its signal at once.
constexpr auto kRunLoopSignalTimeout = std::chrono::seconds(30);

// Each name here comes back as NAME_statics::typeNameVal in the base class argument of a class
// below, so these lines have to stay ahead of the classes.
Y_STATICS(RunLoopTestTarget);
Y_STATICS(RunLoopTestPipe);
Y_STATICS(RunLoopTestSocket);
Y_STATICS(RunLoopTestPolled);
Y_STATICS(RunLoopTestProbe);
Y_STATICS(RunLoopTestBadSource);

// A flag that one thread raises and another waits for.
class Signal {
public:
    void raise() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_raised = true;
        m_condition.notify_all();
    }
    bool wait() {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_condition.wait_for(lock, kRunLoopSignalTimeout, [this] { return m_raised; });
    }
    bool isRaised() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_raised;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
    bool m_raised = false;
};

// The selector target of these tests: records what ran, where, and in which order. Its methods
// run on the loop's thread; the record is read from the test's thread.
class RunLoopTestTarget : public YInherits<YObject, RunLoopTestTarget_statics::typeNameVal> {
public:
    // The counter is optional and belongs to the test. It must outlive the target, because the
    // destructor writes to it, possibly on the loop's thread.
    explicit RunLoopTestTarget(int* destroyed = nullptr) : m_destroyed(destroyed) {}
    ~RunLoopTestTarget() override {
        if (m_destroyed)
            ++*m_destroyed;
    }

    // What a and b hold depends on the recorder: sender and sequence for pair, event bits for a
    // source, timer id for a timer, request id and address count for a resolved host. Unused slots
    // stay 0.
    struct Call {
        std::string name;
        int64_t a;
        int64_t b;
        std::thread::id thread;
    };

    void record(const std::string& name, int64_t a = 0, int64_t b = 0) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back({name, a, b, std::this_thread::get_id()});
        m_condition.notify_all();
    }
    // Returns true as soon as at least count calls are recorded, even if they came before the wait
    // began, since the predicate is tested first. False means the timeout passed; callers assert
    // on the result before they index into calls().
    bool waitForCalls(size_t count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_condition.wait_for(lock, kRunLoopSignalTimeout, [&] { return m_calls.size() >= count; });
    }
    // Hands out a copy made under the lock, so a test can walk it while the loop's thread goes on
    // recording.
    std::vector<Call> calls() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    std::vector<std::string> names() {
        std::vector<std::string> names;
        for (const Call& call : calls())
            names.push_back(call.name);
        return names;
    }

    // Selector functions.
    void pair(int64_t sender, int64_t sequence) { record("pair", sender, sequence); }
    void named(YSmartPtr<YString> name) { record(name->UTF8String()); }
    void body() {
        // Works on a copy so that a callback which assigns a new m_body does not destroy the
        // function that is still running. onSource and onTimer do the same with their handlers.
        std::function<void()> body = m_body;
        if (body)
            body();
        // Recorded only after the callback has returned. "body" in the list therefore proves that
        // the callback ended, which matters when it blocks, as when m_body runs a whole loop. It
        // also means a callback that calls stop() is still recorded afterwards.
        record("body");
    }
    void onSource(YSmartPtr<MRunLoopSource> source, uint32_t bits) {
        // Stored before record() takes the mutex. A test thread that comes back from
        // waitForCalls() has taken the same mutex later, so it sees this pointer without a lock of
        // its own.
        m_lastSource = source.get();
        std::function<void(uint32_t)> handler = m_sourceHandler;
        if (handler)
            handler(bits);
        record("source", bits);
    }
    void onTimer(YSmartPtr<YRunLoop> runLoop, int64_t timerId) {
        m_lastTimerLoop = runLoop.get();
        std::function<void(int64_t)> handler = m_timerHandler;
        if (handler)
            handler(timerId);
        record("timer", timerId);
    }
    void onResolved(int32_t requestId, YSmartPtr<YString> host, YSmartPtr<YArray> addresses) {
        // The address count is -1 for a null array, which keeps "no array" apart from an empty
        // one, recorded as 0.
        record(std::string("resolved ") + (host ? host->UTF8String() : "(null)"), requestId,
               addresses ? static_cast<int64_t>(addresses->count()) : -1);
    }

    // The three handlers are not guarded by m_mutex. Set them before the loop can reach the
    // method, which means before the run starts or before the selector, source or timer is handed
    // to a loop that is already running.
    std::function<void()> m_body;
    std::function<void(uint32_t)> m_sourceHandler;
    std::function<void(int64_t)> m_timerHandler;
    // A plain pointer that holds no reference, so it leaves the retain counts under test alone.
    // After the callback it is good for comparing addresses; follow it only while something else
    // keeps the source alive.
    MRunLoopSource* m_lastSource = nullptr;
    YRunLoop* m_lastTimerLoop = nullptr;

private:
    int* m_destroyed;
    std::mutex m_mutex;
    std::condition_variable m_condition;
    std::vector<Call> m_calls;
};

using Target = RunLoopTestTarget;

// Makes a selector that records the given name when it runs. Passed as a temporary it is gone at
// the end of the posting statement, so the target's retain count afterwards shows only the test's
// reference plus what the loop keeps.
YSmartPtr<YSelectorWithTarget> named(Target* target, const char* name) {
    return ySelector(target, &Target::named)->bindArguments(YString::stringWithUTF8String(name));
}

YSmartPtr<YRunLoopWorkSelector> bodyOf(Target* target) {
    return ySelector(target, &Target::body);
}

// A native source over a pipe: readable once a byte was written into it.
class RunLoopTestPipe
    : public YInheritsImplements1<YObject, MRunLoopSourceNative, RunLoopTestPipe_statics::typeNameVal> {
public:
    explicit RunLoopTestPipe(int* destroyed = nullptr) : m_destroyed(destroyed) {
        // A failed pipe2 leaves both ends at -1, which shows up as a negative nativeHandle().
        // Tests that depend on a real pipe assert on that first. O_NONBLOCK lets readByte() return
        // at once on an empty pipe instead of hanging the loop's thread.
        if (pipe2(m_fds, O_NONBLOCK | O_CLOEXEC) != 0)
            m_fds[0] = m_fds[1] = -1;
    }
    ~RunLoopTestPipe() override {
        close(m_fds[0]);
        if (m_fds[1] >= 0)
            close(m_fds[1]);
        if (m_destroyed)
            ++*m_destroyed;
    }
    int32_t nativeHandle() override { return m_fds[0]; }
    // Returns void because the ASSERT macros need it. A failure leaves only this function; the
    // calling test carries on and is marked as failed.
    void writeByte() { ASSERT_EQ(write(m_fds[1], "x", 1), 1); }
    void closeWriter() {
        close(m_fds[1]);
        // Forgetting the descriptor stops the destructor from closing the same number a second
        // time, when it might already belong to another open file.
        m_fds[1] = -1;
    }
    bool readByte() {
        char byte;
        // False covers both an empty pipe, where read fails, and a closed writer, where read
        // returns 0 for end of file.
        return read(m_fds[0], &byte, 1) == 1;
    }

private:
    int m_fds[2];
    int* m_destroyed;
};

// A native source over one end of a socket pair: writable at once, readable once the peer writes.
class RunLoopTestSocket
    : public YInheritsImplements1<YObject, MRunLoopSourceNative, RunLoopTestSocket_statics::typeNameVal> {
public:
    RunLoopTestSocket() {
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, m_fds) != 0)
            m_fds[0] = m_fds[1] = -1;
    }
    ~RunLoopTestSocket() override {
        close(m_fds[0]);
        close(m_fds[1]);
    }
    int32_t nativeHandle() override { return m_fds[0]; }
    void peerWrites() { ASSERT_EQ(write(m_fds[1], "y", 1), 1); }

private:
    // The loop watches m_fds[0]; m_fds[1] plays the peer. The peer stays open until the
    // destructor, so no hang-up mixes with the readable and writable events under test.
    int m_fds[2];
};

// A polled source: answers whatever the test sets.
class RunLoopTestPolled
    : public YInheritsImplements1<YObject, MRunLoopSourcePoll, RunLoopTestPolled_statics::typeNameVal> {
public:
    uint32_t pollEvents(int32_t mask) override {
        // fetch_add returns the old value, so the first call gives asked = 1. The hook runs before
        // m_answer is loaded, so a hook that changes m_answer already affects the answer to this
        // very ask.
        const int asked = m_asked.fetch_add(1) + 1;
        m_lastMask = mask;
        if (m_onAsk)
            m_onAsk(asked);
        return m_answer.load();
    }
    std::function<void(int)> m_onAsk;
    // The answer is a level, not an event: it is reported again on each ask until somebody sets it
    // back to 0. It is atomic because a producer thread may set it while the loop's thread polls.
    std::atomic<uint32_t> m_answer{0};
    std::atomic<int> m_asked{0};
    std::atomic<int32_t> m_lastMask{0};
};

// A native source whose descriptor the poller refuses.
class RunLoopTestBadSource
    : public YInheritsImplements1<YObject, MRunLoopSourceNative, RunLoopTestBadSource_statics::typeNameVal> {
public:
    // No open descriptor has a negative number, so registering this source with the poller has to
    // fail.
    int32_t nativeHandle() override { return -1; }
};

// An object that is neither kind of source.
class RunLoopTestProbe
    : public YInheritsImplements1<YObject, MRunLoopSource, RunLoopTestProbe_statics::typeNameVal> {};

using FakeClock = YTestClock;

// Captures the run loop's log lines.
class LogCapture {
public:
    // The observer is one setting for the whole process, not one per loop, so a capture also sees
    // lines from other loops that log meanwhile. Keep only one capture alive at a time: the
    // destructor sets the observer to null and does not restore an earlier one.
    LogCapture() { yRunLoopSetLogObserver(&LogCapture::observe, this); }
    ~LogCapture() { yRunLoopSetLogObserver(nullptr, nullptr); }
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    // Matches a whole line exactly, tag and level included. Tests that know only part of a line
    // search lines() themselves.
    bool contains(const std::string& line) {
        for (const std::string& each : lines())
            if (each == line)
                return true;
        return false;
    }

private:
    static void observe(const char* tag, int32_t level, YString* text, void* context) {
        auto* self = static_cast<LogCapture*>(context);
        std::lock_guard<std::mutex> lock(self->m_mutex);
        // Builds "tag level text": tag "YIOLoop", level 3 and text "selector" become "YIOLoop 3
        // selector". The expected strings in the tests are written in this form. The lock is
        // needed because a loop may log from its own thread.
        self->m_lines.push_back(std::string(tag) + " " + std::to_string(level) + " " +
                                (text ? text->UTF8String() : "(null)"));
    }
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// A run loop on a thread of its own, stopped and joined at the end of the test.
class LoopThread {
public:
    LoopThread() : m_loop(YRunLoop::newRunLoop()) {
        // The thread gets a reference of its own through the captured copy, so the loop outlives
        // run() whatever happens to m_loop. That reference also counts in the loop's retain count
        // while the thread runs.
        YSmartPtr<YRunLoop> loop = m_loop;
        m_thread = std::thread([loop] { (void)loop->run(); });
    }
    ~LoopThread() { stopAndJoin(); }
    void stopAndJoin() {
        // A second call, such as the destructor's after an explicit one, finds the thread already
        // joined and returns. The join itself cannot be left out, since destroying a joinable
        // std::thread ends the process.
        if (!m_thread.joinable())
            return;
        m_loop->stop();
        m_thread.join();
    }
    YRunLoop* loop() const { return m_loop.get(); }
    // Valid only until stopAndJoin(): a joined std::thread reports the empty id, which would match
    // no recorded call. Compare thread ids before stopping.
    std::thread::id threadId() const { return m_thread.get_id(); }

private:
    YSmartPtr<YRunLoop> m_loop;
    std::thread m_thread;
};

// Tests in the RunLoopCrossThreadTest suite use plain TEST and do not get this fixture, so they
// call installLowerLayerHooks() in their first line. A new test in that suite has to do the same.
class RunLoopTest : public testing::Test {
protected:
    void SetUp() override {
        // Other suites replace the lower layers' hooks; these tests need the run loop's.
        YRunLoop::installLowerLayerHooks();
    }
};

// ---- identity and registry

TEST_F(RunLoopTest, NewRunLoopIsAnIOLoopFromTheRegistry) {
    YSmartPtr<YClassFactory> factory = YClassFactory::shared();
    EXPECT_GE(factory->countImplementations(true, YRunLoop_statics::typeNameVal), 1);
    YSmartPtr<YRunLoop> loop = YRunLoop::newRunLoop();
    ASSERT_TRUE(loop);
    // The object made through the YRunLoop interface reports the concrete class name, yet answers
    // queryClass under both names. A retain count of 1 means the caller holds the sole reference
    // and the registry kept none.
    EXPECT_EQ(loop->className(), YIOLoop_statics::typeNameVal);
    EXPECT_NE(loop->queryClass(YRunLoop_statics::typeNameVal), nullptr);
    EXPECT_NE(loop->queryClass(YIOLoop_statics::typeNameVal), nullptr);
    EXPECT_EQ(loop->retainCount(), 1);
    EXPECT_EQ(loop->sourceCount(), 0);
    EXPECT_EQ(loop->timerCount(), 0);
}

// Two threads race for the main loop, and the third lookup shows that the object stays the same
// later on. The pointers are only compared, never followed. Each thread writes its own array
// element and the joins come before the reads, so no lock is needed.
TEST_F(RunLoopTest, MainRunLoopFromTwoThreadsIsOneLoop) {
    YRunLoop* seen[2] = {nullptr, nullptr};
    std::thread first([&] { seen[0] = YRunLoop::mainRunLoop().get(); });
    std::thread second([&] { seen[1] = YRunLoop::mainRunLoop().get(); });
    first.join();
    second.join();
    ASSERT_NE(seen[0], nullptr);
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(seen[0], YRunLoop::mainRunLoop().get());
}

// ---- queued selectors

TEST(RunLoopCrossThreadTest, SelectorsFromSeveralThreadsRunOnTheLoopThreadInOrderPerSender) {
    YRunLoop::installLowerLayerHooks();
    constexpr int kSenders = 4;
    constexpr int kPerSender = 500;
    YSmartPtr<Target> target(new Target());
    // Declared after the target on purpose: locals are destroyed in reverse order, so the loop's
    // thread is joined before the target's reference goes. This holds on an early return from an
    // ASSERT too.
    LoopThread loopThread;
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([&, s] {
            auto selector = ySelector(target.get(), &Target::pair);
            for (int i = 0; i < kPerSender; ++i)
                loopThread.loop()->performSelector(selector->bindArguments(s, i), false);
        });
    }
    for (std::thread& sender : senders)
        sender.join();
    ASSERT_TRUE(target->waitForCalls(kSenders * kPerSender));

    // next[s] is the sequence number expected from sender s. A call (2, 0) raises next[2] from 0
    // to 1, so sender 2 must follow with 1. A lost, doubled or swapped post breaks the chain,
    // while any mixing between senders is accepted. The two ASSERTs on call.a keep the index
    // within the vector.
    std::vector<int64_t> next(kSenders, 0);
    for (const Target::Call& call : target->calls()) {
        EXPECT_EQ(call.thread, loopThread.threadId());
        ASSERT_GE(call.a, 0);
        ASSERT_LT(call.a, kSenders);
        EXPECT_EQ(call.b, next[call.a]) << "sender " << call.a;
        next[call.a] = call.b + 1;
    }
    for (int s = 0; s < kSenders; ++s)
        EXPECT_EQ(next[s], kPerSender);
    loopThread.stopAndJoin();
    // Every target reference the queue took was given back.
    EXPECT_EQ(target->retainCount(), 1);
}

TEST_F(RunLoopTest, SelectorsWithACancelledTargetNeverRun) {
    YSmartPtr<Target> kept(new Target());
    YSmartPtr<Target> cancelled(new Target());
    YSmartPtr<YRunLoop> loop = YRunLoop::newRunLoop();
    loop->performSelector(named(kept, "kept 1"), false);
    loop->performSelector(named(cancelled, "cancelled 1"), false);
    loop->performSelectorAfterDelay(named(cancelled, "cancelled later"), 0);
    loop->performSelector(named(kept, "kept 2"), false);
    loop->performSelector(named(cancelled, "cancelled 2"), false);
    // Queued and delayed: each holds its target.
    EXPECT_EQ(cancelled->retainCount(), 4);

    // Of the 4 references, one is the test's own, two belong to the queued selectors and one to
    // the delayed one. Cancelling has to give back three at once, before the loop has ever run,
    // and must leave the entries of the other target in place.
    loop->cancelPerformSelectorsWithTarget(cancelled);
    EXPECT_EQ(cancelled->retainCount(), 1);
    EXPECT_EQ(loop->timerCount(), 0);

    // Queued before m_body is assigned, which works because body() reads m_body when it runs, not
    // when it is posted. As the last entry it stops the loop after both kept selectors have had
    // their turn.
    loop->performSelector(bodyOf(kept), false);
    kept->m_body = [&] { loop->stop(); };
    std::thread runner([&] { (void)loop->run(); });
    runner.join();
    EXPECT_EQ(kept->names(), (std::vector<std::string>{"kept 1", "kept 2", "body"}));
    EXPECT_TRUE(cancelled->calls().empty());
    EXPECT_EQ(kept->retainCount(), 1);
}

TEST_F(RunLoopTest, ReentrantPostRunsAfterWhatWasQueuedBefore) {
    YSmartPtr<Target> target(new Target());
    YSmartPtr<YRunLoop> loop = YRunLoop::newRunLoop();
    YSmartPtr<Target> poster(new Target());
    // When the poster runs, "second" is still waiting behind it. Its two posts go to the end of
    // the queue, giving first, poster, second, third, body. Running a post at once, or putting it
    // at the front, would place "third" ahead of "second".
    poster->m_body = [&] {
        loop->performSelector(named(target, "third"), false);
        loop->performSelector(bodyOf(target), false);
    };
    target->m_body = [&] { loop->stop(); };
    loop->performSelector(named(target, "first"), false);
    loop->performSelector(bodyOf(poster), false);
    loop->performSelector(named(target, "second"), false);
    std::thread runner([&] { (void)loop->run(); });
    runner.join();
    EXPECT_EQ(target->names(), (std::vector<std::string>{"first", "second", "third", "body"}));
    EXPECT_EQ(poster->names(), (std::vector<std::string>{"body"}));
}

TEST_F(RunLoopTest, CancellingFromACallbackWithdrawsTheRest) {
    YSmartPtr<Target> target(new Target());
    YSmartPtr<Target> canceller(new Target());
    YSmartPtr<YRunLoop> loop = YRunLoop::newRunLoop();
    // Runs between "before" and "after", when the queue is already being worked off. The cancel
    // must still reach "after" as well as the delayed entry. The finisher has another target, so
    // it survives and ends the run.
    canceller->m_body = [&] { loop->cancelPerformSelectorsWithTarget(target); };
    YSmartPtr<Target> finisher(new Target());
    finisher->m_body = [&] { loop->stop(); };
    loop->performSelector(named(target, "before"), false);
    loop->performSelector(bodyOf(canceller), false);
    loop->performSelector(named(target, "after"), false);
    loop->performSelectorAfterDelay(named(target, "delayed"), 0);
    loop->performSelector(bodyOf(finisher), false);
    std::thread runner([&] { (void)loop->run(); });
    runner.join();
    EXPECT_EQ(target->names(), (std::vector<std::string>{"before"}));
    EXPECT_EQ(finisher->names(), (std::vector<std::string>{"body"}));
    EXPECT_EQ(target->retainCount(), 1);
}

TEST_F(RunLoopTest, ATargetHeldOnlyByTheQueueLivesUntilItsSelectorHasRun) {
    int destroyed = 0;
    YSmartPtr<YRunLoop> loop = YRunLoop::newRunLoop();
    {
        YSmartPtr<Target> target(new Target(&destroyed));
        target->m_body = [&] {
            // Destroying from a callback: the loop's hold is the last one.
            EXPECT_EQ(destroyed, 0);
            loop->stop();
        };
        // The selector's reference to the target becomes the last one when the block closes. The
        // callback may then use only what lives outside the block: it captures destroyed and loop
        // by reference and does not touch the target variable.
        loop->performSelector(bodyOf(target), false);
    }
    EXPECT_EQ(destroyed, 0);
    std::thread runner([&] { (void)loop->run(); });
    runner.join();
    EXPECT_EQ(destroyed, 1);
}

TEST_F(RunLoopTest, TheLoopDroppedByItsOwnCallbackGoesWhenTheRunIsOver) {
    YSmartPtr<YRunLoop> loop = YRunLoop::newRunLoop();
    // A plain pointer, so that it adds no reference. The runner thread captures this one too;
    // capturing the smart pointer by value would keep the loop alive and defeat the test. It stays
    // usable after loop is cleared only because run() holds the loop until it ends.
    YRunLoop* running = loop.get();
    YSmartPtr<Target> target(new Target());
    YSmartPtr<RunLoopTestPipe> pipe(new RunLoopTestPipe());
    ASSERT_EQ(loop->addSource(pipe.get(), ySelector(target.get(), &Target::onSource), 1, "pipe"), kYResultOK);
    target->m_body = [&] {
        // The test's reference is the only one besides the run's own.
        loop = nullptr;
        running->stop();
    };
    running->performSelector(bodyOf(target), false);
    std::thread runner([running] { (void)running->run(); });
    runner.join();
    EXPECT_EQ(loop.get(), nullptr);
    EXPECT_EQ(target->names(), (std::vector<std::string>{"body"}));
    // The loop's destruction released the source it still watched.
    EXPECT_EQ(pipe->retainCount(), 1);
}

TEST_F(RunLoopTest, StopDropsQueuedWorkAndRefusesMore) {
    LogCapture log;
    YSmartPtr<Target> target(new Target());
    YSmartPtr<YRunLoop> loop = YRunLoop::newRunLoop();
    loop->performSelector(named(target, "never"), false);
    EXPECT_EQ(target->retainCount(), 2);
    // Stopping a loop that never ran must already empty the queue: the count falls from 2 to 1
    // here, not when the loop is destroyed. Later posts are refused with a log line and leave no
    // reference behind.
    loop->stop();
    EXPECT_EQ(target->retainCount(), 1);
    loop->performSelector(named(target, "refused"), false);
    loop->performSelectorAfterDelay(named(target, "refused later"), 0);
    EXPECT_EQ(target->retainCount(), 1);
    EXPECT_EQ(loop->timerCount(), 0);
    // A stopped loop never runs again.
    EXPECT_EQ(loop->runWithTimeout(0), kYResultOK);
    EXPECT_TRUE(target->calls().empty());
    EXPECT_TRUE(log.contains("YIOLoop 3 runloop is stopped, ignoring performselector"));
    EXPECT_TRUE(log.contains("YIOLoop 3 runloop is stopped, ignoring performselectorafterdelay"));
    // Stopping twice logs once.
    loop->stop();
    int stops = 0;
    for (const std::string& line : log.lines())
        if (line.find("stop request for runloop") != std::string::npos)
            ++stops;
    EXPECT_EQ(stops, 1);
}

// ---- thread-hopping selectors

TEST(RunLoopCrossThreadTest, ThreadSelectorFromAWorkerRunsOnItsRunLoopThread) {
    YRunLoop::installLowerLayerHooks();
    YSmartPtr<Target> target(new Target());
    LoopThread loopThread;
    auto selector = yThreadSelector(target.get(), &Target::named, loopThread.loop());
    // perform() on the worker only hands the call over. The bound string and the target have to
    // live on after the worker has ended, so the worker is joined first and the call awaited
    // afterwards.
    std::thread worker([&] { selector->perform(YString::stringWithUTF8String("hopped")); });
    worker.join();
    ASSERT_TRUE(target->waitForCalls(1));
    std::vector<Target::Call> calls = target->calls();
    EXPECT_EQ(calls[0].name, "hopped");
    EXPECT_EQ(calls[0].thread, loopThread.threadId());
}

TEST(RunLoopCrossThreadTest, ThreadSelectorWithoutARunLoopRunsOnTheMainRunLoop) {
    YRunLoop::installLowerLayerHooks();
    ASSERT_TRUE(YThread::isMainThread());
    YMainRunLoopDriver driver;
    YSmartPtr<Target> target(new Target());
    target->m_body = [&] { driver.finish(); };
    // With a null loop the selector goes to the main run loop, which the driver runs on this
    // thread. The body therefore has to return, and record its call, before runUntilFinished() can
    // come back, so calls() needs no wait.
    auto selector = yThreadSelector(target.get(), &Target::body, nullptr);
    std::thread worker([&] { selector->perform(); });
    worker.join();
    ASSERT_TRUE(driver.runUntilFinished());
    std::vector<Target::Call> calls = target->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].thread, std::this_thread::get_id());
}

// The GUI's hooks take over performing on the main thread.
std::vector<std::pair<YRunLoopWorkSelector*, double>>* gHooked = nullptr;

// The hook gets a plain pointer while the caller's temporary selector goes away right after the
// call, so the hook takes a reference. The test releases it once it has performed the entry. The
// wait flag is stored as 1.0 or 0.0 to share one list with the delays.
void recordPerform(YRunLoopWorkSelector* selector, bool wait) {
    selector->retain();
    gHooked->push_back({selector, wait ? 1.0 : 0.0});
}

void recordDelay(YRunLoopWorkSelector* selector, double seconds) {
    selector->retain();
    gHooked->push_back({selector, seconds});
}

TEST_F(RunLoopTest, MainThreadHooksTakeOverPerformingOnTheMainThread) {
    std::vector<std::pair<YRunLoopWorkSelector*, double>> hooked;
    gHooked = &hooked;
    YRunLoop::setPerformHook(&recordPerform);
    YRunLoop::setDelayHook(&recordDelay);
    EXPECT_EQ(YRunLoop::performHook(), &recordPerform);
    EXPECT_EQ(YRunLoop::delayHook(), &recordDelay);
    YSmartPtr<Target> target(new Target());
    YSmartPtr<YRunLoop> main = YRunLoop::mainRunLoop();
    // The main loop is shared by the whole process and may hold entries from elsewhere, so the
    // test compares with the counts from before instead of with zero. queuedSelectorCount() is
    // called through YIOLoop, hence the cast.
    const uint64_t queuedBefore = static_cast<YIOLoop*>(main.get())->queuedSelectorCount();
    const int64_t timersBefore = main->timerCount();
    YRunLoop::performOnMainThread(named(target, "now"), true);
    YRunLoop::performOnRunLoop(named(target, "via null"), nullptr, false);
    YRunLoop::performOnMainThreadAfterDelay(named(target, "later"), 2.5);
    YRunLoop::performOnRunLoopAfterDelay(named(target, "later via null"), nullptr, 0.25);
    // The hooks and gHooked are taken down before the first ASSERT. A failing ASSERT leaves the
    // test at once, and hooks still installed would then write into a vector that no longer
    // exists.
    YRunLoop::setPerformHook(nullptr);
    YRunLoop::setDelayHook(nullptr);
    gHooked = nullptr;

    ASSERT_EQ(hooked.size(), 4u);
    EXPECT_EQ(hooked[0].second, 1.0);
    EXPECT_EQ(hooked[1].second, 0.0);
    EXPECT_EQ(hooked[2].second, 2.5);
    EXPECT_EQ(hooked[3].second, 0.25);
    // Nothing reached the main run loop itself.
    EXPECT_EQ(static_cast<YIOLoop*>(main.get())->queuedSelectorCount(), queuedBefore);
    EXPECT_EQ(main->timerCount(), timersBefore);
    for (auto& entry : hooked) {
        // Performing the captured selectors by hand shows that the hooks got the real work with
        // its bound names, in posting order. The release pairs with the retain in the hook and
        // must come after perform().
        entry.first->perform();
        entry.first->release();
    }
    EXPECT_EQ(target->names(), (std::vector<std::string>{"now", "via null", "later", "later via null"}));
}

TEST_F(RunLoopTest, PerformOnRunLoopWithALoopQueuesThere) {
    YSmartPtr<Target> target(new Target());
    YSmartPtr<YRunLoop> loop = YRunLoop::newRunLoop();
    YRunLoop::performOnRunLoop(named(target, "queued"), loop, false);
    // Even a delay of 0 makes a timer entry and not a queued one, which is why the queue and the
    // timer list each count 1. The target then has 3 references: the test's, the queue's and the
    // timer's.
    YRunLoop::performOnRunLoopAfterDelay(named(target, "delayed"), loop, 0);
    EXPECT_EQ(static_cast<YIOLoop*>(loop.get())->queuedSelectorCount(), 1u);
    EXPECT_EQ(loop->timerCount(), 1);
    EXPECT_EQ(target->retainCount(), 3);
    loop = nullptr;
    // Destroying the loop gives the targets back.
    EXPECT_EQ(target->retainCount(), 1);
}

TEST_F(RunLoopTest, CancellingAThreadStopsTheRunLoopUnderItsKey) {
    YSmartPtr<YRunLoop> loop = YRunLoop::newRunLoop();
    YSmartPtr<Target> target(new Target());
    target->m_body = [&] { (void)loop->run(); };
    YSmartPtr<YThread> thread = YThread::threadWithSelector(bodyOf(target), "RunLoopTestThread", false);
    // Cancelling a thread finds its loop through this dictionary key, so the entry has to be in
    // place before the thread starts. With another key the cancel would not reach the loop, and
    // the join below would wait for a run that never ends.
    thread->threadDictionary()->setObjectForKey(loop, YString::stringWithUTF8String("--runloop--"));
    thread->start();
    // The loop runs (a queued selector is performed) before the thread is cancelled.
    YSmartPtr<Target> probe(new Target());
    loop->performSelector(named(probe, "running"), false);
    ASSERT_TRUE(probe->waitForCalls(1));
    thread->cancel();
    thread->join();
    EXPECT_TRUE(static_cast<YIOLoop*>(loop.get())->isStopped());
    // "body" is recorded only when run() has returned on the thread, so this shows that the cancel
    // really ended the run.
    EXPECT_EQ(target->names(), (std::vector<std::string>{"body"}));
}

// ---- native sources

TEST(RunLoopCrossThreadTest, APipeMadeReadableWakesABlockedLoop) {
    YRunLoop::installLowerLayerHooks();
    YSmartPtr<Target> target(new Target());
    YSmartPtr<RunLoopTestPipe> pipe(new RunLoopTestPipe());
    ASSERT_GE(pipe->nativeHandle(), 0);
    // The byte has to be read here. The poller is level-triggered, so a byte left in the pipe
    // would report the source again on the next pass.
    target->m_sourceHandler = [&](uint32_t) { pipe->readByte(); };
    LoopThread loopThread;
    ASSERT_EQ(loopThread.loop()->addSource(pipe.get(), ySelector(target.get(), &Target::onSource), 1, "pipe"),
              kYResultOK);
    EXPECT_EQ(loopThread.loop()->sourceCount(), 1);
    // Only a descriptor is registered: the loop sleeps in the poller until the byte arrives.
    pipe->writeByte();
    ASSERT_TRUE(target->waitForCalls(1));
    std::vector<Target::Call> calls = target->calls();
    EXPECT_EQ(calls[0].name, "source");
    // Masks the recorded bits, so further bits next to the readable one do not fail the check.
    EXPECT_EQ(calls[0].a & kYRunLoopEventReadable, kYRunLoopEventReadable);
    EXPECT_EQ(calls[0].thread, loopThread.threadId());
    EXPECT_EQ(target->m_lastSource, static_cast<MRunLoopSource*>(pipe.get()));
    EXPECT_EQ(loopThread.loop()->removeSource(pipe.get(), 1), kYResultOK);
    EXPECT_EQ(loopThread.loop()->sourceCount(), 0);
    loopThread.stopAndJoin();
    EXPECT_EQ(pipe->retainCount(), 1);
}

// A hang-up carries no readiness bit: it must still reach the reader (with the error bit), or the
// level-triggered poller would wake the loop again and again without anyone learning of it.
TEST_F(RunLoopTest, AHangUpWithoutReadinessReachesTheReader) {
    YSmartPtr<Target> target(new Target());
    YSmartPtr<RunLoopTestPipe> pipe(new RunLoopTestPipe());
    ASSERT_GE(pipe->nativeHandle(), 0);
    YSmartPtr<YRunLoop> loop = YRunLoop::newRunLoop();
    uint32_t seen = 0;
    target->m_sourceHandler = [&](uint32_t bits) {
        seen = bits;
        EXPECT_EQ(loop->removeSource(pipe.get(), 1), kYResultOK);
        loop->stop();
    };
    ASSERT_EQ(loop->addSource(pipe.get(), ySelector(target.get(), &Target::onSource), 1, "pipe"), kYResultOK);
    // Closing the only writer of an empty pipe makes the poller report a hang-up and nothing to
    // read. The reader is registered for event 1 and must still be called, with the readable and
    // error bits together. The readByte() at the end then returns false, because it meets end of
    // file.
    pipe->closeWriter();
    (void)loop->run();
    EXPECT_EQ(seen, kYRunLoopEventReadable | kYRunLoopEventError);
    EXPECT_FALSE(pipe->readByte());
}

TEST_F(RunLoopTest, ASocketIsWatchedForBothDirectionsUntilOneIsRemoved) {
    YSmartPtr<Target> target(new Target());
    YSmartPtr<RunLoopTestSocket> socket(new RunLoopTestSocket());
    ASSERT_GE(socket->nativeHandle(), 0);
    YSmartPtr<YRunLoop> loop = YRunLoop::newRunLoop();
    auto selector = ySelector(target.get(), &Target::onSource);
    ASSERT_EQ(loop->addSource(socket.get(), selector, 1, "socket read"), kYResultOK);
    ASSERT_EQ(loop->addSource(socket.get(), selector, 2, "socket write"), kYResultOK);
    // The same registration again changes nothing.
    ASSERT_EQ(loop->addSource(socket.get(), selector, 2, "socket write"), kYResultOK);
    // Reading and writing on one descriptor count as two registrations, so the three adds above
    // give 2, not 1 or 3. The references go back as the directions are removed, down to the test's
    // own one.
    EXPECT_EQ(loop->sourceCount(), 2);

    int writable = 0;
    int readable = 0;
    target->m_sourceHandler = [&](uint32_t bits) {
        if (bits & kYRunLoopEventWritable) {
            ++writable;
            // Writable at once; from now on only reading is watched, and the peer writes.
            EXPECT_EQ(loop->removeSource(socket.get(), 2), kYResultOK);
            socket->peerWrites();
        }
        // Reached on a later call: bits was fixed before the peer wrote, so the first call reports
        // writable only. If removing event 2 had dropped the whole descriptor, this branch would
        // not run and the loop would never stop.
        if (bits & kYRunLoopEventReadable) {
            ++readable;
            EXPECT_EQ(loop->removeSource(socket.get(), 1), kYResultOK);
            loop->stop();
        }
    };
    (void)loop->run();
    EXPECT_EQ(writable, 1);
    EXPECT_EQ(readable, 1);
    EXPECT_EQ(loop->sourceCount(), 0);
    EXPECT_EQ(socket->retainCount(), 1);
}

TEST_F(RunLoopTest, ASourceRemovedAndDestroyedInItsOwnCallback) {
    int destroyed = 0;
    YSmartPtr<Target> target(new Target());
    YSmartPtr<YRunLoop> loop = YRunLoop::newRunLoop();
    {
        YSmartPtr<RunLoopTestPipe> pipe(new RunLoopTestPipe(&destroyed));
        ASSERT_EQ(loop->addSource(pipe.get(), ySelector(target.get(), &Target::onSource), 1, "pipe"),
                  kYResultOK);
        // Written before the block ends, while the test can still reach the pipe. From then on the
        // loop's registration is the only thing that keeps the pipe open.
        pipe->writeByte();
    }
    target->m_sourceHandler = [&](uint32_t) {
        // The handler gets only the bits, so it goes back to the pipe through m_lastSource, which
        // onSource() has just set. The casts step down from the common source interface to the
        // native one and then to the concrete class.
        EXPECT_EQ(
            loop->removeSource(
                static_cast<RunLoopTestPipe*>(static_cast<MRunLoopSourceNative*>(target->m_lastSource)), 1),
            kYResultOK);
        // The callback's hold keeps the source alive until it returns.
        EXPECT_EQ(destroyed, 0);
        loop->stop();
    };
    (void)loop->run();
    EXPECT_EQ(destroyed, 1);
}

TEST_F(RunLoopTest, AddingAndRemovingSourcesAnswersAndLogs) {
    LogCapture log;
    YSmartPtr<Target> target(new Target());
    YSmartPtr<YRunLoop> loop = YRunLoop::newRunLoop();
    auto selector = ySelector(target.get(), &Target::onSource);
    YSmartPtr<RunLoopTestProbe> neither(new RunLoopTestProbe());
    // An object that implements only the common source interface is turned down as a bad argument.
    // Removing null, or a source that was never added, answers with the general failure code
    // instead.
    EXPECT_EQ(loop->addSource(neither.get(), selector, 1, "neither"), kYResultInvalidArguments);
    EXPECT_EQ(loop->removeSource(nullptr, 1), kYResultFail);
    EXPECT_TRUE(log.contains("YIOLoop 3 trying to remove null source!"));
    YSmartPtr<RunLoopTestPipe> pipe(new RunLoopTestPipe());
    EXPECT_EQ(loop->removeSource(pipe.get(), 1), kYResultFail);
    YSmartPtr<RunLoopTestPolled> polled(new RunLoopTestPolled());
    EXPECT_EQ(loop->removeSource(polled.get(), 2), kYResultFail);
    bool found = false;
    // Both fragments must stand in the same line, since && binds tighter than |=. Only the polled
    // source was removed for event 2, so the pipe's failed removal for event 1 cannot satisfy
    // this.
    for (const std::string& line : log.lines())
        found |= line.find("failed to find native source") != std::string::npos &&
                 line.find("for event 2") != std::string::npos;
    EXPECT_TRUE(found);
    EXPECT_EQ(loop->sourceCount(), 0);
}

TEST_F(RunLoopTest, ADescriptorThePollerRefusesIsAnsweredWithItsCode) {
    YSmartPtr<Target> target(new Target());
    YSmartPtr<YRunLoop> loop = YRunLoop::newRunLoop();
    YSmartPtr<RunLoopTestBadSource> broken(new RunLoopTestBadSource());
    YResult result = loop->addSource(broken.get(), ySelector(target.get(), &Target::onSource), 1, "broken");
    EXPECT_LT(result, 0);
    // A refused add must leave nothing behind: no entry in the count and no extra reference to the
    // source.
    EXPECT_EQ(loop->sourceCount(), 0);
    EXPECT_EQ(broken->retainCount(), 1);
}

// ---- polled sources

TEST_F(RunLoopTest, APolledSourceIsAskedOnEveryPassUntilItAnswersNothing) {
    YSmartPtr<Target> target(new Target());
    YSmartPtr<RunLoopTestPolled> polled(new RunLoopTestPolled());
    YSmartPtr<YRunLoop> loop = YRunLoop::newRunLoop();
    polled->m_answer = kYRunLoopEventReadable;
    ASSERT_EQ(loop->addSource(polled.get(), ySelector(target.get(), &Target::onSource), 1, "polled"),
              kYResultOK);
    EXPECT_EQ(polled->wakeUpListenerCount(), 1u);
    EXPECT_EQ(loop->sourceCount(), 1);
    int calls = 0;
    target->m_sourceHandler = [&](uint32_t bits) {
        EXPECT_EQ(bits, kYRunLoopEventReadable);
        // Asks 1 to 3 answer readable and lead to three calls; the third sets the answer to 0.
        // Asks 4 and 5 find nothing, and the hook stops the loop on the fifth, hence 3 calls and 5
        // asks. A loop that went to sleep after an idle pass would not reach ask 5.
        if (++calls == 3)
            polled->m_answer = 0;
    };
    // Asked on the loop's thread with the loop's lock held; two passes that find nothing end it.
    polled->m_onAsk = [&](int asked) {
        if (asked == 5)
            loop->stop();
    };
    (void)loop->run();
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(polled->m_asked.load(), 5);
    EXPECT_EQ(polled->m_lastMask.load(), 1);
    EXPECT_EQ(target->m_lastSource, static_cast<MRunLoopSource*>(polled.get()));
    loop->removeSource(polled.get(), 1);
    EXPECT_EQ(polled->wakeUpListenerCount(), 0u);
    EXPECT_EQ(loop->sourceCount(), 0);
    EXPECT_EQ(polled->retainCount(), 1);
}

TEST_F(RunLoopTest, APolledSourceInBothDirectionsHasOneListenerUntilBothAreGone) {
    YSmartPtr<Target> target(new Target());
    YSmartPtr<RunLoopTestPolled> polled(new RunLoopTestPolled());
    YSmartPtr<YRunLoop> loop = YRunLoop::newRunLoop();
    auto selector = ySelector(target.get(), &Target::onSource);
    ASSERT_EQ(loop->addSource(polled.get(), selector, 1, "read"), kYResultOK);
    ASSERT_EQ(loop->addSource(polled.get(), selector, 2, "write"), kYResultOK);
    ASSERT_EQ(loop->addSource(polled.get(), selector, 2, "write"), kYResultOK);
    EXPECT_EQ(loop->sourceCount(), 2);
    // The listener belongs to the source as a whole, not to a direction. Removing only event 2
    // must leave it in place, or the remaining reader could no longer be woken from another
    // thread.
    EXPECT_EQ(polled->wakeUpListenerCount(), 1u);
    loop->removeSource(polled.get(), 2);
    EXPECT_EQ(polled->wakeUpListenerCount(), 1u);
    loop->removeSource(polled.get(), 1);
    EXPECT_EQ(polled->wakeUpListenerCount(), 0u);
    // Destroying a loop that still watches a source removes its listener too.
    ASSERT_EQ(loop->addSource(polled.get(), selector, 1, "read"), kYResultOK);
    loop = nullptr;
    EXPECT_EQ(polled->wakeUpListenerCount(), 0u);
    EXPECT_EQ(polled->retainCount(), 1);
}

TEST(RunLoopCrossThreadTest, APolledSourceWakesItsLoopFromAnotherThread) {
    YRunLoop::installLowerLayerHooks();
    YSmartPtr<Target> target(new Target());
    YSmartPtr<RunLoopTestPolled> polled(new RunLoopTestPolled());
    // Clearing the answer from the loop's thread ends the readiness; otherwise each further pass
    // would report the source again. The handler is set before the loop's thread exists, so there
    // is no race on it.
    target->m_sourceHandler = [&](uint32_t) { polled->m_answer = 0; };
    LoopThread loopThread;
    ASSERT_EQ(
        loopThread.loop()->addSource(polled.get(), ySelector(target.get(), &Target::onSource), 1, "polled"),
        kYResultOK);
    std::thread producer([&] {
        // The answer must be set before the listeners are called. The other way round, the loop
        // could wake, poll 0 and go back to sleep before the answer arrives.
        polled->m_answer = kYRunLoopEventReadable;
        polled->performWakeUpListeners();
    });
    producer.join();
    ASSERT_TRUE(target->waitForCalls(1));
    EXPECT_EQ(target->calls()[0].thread, loopThread.threadId());
    loopThread.loop()->removeSource(polled.get(), 1);
    loopThread.stopAndJoin();
}

// ---- timers and delayed selectors on the loop's clock

TEST_F(RunLoopTest, ARepeatingTimerFiresWithTheSameIdUntilCancelled) {
    FakeClock clock;
    YSmartPtr<YRunLoop> loop = YRunLoop::newRunLoop();
    // The loop reads time through this pointer, so the clock is declared before the loop and is
    // destroyed after it.
    loop->setClock(&FakeClock::read, &clock);
    EXPECT_EQ(loop->now(), clock.now.load());
    YSmartPtr<Target> target(new Target());
    YTimerEntry entry = loop->addTimer(ySelector(target.get(), &Target::onTimer), true, "repeating", 1.0);
    EXPECT_EQ(entry.runLoop(), loop.get());
    EXPECT_GE(entry.timerId(), 0);
    EXPECT_EQ(loop->timerCount(), 1);
    const int64_t timerId = entry.timerId();

    int fired = 0;
    // Counting from the start, the timer is first due past 1.0 and fires at 1.5. The next fire
    // time is 1.5 + 1.0 = 2.5 and the clock moves to 3.0, so it fires again; then due past 4.0
    // with the clock at 4.5, the third time. There it cancels itself and stops the loop.
    target->m_timerHandler = [&](int64_t id) {
        EXPECT_EQ(id, timerId);
        if (++fired == 3) {
            entry.cancel();
            entry.cancel();  // a second cancel does nothing
            EXPECT_EQ(entry.timerId(), -1);
            EXPECT_EQ(loop->timerCount(), 0);
            loop->stop();
            return;
        }
        // Past the next fire time, which counts from the pass that fired.
        clock.advance(1.5);
    };
    // Not due before the interval has passed: the first turn finds nothing due.
    clock.advance(0.5);
    YSmartPtr<Target> checker(new Target());
    // This turn runs at 0.5, before the timer is due, so nothing may have fired. Moving the clock
    // to 1.5 makes the timer due; without that step the frozen clock would never reach it.
    checker->m_body = [&] {
        EXPECT_EQ(fired, 0);
        clock.advance(1.0);
    };
    loop->performSelector(bodyOf(checker), false);
    (void)loop->run();
    EXPECT_EQ(fired, 3);
    EXPECT_EQ(target->m_lastTimerLoop, loop.get());
    EXPECT_EQ(target->retainCount(), 1);
}

TEST_F(RunLoopTest, ADelayedSelectorRunsWhenItsTimeHasPassed) {
    FakeClock clock;
    YSmartPtr<YRunLoop> loop = YRunLoop::newRunLoop();
    loop->setClock(&FakeClock::read, &clock);
    YSmartPtr<Target> target(new Target());
    target->m_body = [&] { loop->stop(); };
    loop->performSelectorAfterDelay(bodyOf(target), 5.0);
    YSmartPtr<Target> ticker(new Target());
    int ticks = 0;
    // A repeating timer of the loop moves the clock one second per pass.
    YTimerEntry tick = loop->addTimer(ySelector(ticker.get(), &Target::onTimer), true, "tick", 0.0);
    ticker->m_timerHandler = [&](int64_t) {
        ++ticks;
        clock.advance(1.0);
    };
    // A timer is due once the clock is past its fire time, so the first tick needs a nudge.
    clock.advance(0.001);
    (void)loop->run();
    EXPECT_EQ(target->names(), (std::vector<std::string>{"body"}));
    // Due strictly after five seconds: the sixth pass.
    EXPECT_GE(ticks, 5);
    EXPECT_EQ(target->retainCount(), 1);
}

TEST_F(RunLoopTest, ADelayOfZeroRunsOnTheNextTurnAndCanBeCancelledBefore) {
    FakeClock clock;
    YSmartPtr<YRunLoop> loop = YRunLoop::newRunLoop();
    loop->setClock(&FakeClock::read, &clock);
    YSmartPtr<Target> target(new Target());
    YSmartPtr<Target> cancelled(new Target());
    loop->performSelectorAfterDelay(named(cancelled, "cancelled"), 0);
    // Cancelled while it is still waiting as a timer, before the loop's first turn. The later
    // entry for the other target has to remain, since it is what stops the loop.
    loop->cancelPerformSelectorsWithTarget(cancelled);
    loop->performSelectorAfterDelay(bodyOf(target), 0);
    target->m_body = [&] { loop->stop(); };
    // Due means strictly past the fire time. With the clock frozen at the posting time even a
    // delay of 0 would not run.
    clock.advance(0.001);
    (void)loop->run();
    EXPECT_EQ(target->names(), (std::vector<std::string>{"body"}));
    EXPECT_TRUE(cancelled->calls().empty());
}

TEST_F(RunLoopTest, AOneShotTimerFiresOnceAndItsEntryMayBeDestroyedInTheCallback) {
    FakeClock clock;
    LogCapture log;
    YSmartPtr<YRunLoop> loop = YRunLoop::newRunLoop();
    loop->setClock(&FakeClock::read, &clock);
    YSmartPtr<Target> target(new Target());
    // Allocated on the heap so that the callback can end its life explicitly. Destroying an entry
    // removes its timer from the loop, which here happens while that timer is being fired.
    auto* entry =
        new YTimerEntry(loop->addTimer(ySelector(target.get(), &Target::onTimer), false, "once", 2.0));
    target->m_timerHandler = [&](int64_t) {
        // A one-shot timer has left the list before its callback runs. The delete that follows
        // therefore looks up an id the loop no longer knows, which has to end in a log line and
        // nothing worse.
        EXPECT_EQ(loop->timerCount(), 0);
        delete entry;  // already gone from the loop: only the "not found" line
        entry = nullptr;
        loop->stop();
    };
    clock.advance(2.5);
    (void)loop->run();
    EXPECT_EQ(target->names(), (std::vector<std::string>{"timer"}));
    EXPECT_EQ(entry, nullptr);
    bool notFound = false;
    // The timer id is not known in advance, so the line is checked by its start and a later
    // fragment. rfind with position 0 tests for a prefix.
    for (const std::string& line : log.lines())
        notFound |=
            line.rfind("YIOLoop 3 timer entry ", 0) == 0 && line.find(" not found") != std::string::npos;
    EXPECT_TRUE(notFound);
    // The entry held a reference to the loop; deleting it gave that back, and only the test's own
    // reference is left.
    EXPECT_EQ(loop->retainCount(), 1);
}

TEST_F(RunLoopTest, RemovingTimersByIdAndUnknownIds) {
    LogCapture log;
    YSmartPtr<YRunLoop> loop = YRunLoop::newRunLoop();
    YSmartPtr<Target> target(new Target());
    auto selector = ySelector(target.get(), &Target::onTimer);
    {
        YTimerEntry first = loop->addTimer(selector, true, "first", 10.0);
        YTimerEntry second = loop->addTimer(selector, false, "second", 10.0);
        EXPECT_EQ(second.timerId(), first.timerId() + 1);
        EXPECT_EQ(loop->timerCount(), 2);
        // Moving hands over both the timer and the reference to the loop and leaves id -1 behind.
        // The count stays at 2 timers, and the loop has 3 references: the test's and one for each
        // live entry.
        YTimerEntry moved = std::move(first);
        EXPECT_EQ(first.timerId(), -1);
        EXPECT_EQ(loop->timerCount(), 2);
        EXPECT_EQ(loop->retainCount(), 3);
    }
    // Leaving the block destroyed three entry objects but removed only two timers, since the
    // emptied first no longer stood for one.
    EXPECT_EQ(loop->timerCount(), 0);
    EXPECT_EQ(loop->retainCount(), 1);
    loop->removeTimer(12345);
    EXPECT_TRUE(log.contains("YIOLoop 3 timer entry 12345 not found"));
}

TEST_F(RunLoopTest, RunWithATimeOutEndsWhenTheLoopClockPassesIt) {
    FakeClock clock;
    YSmartPtr<YRunLoop> loop = YRunLoop::newRunLoop();
    loop->setClock(&FakeClock::read, &clock);
    YSmartPtr<Target> target(new Target());
    // One turn moves the clock from 0 to 10, well past the limit of 5, so the run ends without
    // real waiting. The loop was not stopped, only timed out, which is why isStopped() must still
    // be false.
    target->m_body = [&] { clock.advance(10.0); };
    loop->performSelector(bodyOf(target), false);
    // Nothing was ready on the last turn: the poller's "nothing ready".
    EXPECT_EQ(loop->runWithTimeout(5.0), kYResultWouldBlockRead);
    EXPECT_EQ(target->names(), (std::vector<std::string>{"body"}));
    EXPECT_FALSE(static_cast<YIOLoop*>(loop.get())->isStopped());
}

// ---- host names

TEST(RunLoopCrossThreadTest, ResolvingAHostDeliversOnTheLoopThreadAndCancelledRequestsNever) {
    YRunLoop::installLowerLayerHooks();
    YSmartPtr<Target> target(new Target());
    YSmartPtr<Target> cancelled(new Target());
    LoopThread loopThread;
    YRunLoop* loop = loopThread.loop();
    // The loop is held busy until the request is withdrawn: an answer that comes first must wait
    // for the loop, so the cancel really is ahead of the delivery.
    std::atomic<bool> busy{false};
    std::atomic<bool> release{false};
    YSmartPtr<Target> blocker(new Target());
    blocker->m_body = [&] {
        // busy tells the test that the loop's thread is now inside this callback; release lets it
        // go. Until then the loop can deliver nothing, so an early lookup result cannot overtake
        // the cancel.
        busy.store(true);
        while (!release.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    loop->performSelector(bodyOf(blocker), false);
    while (!busy.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    YSmartPtr<YString> host = YString::stringWithUTF8String("localhost");
    const int64_t withdrawn =
        loop->resolveHostAsync(host, ySelector(cancelled.get(), &Target::onResolved), "withdrawn");
    EXPECT_EQ(cancelled->retainCount(), 2);
    loop->cancelResolve(withdrawn);
    // Set before the ASSERT below. If that ASSERT left the test with the blocker still spinning,
    // joining the loop's thread in the destructor would hang.
    release.store(true);
    ASSERT_GE(withdrawn, 0);
    // Withdrawing the request gives the target's reference back at once, from 2 to 1, without
    // waiting for the lookup to end.
    EXPECT_EQ(cancelled->retainCount(), 1);
    loop->cancelResolve(withdrawn);  // unknown by now: ignored

    const int64_t kept = loop->resolveHostAsync(host, ySelector(target.get(), &Target::onResolved), "kept");
    // Request ids count up by one and a cancelled id is not handed out again, so a late answer to
    // the withdrawn request cannot be taken for this one.
    EXPECT_EQ(kept, withdrawn + 1);
    ASSERT_TRUE(target->waitForCalls(1));
    std::vector<Target::Call> calls = target->calls();
    EXPECT_EQ(calls[0].name, "resolved localhost");
    EXPECT_EQ(calls[0].a, kept);
    // The number of addresses for localhost depends on the machine, for example one or both of
    // IPv4 and IPv6, so only a lower limit is checked.
    EXPECT_GE(calls[0].b, 1);
    EXPECT_EQ(calls[0].thread, loopThread.threadId());
    loopThread.stopAndJoin();
    EXPECT_TRUE(cancelled->calls().empty());
    EXPECT_EQ(target->retainCount(), 1);
}

// ---- diagnostics

TEST_F(RunLoopTest, TheDebugDumpNamesEveryEntry) {
    LogCapture log;
    YSmartPtr<YRunLoop> loop = YRunLoop::newRunLoop();
    // A loop with no sources, timers or queued selectors writes nothing at all, not even the
    // header line.
    loop->dumpDebugInfo();
    EXPECT_TRUE(log.lines().empty());
    YSmartPtr<Target> target(new Target());
    YSmartPtr<RunLoopTestPipe> pipe(new RunLoopTestPipe());
    YSmartPtr<RunLoopTestPolled> polled(new RunLoopTestPolled());
    ASSERT_EQ(loop->addSource(pipe.get(), ySelector(target.get(), &Target::onSource), 1, "the pipe"),
              kYResultOK);
    ASSERT_EQ(loop->addSource(polled.get(), ySelector(target.get(), &Target::onSource), 1, nullptr),
              kYResultOK);
    // The loop is never run here, so the long interval plays no part; the entry only has to be in
    // the list when the dump is made. It must stay in a variable, because a discarded entry would
    // remove its timer at once.
    YTimerEntry timer = loop->addTimer(ySelector(target.get(), &Target::onTimer), true, "the timer", 100.0);
    loop->performSelector(named(target, "queued"), false);
    loop->dumpDebugInfo();
    std::vector<std::string> lines = log.lines();
    // One header and one line per entry, grouped by kind: native sources, polled sources, timers,
    // selectors. The order is part of the check. The source added with a null tag appears as
    // "<notag>", and a selector has no name to show.
    ASSERT_EQ(lines.size(), 5u);
    // The header has a part between these two fragments that differs from run to run, so only its
    // start and its later text are compared.
    EXPECT_EQ(lines[0].rfind("YIOLoop 3 RunLoop ", 0), 0u);
    EXPECT_NE(lines[0].find(" debug info:"), std::string::npos);
    EXPECT_EQ(lines[1], "YIOLoop 3 non free native source the pipe");
    EXPECT_EQ(lines[2], "YIOLoop 3 non free poll source <notag>");
    EXPECT_EQ(lines[3], "YIOLoop 3 timer the timer");
    EXPECT_EQ(lines[4], "YIOLoop 3 selector");
    (void)loop->removeSource(pipe.get(), 1);
    (void)loop->removeSource(polled.get(), 1);
}

}  // namespace
