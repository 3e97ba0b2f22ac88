#pragma once

#include <cstdint>
#include <vector>

#include "foundation/YInherits.h"
#include "foundation/YString.h"
#include "foundation/YThreadSafety.h"
#include "platform/linux/winsrv/YWinSrvConnection.h"

namespace ytest {

// A window-server connection with no desktop behind it: no monitors, no keys held, no cursor or
// clipboard, every operation answering -1 and the event loop a no-op. The frame-buffer lock is
// taken and released as the interface asks, so callers that pair the two calls still do. Test
// fakes derive from it and override only what they record or serve.
Y_STATICS(NullWinSrvConnection);

class NullWinSrvConnection : public YInherits<YWinSrvConnection, NullWinSrvConnection_statics::typeNameVal> {
public:
    void pressedKeys(std::vector<uint32_t>*) override {}
    YResult startEventLoop() override { return 0; }
    YResult stopEventLoop() override { return 0; }
    YResult connect() override { return 0; }
    bool isEventLoopRunning() override { return false; }
    YResult cursorImage(YSmartPtr<YBitmap>*, YIntPoint*, double*) override { return -1; }
    int32_t monitorCount() override { return 0; }
    YIntRect monitorRect(int32_t) override { return {}; }
    YResult lockFrameBuffer(int32_t, YIntSize*, int64_t*, int32_t*, uint8_t**) override
        Y_NO_THREAD_SAFETY_ANALYSIS {
        m_lock.lock();
        return -1;
    }
    YResult unlockFrameBuffer() override Y_NO_THREAD_SAFETY_ANALYSIS {
        m_lock.unlock();
        return 0;
    }
    YSmartPtr<YData> readClipboard(int32_t) override { return nullptr; }
    YResult monitorModes(int32_t, std::vector<YMonitorMode>*, int32_t*) override { return -1; }
    YResult setMonitorMode(int32_t, int32_t) override { return -1; }
    bool providesDamageRects() override { return false; }
    bool supportsSmoothScroll() override { return false; }
    YResult movePointer(const YPoint*) override { return -1; }
    YResult pointerButton(int32_t, bool) override { return -1; }
    YResult clickButton(int32_t) override { return -1; }
    YResult scrollAxis(const double*) override { return -1; }
    YResult keyEvent(int32_t, bool) override { return -1; }
    YResult typeUnicodeChar(YString*) override { return -1; }
    YResult setClipboardOwner(YArray*) override { return -1; }
    YResult sendClipboardData(YData*, int32_t) override { return -1; }
    YSmartPtr<YString> name() override { return YString::constantString("Null"); }
    void terminate() override {}
};

}  // namespace ytest
