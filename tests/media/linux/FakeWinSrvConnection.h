/*
 * Serves a synthetic frame buffer to code that reads the screen through a window server
 * connection. The constructor fills a desktop with a byte pattern, lockFrameBuffer() points the
 * caller at the monitor's part of it, and pixel() gives tests the same bytes for comparison.
 * Public members steer the answers and count the calls.
 */
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/YInherits.h"
#include "foundation/YString.h"
#include "tests/support/YTestWinSrvConnection.h"

namespace ytest {

// A connection that serves one monitor of a wider desktop held on the heap: rows of the whole
// desktop's pitch, the buffer ending at the monitor's last pixel, as a monitor on the right has it.
Y_STATICS(FakeConnection);

class FakeConnection final : public YInherits<NullWinSrvConnection, FakeConnection_statics::typeNameVal> {
public:
    FakeConnection(int64_t monitorX, int64_t width, int64_t height, int32_t bitsPerPixel)
        : m_x(monitorX),
          m_width(width),
          m_height(height),
          m_bits(bitsPerPixel),
          m_pitch((monitorX + width) * bitsPerPixel / 8) {
        // With monitorX 100, width 50, height 2 and 32 bits, the pitch is 600 and the buffer 1200
        // bytes. The monitor starts at byte 400, so reading two full pitches from there would
        // overrun the end by 400.
        m_desktop.resize(size_t((height - 1) * m_pitch + (monitorX + width) * bitsPerPixel / 8));
        for (size_t i = 0; i < m_desktop.size(); ++i)
            m_desktop[i] = uint8_t(i * 7 + i / 977);
    }
    uint8_t* pixel(int64_t x, int64_t y) { return m_desktop.data() + y * m_pitch + (m_x + x) * m_bits / 8; }
    int64_t pitch() const { return m_pitch; }

    YResult lockFrameBuffer(int32_t monitor,
                            YIntSize* size,
                            int64_t* bytesPerRow,
                            int32_t* bitsPerPixel,
                            uint8_t** pixels) override Y_NO_THREAD_SAFETY_ANALYSIS {
        // A refused call also returns with the lock held and counted, so the caller has to unlock
        // after a failure too.
        m_lock.lock();
        ++locks;
        if (answer < 0 || monitor != 0)
            return answer < 0 ? answer : -1;
        *size = {m_width, m_height};
        *bytesPerRow = m_pitch;
        *bitsPerPixel = m_bits;
        *pixels = pixel(0, 0);
        return 0;
    }
    YResult unlockFrameBuffer() override Y_NO_THREAD_SAFETY_ANALYSIS {
        ++unlocks;
        m_lock.unlock();
        return 0;
    }
    bool providesDamageRects() override { return damage; }
    YSmartPtr<YString> name() override { return YString::stringWithUTF8String("Fake"); }

    int32_t monitorCount() override { return 1; }
    YIntRect monitorRect(int32_t) override { return {m_x, 0, m_width, m_height}; }

    // A negative value is returned by lockFrameBuffer() as it is, with the output arguments left
    // untouched.
    YResult answer = 0;
    bool damage = true;
    int locks = 0;
    int unlocks = 0;

private:
    int64_t m_x, m_width, m_height;
    int32_t m_bits;
    int64_t m_pitch;
    std::vector<uint8_t> m_desktop;
};

}  // namespace ytest
