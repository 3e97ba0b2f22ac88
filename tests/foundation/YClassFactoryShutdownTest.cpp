#include "foundation/YClassFactory.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/MCancellable.h"
#include "foundation/YCondition.h"
#include "foundation/YDebugConsole.h"
#include "foundation/YInherits.h"
#include "foundation/YNull.h"
#include "foundation/YRunLoop.h"
#include "foundation/YSelector.h"
#include "foundation/YSmartPtr.h"
#include "foundation/YThread.h"
#include "tests/support/YTestLogging.h"
#include "tests/foundation/YRunLoopTestSupport.h"

namespace {

// Waits for a state that another thread sets; false when it did not come within 30 seconds
// (a broken shutdown then fails instead of hanging the suite).
template <class Predicate>
bool waitUntil(Predicate predicate) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// What the probes saw when they were destroyed, in destruction order.
struct DestructionLog {
    struct Record {
        std::string label;
        double clock;
        pthread_t thread;
    };
    std::mutex mutex;
    std::vector<Record> records;
    YTestClock* clock = nullptr;

    void add(const std::string& label) {
        std::lock_guard<std::mutex> lock(mutex);
        records.push_back({label, clock ? clock->now.load() : 0.0, pthread_self()});
    }
    std::vector<std::string> labels() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> labels;
        for (const Record& record : records)
            labels.push_back(record.label);
        return labels;
    }
    size_t size() {
        std::lock_guard<std::mutex> lock(mutex);
        return records.size();
    }
    Record at(size_t index) {
        std::lock_guard<std::mutex> lock(mutex);
        return records.at(index);
    }
};

Y_STATICS(YShutdownTestProbe);

// Logs its destruction; an optional hook runs in the destructor (to call back into the registry).
class YShutdownTestProbe : public YInherits<YObject, YShutdownTestProbe_statics::typeNameVal> {
public:
    YShutdownTestProbe(std::string label, DestructionLog* log) : m_label(std::move(label)), m_log(log) {}
    ~YShutdownTestProbe() override {
        m_log->add(m_label);
        if (m_onDestroy)
            m_onDestroy();
    }

    std::function<void()> m_onDestroy;

private:
    std::string m_label;
    DestructionLog* m_log;
};

YSmartPtr<YShutdownTestProbe> classFactoryShutdownProbe(const std::string& label, DestructionLog* log) {
    return YSmartPtr<YShutdownTestProbe>(new YShutdownTestProbe(label, log));
}

// Deferred releases on the main run loop, driven by the test clock: the clock moves a quarter
// second per pass, so every release is observed at a clock value, never by sleeping.
TEST(ClassFactoryDeferredRunLoopTest, ObjectsAreReleasedOnTheMainRunLoopOnceDueInDueOrder) {
    YSmartPtr<YClassFactory> registry = YClassFactory::create();
    YMainRunLoopDriver driver(0.25);
    DestructionLog log;
    log.clock = &driver.clock();
    const double start = driver.clock().now.load();

    struct Row {
        const char* label;
        double delay;
    };
    // A and C are due together: released in the order they were handed over.
    const Row rows[] = {{"A", 2.0}, {"B", 1.0}, {"C", 2.0}, {"D", 0.5}};
    for (const Row& row : rows) {
        YSmartPtr<YShutdownTestProbe> object = classFactoryShutdownProbe(row.label, &log);
        if (std::string(row.label) == "D") {
            // Handing over another object while one is being released: the registry's lock is
            // not held while an object goes.
            object->m_onDestroy = [&registry, &log] {
                registry->releaseLater(classFactoryShutdownProbe("E", &log), 2.5);
            };
        }
        registry->releaseLater(object, row.delay);
        EXPECT_EQ(object->retainCount(), 2);
    }
    EXPECT_EQ(log.size(), 0u);
    EXPECT_EQ(registry->deferredReleaseCount(), 4u);

    driver.finishAfter(6.0);
    ASSERT_TRUE(driver.runUntilFinished());

    EXPECT_EQ(log.labels(), (std::vector<std::string>{"D", "B", "A", "C", "E"}));
    const double expectedDue[] = {0.5, 1.0, 2.0, 2.0, 3.0};  // E: handed over at 0.5 or later
    for (size_t i = 0; i < log.size(); ++i) {
        DestructionLog::Record record = log.at(i);
        SCOPED_TRACE(record.label);
        EXPECT_GE(record.clock, start + expectedDue[i]);
        EXPECT_TRUE(pthread_equal(record.thread, pthread_self()));
    }
    EXPECT_EQ(registry->deferredReleaseCount(), 0u);
}

