#include "foundation/YTimer.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "foundation/YInherits.h"
#include "foundation/YRunLoop.h"
#include "foundation/YSelector.h"
#include "foundation/YSmartPtr.h"
#include "foundation/YThread.h"
#include "tests/foundation/YRunLoopTestSupport.h"

// Timers fire on the main run loop. These tests run it on the test's thread, the process's first
// thread, on a test clock that moves 0.1 s per pass: no test waits for the wall clock.

namespace {

Y_STATICS(TimerTestTarget);
Y_STATICS(TimerTestProbe);

struct Firing {
    YTimer* timer;
    bool onMainThread;
    double time;  // on the test clock
};

class TimerTestTarget : public YInherits<YObject, TimerTestTarget_statics::typeNameVal> {
public:
    explicit TimerTestTarget(YMainRunLoopDriver* driver) : m_driver(driver) {}
    void fired(YSmartPtr<YTimer> timer) {
        m_firings.push_back(
            {timer.get(), YThread::isMainThread(), m_driver ? m_driver->clock().now.load() : 0.0});
        if (m_invalidateAfter > 0 && static_cast<int>(m_firings.size()) >= m_invalidateAfter)
            timer->invalidate();
    }

    YMainRunLoopDriver* m_driver;
    std::vector<Firing> m_firings;
    int m_invalidateAfter = 0;
};

// Counts its destruction: handed to a timer as user info, it tells when the timer went.
class TimerTestProbe : public YInherits<YObject, TimerTestProbe_statics::typeNameVal> {
public:
    explicit TimerTestProbe(int* destroyed) : m_destroyed(destroyed) {}
    ~TimerTestProbe() override { ++*m_destroyed; }

private:
    int* m_destroyed;
};

class YTimerTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(YThread::isMainThread());
        YRunLoop::installLowerLayerHooks();
    }
};

TEST_F(YTimerTest, AOneShotTimerFiresOnceOnTheMainThreadWithItself) {
    YMainRunLoopDriver driver(0.1);
    const double start = driver.clock().now.load();
    YSmartPtr<TimerTestTarget> target(new TimerTestTarget(&driver));
    YSmartPtr<YTimer> timer =
        YTimer::scheduledTimer(ySelector(target.get(), &TimerTestTarget::fired), false, nullptr, 0.5);
    EXPECT_FALSE(timer->repeats());
    EXPECT_EQ(timer->interval(), 0.5);
    driver.finishAfter(3.0);
    ASSERT_TRUE(driver.runUntilFinished());
    ASSERT_EQ(target->m_firings.size(), 1u);
    EXPECT_EQ(target->m_firings[0].timer, timer.get());
    EXPECT_TRUE(target->m_firings[0].onMainThread);
    EXPECT_GT(target->m_firings[0].time, start + 0.5);
    // The arming has run: only the test holds the timer now.
    EXPECT_EQ(timer->retainCount(), 1);
}

TEST_F(YTimerTest, ARepeatingTimerFiresAgainUntilInvalidated) {
    YMainRunLoopDriver driver(0.1);
    YSmartPtr<TimerTestTarget> target(new TimerTestTarget(&driver));
    target->m_invalidateAfter = 3;
    YSmartPtr<YTimer> timer =
        YTimer::scheduledTimer(ySelector(target.get(), &TimerTestTarget::fired), true, nullptr, 0.5);
    driver.finishAfter(5.0);
    ASSERT_TRUE(driver.runUntilFinished());
    ASSERT_EQ(target->m_firings.size(), 3u);
    // Each period counts from the end of the last callback.
    EXPECT_GT(target->m_firings[1].time, target->m_firings[0].time + 0.5);
    EXPECT_GT(target->m_firings[2].time, target->m_firings[1].time + 0.5);
    EXPECT_FALSE(timer->isValid());
    EXPECT_EQ(timer->retainCount(), 1);
}

