#include "foundation/YCondition.h"

#include <gtest/gtest.h>

#include <thread>

#include "foundation/YLocker.h"
#include "foundation/YMutex.h"
#include "foundation/YSmartPtr.h"

namespace {

struct DeadlineRow {
    const char* name;
    timeval now;
    double timeoutSeconds;
    timespec expected;
};

// Wall-clock milliseconds (seconds x 1000 + microseconds / 1000) plus the time-out x 1000
// truncated, back into seconds and nanoseconds.
const DeadlineRow kDeadlineRows[] = {
    {"zero keeps the current millisecond", {100, 999999}, 0.0, {100, 999000000}},
    {"sub-millisecond part of now is dropped", {7, 123456}, 0.0, {7, 123000000}},
    {"one and a half seconds", {10, 250500}, 1.5, {11, 750000000}},
    {"carry into the next second", {10, 900000}, 0.2, {11, 100000000}},
    {"time-out below a millisecond truncates to nothing", {5, 0}, 0.0009, {5, 0}},
    {"time-out milliseconds truncate", {5, 0}, 0.0019, {5, 1000000}},
    {"large time-out", {1700000000, 0}, 86400.0, {1700086400, 0}},
};

TEST(YConditionTest, DeadlineArithmetic) {
    for (const DeadlineRow& row : kDeadlineRows) {
        SCOPED_TRACE(row.name);
        const timespec deadline = YCondition::deadlineForTimeout(row.now, row.timeoutSeconds);
        EXPECT_EQ(deadline.tv_sec, row.expected.tv_sec);
        EXPECT_EQ(deadline.tv_nsec, row.expected.tv_nsec);
    }
}

TEST(YConditionTest, HugeAndNaNTimeoutsAreCappedFarAhead) {
    const timeval now{1700000000, 0};
    for (double timeout : {1e300, __builtin_nan("")}) {
        const timespec deadline = YCondition::deadlineForTimeout(now, timeout);
        EXPECT_GT(deadline.tv_sec, now.tv_sec + 1000000000LL);
        EXPECT_GE(deadline.tv_nsec, 0);
        EXPECT_LT(deadline.tv_nsec, 1000000000L);
    }
}

TEST(YConditionTest, ZeroTimeoutWithoutSignalAnswersTimeout) {
    YSmartPtr<YCondition> condition(new YCondition());
    YRecursiveMutex mutex;
    mutex.lock();
    EXPECT_EQ(condition->waitWithTimeout(&mutex, 0.0), kYResultTimeout);
    // The caller holds the mutex again: another thread's lock attempt fails.
    bool otherLocked = true;
    std::thread other([&] { otherLocked = mutex.tryLock(); });
    other.join();
    EXPECT_FALSE(otherLocked);
    mutex.unlock();
}

// The waiter holds the mutex until it waits, so the broadcaster can set the flag only while the
// waiter is inside the wait (or before its first predicate test).
void waitForBroadcast(double timeoutSeconds) {
    YSmartPtr<YCondition> condition(new YCondition());
    YRecursiveMutex mutex;
    bool flag = false;

    mutex.lock();
    std::thread broadcaster([&] {
        YLocker hold(mutex);
        flag = true;
        condition->broadcast();
    });
    int waits = 0;
    while (!flag) {
        EXPECT_EQ(condition->waitWithTimeout(&mutex, timeoutSeconds), kYResultOK);
        ++waits;
    }
    mutex.unlock();
    broadcaster.join();
    EXPECT_GE(waits, 1);
}

TEST(YConditionTest, NegativeTimeoutWaitsForBroadcast) {
    waitForBroadcast(-1.0);
}

TEST(YConditionTest, TimedWaitWokenByBroadcastAnswersZero) {
    // Far beyond any test run: the wait ends by the broadcast, never by the deadline.
    waitForBroadcast(3600.0);
}

TEST(YConditionTest, WaitOnMutexObject) {
    YSmartPtr<YCondition> condition(new YCondition());
    YSmartPtr<YMutex> mutex(new YMutex());
    mutex->mutex()->lock();
    EXPECT_EQ(condition->waitWithTimeout(mutex.get(), 0.0), kYResultTimeout);
    mutex->mutex()->unlock();
}

TEST(YConditionTest, TypeQueries) {
    YSmartPtr<YCondition> condition(new YCondition());
    EXPECT_STREQ(condition->className(), "YCondition");
    EXPECT_EQ(condition->className(), YCondition_statics::typeNameVal);
    EXPECT_EQ(yQuery<YCondition>(condition.get()), condition.get());
    EXPECT_EQ(yQuery<YObject>(condition.get()), condition.get());
    EXPECT_EQ(yQuery<YMutex>(condition.get()), nullptr);
}

// Takes the mutex, then once more, and gives back what it took: whether the second take worked.
// Outside the lock analysis, which does not model a holder taking its mutex again.
static bool takesTwice(YRecursiveMutex* lock) Y_NO_THREAD_SAFETY_ANALYSIS {
    if (!lock->tryLock())
        return false;
    const bool again = lock->tryLock();
    if (again)
        lock->unlock();
    lock->unlock();
    return again;
}

TEST(YMutexTest, IsRecursive) {
    YSmartPtr<YMutex> mutex(new YMutex());
    EXPECT_TRUE(takesTwice(mutex->mutex()));
    // Both takes were given back: another thread gets it.
    bool otherLocked = false;
    std::thread other([&] {
        if (mutex->mutex()->tryLock()) {
            otherLocked = true;
            mutex->mutex()->unlock();
        }
    });
    other.join();
    EXPECT_TRUE(otherLocked);
}

TEST(YMutexTest, ExcludesOtherThreads) {
    YSmartPtr<YMutex> mutex(new YMutex());
    YLocker hold(mutex->mutex());
    bool otherLocked = true;
    std::thread other([&] { otherLocked = mutex->mutex()->tryLock(); });
    other.join();
    EXPECT_FALSE(otherLocked);
}

TEST(YMutexTest, TypeQueries) {
    YSmartPtr<YMutex> mutex(new YMutex());
    EXPECT_STREQ(mutex->className(), "YMutex");
    EXPECT_EQ(yQuery<YMutex>(mutex.get()), mutex.get());
    EXPECT_EQ(yQuery<YObject>(mutex.get()), mutex.get());
    EXPECT_EQ(yQuery<YCondition>(mutex.get()), nullptr);
}

}  // namespace
