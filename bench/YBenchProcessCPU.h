#pragma once

#include <sys/resource.h>
#include <time.h>

// CPU seconds (user and system, every thread) of this process so far.
inline double yBenchSelfCPUSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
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
