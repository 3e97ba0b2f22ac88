#include "foundation/YThreadPosix.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/YInherits.h"
#include "foundation/YSelector.h"
#include "foundation/YSmartPtr.h"
#include "foundation/YThreadSpare.h"
#include "tests/support/YTestChildProcess.h"

// System threads that outlive their body, parked, and serve the next YThread that starts: what a
// body sees must be what it would see on a new system thread.

namespace {

Y_STATICS(YThreadPosixTestTarget);
Y_STATICS(YThreadPosixTestSpare);

class YThreadPosixTestTarget : public YInherits<YObject, YThreadPosixTestTarget_statics::typeNameVal> {
public:
    void run() {
        if (m_body)
            m_body();
    }
    std::function<void()> m_body;
};

// Counts its instances, to tell when a thread's spare has been released.
std::atomic<int> gLiveSpares{0};

class YThreadPosixTestSpare : public YInherits<YObject, YThreadPosixTestSpare_statics::typeNameVal> {
public:
    YThreadPosixTestSpare() { gLiveSpares.fetch_add(1); }
    ~YThreadPosixTestSpare() override { gLiveSpares.fetch_sub(1); }
};

// Per-thread state of the test's own, reset through the body-end registration.
thread_local int t_testState = 0;
void resetTestState() {
    t_testState = 0;
}

// Waits (yielding) until the predicate holds; false after 10 seconds, so a fault fails the test
// instead of hanging it.
bool waitUntil(const std::function<bool()>& predicate) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        sched_yield();
    }
    return true;
}

pid_t systemThreadId() {
    return static_cast<pid_t>(syscall(SYS_gettid));
}

bool taskExists(pid_t tid) {
    struct stat status;
    return stat(("/proc/self/task/" + std::to_string(tid)).c_str(), &status) == 0;
}

std::string ownSystemName() {
    char name[16] = {};
    prctl(PR_GET_NAME, name, 0, 0, 0);
    return name;
}

// A thread running `body`, not started, with the selector's target (which an unmanaged thread
// does not keep alive).
struct TestThread {
    YSmartPtr<YThreadPosixTestTarget> target;
    YSmartPtr<YThread> thread;
    YThread* operator->() const { return thread.get(); }
    YThread* get() const { return thread.get(); }
};

TestThread makeThread(const char* name, std::function<void()> body, bool managed = false) {
    TestThread made;
    made.target = YSmartPtr<YThreadPosixTestTarget>(new YThreadPosixTestTarget());
    made.target->m_body = std::move(body);
    made.thread = YThread::threadWithSelector(
        ySelector(made.target.get(), &YThreadPosixTestTarget::run).get(), name, managed);
    return made;
}

// One thread started and joined; answers its system thread's id.
pid_t runOnce(const char* name, std::function<void()> body = {}) {
    pid_t tid = 0;
    TestThread thread = makeThread(name, [&] {
        tid = systemThreadId();
        if (body)
            body();
    });
    thread->start();
    thread->join();
    return tid;
}

// Runs `count` threads whose bodies all run at the same time (each waits for the others before
// `body`), joins them and answers their system threads' ids.
std::vector<pid_t> runTogether(int count, const std::function<void()>& body = {}) {
    std::atomic<int> running{0};
    std::vector<pid_t> ids(count, 0);
    std::vector<TestThread> threads;
    for (int i = 0; i < count; ++i) {
        threads.push_back(makeThread("Together", [&, i] {
            ids[i] = systemThreadId();
            running.fetch_add(1);
            EXPECT_TRUE(waitUntil([&] { return running.load() == count; }));
            if (body)
                body();
        }));
        threads.back()->start();
    }
    for (TestThread& thread : threads)
        thread->join();
    return ids;
}

// Each test starts with no parked thread and the given limits, and leaves the defaults behind.
class YThreadPosixTest : public testing::Test {
protected:
    void SetUp() override { park(8, 5.0); }
    void TearDown() override {
        YThreadPosix::setParking(0, 5.0);
        YThreadPosix::setParking(8, 5.0);
    }
    static void park(uint32_t maximum, double idleSeconds) {
        YThreadPosix::setParking(0, idleSeconds);
        ASSERT_TRUE(waitUntil([] { return YThreadPosix::parkedThreadCount() == 0; }));
        YThreadPosix::setParking(maximum, idleSeconds);
    }
    // With none parked: runs `count` threads at once, each running `body`, and waits until their
    // system threads are parked; answers their ids.
    static std::vector<pid_t> parkThreads(int count, const std::function<void()>& body = {}) {
        EXPECT_EQ(YThreadPosix::parkedThreadCount(), 0u);
        const std::vector<pid_t> ids = runTogether(count, body);
        EXPECT_TRUE(waitUntil([&] { return YThreadPosix::parkedThreadCount() == uint32_t(count); }));
        return ids;
    }
};

