#pragma once

#include <cstdint>
#include <vector>

#include "foundation/MCancellable.h"
#include "foundation/YData.h"
#include "foundation/YDelegateList.h"
#include "foundation/YGeometry.h"
#include "foundation/YInherits.h"
#include "foundation/YRecursiveMutex.h"
#include "foundation/YResult.h"
#include "foundation/YSmartPtr.h"
#include "media/YBitmap.h"

class YArray;
class YData;
class YString;

// Clipboard content types shared by every window-server connection and the clipboard bridge. The
// value is the index into the type-name table; 0..16 can be read and offered, offers seen on the
// desktop are reported with 0..9 only.
constexpr int32_t kYClipboardTypeCount = 17;
constexpr int32_t kYClipboardReportedTypeCount = 10;
// "UTF8_STRING", "text/html", "image/png", ... "text/plain;charset=utf-8"; null outside 0..16.
const char* yClipboardTypeName(int32_t typeIndex);

// A monitor's mode as the connection lists it.
struct YMonitorMode {
    int32_t width;       // pixels
    int32_t height;      // pixels
    double refreshRate;  // Hz; 0 when it cannot be computed
};

// Observers of a connection answer one or more of these interfaces through their type query. They
// are called on the connection's event-loop thread.

// The set of monitors, their rectangles or their modes changed. Called with the connection lock held.
class MWinSrvScreenConfigMonitor : public MObject {
public:
    Y_INTERFACE(MWinSrvScreenConfigMonitor, MObject);
    virtual void screenConfigChanged() = 0;  // slot 6
};

// Pixels inside rect (relative to the monitor's top-left corner) changed. Called without the lock.
class MWinSrvScreenContentChangeMonitor : public MObject {
public:
    Y_INTERFACE(MWinSrvScreenContentChangeMonitor, MObject);
    virtual void screenContentChanged(uint32_t monitorIndex, const YIntRect* rect) = 0;  // slot 6
};

// Clipboard events; called with the connection lock held, so the observer may answer a request
// through sendClipboardData from inside the call.
class MWinSrvClipboardMonitor : public MObject {
public:
    Y_INTERFACE(MWinSrvClipboardMonitor, MObject);
    // Slot 6: another client owns the clipboard and offers these type indexes (never empty).
    virtual void clipboardChanged(YArray* typeIndexes) = 0;
    // Slot 7: a client asks for the data of this agent's offer, in that type.
    virtual void clipboardDataRequested(int32_t typeIndex) = 0;
};

// The pointer and cursor observer. The connection performs its listener lists directly, on its
// event-loop thread and without the connection lock.
class MMouseEventsMonitor : public MObject {
public:
    Y_INTERFACE(MMouseEventsMonitor, MObject);
    using PointerListeners = YDelegateList<double, double>;  // x, y in global desktop pixels
    // The cursor bitmap, hotspot x and y, scale (1.0 on X11).
    using CursorListeners = YDelegateList<YSmartPtr<YBitmap>, int64_t, int64_t, double>;
    using VisibilityListeners = YDelegateList<int32_t>;

    virtual YResult start() = 0;  // slot 6
    virtual void stop() = 0;      // slot 7
    // Slot 8: the current cursor; visible is true when a bitmap came back.
    virtual YResult currentCursor(YSmartPtr<YBitmap>* bitmap, YIntPoint* hotspot, double* scale, bool* visible) = 0;

    virtual PointerListeners* pointerListeners() = 0;
    virtual CursorListeners* cursorListeners() = 0;
    virtual VisibilityListeners* cursorVisibilityListeners() = 0;
};

// The one connection of a process to its desktop's display server. Every virtual operation of an
// implementation runs under the connection lock (recursive), which is also the frame-buffer lock
// that lockFrameBuffer hands to its caller. Observers are plain pointers: an observer removes
// itself before it is destroyed.
Y_STATICS(YWinSrvConnection);

class YWinSrvConnection : public YInherits<YObject, YWinSrvConnection_statics::typeNameVal> {
public:
    ~YWinSrvConnection() override;

    // The connection of the process's holder (made, and connected, on the first call), or null.
    static YSmartPtr<YWinSrvConnection> sharedConnection();

