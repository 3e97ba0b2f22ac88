#pragma once

// The owner of a remote-desktop session for the tests: records what the back ends and their
// streams report, from whichever thread, and lets the test wait (bounded) while it runs the main
// run loop and GLib's default main context, where the session's signals and the end of a pause
// countdown arrive.

#include <gio/gio.h>

#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/YDate.h"
#include "foundation/YRunLoop.h"
#include "platform/linux/winsrv/MDBusRemoteDesktopMonitor.h"

namespace ytest {

// Turns of the main run loop and of GLib's default main context until `done` answers true or
// `seconds` passed; whether it answered true.
inline bool pumpUntil(const std::function<bool()>& done, double seconds = 20) {
    const double deadline = referenceTimeNow() + seconds;
    YSmartPtr<YRunLoop> main = YRunLoop::mainRunLoop();
    while (!done()) {
        if (referenceTimeNow() > deadline)
            return false;
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        (void)main->runWithTimeout(0.005);
    }
    return true;
}

Y_STATICS(TestRemoteDesktopObserver);

class TestRemoteDesktopObserver final
    : public YInheritsImplements1<YObject,
                                  MDBusRemoteDesktopMonitor,
                                  TestRemoteDesktopObserver_statics::typeNameVal> {
public:
    struct Frame {
        YIntSize size;
        int64_t bytesPerRow;
        int64_t byteCount;
        uint32_t firstPixel;
    };
    struct Cursor {
        int32_t monitor;
        YIntSize size;
        YIntPoint hotspot;
        int64_t bytesPerRow;
        int32_t format;
    };

    // Sizes answered by monitorSize, by monitor.
    std::vector<YIntSize> sizes;
    // Called (on the reporting thread) after a failure was recorded.
    std::function<void(int32_t, const std::string&)> onFailure;

    void remoteDesktopFailed(int32_t monitor, const char* message) override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_failures.emplace_back(monitor, message);
        }
        if (onFailure)
            onFailure(monitor, message);
    }
    void frameReceived(int32_t monitor,
                       YIntSize size,
                       int64_t bytesPerRow,
                       int64_t byteCount,
                       const uint8_t* pixels) override {
        uint32_t first = 0;
        std::memcpy(&first, pixels, sizeof first);
        // The whole frame must be readable: touch its last byte.
        volatile uint8_t last = pixels[byteCount - 1];
        (void)last;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_frames[monitor].push_back({size, bytesPerRow, byteCount, first});
    }
    void remoteDesktopClosed(int32_t monitor) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed.push_back(monitor);
    }
    void cursorChanged(int32_t monitor,
                       YIntSize size,
                       YIntPoint hotspot,
                       int64_t bytesPerRow,
                       int32_t format,
                       const uint8_t* pixels) override {
        volatile uint8_t last = pixels[bytesPerRow * (size.height - 1) + size.width * 4 - 1];
        (void)last;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_cursors.push_back({monitor, size, hotspot, bytesPerRow, format});
    }
    YIntSize monitorSize(int32_t monitor) override {
        return monitor >= 0 && static_cast<size_t>(monitor) < sizes.size() ? sizes[monitor] : YIntSize{0, 0};
    }

    size_t frameCount(int32_t monitor) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_frames[monitor].size();
    }
    std::vector<Frame> frames(int32_t monitor) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_frames[monitor];
    }
    std::vector<std::pair<int32_t, std::string>> failures() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_failures;
    }
    std::vector<int32_t> closed() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_closed;
    }
    std::vector<Cursor> cursors() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_cursors;
    }

private:
    std::mutex m_mutex;
    std::map<int32_t, std::vector<Frame>> m_frames;
    std::vector<std::pair<int32_t, std::string>> m_failures;
    std::vector<int32_t> m_closed;
    std::vector<Cursor> m_cursors;
};

}  // namespace ytest
