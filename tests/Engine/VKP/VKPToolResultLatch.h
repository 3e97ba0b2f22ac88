#pragma once

// The ending of a test program's reader: the first result set is kept and wakes the waiter;
// later ones are ignored. Any thread.

#include <condition_variable>
#include <mutex>

#include "foundation/YResult.h"

class VKPToolResultLatch {
public:
    void set(YResult result) {
        std::lock_guard<std::mutex> hold(m_mutex);
        if (m_done)
            return;
        m_done = true;
        m_result = result;
        m_changed.notify_all();
    }

    YResult wait() {
        std::unique_lock<std::mutex> hold(m_mutex);
        m_changed.wait(hold, [&] { return m_done; });
        return m_result;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_done = false;
    YResult m_result = kYResultOK;
};
