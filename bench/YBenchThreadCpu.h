#pragma once

#include <dirent.h>

#include <fstream>
#include <string>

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
