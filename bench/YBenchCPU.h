#pragma once

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <sys/resource.h>

#include <cstdint>
#include <ctime>
#include <fstream>
#include <string>

// CPU time read by the benches: one clock read, the readers built on it, and the counter they
// report.

// Seconds of CPU time on `clock` (CLOCK_THREAD_CPUTIME_ID for the calling thread,
// CLOCK_PROCESS_CPUTIME_ID for every thread of this process).
inline double yBenchCPUSeconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// CPU seconds (user and system, every thread) of this process so far.
inline double yBenchSelfCPUSeconds() {
    return yBenchCPUSeconds(CLOCK_PROCESS_CPUTIME_ID);
}

// CPU seconds of this process's children that have been reaped so far: a child's share over a
// phase is the difference across it, once the child is reaped inside the phase.
inline double yBenchReapedChildrenCPUSeconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Minor page faults of the calling thread so far.
inline int64_t yBenchThreadMinorFaults() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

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
    static double now() { return yBenchCPUSeconds(CLOCK_THREAD_CPUTIME_ID); }

    double m_start;
};

// CPU seconds of the threads of process `pid` ("self" for this one) whose name is `name`, or of
// all of them for an empty name: their scheduler run time, counted in nanoseconds, so that a few
// seconds of a thread that wakes 100 times a second are measured without the clock tick's
// rounding.
inline double yBenchTasksCPUSeconds(const std::string& pid, const std::string& name) {
    const std::string tasksPath = "/proc/" + pid + "/task/";
    DIR* tasks = opendir(tasksPath.c_str());
    double total = 0;
    for (dirent* entry; tasks && (entry = readdir(tasks));) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string task = tasksPath + entry->d_name;
        if (!name.empty()) {
            std::ifstream comm(task + "/comm");
            std::string taskName;
            std::getline(comm, taskName);
            if (taskName != name)
                continue;
        }
        std::ifstream schedstat(task + "/schedstat");
        double nanoseconds = 0;
        schedstat >> nanoseconds;
        total += nanoseconds / 1e9;
    }
    if (tasks)
        closedir(tasks);
    return total;
}

// CPU seconds of this process's threads named `name`.
inline double yBenchThreadsCpuNamed(const std::string& name) {
    return yBenchTasksCPUSeconds("self", name);
}
