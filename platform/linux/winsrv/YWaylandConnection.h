#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/linux/winsrv/MDBusRemoteDesktopMonitor.h"
#include "platform/linux/winsrv/YWinSrvConnection.h"
#include "platform/linux/winsrv/YXWaylandClipboard.h"

class YDBusRemoteDesktop;
class YWayland;
class YWaylandLoop;
class YWaylandMIMEDict;
class YWaylandSurface;
struct YWaylandGlobals;
struct wl_display;
struct wl_proxy;

// One wl_output as the Wayland connection knows it, and the copy of its last frame.
Y_STATICS(YWaylandMonitor);

class YWaylandMonitor final : public YInherits<YObject, YWaylandMonitor_statics::typeNameVal> {
public:
    explicit YWaylandMonitor(wl_proxy* output) : output(output) {}

    wl_proxy* output;  // the key by which output events find their monitor
    int64_t x = 0;     // origin, from the geometry event
    int64_t y = 0;
    int64_t width = 0;  // current mode
    int64_t height = 0;
    double refreshRate = 0;      // Hz
    std::vector<uint8_t> frame;  // resized only when the byte count changes
    int64_t bytesPerRow = 0;     // 0 until the first frame
};

// The window-server connection of GNOME Wayland sessions. A plain Wayland client only for what the
// protocol shows a client (outputs with positions and current modes, the seat); screen pixels, the
// cursor image and all input go through a remote-desktop session on the session bus and its
// PipeWire streams (YMutter; the desktop portal, YPortal, when Mutter fails before the first frame).
//
// States: 0 started (no frame yet), 1 streaming, 2 paused (up to 100 more frames, then suspension),
// 3 suspended, 4 failed.
//
// Threads: the callers of YWinSrvConnection; "PipeWire Loop" (frames, cursors, stream failures and
// closes); the thread iterating GLib's default main context (session failures, stream creation);
// the main run loop (the end of a pause countdown, the clipboard data requests of Wayland clients);
// "Wayland Loop" (output events, which take the lock only for the fields they set and give up while
// the loop is being stopped; data requests, which it only posts to the main run loop). The
// connection lock guards every field; content notifications are delivered after it was released.
// The clipboard offer is also behind a lock of its own, so that the watcher can confirm it without
// waiting for the connection lock.
Y_STATICS(YWaylandConnection);