// At shutdown, with the main run loop's clock held still by the test: an object due within five
// seconds is waited for, the others are released at once, in list order.
TEST(ClassFactoryShutdownThreadTest, ShutdownWaitsOnlyForObjectsDueWithinFiveSeconds) {
    YSmartPtr<YClassFactory> registry = YClassFactory::create();
    YSmartPtr<YRunLoop> mainRunLoop = YRunLoop::mainRunLoop();
    YTestClock clock;
    mainRunLoop->setClock(&YTestClock::read, &clock);
    DestructionLog log;
    log.clock = &clock;
    const double start = clock.now.load();

    registry->releaseLater(classFactoryShutdownProbe("in 3 s", &log), 3.0);
    registry->releaseLater(classFactoryShutdownProbe("in 10 s", &log), 10.0);
    registry->releaseLater(classFactoryShutdownProbe("due", &log), 0.0);
    registry->releaseLater(classFactoryShutdownProbe("in 20 s", &log), 20.0);
    clock.advance(1.0);  // "due" is now past its time

    // Moves the clock on only once every release that must not wait has happened, so the one due
    // in 3 seconds can only go after that.
    std::thread mover([&] {
        if (waitUntil([&] { return log.size() == 3; }))
            clock.advance(3.0);
    });
    registry->terminate();
    mover.join();

    EXPECT_EQ(log.labels(), (std::vector<std::string>{"in 10 s", "due", "in 20 s", "in 3 s"}));
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log.at(0).clock, start + 1.0);
    EXPECT_GE(log.at(3).clock, start + 3.0);
    EXPECT_EQ(registry->deferredReleaseCount(), 0u);

    // Once shutdown has begun nothing is held back any more.
    YSmartPtr<YShutdownTestProbe> late = classFactoryShutdownProbe("late", &log);
    registry->releaseLater(late, 1.0);
    EXPECT_EQ(late->retainCount(), 1);
    EXPECT_EQ(registry->deferredReleaseCount(), 0u);

    mainRunLoop->cancelPerformSelectorsWithTarget(registry);
    mainRunLoop->setClock(nullptr, nullptr);
}

Y_STATICS(YShutdownTestTarget);

// The body of the test threads: runs what the test gives it.
class YShutdownTestTarget : public YInherits<YObject, YShutdownTestTarget_statics::typeNameVal> {
public:
    void run() {
        if (m_body)
            m_body();
    }
    void mark() { m_marked.store(true); }

    std::function<void()> m_body;
    std::atomic<bool> m_marked{false};
};

YSmartPtr<YThread> makeThread(YShutdownTestTarget* target, const char* name, bool managed) {
    return YThread::threadWithSelector(ySelector(target, &YShutdownTestTarget::run).get(), name, managed);
}

std::string consoleOutputOf(const std::function<void()>& body) {
    int32_t saved = consoleLogLevel;
    ySetTestConsoleLevel(3);
    testing::internal::CaptureStdout();
    body();
    std::string output = testing::internal::GetCapturedStdout();
    ySetTestConsoleLevel(saved);
    return output;
}

// Listed objects that will never leave the list by themselves must not hold shutdown up.
TEST(ClassFactoryShutdownThreadTest, ListedThreadsThatCannotLeaveAreTakenOff) {
    YSmartPtr<YClassFactory> registry = YClassFactory::create();
    YSmartPtr<YShutdownTestTarget> target(new YShutdownTestTarget());

    // Never started: it has no system thread to end.
    YSmartPtr<YThread> unstarted = makeThread(target, "Unstarted", true);
    registry->registerThread(unstarted);
    // Started, ended and joined already, but listed here (managed threads list themselves in the
    // process registry, so this one never leaves this registry's list).
    YSmartPtr<YThread> ended = makeThread(target, "Ended", false);
    ended->start();
    ended->join();
    registry->registerThread(ended);
    // Not a thread at all.
    YSmartPtr<YShutdownTestTarget> other(new YShutdownTestTarget());
    registry->registerThread(other);
    ASSERT_EQ(registry->threadCount(), 3u);

    std::string output = consoleOutputOf([&] { registry->terminate(); });

    EXPECT_EQ(registry->threadCount(), 0u);
    EXPECT_TRUE(YThread::isCancelled(unstarted));
    EXPECT_NE(output.find("Waiting for thread Unstarted"), std::string::npos) << output;
    EXPECT_NE(output.find("Waiting for thread Ended"), std::string::npos) << output;
    EXPECT_NE(output.find("cleaned"), std::string::npos) << output;
    EXPECT_EQ(unstarted->retainCount(), 1);
    EXPECT_EQ(other->retainCount(), 1);
}

// The process registry's shutdown, in a child process that then exits normally so that the leak
// checker of the sanitizer build looks at what is left.

Y_STATICS(YShutdownTestWaker);

// The cancellable of a blocked thread: wakes its wait the way the owner of such a thread would.
class YShutdownTestWaker
    : public YInheritsImplements1<YObject, MCancellable, YShutdownTestWaker_statics::typeNameVal> {
public:
    void cancel() override {
        if (m_onCancel)
            m_onCancel();
    }
    std::function<void()> m_onCancel;
};

// How many system threads of this process carry one of the test threads' names (the system names
// them after their objects). Counted by name, since the sanitizers start threads of their own.
int testTaskCount() {
    int count = 0;
    if (DIR* directory = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(directory)) {
            if (entry->d_name[0] == '.')
                continue;
            std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
            std::string name;
            std::getline(comm, name);
            if (name == "CondWaiter" || name == "LoopRunner" || name == "Latecomer")
                ++count;
        }
        closedir(directory);
    }
    return count;
}

