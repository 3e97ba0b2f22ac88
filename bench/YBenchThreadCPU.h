#pragma once

#include <benchmark/benchmark.h>

#include <ctime>

// The calling thread's CPU time over a benchmark's timed loop, as the counter "cpu_ms" (per
// iteration). Load elsewhere on the machine moves it much less than the wall time, so a ratio of
// two sides' counters is the steadier one. For benchmarks whose work stays on the calling thread.
class YBenchThreadCPU {
public:
    YBenchThreadCPU() : m_start(now()) {}

    // Call right after the loop.
    void report(benchmark::State& state) const {
        if (state.iterations() > 0)
            state.counters["cpu_ms"] = (now() - m_start) * 1e3 / static_cast<double>(state.iterations());
    }

private:
    static double now() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
    }

    double m_start;
};