// The body before leaves all it can on its system thread; the next body, started by another
// thread with another signal mask and name, must see none of it.
TEST_F(YThreadPosixTest, ReusedSystemThreadStartsTheBodyAsANewOne) {
    struct Row {
        const char* rowName;
        const char* threadName;
        const char* expectedSystemName;  // null: the starter's
    };
    const Row rows[] = {
        {"a name that fits", "Fits", "Fits"},
        {"no name", nullptr, nullptr},
        {"a name too long for the system", "MuchTooLongForTheSystem", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.rowName);
        park(8, 5.0);
        const pid_t first = parkThreads(1, [] {
            errno = EINTR;
            t_testState = 7;
            yThreadAtBodyEnd(&resetTestState);
            sigset_t usr1;
            sigemptyset(&usr1);
            sigaddset(&usr1, SIGUSR1);
            pthread_sigmask(SIG_BLOCK, &usr1, nullptr);
            YThreadSpare<YThreadPosixTestSpare> spare(
                [] { return YSmartPtr<YThreadPosixTestSpare>(new YThreadPosixTestSpare()); });
        })[0];
        // The join returned after the body's per-thread state was let go.
        EXPECT_EQ(gLiveSpares.load(), 0);

        pid_t second = 0;
        int seenErrno = -1;
        int seenState = -1;
        bool usr1Blocked = true;
        bool usr2Blocked = false;
        std::string systemName;
        YThread* seenObject = nullptr;
        const char* seenName = nullptr;
        TestThread thread = makeThread(row.threadName, [&] {
            second = systemThreadId();
            seenErrno = errno;
            seenState = t_testState;
            sigset_t mask;
            pthread_sigmask(SIG_BLOCK, nullptr, &mask);
            usr1Blocked = sigismember(&mask, SIGUSR1) == 1;
            usr2Blocked = sigismember(&mask, SIGUSR2) == 1;
            systemName = ownSystemName();
            seenObject = YThread::currentThread().get();
            seenName = YThread::currentThreadName();
        });
        std::string starterName;
        std::thread starter([&] {
            prctl(PR_SET_NAME, "TheStarter", 0, 0, 0);
            starterName = ownSystemName();
            sigset_t usr2;
            sigemptyset(&usr2);
            sigaddset(&usr2, SIGUSR2);
            pthread_sigmask(SIG_BLOCK, &usr2, nullptr);
            thread->start();
        });
        starter.join();
        thread->join();

        EXPECT_EQ(second, first) << "the parked system thread served the second body";
        EXPECT_EQ(seenErrno, 0);
        EXPECT_EQ(seenState, 0);
        EXPECT_FALSE(usr1Blocked);
        EXPECT_TRUE(usr2Blocked);
        EXPECT_EQ(systemName, row.expectedSystemName ? std::string(row.expectedSystemName) : starterName);
        EXPECT_EQ(seenObject, thread.get());
        EXPECT_EQ(seenName, row.threadName);
        EXPECT_TRUE(waitUntil([] { return YThreadPosix::parkedThreadCount() == 1; }));
    }
}

// Join and detach keep their meaning on a reused system thread.
TEST_F(YThreadPosixTest, JoinAndDetachOnAReusedSystemThread) {
    const pid_t parked = parkThreads(1)[0];

    // A join that comes before the body ends waits for it, and the body's reference is gone when
    // it returns.
    std::atomic<bool> ended{false};
    pid_t tid = 0;
    TestThread waited;
    waited = makeThread("Waited", [&] {
        tid = systemThreadId();
        ASSERT_TRUE(waitUntil([&] { return yQuery<YThreadPosix>(waited.get())->isJoinedOrDetached(); }));
        ended.store(true);
    });
    waited->start();
    waited->join();
    EXPECT_EQ(tid, parked);
    EXPECT_TRUE(ended.load());
    EXPECT_TRUE(YThread::isFinished(waited.get()));
    EXPECT_EQ(waited->retainCount(), 1);

    YSmartPtr<YThreadPosixTestTarget> target;
    // A body that outlives every other reference is destroyed on its own system thread, which is
    // then parked again.
    ASSERT_TRUE(waitUntil([] { return YThreadPosix::parkedThreadCount() == 1; }));
    {
        TestThread dropped = makeThread("Dropped", [&] { tid = systemThreadId(); });
        dropped->start();
        // The target stays: only the thread object's last reference is the body's.
        target = dropped.target;
    }
    EXPECT_TRUE(waitUntil([] { return YThreadPosix::parkedThreadCount() == 1; }));
    EXPECT_EQ(tid, parked);

    // A join after the body ended is skipped; a managed thread leaves the registry's list.
    TestThread late = makeThread(
        "Late", [] {}, true);
    late->start();
    EXPECT_TRUE(waitUntil([&] {
        return YThread::isFinished(late.get()) && yQuery<YThreadPosix>(late.get())->isJoinedOrDetached() &&
               late->retainCount() == 1;
    }));
    late->join();

    // A body that joins its own thread is refused at once, and its system thread is still let go
    // (and parked) at its end.
    ASSERT_TRUE(waitUntil([] { return YThreadPosix::parkedThreadCount() == 1; }));
    TestThread self;
    self = makeThread("SelfJoin", [&] {
        tid = systemThreadId();
        self->join();
    });
    self->start();
    EXPECT_TRUE(waitUntil([&] { return YThread::isFinished(self.get()) && self->retainCount() == 1; }));
    EXPECT_TRUE(waitUntil([] { return YThreadPosix::parkedThreadCount() == 1; }));
    EXPECT_EQ(tid, parked);
}

