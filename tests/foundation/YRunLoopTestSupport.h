#pragma once

#include <atomic>

#include "foundation/YDate.h"
#include "foundation/YInherits.h"
#include "foundation/YRunLoop.h"
#include "foundation/YSelector.h"
#include "foundation/YSmartPtr.h"

// Helpers of the run-loop and timer tests: a clock the test drives, and a driver that runs the
// main run loop on the test's thread (the process's first thread) without ever stopping it, since a
// stopped loop never runs again and the main run loop lives for the whole test binary.

// A clock the test drives: the loop reads it instead of the wall clock.
struct YTestClock {
    std::atomic<double> now{1000.0};
    static double read(void* context) { return static_cast<YTestClock*>(context)->now.load(); }
    void advance(double seconds) {
        double expected = now.load();
        while (!now.compare_exchange_weak(expected, expected + seconds)) {
        }
    }
};

class YMainRunLoopDriver;

Y_STATICS(YMainRunLoopDriverTarget);

// The driver's selector target (the driver itself is a plain record on the test's stack).
class YMainRunLoopDriverTarget : public YInherits<YObject, YMainRunLoopDriverTarget_statics::typeNameVal> {
public:
    explicit YMainRunLoopDriverTarget(YMainRunLoopDriver* driver) : m_driver(driver) {}
    inline void tick(YSmartPtr<YRunLoop> runLoop, int64_t timerId);
    inline void finish();
    void wake() {}

private:
    YMainRunLoopDriver* m_driver;
};

// Runs the main run loop on the calling thread on a test clock. With a step, a repeating timer of
// interval 0 moves the clock by that many seconds on every pass, so that time passes in whole
// passes and never by the wall clock. A run ends when finish is called (from a callback or from
// any thread): the clock then jumps past the run's time-out and the loop is woken.
class YMainRunLoopDriver {
public:
    explicit YMainRunLoopDriver(double stepPerPass = 0.0)
        : m_loop(YRunLoop::mainRunLoop()), m_target(new YMainRunLoopDriverTarget(this)), m_step(stepPerPass) {
        m_clock.now = referenceTimeNow();
        m_loop->setClock(&YTestClock::read, &m_clock);
        if (m_step > 0)
            m_ticker = m_loop->addTimer(ySelector(m_target.get(), &YMainRunLoopDriverTarget::tick), true,
                                        "test ticker", 0.0);
        // A timer is due once the clock is past its fire time: the first tick needs a nudge.
        m_clock.advance(m_step);
    }
    ~YMainRunLoopDriver() {
        m_ticker.cancel();
        m_loop->cancelPerformSelectorsWithTarget(m_target);
        m_loop->setClock(nullptr, nullptr);
    }

    void finish() {
        m_done.store(true);
        m_clock.advance(kTimeout * 10);
        m_loop->performSelector(ySelector(m_target.get(), &YMainRunLoopDriverTarget::wake), false);
    }
    // Finishes once `seconds` have passed on the test clock.
    void finishAfter(double seconds) {
        m_loop->performSelectorAfterDelay(ySelector(m_target.get(), &YMainRunLoopDriverTarget::finish),
                                          seconds);
    }
    // Runs until finished; false when a few runs of the whole time-out passed without it.
    bool runUntilFinished() {
        for (int i = 0; i < 3 && !m_done.load(); ++i)
            (void)m_loop->runWithTimeout(kTimeout);
        return m_done.load();
    }

    YRunLoop* loop() const { return m_loop.get(); }
    YTestClock& clock() { return m_clock; }
    double step() const { return m_step; }

private:
    static constexpr double kTimeout = 30.0;
    YSmartPtr<YRunLoop> m_loop;
    YSmartPtr<YMainRunLoopDriverTarget> m_target;
    YTestClock m_clock;
    double m_step;
    YTimerEntry m_ticker;
    std::atomic<bool> m_done{false};
};

inline void YMainRunLoopDriverTarget::tick(YSmartPtr<YRunLoop>, int64_t) {
    m_driver->clock().advance(m_driver->step());
}

inline void YMainRunLoopDriverTarget::finish() {
    m_driver->finish();
}