// Everything one shutdown scenario holds, dropped before the child exits.
struct BlockedThreads {
    // Waits on a condition until cancelled; its waker broadcasts under the mutex.
    YSmartPtr<YShutdownTestTarget> waiterTarget{new YShutdownTestTarget()};
    YSmartPtr<YThread> waiter;
    YSmartPtr<YShutdownTestWaker> waiterWaker{new YShutdownTestWaker()};
    YSmartPtr<YCondition> condition{new YCondition()};
    YRecursiveMutex mutex;
    bool waiting = false;  // under mutex

    // Runs a run loop that its waker stops; the waker also starts a latecomer thread, which only
    // registers once shutdown has taken its list of threads.
    YSmartPtr<YShutdownTestTarget> loopTarget{new YShutdownTestTarget()};
    YSmartPtr<YThread> loopThread;
    YSmartPtr<YShutdownTestWaker> loopWaker{new YShutdownTestWaker()};
    YSmartPtr<YRunLoop> loop = YRunLoop::newRunLoop();

    YSmartPtr<YShutdownTestTarget> latecomerTarget{new YShutdownTestTarget()};
    YSmartPtr<YThread> latecomer;

    void start() {
        waiterTarget->m_body = [this] {
            mutex.lock();
            waiting = true;
            while (!YThread::isCurrentThreadCancelled())
                (void)condition->waitWithTimeout(&mutex, -1.0);
            mutex.unlock();
        };
        waiterWaker->m_onCancel = [this] {
            mutex.lock();
            condition->broadcast();
            mutex.unlock();
        };
        waiter = makeThread(waiterTarget, "CondWaiter", true);
        waiter->addCancellable(waiterWaker);
        waiter->start();

        loopTarget->m_body = [this] { (void)loop->run(); };
        latecomerTarget->m_body = [] {
            while (!YThread::isCurrentThreadCancelled())
                YThread::sleepForTimeInterval(0.001);
        };
        loopWaker->m_onCancel = [this] {
            loop->stop();
            latecomer = makeThread(latecomerTarget, "Latecomer", true);
            latecomer->start();
        };
        loopThread = makeThread(loopTarget, "LoopRunner", true);
        loopThread->addCancellable(loopWaker);
        loopThread->start();
    }

    // Both threads are inside their waits.
    bool blocked() {
        YSmartPtr<YShutdownTestTarget> marker(new YShutdownTestTarget());
        loop->performSelector(ySelector(marker.get(), &YShutdownTestTarget::mark), false);
        return waitUntil([&] {
            mutex.lock();
            bool inWait = waiting;
            mutex.unlock();
            return inWait && marker->m_marked.load();
        });
    }

    bool allFinished() {
        return latecomer && YThread::isFinished(waiter) && YThread::isFinished(loopThread) &&
               YThread::isFinished(latecomer);
    }

    // A thread that ended before its join detached itself and drops its own reference just after
    // it leaves the registry's list, so shutdown may return a moment before that.
    bool allLetGo() {
        return waitUntil([this] {
            return waiter->retainCount() == 1 && loopThread->retainCount() == 1 &&
                   latecomer->retainCount() == 1;
        });
    }
};

TEST(ClassFactoryShutdownThreadDeathTest, ShutdownCancelsAndJoinsBlockedThreadsAndLeavesNothing) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // The registry's log lines go to the console; the parent matches them on stderr.
            dup2(STDERR_FILENO, STDOUT_FILENO);
            ySetTestConsoleLevel(3);
            YSmartPtr<YClassFactory> registry = YClassFactory::shared();
            DestructionLog log;
            bool ok = true;
            auto check = [&ok](bool condition, const char* what) {
                if (!condition)
                    std::fprintf(stderr, "failed: %s\n", what);
                ok = ok && condition;
            };
            {
                BlockedThreads threads;
                threads.start();
                check(threads.blocked(), "threads blocked before shutdown");
                check(registry->threadCount() == 2, "two threads listed");
                check(testTaskCount() == 2, "two system threads running");
                registry->releaseLater(classFactoryShutdownProbe("deferred", &log), 10.0);

                YClassFactory::releaseShared();

                check(threads.allFinished(), "every thread finished");
                check(threads.allFinished() && threads.allLetGo(), "every thread let go");
                check(registry->threadCount() == 0, "thread list empty");
                check(log.labels() == std::vector<std::string>{"deferred"}, "deferred object released");
            }
            check(registry->isTerminating(), "terminating");
            check(!YNull::null(), "no shared instances after shutdown");
            // A joined thread leaves the task list a moment after its join returns: the kernel
            // wakes the joiner before it has finished tearing the task down.
            check(waitUntil([] { return testTaskCount() == 0; }), "no system thread left");
            registry.reset();
            std::fprintf(stderr, "shutdown %s\n", ok ? "ok" : "FAILED");
            std::exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0),
        // The two blocked threads may well have left the list by themselves once cancelled, before
        // the joins begin; the latecomer is cancelled only by the join loop, so it is waited for.
        "register thread while terminating!.*Waiting for thread Latecomer.*cleaned.*shutdown ok");
}

}  // namespace
