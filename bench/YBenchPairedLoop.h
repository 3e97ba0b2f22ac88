#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

#include "bench/YBenchCPU.h"

// Ours and a peer measured side by side in every iteration of one benchmark, for work whose time
// moves with the state of the shared caches and memory: sides run apart (one benchmark each, or
// one repetition each) take those swings apart, sides a fraction of a millisecond apart take them
// alike.
//
// Runs `ours` and `theirs` in every iteration, ours first in even iterations and theirs first in
// odd ones, so that each side starts as often with the cache the other left as with the one it left
// itself; the pattern turns over every eight iterations, so that work repeating every 2, 4 or 8
// iterations (a cycle of frames) meets both orders too. Each side is timed on its own, by the wall
// clock and by the calling thread's CPU clock, into the counters ours_ms, theirs_ms, ours_cpu_ms
// and theirs_cpu_ms (per iteration; the reporter's printPairedRatio takes their medians over the
// repetitions), with each side's minor page faults (read outside the clocks) as ours_faults and
// theirs_faults. The clocks are read right around each side, so a side's interval holds its own
// work and one pair of clock reads. `check` runs after both sides in every iteration, untimed (a
// comparison of their outputs). A callable answering false stops the benchmark with `what`. For
// work that stays on the calling thread.
template <class Ours, class Theirs, class Check>
void yBenchPairedLoop(benchmark::State& state, const char* what, Ours ours, Theirs theirs, Check check) {
    using Clock = std::chrono::steady_clock;
    double wall[2] = {}, cpu[2] = {};
    int64_t faults[2] = {};
    bool failed = false;
    const auto timed = [&](int side, auto& work) {
        const int64_t faultsStart = yBenchThreadMinorFaults();
        const Clock::time_point wallStart = Clock::now();
        const double cpuStart = yBenchCPUSeconds(CLOCK_THREAD_CPUTIME_ID);
        failed = !work();
        cpu[side] += yBenchCPUSeconds(CLOCK_THREAD_CPUTIME_ID) - cpuStart;
        wall[side] += std::chrono::duration<double>(Clock::now() - wallStart).count();
        faults[side] += yBenchThreadMinorFaults() - faultsStart;
    };
    uint64_t iteration = 0;
    for (auto _ : state) {
        if (((iteration ^ (iteration >> 3)) & 1) == 0) {
            timed(0, ours);
            if (!failed)
                timed(1, theirs);
        } else {
            timed(1, theirs);
            if (!failed)
                timed(0, ours);
        }
        if (failed || !check()) {
            state.SkipWithError(what);
            return;
        }
        ++iteration;
    }
    const double n = double(state.iterations());
    if (n <= 0)
        return;
    state.counters["ours_ms"] = wall[0] * 1e3 / n;
    state.counters["theirs_ms"] = wall[1] * 1e3 / n;
    state.counters["ours_cpu_ms"] = cpu[0] * 1e3 / n;
    state.counters["theirs_cpu_ms"] = cpu[1] * 1e3 / n;
    state.counters["ours_faults"] = double(faults[0]) / n;
    state.counters["theirs_faults"] = double(faults[1]) / n;
}

template <class Ours, class Theirs>
void yBenchPairedLoop(benchmark::State& state, const char* what, Ours ours, Theirs theirs) {
    yBenchPairedLoop(state, what, ours, theirs, [] { return true; });
}
