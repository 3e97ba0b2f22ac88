#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

// The peak resident set of process `pid` so far (VmHWM, KiB); 0 when it cannot be read. The
// growth over a phase is the peak after it less the peak before.
inline int64_t yBenchPeakResidentKiB(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtoll(line.c_str() + 6, nullptr, 10);
    }
    return 0;
}