TEST_F(YTimerTest, ARepeatingTimerInvalidatedByItsSelectorFiresOnce) {
    YMainRunLoopDriver driver(0.1);
    YSmartPtr<TimerTestTarget> target(new TimerTestTarget(&driver));
    target->m_invalidateAfter = 1;
    YSmartPtr<YTimer> timer =
        YTimer::scheduledTimer(ySelector(target.get(), &TimerTestTarget::fired), true, nullptr, 0.5);
    driver.finishAfter(3.0);
    ASSERT_TRUE(driver.runUntilFinished());
    EXPECT_EQ(target->m_firings.size(), 1u);
    EXPECT_EQ(timer->retainCount(), 1);
}

TEST_F(YTimerTest, AnInvalidatedTimerNeverFiresAndGoesWithItsArming) {
    YMainRunLoopDriver driver(0.1);
    YSmartPtr<TimerTestTarget> target(new TimerTestTarget(&driver));
    int destroyed = 0;
    {
        YSmartPtr<TimerTestProbe> info(new TimerTestProbe(&destroyed));
        YSmartPtr<YTimer> timer =
            YTimer::scheduledTimer(ySelector(target.get(), &TimerTestTarget::fired), true, info, 0.5);
        EXPECT_EQ(timer->userInfo().get(), info.get());
        timer->invalidate();
    }
    // The pending arming holds the timer, which holds the user info.
    EXPECT_EQ(destroyed, 0);
    driver.finishAfter(2.0);
    ASSERT_TRUE(driver.runUntilFinished());
    EXPECT_TRUE(target->m_firings.empty());
    EXPECT_EQ(destroyed, 1);
}

TEST_F(YTimerTest, AnUnheldTimerLivesUntilItsLastFiring) {
    YMainRunLoopDriver driver(0.1);
    YSmartPtr<TimerTestTarget> target(new TimerTestTarget(&driver));
    int destroyed = 0;
    {
        YSmartPtr<TimerTestProbe> info(new TimerTestProbe(&destroyed));
        YTimer::scheduledTimer(ySelector(target.get(), &TimerTestTarget::fired), false, info, 0.5);
    }
    driver.finishAfter(2.0);
    ASSERT_TRUE(driver.runUntilFinished());
    EXPECT_EQ(target->m_firings.size(), 1u);
    EXPECT_EQ(destroyed, 1);
}

// In the Qt process modes the GUI's delay hook takes the armings.
std::vector<std::pair<YRunLoopWorkSelector*, double>>* gArmings = nullptr;

void recordArming(YRunLoopWorkSelector* selector, double seconds) {
    selector->retain();
    selector->retainTarget();
    gArmings->push_back({selector, seconds});
}

TEST_F(YTimerTest, WithTheDelayHookTimersArmThroughIt) {
    std::vector<std::pair<YRunLoopWorkSelector*, double>> armings;
    gArmings = &armings;
    YRunLoop::setDelayHook(&recordArming);
    YSmartPtr<TimerTestTarget> target(new TimerTestTarget(nullptr));
    target->m_invalidateAfter = 2;
    const int64_t mainTimers = YRunLoop::mainRunLoop()->timerCount();
    YSmartPtr<YTimer> timer =
        YTimer::scheduledTimer(ySelector(target.get(), &TimerTestTarget::fired), true, nullptr, 0.75);
    EXPECT_EQ(YRunLoop::mainRunLoop()->timerCount(), mainTimers);
    ASSERT_EQ(armings.size(), 1u);
    EXPECT_EQ(armings[0].second, 0.75);

    // "The GUI's event loop" performs the armings; the repeating timer arms again through the hook.
    for (size_t i = 0; i < armings.size(); ++i) {
        YRunLoopWorkSelector* arming = armings[i].first;
        arming->perform();
        arming->releaseTarget();
        arming->release();
    }
    YRunLoop::setDelayHook(nullptr);
    gArmings = nullptr;
    EXPECT_EQ(armings.size(), 2u);
    EXPECT_EQ(target->m_firings.size(), 2u);
    EXPECT_EQ(timer->retainCount(), 1);
}

}  // namespace
