#pragma once

#include <cstdint>
#include <vector>

#include "foundation/YHandle.h"
#include "foundation/YInherits.h"
#include "foundation/YResult.h"
#include "foundation/YSmartPtr.h"
#include "platform/linux/winsrv/YPipeWire.h"

class MDBusRemoteDesktopMonitor;
typedef struct _GDBusConnection GDBusConnection;
typedef struct _GDBusProxy GDBusProxy;
typedef struct _GError GError;

// g_object_unref and g_error_free, for the owners below (GLib stays out of this header).
void yGObjectUnref(void* object);
void yGErrorFree(GError* error);

using YGDBusConnectionPtr = YHandle<GDBusConnection, yGObjectUnref>;
using YGDBusProxyPtr = YHandle<GDBusProxy, yGObjectUnref>;
using YGErrorPtr = YHandle<GError, yGErrorFree>;

// A remote-desktop session with linked screen casts, asked of the compositor over the D-Bus session
// bus: the screen arrives as PipeWire streams (one per recorded monitor, each handing frames and
// cursor images to the observer on its own thread), input goes out as Notify calls.
//
// Threads: start, stop, restart, pause and resume come from the owner; the Notify calls too, with
// the owner's lock held. The back ends' signal and asynchronous-reply handlers run on the thread
// that iterates GLib's default main context. The observer is borrowed and outlives the back end; it
// may release the back end from inside remoteDesktopFailed.
Y_STATICS(YDBusRemoteDesktop);

class YDBusRemoteDesktop : public YInherits<YObject, YDBusRemoteDesktop_statics::typeNameVal> {
public:
    ~YDBusRemoteDesktop() override;

    virtual void stopSession() = 0;             // slot 11: asks the service to end the session
    [[nodiscard]] virtual YResult start() = 0;  // slot 12: 0, or -1 after reporting the failure
    // Slot 13: releases pressed buttons and keys, stops the streams, ends the session and drops the
    // bus objects. Subclasses extend it; the destructor of each subclass runs it.
    virtual void stop();
    [[nodiscard]] virtual YResult restart();  // slot 14: stop, then start
    // Slot 15: the point in the coordinates the service expects (the caller converts).
    virtual void notifyPointerMotionAbsolute(double x, double y) = 0;
    // Slot 16: an evdev button code; with track, presses are remembered until released.
    virtual void notifyPointerButton(uint32_t button, bool pressed, bool track);
    virtual void notifyPointerAxis(double dx, double dy) = 0;  // slot 17: the scroll delta
    virtual void notifyKeyboardKeysym(uint32_t keysym, bool pressed, bool track);  // slot 18

    // Pause or resume every stream: -1 without a stream, else 0.
    YResult pauseStream();
    YResult resumeStream();
    // Appends the keysyms pressed and not released, in press order.
    void appendPressedKeys(std::vector<int32_t>* keys) const;

    const std::vector<uint32_t>& pressedButtons() const { return m_pressedButtons; }

protected:
    explicit YDBusRemoteDesktop(MDBusRemoteDesktopMonitor* observer) : m_observer(observer) {}

    // The calls themselves, after the pressed-state tracking.
    virtual void sendPointerButton(uint32_t button, bool pressed) = 0;
    virtual void sendKeyboardKeysym(uint32_t keysym, bool pressed) = 0;
    // Reports a failure to the observer; the caller answers -1 and touches nothing of this object
    // afterwards (the observer may have released it).
    static YResult fail(MDBusRemoteDesktopMonitor* observer, int32_t monitor, const char* message);

    MDBusRemoteDesktopMonitor* m_observer;
    YGDBusConnectionPtr m_bus;
    YGDBusProxyPtr m_screenCast;
    YGDBusProxyPtr m_remoteDesktop;
    // One stream per recorded monitor, by monitor index (null until its stream was added).
    std::vector<YSmartPtr<YPipeWire>> m_streams;

private:
    std::vector<uint32_t> m_pressedButtons;
    std::vector<uint32_t> m_pressedKeys;
};
