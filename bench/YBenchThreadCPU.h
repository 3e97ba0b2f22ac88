#pragma once

#include <benchmark/benchmark.h>

#include <dirent.h>

#include <ctime>
#include <fstream>
#include <string>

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

// CPU seconds of this process's threads named `name` (their scheduler run time, counted in
// nanoseconds, so that a few seconds of a thread that wakes 100 times a second are measured
// without the clock tick's rounding).
inline double yBenchThreadsCpuNamed(const std::string& name) {
    DIR* tasks = opendir("/proc/self/task");
    double total = 0;
    for (dirent* entry; tasks && (entry = readdir(tasks));) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string task = std::string("/proc/self/task/") + entry->d_name;
        std::ifstream comm(task + "/comm");
        std::string taskName;
        std::getline(comm, taskName);
        if (taskName != name)
            continue;
        std::ifstream schedstat(task + "/schedstat");
        double nanoseconds = 0;
        schedstat >> nanoseconds;
        total += nanoseconds / 1e9;
    }
    if (tasks)
        closedir(tasks);
    return total;
}
