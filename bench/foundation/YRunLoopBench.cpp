/*
 * Each benchmark starts a loop on a second thread, posts work to it from the benchmark thread and
 * spins on an atomic counter that the work increments. The target is cumulative over the whole
 * run, so an iteration ends only when everything posted so far has been performed, and no work
 * carries over into the next one. A lost item shows as a hang in the spin, a surplus one as an
 * abort in the exact comparison after the loop. The reporter collects the figures by row name, and
 * main prints the ratios from them.
 */
#include "foundation/YRunLoop.h"

#include <benchmark/benchmark.h>
#include <event2/event.h>
#include <event2/thread.h>

#include <sched.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "foundation/YInherits.h"
#include "foundation/YSelector.h"
#include "foundation/YSmartPtr.h"

// Cross-thread hand-off to a run loop beside libevent in the same binary:
// - throughput: one thread posts a batch of work items to another thread's loop and waits until
//   the loop has performed them all (YRunLoop::performSelector with pre-made selectors, and with a
//   new bound selector per item as thread-hopping selectors make them; libevent: event_active of
//   pre-made events, one per item, since event_active coalesces an event already active);
// - wake-up latency: one item at a time to an idle loop, the poster waiting for it to run.
// The main function prints the ratios of each pair.

namespace {

// Also the largest number of items waiting at once, since each batch is drained before the next is
// posted.
constexpr int kBatch = 1000;

void checkOrDie(bool ok) {
    if (!ok)
        std::abort();
}

// Waits for another thread's progress; the waiter keeps one core busy, as the loop has its own.
void spinUntil(const std::atomic<int64_t>& counter, int64_t target) {
    // The acquire load pairs with the release increments on the loop's thread. There is no
    // timeout: the wait ends only when the target is reached.
    while (counter.load(std::memory_order_acquire) < target)
        sched_yield();
}

// Must precede the class, whose base names YRunLoopBenchCounter_statics.
Y_STATICS(YRunLoopBenchCounter);

class YRunLoopBenchCounter : public YInherits<YObject, YRunLoopBenchCounter_statics::typeNameVal> {
public:
    void bump() { m_count.fetch_add(1, std::memory_order_release); }
    // Takes an argument so that the bound-selector benchmark has something to bind to each item.
    void bumpBy(int64_t amount) { m_count.fetch_add(amount, std::memory_order_release); }
    std::atomic<int64_t> m_count{0};
};

// A YRunLoop on a thread of its own for the benchmark's duration.
class LoopThread {
public:
    // The thread's lambda holds its own reference to the loop. The constructor doesn't wait for
    // run() to begin, so the first items may be posted before the loop is running.
    LoopThread() : m_loop(YRunLoop::newRunLoop()) {
        checkOrDie(m_loop);
        YSmartPtr<YRunLoop> loop = m_loop;
        m_thread = std::thread([loop] { (void)loop->run(); });
    }
    // The stop must come before the join, which would otherwise wait for a run() nobody ends.
    // Without the join, destroying a joinable std::thread would terminate the process.
    ~LoopThread() {
        m_loop->stop();
        m_thread.join();
    }
    YRunLoop* loop() const { return m_loop.get(); }

private:
    YSmartPtr<YRunLoop> m_loop;
    std::thread m_thread;
};

void BM_YRunLoopSelectorThroughput(benchmark::State& state) {
    LoopThread loopThread;
    YSmartPtr<YRunLoopBenchCounter> counter(new YRunLoopBenchCounter());
    // Made once and posted for every item, so the timed loop covers the hand-off but no selector
    // creation.
    YSmartPtr<YRunLoopWorkSelector> selector = ySelector(counter.get(), &YRunLoopBenchCounter::bump);
    int64_t expected = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i)
            loopThread.loop()->performSelector(selector, false);
        // After the third iteration, for example, the target is 3000.
        expected += kBatch;
        spinUntil(counter->m_count, expected);
    }
    checkOrDie(counter->m_count.load() == expected);
    state.SetItemsProcessed(state.iterations() * kBatch);
}
// Real time, because the work runs on the loop's thread and the CPU time of the posting thread
// alone would miss it. It also adds "/real_time" to the row name, which main's lookups include.
BENCHMARK(BM_YRunLoopSelectorThroughput)->UseRealTime();

void BM_YRunLoopBoundSelectorThroughput(benchmark::State& state) {
    LoopThread loopThread;
    YSmartPtr<YRunLoopBenchCounter> counter(new YRunLoopBenchCounter());
    // Only the unbound method is shared; bindArguments runs inside the timed loop, so its cost
    // counts for each item.
    auto method = ySelector(counter.get(), &YRunLoopBenchCounter::bumpBy);
    int64_t expected = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i)
            loopThread.loop()->performSelector(method->bindArguments(1), false);
        expected += kBatch;
        spinUntil(counter->m_count, expected);
    }
    checkOrDie(counter->m_count.load() == expected);
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_YRunLoopBoundSelectorThroughput)->UseRealTime();

void BM_YRunLoopWakeUpLatency(benchmark::State& state) {
    LoopThread loopThread;
    YSmartPtr<YRunLoopBenchCounter> counter(new YRunLoopBenchCounter());
    YSmartPtr<YRunLoopWorkSelector> selector = ySelector(counter.get(), &YRunLoopBenchCounter::bump);
    int64_t expected = 0;
    for (auto _ : state) {
        loopThread.loop()->performSelector(selector, false);
        // Incremented before the wait, so the first target is 1. One iteration spans the post, the
        // wake-up, the call and the poster seeing the new count.
        spinUntil(counter->m_count, ++expected);
    }
    checkOrDie(counter->m_count.load() == expected);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_YRunLoopWakeUpLatency)->UseRealTime();

