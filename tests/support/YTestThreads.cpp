/*
 * Watches a thread of this process through /proc until it is blocked in a wanted system call: the
 * thread publishes its id from currentThreadId in an atomic, and the watcher polls about once a
 * millisecond.
 */
#include "tests/support/YTestThreads.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace ytest {

pid_t currentThreadId() {
    return static_cast<pid_t>(syscall(SYS_gettid));
}

bool waitUntilInSystemCall(const std::atomic<pid_t>& tid, std::initializer_list<long> numbers) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (const pid_t id = tid.load()) {
            std::ifstream call("/proc/self/task/" + std::to_string(id) + "/syscall");
            long current = -1;
            // A thread that is not blocked reads "running", which fails to parse as a number, so
            // the poll goes on.
            if ((call >> current) && std::find(numbers.begin(), numbers.end(), current) != numbers.end())
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

}  // namespace ytest