class YWaylandConnection final : public YInheritsImplements2<YWinSrvConnection,
                                                             MDBusRemoteDesktopMonitor,
                                                             MXWaylandClipboardMonitor,
                                                             YWaylandConnection_statics::typeNameVal> {
public:
    YWaylandConnection();
    ~YWaylandConnection() override;

    void pressedKeys(std::vector<uint32_t>* keysyms) override;
    YResult startEventLoop() override;
    YResult stopEventLoop() override;
    [[nodiscard]] YResult connect() override;
    bool isEventLoopRunning() override;
    YResult cursorImage(YSmartPtr<YBitmap>* bitmap, YIntPoint* hotspot, double* scale) override;
    int32_t monitorCount() override;
    YIntRect monitorRect(int32_t monitor) override;
    YResult lockFrameBuffer(int32_t monitor,
                            YIntSize* size,
                            int64_t* bytesPerRow,
                            int32_t* bitsPerPixel,
                            uint8_t** pixels) override;
    YResult unlockFrameBuffer() override;
    YSmartPtr<YData> readClipboard(int32_t typeIndex) override;
    YResult monitorModes(int32_t monitor, std::vector<YMonitorMode>* modes, int32_t* current) override;
    YResult setMonitorMode(int32_t monitor, int32_t mode) override;
    bool providesDamageRects() override { return false; }
    bool supportsSmoothScroll() override { return true; }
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

    // MDBusRemoteDesktopMonitor.
    void remoteDesktopFailed(int32_t monitor, const char* message) override;
    void frameReceived(int32_t monitor,
                       YIntSize size,
                       int64_t bytesPerRow,
                       int64_t byteCount,
                       const uint8_t* pixels) override;
    void remoteDesktopClosed(int32_t monitor) override;
    void cursorChanged(int32_t monitor,
                       YIntSize size,
                       YIntPoint hotspot,
                       int64_t bytesPerRow,
                       int32_t format,
                       const uint8_t* pixels) override;
    YIntSize monitorSize(int32_t monitor) override;

    // MXWaylandClipboardMonitor: told to the clipboard observers with the lock held.
    void clipboardChanged(YArray* typeIndexes) override;
    void clipboardDataRequested(int32_t typeIndex) override;
    void ownClipboardSeen() override;

    int32_t state();
    // The remote-desktop back end (YMutter, or YPortal after the fallback); null before connect.
    YSmartPtr<YDBusRemoteDesktop> remoteDesktop();
    // Whether the agent offers its clipboard and the watcher saw that offer.
    bool clipboardOfferConfirmed();

    struct Listeners;  // the Wayland event functions (YWaylandConnection.cpp)

private:
    struct ContentNotice {
        MWinSrvScreenContentChangeMonitor* observer;
        uint32_t monitor;
        YIntRect rect;
    };
    // While one lives, the streams' threads give up waiting for the lock (and drop what they
    // bring), so that the thread stopping the streams can join them with the lock held.
    class Stopping {
    public:
        explicit Stopping(YWaylandConnection* owner) : m_owner(owner) { ++m_owner->m_stopping; }
        ~Stopping() { --m_owner->m_stopping; }
        Stopping(const Stopping&) = delete;
        Stopping& operator=(const Stopping&) = delete;

    private:
        YWaylandConnection* m_owner;
    };

    YWaylandMonitor* monitorForOutput(wl_proxy* output);
    // Takes the lock for a call that may come from a stream's or the clipboard watcher's thread;
    // false (not taken) while those threads are being stopped.
    bool lockFromStream() Y_TRY_ACQUIRE(true, m_lock);
    // The whole-monitor notices for one monitor, or every monitor for -1 (lock held).
    std::vector<ContentNotice> contentNotices(int32_t monitor);
    static void deliver(const std::vector<ContentNotice>& notices);
    YWaylandGlobals globals() const;
    // Entered with the lock held once; they release it. State 4 and the content notices for the
    // monitor (-1: every monitor), or the portal in place of Mutter, started with the lock released.
    void failSession(int32_t monitor) Y_RELEASE(m_lock);
    void fallBackToPortal() Y_RELEASE(m_lock);
    // The fallback of a failure on a stream's thread, on the main run loop: only while that Mutter
    // is still the back end.
    void fallBackLater(YSmartPtr<YDBusRemoteDesktop> mutter);
    // Drops the clipboard offer with the loop stopped, so that none of its listeners runs meanwhile
    // (lock held).
    void releaseClipboardSurface();
    // A Wayland client's data request, on "Wayland Loop": posted to the main run loop.
    void postDataRequest(int32_t typeIndex);

    YSmartPtr<YWayland> m_wayland;
    wl_display* m_display = nullptr;
    wl_proxy* m_seat = nullptr;
    wl_proxy* m_dataDeviceManager = nullptr;
    wl_proxy* m_compositor = nullptr;
    wl_proxy* m_shell = nullptr;  // xdg_wm_base
    std::atomic<uint32_t> m_seatCapabilities{0};  // set by the seat's listener
    wl_proxy* m_shm = nullptr;
    wl_proxy* m_dataDevice = nullptr;
    int32_t m_state = 0;
    YSmartPtr<YDBusRemoteDesktop> m_remoteDesktop;
    YSmartPtr<YWaylandLoop> m_loop;
    YSmartPtr<YXWaylandClipboard> m_xwaylandClipboard;
    YSmartPtr<YWaylandMIMEDict> m_mimeDict;
    std::mutex m_surfaceLock;  // with m_lock for changes; alone for confirmation
    YSmartPtr<YWaylandSurface> m_clipboardSurface;
    bool m_shiftLeft = false;
    bool m_shiftRight = false;
    bool m_capsLock = false;
    std::vector<YSmartPtr<YWaylandMonitor>> m_monitors;
    int64_t m_doneCount = 0;
    YSmartPtr<YBitmap> m_cursor;
    YIntPoint m_hotspot = {0, 0};
    std::atomic<int> m_stopping{0};
};