// More threads at once than may park: all run, each on a system thread of its own, and only the
// bound stays parked afterwards.
TEST_F(YThreadPosixTest, ManyShortThreadsBeyondTheBound) {
    park(3, 5.0);
    constexpr int kThreads = 12;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const std::vector<pid_t> ids = runTogether(kThreads);
        std::vector<pid_t> sorted = ids;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end())
            << "two bodies shared a thread";
        EXPECT_TRUE(waitUntil([] { return YThreadPosix::parkedThreadCount() == 3; }));
        // The system threads beyond the bound have ended.
        EXPECT_TRUE(waitUntil([&] {
            int alive = 0;
            for (pid_t id : ids)
                alive += taskExists(id) ? 1 : 0;
            return alive == 3;
        }));
    }
}

// A parked thread ends after the idle time-out, and at once when the bound goes below the number
// parked.
TEST_F(YThreadPosixTest, ParkedThreadsEnd) {
    park(4, 0.2);
    const pid_t idle = runOnce("Idle");
    EXPECT_TRUE(waitUntil([&] { return YThreadPosix::parkedThreadCount() == 0 && !taskExists(idle); }));

    park(4, 60.0);
    const std::vector<pid_t> ids = parkThreads(2);
    YThreadPosix::setParking(1, 60.0);
    EXPECT_TRUE(waitUntil([] { return YThreadPosix::parkedThreadCount() == 1; }));
    EXPECT_TRUE(waitUntil([&] { return taskExists(ids[0]) != taskExists(ids[1]); }));
}

// A forked child has none of the parent's parked threads, and starts and parks its own.
TEST_F(YThreadPosixTest, ForkedChildHasNoParkedThreads) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer starts no thread in the child of a process with several";
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
    GTEST_SKIP() << "ThreadSanitizer starts no thread in the child of a process with several";
#endif
#endif
    parkThreads(2);
    const ytest::ChildRun run = ytest::runInChild(
        [](std::string&) {
            if (YThreadPosix::parkedThreadCount() != 0)
                return 2;
            bool ran = false;
            const pid_t tid = runOnce("InChild", [&] { ran = true; });
            if (!ran || tid == 0)
                return 3;
            if (!waitUntil([] { return YThreadPosix::parkedThreadCount() == 1; }))
                return 4;
            return runOnce("InChild") == tid ? 0 : 5;
        },
        10);
    EXPECT_TRUE(run.started);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(YThreadPosix::parkedThreadCount(), 2u);
}

// A process exits, exit handlers and static destructors included, while a thread is parked.
// (Forked from a parent with none parked: the child's memory of the parent's parked threads,
// whose stacks it does not have, would read as leaks to the leak checker of the sanitizer build.)
TEST_F(YThreadPosixTest, ExitWithAParkedThreadDoesNotWaitForIt) {
    const ytest::ChildRun run = ytest::runInChild(
        [](std::string&) {
            runOnce("BeforeExit");
            if (!waitUntil([] { return YThreadPosix::parkedThreadCount() == 1; }))
                return 2;
            std::exit(0);
        },
        10);
    EXPECT_TRUE(run.started);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 0);
}

// With no parking every body gets a system thread of its own, which ends with it.
TEST_F(YThreadPosixTest, NoParkingEndsEverySystemThread) {
    park(0, 5.0);
    const pid_t first = runOnce("Unparked");
    EXPECT_TRUE(waitUntil([&] { return !taskExists(first); }));
    EXPECT_EQ(YThreadPosix::parkedThreadCount(), 0u);
}

}  // namespace
