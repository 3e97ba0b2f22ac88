#pragma once

// Observing another thread of the test process from outside, for tests that must act while that
// thread sits blocked in the kernel (a cancel that has to wake a wait in progress).

#include <sys/types.h>

#include <atomic>
#include <initializer_list>

namespace ytest {

// The calling thread's kernel id.
pid_t currentThreadId();

// Waits until the thread `tid` (once it is set) sits blocked in one of the system calls `numbers`
// (the first field of the task's "syscall" file while it is blocked there), however slow the
// machine; false after 10 s.
bool waitUntilInSystemCall(const std::atomic<pid_t>& tid, std::initializer_list<long> numbers);

}  // namespace ytest