    // Slot 11: appends the keysyms this connection pressed and has not released, in press order.
    // The caller holds the lock.
    virtual void pressedKeys(std::vector<uint32_t>* keysyms) = 0;
    virtual YResult startEventLoop() = 0;  // slot 12
    // Slot 13: called with the lock held exactly once; may release it while it waits for the loop.
    virtual YResult stopEventLoop() = 0;
    [[nodiscard]] virtual YResult connect() = 0;  // slot 14
    virtual bool isEventLoopRunning() = 0;        // slot 15
    // Slot 16: 0 with a bitmap, or -1 with a null one.
    virtual YResult cursorImage(YSmartPtr<YBitmap>* bitmap, YIntPoint* hotspot, double* scale) = 0;
    virtual int32_t monitorCount() = 0;                 // slot 17
    virtual YIntRect monitorRect(int32_t monitor) = 0;  // slot 18; all zero out of range
    // Slot 19: takes the lock and keeps it whatever it answers; unlockFrameBuffer must follow every
    // call. 0 with the monitor's top-left pixel, -120 when no image is ready, -1 when impossible.
    virtual YResult lockFrameBuffer(int32_t monitor, YIntSize* size, int64_t* bytesPerRow, int32_t* bitsPerPixel,
                                    uint8_t** pixels) = 0;
    virtual YResult unlockFrameBuffer() = 0;                        // slot 20
    virtual YSmartPtr<YData> readClipboard(int32_t typeIndex) = 0;  // slot 21
    // Slot 22: appends the monitor's modes; -1 (and current -1) out of range or with no mode in use.
    virtual YResult monitorModes(int32_t monitor, std::vector<YMonitorMode>* modes, int32_t* current) = 0;
    virtual YResult setMonitorMode(int32_t monitor, int32_t mode) = 0;  // slot 23
    virtual YResult updateDisplayInfo();                                // slot 24; nothing here
    virtual bool providesDamageRects() = 0;                             // slot 25
    virtual bool supportsSmoothScroll() = 0;                            // slot 26
    virtual YResult movePointer(const YPoint* point) = 0;               // slot 27
    virtual YResult pointerButton(int32_t button, bool down) = 0;       // slot 28
    virtual YResult clickButton(int32_t button) = 0;                    // slot 29
    virtual YResult scrollAxis(const double* deltas) = 0;               // slot 30; {horizontal, vertical}
    virtual YResult keyEvent(int32_t keysym, bool down) = 0;            // slot 31
    virtual YResult typeUnicodeChar(YString* character) = 0;            // slot 32
    // Slot 33: offers these type indexes, or gives the clipboard up (null or empty).
    virtual YResult setClipboardOwner(YArray* typeIndexes) = 0;
    // Slot 34: answers the pending data request; null data refuses it.
    virtual YResult sendClipboardData(YData* data, int32_t typeIndex) = 0;
    virtual YSmartPtr<YString> name() = 0;  // slot 35
    virtual void terminate() = 0;           // slot 36

    // Under the lock: appends the observer unless listed, then starts the loop when it is not running.
    void addMonitor(YObject* observer);
    // Under the lock: removes the observer, then stops a running loop unless a screen-content
    // observer is left.
    void removeMonitor(YObject* observer);
    bool hasScreenContentMonitor();
    YResult startEventLoopLocked();
    YResult stopEventLoopLocked();
    // Releases the held modifier keys (Shift, Control, Meta, Alt, Super, Hyper; not the locks) in
    // press order; stops at the first failure and answers it.
    YResult releaseModifierKeys();

    YRecursiveMutex& lock() { return m_lock; }

protected:
    YWinSrvConnection() = default;

    // A snapshot of the observers answering T, for a notification walk (lock held).
    template <class T>
    std::vector<T*> observersAnswering() {
        std::vector<T*> found;
        for (YObject* observer : m_observers)
            if (T* part = yQuery<T>(observer))
                found.push_back(part);
        return found;
    }

    YRecursiveMutex m_lock;

private:
    std::vector<YObject*> m_observers;  // not retained, no duplicates; changed under m_lock
};

// Holds the process's one connection: X11 when it connects, else Wayland, chosen once at
// construction. A module of the class registry, whose shutdown cancels it (terminating the
// connection).
Y_STATICS(YWinSrvConnectionHolder);

class YWinSrvConnectionHolder final
    : public YInheritsImplements1<YObject, MCancellable, YWinSrvConnectionHolder_statics::typeNameVal> {
public:
    YWinSrvConnectionHolder();
    ~YWinSrvConnectionHolder() override;

    void cancel() override;
    YSmartPtr<YWinSrvConnection> connection() { return m_connection; }

private:
    YSmartPtr<YWinSrvConnection> m_connection;
};