// ---- libevent

struct LibeventLoop {
    LibeventLoop() {
        // Must run before event_base_new: a base made earlier has no locks, and event_active from
        // another thread needs them. The static makes it once per process, though each benchmark
        // run builds a new loop.
        static const bool threadsReady = evthread_use_pthreads() == 0;
        checkOrDie(threadsReady);
        base = event_base_new();
        checkOrDie(base != nullptr);
        // The events are never added with event_add, so without this flag the loop would find
        // nothing pending and return at once.
        thread = std::thread([this] { event_base_loop(base, EVLOOP_NO_EXIT_ON_EMPTY); });
    }
    // The loop's thread has to be finished before the events it may be running are freed, and the
    // events go before their base.
    ~LibeventLoop() {
        event_base_loopbreak(base);
        thread.join();
        for (event* each : events)
            event_free(each);
        event_base_free(base);
    }
    static void bump(evutil_socket_t, short, void* context) {
        static_cast<std::atomic<int64_t>*>(context)->fetch_add(1, std::memory_order_release);
    }
    void makeEvents(int count) {
        for (int i = 0; i < count; ++i) {
            // With descriptor -1 and no event flags it fires only through event_active.
            event* each = event_new(base, -1, 0, &LibeventLoop::bump, &counter);
            checkOrDie(each != nullptr);
            events.push_back(each);
        }
    }

    event_base* base = nullptr;
    std::thread thread;
    std::vector<event*> events;
    std::atomic<int64_t> counter{0};
};

void BM_LibeventActiveThroughput(benchmark::State& state) {
    LibeventLoop loop;
    loop.makeEvents(kBatch);
    int64_t expected = 0;
    for (auto _ : state) {
        // Each event is activated once per batch, and the wait below lets all of them run first.
        // Activating one that was still active would merge two items into one, and the count would
        // never reach its target.
        for (event* each : loop.events)
            event_active(each, EV_READ, 1);
        expected += kBatch;
        spinUntil(loop.counter, expected);
    }
    checkOrDie(loop.counter.load() == expected);
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_LibeventActiveThroughput)->UseRealTime();

void BM_LibeventWakeUpLatency(benchmark::State& state) {
    LibeventLoop loop;
    loop.makeEvents(1);
    int64_t expected = 0;
    for (auto _ : state) {
        event_active(loop.events[0], EV_READ, 1);
        spinUntil(loop.counter, ++expected);
    }
    checkOrDie(loop.counter.load() == expected);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LibeventWakeUpLatency)->UseRealTime();

// Keeps each run's real time per iteration and items per second for the ratio lines.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Aggregate rows and failed runs are skipped. With repetitions the last run under a name
    // replaces the earlier ones.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            auto items = run.counters.find("items_per_second");
            m_itemsPerSecond[run.benchmark_name()] = items != run.counters.end() ? items->second.value : 0;
            m_nanosecondsPerIteration[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // Peer over ours: 3000000 against our 2000000 items/s prints 1.50x. Prints nothing if a row is
    // missing, as under a benchmark filter; count() is asked first because operator[] would insert
    // a zero.
    void printThroughputRatio(const char* ours, const char* peer) {
        if (!m_itemsPerSecond.count(ours) || !m_itemsPerSecond.count(peer) || m_itemsPerSecond[ours] <= 0)
            return;
        std::printf("throughput %s / %s: libevent is %.2fx (%.0f vs %.0f items/s; target at most 1.5x)\n",
                    ours, peer, m_itemsPerSecond[peer] / m_itemsPerSecond[ours], m_itemsPerSecond[ours],
                    m_itemsPerSecond[peer]);
    }
    // Ours over peer, the reverse of the throughput ratio, because a longer time is worse: in both
    // lines a figure above 1 favours libevent.
    void printLatencyRatio(const char* ours, const char* peer) {
        if (!m_nanosecondsPerIteration.count(ours) || !m_nanosecondsPerIteration.count(peer) ||
            m_nanosecondsPerIteration[peer] <= 0)
            return;
        std::printf("wake-up latency %s / %s: %.2fx (%.0f vs %.0f, in the time unit above)\n", ours, peer,
                    m_nanosecondsPerIteration[ours] / m_nanosecondsPerIteration[peer],
                    m_nanosecondsPerIteration[ours], m_nanosecondsPerIteration[peer]);
    }

private:
    std::map<std::string, double> m_itemsPerSecond;
    std::map<std::string, double> m_nanosecondsPerIteration;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printThroughputRatio("BM_YRunLoopSelectorThroughput/real_time",
                                  "BM_LibeventActiveThroughput/real_time");
    // Set against the same libevent row as the pre-made selectors, so the two lines differ only by
    // our side.
    reporter.printThroughputRatio("BM_YRunLoopBoundSelectorThroughput/real_time",
                                  "BM_LibeventActiveThroughput/real_time");
    reporter.printLatencyRatio("BM_YRunLoopWakeUpLatency/real_time", "BM_LibeventWakeUpLatency/real_time");
    benchmark::Shutdown();
    return 0;
}
