#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/linux/winsrv/YWinSrvConnection.h"

class YThread;
struct YX11ConnectionState;

// The window-server connection of X11 sessions: Xlib with XFixes, XShm, XTEST, DAMAGE and RandR.
// One shared-memory image per X screen, the connected RandR outputs of all screens as monitors, and
// the thread "X11 Events Loop" that polls the pointer and the server's events every 0.01 s and
// calls the observers.
//
// Locking: every Xlib call is made under the connection lock, from callers and from the loop alike,
// so the display connection is used by one thread at a time. The loop releases the lock around
// screen-content notifications and pointer and cursor listeners, and holds it for configuration and
// clipboard notifications.
//
// X errors never end the process: a handler logs them, and the requests whose outcome matters are
// checked with a round trip.
Y_STATICS(YX11Connection);

class YX11Connection final : public YInherits<YWinSrvConnection, YX11Connection_statics::typeNameVal> {
public:
    YX11Connection();
    ~YX11Connection() override;

    void pressedKeys(std::vector<uint32_t>* keysyms) override;
    YResult startEventLoop() override;
    YResult stopEventLoop() override;
    [[nodiscard]] YResult connect() override;
    bool isEventLoopRunning() override;
    YResult cursorImage(YSmartPtr<YBitmap>* bitmap, YIntPoint* hotspot, double* scale) override;
    int32_t monitorCount() override;
    YIntRect monitorRect(int32_t monitor) override;
    YResult lockFrameBuffer(int32_t monitor, YIntSize* size, int64_t* bytesPerRow, int32_t* bitsPerPixel,
                            uint8_t** pixels) override;
    YResult unlockFrameBuffer() override;
    YSmartPtr<YData> readClipboard(int32_t typeIndex) override;
    YResult monitorModes(int32_t monitor, std::vector<YMonitorMode>* modes, int32_t* current) override;
    YResult setMonitorMode(int32_t monitor, int32_t mode) override;
    YResult updateDisplayInfo() override;
    bool providesDamageRects() override { return true; }
    bool supportsSmoothScroll() override { return false; }
    YResult movePointer(const YPoint* point) override;
    YResult pointerButton(int32_t button, bool down) override;
    YResult clickButton(int32_t button) override;
    YResult scrollAxis(const double* deltas) override;
    YResult keyEvent(int32_t keysym, bool down) override;
    YResult typeUnicodeChar(YString* character) override;
    YResult setClipboardOwner(YArray* typeIndexes) override;
    YResult sendClipboardData(YData* data, int32_t typeIndex) override;
    YSmartPtr<YString> name() override;
    void terminate() override;

    // How long readClipboard waits for the owner's answer (seconds; 1 unless set).
    void setClipboardReadTimeout(double seconds);

private:
    // The body of "X11 Events Loop".
    void runEventLoop();
    void pollPointer();
    void deliverCursor();
    void handleDamage();
    void handleConfiguration();
    void handleClipboardEvents();
    void gatherEvents();
    // Sends what was queued since the pass's pointer query, if anything.
    void flushIfPending();

    // The body of connect, with the lock held and nothing open.
    YResult openDisplay();
    void setUpScreens();
    void rebuildMonitors();
    void notifyScreenConfigChanged();
    YResult changeMode(int32_t monitor, int32_t mode);
    void findSpareKeycodes();
    void releaseKeys();
    YResult sendKeycode(uint32_t keycode, bool down);
    void refuseRequest(const void* request);

    std::unique_ptr<YX11ConnectionState> m_x;
    YSmartPtr<YThread> m_thread;
    YSmartPtr<YArray> m_offer;  // the type indexes offered with setClipboardOwner, or null
};
