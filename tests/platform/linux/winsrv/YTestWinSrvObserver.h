#pragma once

// An observer of a window-server connection for the tests: records every notification and lets
// the test wait (bounded) for one.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "foundation/YArray.h"
#include "foundation/YNumber.h"
#include "platform/linux/winsrv/YWinSrvConnection.h"

namespace ytest {

Y_STATICS(TestWinSrvObserver);

class TestWinSrvObserver final
    : public YInheritsImplements2<YObject, MWinSrvScreenContentChangeMonitor, MWinSrvClipboardMonitor,
                                  TestWinSrvObserver_statics::typeNameVal> {
public:
    struct Content {
        uint32_t monitor;
        YIntRect rect;
    };

    void screenContentChanged(uint32_t monitor, const YIntRect* rect) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        contents.push_back({monitor, *rect});
        m_changed.notify_all();
    }
    void clipboardChanged(YArray* types) override {
        std::vector<int32_t> indexes;
        for (uint64_t i = 0; i < types->count(); ++i)
            indexes.push_back(yQuery<YNumber>(types->objectAtIndexNoRetain(i))->intValue());
        std::lock_guard<std::mutex> lock(m_mutex);
        offers.push_back(indexes);
        m_changed.notify_all();
    }
    // Recorded before it is answered: once answered, the pasting client may end, and the test go
    // on, before a count taken afterwards.
    void clipboardDataRequested(int32_t type) override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            requests.push_back(type);
            m_changed.notify_all();
        }
        if (onRequest)
            onRequest(type);
    }

    // Waits at most `seconds` for the condition, checked under the recording lock.
    bool waitFor(const std::function<bool()>& condition, double seconds = 10) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::duration<double>(seconds), condition);
    }
    // The contents recorded so far, while the loop may still add to them.
    std::vector<Content> contentsSoFar() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return contents;
    }
    size_t offerCount() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return offers.size();
    }
    size_t requestCount() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return requests.size();
    }
    std::vector<int32_t> lastOffer() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return offers.empty() ? std::vector<int32_t>{} : offers.back();
    }

    // Runs on the connection's loop, with its lock held (it may answer through the connection).
    std::function<void(int32_t)> onRequest;

    // Read them inside waitFor's condition, or once the connection's loop has stopped.
    std::vector<Content> contents;
    std::vector<std::vector<int32_t>> offers;
    std::vector<int32_t> requests;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
};

}  // namespace ytest
