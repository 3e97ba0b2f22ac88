#pragma once

#include <cstdint>
#include <vector>

#include "foundation/YInherits.h"
#include "foundation/YString.h"
#include "platform/linux/winsrv/YWinSrvConnection.h"

namespace ytest {

// A connection that serves one monitor of a wider desktop held on the heap: rows of the whole
// desktop's pitch, the buffer ending at the monitor's last pixel, as a monitor on the right has it.
Y_STATICS(FakeConnection);

class FakeConnection final : public YInherits<YWinSrvConnection, FakeConnection_statics::typeNameVal> {
public:
    FakeConnection(int64_t monitorX, int64_t width, int64_t height, int32_t bitsPerPixel)
        : m_x(monitorX),
          m_width(width),
          m_height(height),
          m_bits(bitsPerPixel),
          m_pitch((monitorX + width) * bitsPerPixel / 8) {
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

    void pressedKeys(std::vector<uint32_t>*) override {}
    YResult startEventLoop() override { return 0; }
    YResult stopEventLoop() override { return 0; }
    YResult connect() override { return 0; }
    bool isEventLoopRunning() override { return false; }
    YResult cursorImage(YSmartPtr<YBitmap>*, YIntPoint*, double*) override { return -1; }
    int32_t monitorCount() override { return 1; }
    YIntRect monitorRect(int32_t) override { return {m_x, 0, m_width, m_height}; }
    YSmartPtr<YData> readClipboard(int32_t) override { return nullptr; }
    YResult monitorModes(int32_t, std::vector<YMonitorMode>*, int32_t*) override { return -1; }
    YResult setMonitorMode(int32_t, int32_t) override { return -1; }
    bool supportsSmoothScroll() override { return false; }
    YResult movePointer(const YPoint*) override { return -1; }
    YResult pointerButton(int32_t, bool) override { return -1; }
    YResult clickButton(int32_t) override { return -1; }
    YResult scrollAxis(const double*) override { return -1; }
    YResult keyEvent(int32_t, bool) override { return -1; }
    YResult typeUnicodeChar(YString*) override { return -1; }
    YResult setClipboardOwner(YArray*) override { return -1; }
    YResult sendClipboardData(YData*, int32_t) override { return -1; }
    void terminate() override {}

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
