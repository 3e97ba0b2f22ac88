#pragma once

#include <X11/Xlib.h>
#include <time.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "bench/YBenchCPU.h"
#include "foundation/YCondition.h"
#include "foundation/YRecursiveMutex.h"
#include "foundation/YSmartPtr.h"
#include "foundation/YThread.h"

// The floor of an idle polling thread on this machine, run beside the thread it is compared with:
// a thread that only waits out its period, again and again, and, given a display connection of
// its own, makes one pointer query on the root after each wait (the one round trip an X11 pass
// cannot do without). Nothing else: no lock of ours, no event read, no flush. The wait is a sleep
// or a timed wait on a condition nobody signals, with a recursive mutex held around it, as a
// thread that waits for wake-ups does. Its CPU is its own thread's, from its start to its end.
class YBenchIdleFloor {
public:
    enum class Wait { kSleep, kConditionTimeout };

    YBenchIdleFloor(double period, Wait wait, Display* display) : m_period(period), m_wait(wait), m_display(display) {
        m_thread = std::thread([this] { run(); });
    }
    ~YBenchIdleFloor() {
        if (m_thread.joinable())
            finish();
    }
    YBenchIdleFloor(const YBenchIdleFloor&) = delete;
    YBenchIdleFloor& operator=(const YBenchIdleFloor&) = delete;

    // Stops the thread (within one period); afterwards cpu() and passes() hold its totals.
    void finish() {
        m_stop.store(true);
        m_thread.join();
    }
    double cpu() const { return m_cpu; }
    int64_t passes() const { return m_passes; }
    double cpuPerPass() const { return m_passes > 0 ? m_cpu / static_cast<double>(m_passes) : 0; }

private:
    static double threadCpu() { return yBenchCPUSeconds(CLOCK_THREAD_CPUTIME_ID); }

    void run() {
        const double start = threadCpu();
        YRecursiveMutex mutex;
        YSmartPtr<YCondition> condition(new YCondition());
        mutex.lock();
        while (!m_stop.load()) {
            if (m_wait == Wait::kSleep)
                YThread::sleepForTimeInterval(m_period);
            else
                (void)condition->waitWithTimeout(&mutex, m_period);
            if (m_display) {
                Window root = 0;
                Window child = 0;
                int rootX = 0;
                int rootY = 0;
                int winX = 0;
                int winY = 0;
                unsigned int mask = 0;
                XQueryPointer(m_display, DefaultRootWindow(m_display), &root, &child, &rootX, &rootY, &winX, &winY,
                              &mask);
            }
            ++m_passes;
        }
        mutex.unlock();
        m_cpu = threadCpu() - start;
    }

    const double m_period;
    const Wait m_wait;
    Display* const m_display;
    std::atomic<bool> m_stop{false};
    double m_cpu = 0;
    int64_t m_passes = 0;
    std::thread m_thread;
};
