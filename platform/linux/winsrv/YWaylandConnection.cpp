/*
 * Runs a remote-control connection on Wayland by joining three sources: a Wayland client for
 * output geometry and clipboard offers, a remote-desktop session for pixels, cursor and input, and
 * an XWayland watcher for reading the clipboard. connect() sets them up in that order; afterwards
 * their threads call back here, store what they bring under m_lock and tell the observers. Frames
 * are copied into the monitor's buffer, and callers read them between lockFrameBuffer and
 * unlockFrameBuffer. m_state decides whether frames are accepted and whether startEventLoop
 * resumes or restarts the session. Whoever stops a thread with m_lock held must keep a Stopping
 * object alive, since that thread may be waiting for the lock.
 */
#include "platform/linux/winsrv/YWaylandConnection.h"

#include <cstring>

#include "foundation/YArray.h"
#include "foundation/YLocker.h"
#include "foundation/YLogger.h"
#include "foundation/YRunLoop.h"
#include "foundation/YString.h"
#include "foundation/YThread.h"
#include "platform/linux/winsrv/YKeysymTable.h"
#include "platform/linux/winsrv/YMutter.h"
#include "platform/linux/winsrv/YPortal.h"
#include "platform/linux/winsrv/YWayland.h"
#include "platform/linux/winsrv/YWaylandMIMEDict.h"
#include "platform/linux/winsrv/YWaylandSurface.h"

namespace {

constexpr const char* kWaylandConnectionTag = "YWaylandConnection";
constexpr int32_t kWaylandConnectionDebug = 3;
// The output listener handles the events of version 3 (geometry, mode, done, scale); version 4
// would add events it lacks.
constexpr uint32_t kOutputVersion = 3;
constexpr uint32_t kModeCurrent = 1;
constexpr int32_t kKeysymShiftL = 0xFFE1;
constexpr int32_t kKeysymShiftR = 0xFFE2;
constexpr int32_t kKeysymCapsLock = 0xFFE5;
constexpr int32_t kKeysymBegin = 0xFF58;
constexpr int32_t kKeysymHome = 0xFF50;
// How long a stream's thread waits between two tries of the connection lock (seconds).
constexpr double kLockRetryInterval = 0.0002;

// Picks the version to bind: a client may not ask for more than the compositor announced, nor
// should it get events its listener lacks. A seat announced as 8 with a limit of 5 is bound as 5,
// one announced as 3 as 3.
uint32_t lower(uint32_t a, uint32_t b) {
    return a < b ? a : b;
}

// evdev codes of the pointer buttons 1, 2, 3, 8 and 9; 0 for the others.
uint32_t evdevButton(int32_t button) {
    // The two numberings swap middle and right: button 2 gives 274 and button 3 gives 273. Buttons
    // 4 to 7, which X11 uses for the wheel, end in the default, and pointerButton turns that 0
    // into a failure.
    switch (button) {
        case 1:
            return 272;  // BTN_LEFT
        case 2:
            return 274;  // BTN_MIDDLE
        case 3:
            return 273;  // BTN_RIGHT
        case 8:
            return 275;  // BTN_SIDE
        case 9:
            return 276;  // BTN_EXTRA
        default:
            return 0;
    }
}

}  // namespace

// Callbacks given to libwayland, each with the connection as its data pointer. During connect they
// run on the connecting thread inside the round trips, later on the thread of m_loop. Those that
// can run later take the lock through lockFromStream, because the loop may be stopped by a thread
// that holds it.
struct YWaylandConnection::Listeners {
    static void global(void* data,
                       wl_proxy* registry,
                       uint32_t name,
                       const char* interface,
                       uint32_t version) {
        auto* self = static_cast<YWaylandConnection*>(data);
        YWayland* w = self->m_wayland.get();
        // The first member of wl_interface is the pointer to its name, so the table's address is
        // read as a pointer to a string.
        auto named = [&](const wl_interface* table) {
            return std::strcmp(interface, *reinterpret_cast<const char* const*>(table)) == 0;
        };
        if (named(w->outputInterface())) {
            wl_proxy* output =
                w->registryBind(registry, name, w->outputInterface(), lower(version, kOutputVersion));
            {
                // A plain lock is enough here: globals arrive only during the round trips in
                // connect, while the connecting thread does not hold the lock and before m_loop
                // exists to be stopped.
                YLocker locker(self->m_lock);
                self->m_monitors.push_back(YSmartPtr<YWaylandMonitor>(new YWaylandMonitor(output)));
            }
            // The monitor is already in the list, so monitorForOutput finds it for the first event
            // of this output.
            w->outputAddListener(output, kOutput, self);
        } else if (named(w->seatInterface())) {
            self->m_seat = w->registryBind(registry, name, w->seatInterface(), lower(version, 5));
            w->addListener(self->m_seat, kSeat, self);
        } else if (named(w->dataDeviceManagerInterface())) {
            self->m_dataDeviceManager =
                w->registryBind(registry, name, w->dataDeviceManagerInterface(), lower(version, 3));
        } else if (named(w->compositorInterface())) {
            self->m_compositor = w->registryBind(registry, name, w->compositorInterface(), lower(version, 4));
        } else if (named(w->shmInterface())) {
            self->m_shm = w->registryBind(registry, name, w->shmInterface(), 1);
        } else if (named(w->xdgWmBaseInterface())) {
            // The tables are those of version 1.
            self->m_shell = w->registryBind(registry, name, w->xdgWmBaseInterface(), 1);
            w->addListener(self->m_shell, kWmBase, self);
        }
    }
    static void globalRemove(void* data, wl_proxy*, uint32_t) {
        logMessage(kWaylandConnectionTag, data, kWaylandConnectionDebug, "Wayland registry removed");
    }
    static void geometry(void* data,
                         wl_proxy* output,
                         int32_t x,
                         int32_t y,
                         int32_t,
                         int32_t,
                         int32_t,
                         const char*,
                         const char*,
                         int32_t) {
        auto* self = static_cast<YWaylandConnection*>(data);
        // When the loop is being stopped the event is dropped and the monitor keeps its old
        // origin.
        if (!self->lockFromStream())
            return;
        if (YWaylandMonitor* monitor = self->monitorForOutput(output)) {
            monitor->x = x;
            monitor->y = y;
        }
        self->m_lock.unlock();
    }
    static void mode(void* data,
                     wl_proxy* output,
                     uint32_t flags,
                     int32_t width,
                     int32_t height,
                     int32_t refresh) {
        auto* self = static_cast<YWaylandConnection*>(data);
        // An output may announce several modes; those not in use are left out before the lock is
        // touched, so the monitor holds the current one alone.
        if (!(flags & kModeCurrent) || !self->lockFromStream())
            return;
        if (YWaylandMonitor* monitor = self->monitorForOutput(output)) {
            monitor->width = width;
            monitor->height = height;
            // The protocol gives the refresh rate in thousandths of a hertz: 59940 becomes 59.94.
            monitor->refreshRate = refresh / 1000.0;
        }
        self->m_lock.unlock();
    }
    static void done(void* data, wl_proxy*) {
        auto* self = static_cast<YWaylandConnection*>(data);
        if (!self->lockFromStream())
            return;
        // Each output ends its batch of events with a done. With two monitors the first done only
        // counts and the second informs the observers, so they do not see a layout in which just
        // one output has reported. They are called with the lock held.
        if (++self->m_doneCount == static_cast<int64_t>(self->m_monitors.size()))
            for (MWinSrvScreenConfigMonitor* observer :
                 self->observersAnswering<MWinSrvScreenConfigMonitor>())
                observer->screenConfigChanged();
        self->m_lock.unlock();
    }
    static void scale(void*, wl_proxy*, int32_t) {}

    static void capabilities(void* data, wl_proxy*, uint32_t capabilities) {
        // Atomic, because it is written without the connection lock and the clipboard surface
        // reads it through the pointer that globals() hands out.
        static_cast<YWaylandConnection*>(data)->m_seatCapabilities.store(capabilities);
    }
    static void seatName(void*, wl_proxy*, const char*) {}

    // A shell client that does not answer pings counts as hung.
    static void ping(void* data, wl_proxy* wmBase, uint32_t serial) {
        static_cast<YWaylandConnection*>(data)->m_wayland->xdgWmBasePong(wmBase, serial);
    }

    // The data device announces the selection while our window holds the focus; nobody reads it here
    // (the watcher does, through XWayland), so each offer goes once the selection event named it
    // (destroyed earlier, the library keeps the object that event still refers to).
    static void dataOffer(void*, wl_proxy*, wl_proxy*) {}
    // Empty on purpose: libwayland aborts when an event meets a null slot, so unused events need a
    // function too.
    static void deviceEnter(void*, wl_proxy*, uint32_t, wl_proxy*, int32_t, int32_t, wl_proxy*) {}
    static void deviceLeave(void*, wl_proxy*) {}
    static void deviceMotion(void*, wl_proxy*, uint32_t, int32_t, int32_t) {}
    static void deviceDrop(void*, wl_proxy*) {}
    static void deviceSelection(void* data, wl_proxy*, wl_proxy* offer) {
        if (offer)
            static_cast<YWaylandConnection*>(data)->m_wayland->dataOfferDestroy(offer);
    }

    // In each table the position is the event's number in the protocol, so the entries must keep
    // the protocol's order and there must be one for every event of the bound version.
    static const void* const kRegistry[2];
    static const void* const kOutput[4];
    static const void* const kWmBase[1];
    static const void* const kSeat[2];
    static const void* const kDataDevice[6];
};

const void* const YWaylandConnection::Listeners::kRegistry[2] = {
    reinterpret_cast<const void*>(&global), reinterpret_cast<const void*>(&globalRemove)};
const void* const YWaylandConnection::Listeners::kOutput[4] = {
    reinterpret_cast<const void*>(&geometry), reinterpret_cast<const void*>(&mode),
    reinterpret_cast<const void*>(&done), reinterpret_cast<const void*>(&scale)};
const void* const YWaylandConnection::Listeners::kSeat[2] = {reinterpret_cast<const void*>(&capabilities),
                                                             reinterpret_cast<const void*>(&seatName)};
const void* const YWaylandConnection::Listeners::kWmBase[1] = {reinterpret_cast<const void*>(&ping)};
const void* const YWaylandConnection::Listeners::kDataDevice[6] = {
    reinterpret_cast<const void*>(&dataOffer),   reinterpret_cast<const void*>(&deviceEnter),
    reinterpret_cast<const void*>(&deviceLeave), reinterpret_cast<const void*>(&deviceMotion),
    reinterpret_cast<const void*>(&deviceDrop),  reinterpret_cast<const void*>(&deviceSelection)};

YWaylandConnection::YWaylandConnection() : m_mimeDict(YWaylandMIMEDict::create()) {
    logMessage(kWaylandConnectionTag, this, kWaylandConnectionDebug, "ctor");
}

YWaylandConnection::~YWaylandConnection() {
    logMessage(kWaylandConnectionTag, this, kWaylandConnectionDebug, "dtor");
    // The threads that call back (streams, the Wayland loop) end before the fields go.
    const Stopping stopping(this);
    // terminate takes both pointers away, so these two stops act only on a connection that still
    // has them.
    if (m_remoteDesktop)
        m_remoteDesktop->stop();
    if (m_loop)
        m_loop->stop();
}

YSmartPtr<YString> YWaylandConnection::name() {
    return YString::constantString("Wayland");
}

int32_t YWaylandConnection::state() {
    YLocker locker(m_lock);
    return m_state;
}

YSmartPtr<YDBusRemoteDesktop> YWaylandConnection::remoteDesktop() {
    // The returned reference keeps the back end alive for the caller even if a fallback or
    // terminate replaces it in the meantime.
    YLocker locker(m_lock);
    return m_remoteDesktop;
}

// Call it with the lock held and use the result only while it is held, since connect clears the
// list. Null means that the proxy belongs to no known monitor.
YWaylandMonitor* YWaylandConnection::monitorForOutput(wl_proxy* output) {
    for (YSmartPtr<YWaylandMonitor>& monitor : m_monitors)
        if (monitor->output == output)
            return monitor.get();
    return nullptr;
}

// Fails only when the library or the display is missing. The results of starting the clipboard
// watcher and the remote-desktop session are not passed on, so success does not mean that frames
// will come; state() and the content notices tell that later.
YResult YWaylandConnection::connect() {
    m_wayland = YWayland::sharedLibrary();
    if (!m_wayland) {
        logMessage(kWaylandConnectionTag, this, kWaylandConnectionDebug,
                   "Wayland shared library is not found in a system");
        return kYResultFail;
    }
    // A null name makes libwayland choose the display from the environment.
    m_display = m_wayland->displayConnect(nullptr);
    if (!m_display) {
        logMessage(kWaylandConnectionTag, this, kWaylandConnectionDebug, "Cannot connect to Wayland");
        return kYResultFail;
    }
    {
        // Starting from an empty list and a zero count keeps a repeated connect from listing the
        // outputs twice and lets the done events be counted against the new list.
        YLocker locker(m_lock);
        m_monitors.clear();
        m_doneCount = 0;
    }
    wl_proxy* registry = m_wayland->displayGetRegistry(m_display);
    m_wayland->registryAddListener(registry, Listeners::kRegistry, this);
    // The first round announces the globals, the second brings the first events of the outputs.
    m_wayland->displayRoundtrip(m_display);
    m_wayland->displayRoundtrip(m_display);
    // No global is announced or withdrawn here after this, so the number of monitors stays fixed
    // until the next connect; their geometry and mode can still change through their own
    // listeners.
    m_wayland->registryDestroy(registry);
    // The data device is made from both objects; if either was not announced it stays null.
    if (m_seat && m_dataDeviceManager) {
        m_dataDevice = m_wayland->dataDeviceManagerGetDataDevice(m_dataDeviceManager, m_seat);
        m_wayland->dataDeviceAddListener(m_dataDevice, Listeners::kDataDevice, this);
    }

    YSmartPtr<YWaylandLoop> loop = YWaylandLoop::create(m_display);
    if (m_loop)
        m_loop->stop();
    m_loop = loop;
    // Started only after the round trips: until here this thread dispatches the events, from now
    // on the loop does.
    m_loop->start();

    // The clipboard through XWayland; without it the clipboard only stays silent.
    YSmartPtr<YXWaylandClipboard> clipboard = YXWaylandClipboard::create(this);
    (void)clipboard->start();
    {
        // After the swap the local pointer holds the watcher of an earlier connect, if there was
        // one. It is stopped below without the lock, so a clipboardChanged it is busy with can
        // finish normally.
        YLocker locker(m_lock);
        std::swap(m_xwaylandClipboard, clipboard);
    }
    if (clipboard)
        clipboard->stop();

    YSmartPtr<YDBusRemoteDesktop> remoteDesktop = YMutter::create(this);
    {
        YLocker locker(m_lock);
        YSmartPtr<YDBusRemoteDesktop> previous = std::move(m_remoteDesktop);
        // Installed before start, because a failure reported from inside start looks at
        // m_remoteDesktop to choose between the portal and a failed session.
        m_remoteDesktop = remoteDesktop;
        // The former session is stopped with the lock held; without this its stream threads could
        // wait for the lock while stop waits for them.
        const Stopping stopping(this);
        if (previous)
            previous->stop();
    }
    // A failure arrives through remoteDesktopFailed, possibly before start returns.
    (void)remoteDesktop->start();
    return kYResultOK;
}

void YWaylandConnection::terminate() {
    // Held to the end, so other callers find either the whole connection or none of it. A second
    // call finds the pointers null and returns at the display test.
    YLocker locker(m_lock);
    logMessage(kWaylandConnectionTag, this, kWaylandConnectionDebug, "Wayland server connection terminate");
    {
        // Moved into locals first, so anything that runs on this thread during the stops already
        // finds no back end, loop or watcher in the fields.
        YSmartPtr<YDBusRemoteDesktop> remoteDesktop = std::move(m_remoteDesktop);
        YSmartPtr<YWaylandLoop> loop = std::move(m_loop);
        YSmartPtr<YXWaylandClipboard> clipboard = std::move(m_xwaylandClipboard);
        const Stopping stopping(this);
        if (remoteDesktop)
            remoteDesktop->stop();
        if (clipboard)
            clipboard->stop();
        if (loop)
            loop->stop();
    }
    // The loop is stopped: no listener of the offer runs while it goes.
    {
        std::lock_guard<std::mutex> surfaceLocker(m_surfaceLock);
        m_clipboardSurface = nullptr;
    }
    // Withdraws posted calls such as fallBackLater and clipboardDataRequested, which would
    // otherwise run on a connection that has been taken down.
    YRunLoop::mainRunLoop()->cancelPerformSelectorsWithTarget(this);
    if (!m_display)
        return;
    if (m_dataDevice)
        m_wayland->dataDeviceDestroy(m_dataDevice);
    // Proxies belong to the display and must go before it is disconnected. The loop that
    // dispatched their events has been stopped above.
    for (wl_proxy* global : {m_seat, m_dataDeviceManager, m_compositor, m_shell, m_shm})
        if (global)
            m_wayland->proxyDestroy(global);
    // Only the proxies go. The monitors stay in the list, so monitorCount and monitorRect still
    // answer with the last known layout.
    for (YSmartPtr<YWaylandMonitor>& monitor : m_monitors)
        if (monitor->output) {
            m_wayland->proxyDestroy(monitor->output);
            monitor->output = nullptr;
        }
    m_dataDevice = m_seat = m_dataDeviceManager = m_compositor = m_shell = m_shm = nullptr;
    m_wayland->displayDisconnect(m_display);
    m_display = nullptr;
}

// Event loop control.

YResult YWaylandConnection::startEventLoop() {
    YLocker locker(m_lock);
    // The old state is kept because the reset to 0 comes first: 2 means the stream is only paused
    // and can be resumed, while the other states lead to a full restart of the session.
    const int32_t was = m_state;
    m_state = 0;
    if (was == 2)
        return m_remoteDesktop ? m_remoteDesktop->resumeStream() : kYResultFail;
    // After a suspension the loop and the watcher's thread were stopped by remoteDesktopClosed, so
    // they are started again before the session.
    if (m_loop)
        m_loop->start();
    if (m_xwaylandClipboard)
        m_xwaylandClipboard->startThread();
    if (!m_remoteDesktop)
        return kYResultFail;
    // A local reference, because restart may report a failure on this very thread, and the
    // fallback then replaces m_remoteDesktop while restart is still running.
    YSmartPtr<YDBusRemoteDesktop> remoteDesktop = m_remoteDesktop;
    const Stopping stopping(this);
    return remoteDesktop->restart();
}

YResult YWaylandConnection::stopEventLoop() {
    YLocker locker(m_lock);
    // A successful pause gives 2, from which startEventLoop resumes. Without a back end, or if it
    // cannot pause, the state is 3 and the next start goes through restart.
    m_state = m_remoteDesktop && m_remoteDesktop->pauseStream() == kYResultOK ? 2 : 3;
    return kYResultOK;
}

bool YWaylandConnection::isEventLoopRunning() {
    YLocker locker(m_lock);
    // State 0 counts as running although no frame has arrived yet.
    return m_state == 0 || m_state == 1;
}

// Session and stream events.

bool YWaylandConnection::lockFromStream() {
    // Polls instead of blocking: a thread that stops this one may hold the lock while joining it,
    // and a blocking wait would then never end. The stop count is looked at only after a failed
    // try, so a free lock is taken even during a stop. A false return means the lock is not held
    // and the caller must leave without unlocking.
    while (!m_lock.tryLock()) {
        if (m_stopping.load() > 0)
            return false;
        YThread::sleepForTimeInterval(kLockRetryInterval);
    }
    return true;
}

std::vector<YWaylandConnection::ContentNotice> YWaylandConnection::contentNotices(int32_t monitor) {
    std::vector<ContentNotice> notices;
    const int32_t count = static_cast<int32_t>(m_monitors.size());
    // With three monitors, -1 visits 0, 1 and 2, 1 visits only 1, and 5 visits none because of the
    // upper bound.
    for (int32_t i = monitor < 0 ? 0 : monitor; i < (monitor < 0 ? count : monitor + 1) && i < count; ++i) {
        // monitorRect takes m_lock again although the caller holds it, so the lock has to be
        // recursive.
        YIntRect rect = monitorRect(i);
        // Notices are relative to their monitor: one at (1920, 0) sized 1280 by 1024 is reported
        // as (0, 0, 1280, 1024).
        rect.x = 0;
        rect.y = 0;
        for (MWinSrvScreenContentChangeMonitor* observer :
             observersAnswering<MWinSrvScreenContentChangeMonitor>())
            notices.push_back({observer, static_cast<uint32_t>(i), rect});
    }
    return notices;
}

// Works on copies alone and is called after the caller's unlock, so an observer may wait for
// another thread that needs the connection lock.
void YWaylandConnection::deliver(const std::vector<ContentNotice>& notices) {
    for (const ContentNotice& notice : notices)
        notice.observer->screenContentChanged(notice.monitor, &notice.rect);
}

// From inside a back end's start, the thread iterating GLib's default main context or a stream's
// "PipeWire Loop". Mutter failing before its first frame is replaced by the portal, once.
void YWaylandConnection::remoteDesktopFailed(int32_t monitor, const char* message) {
    if (!lockFromStream())
        return;
    logMessage(kWaylandConnectionTag, this, kWaylandConnectionDebug, "RemoteDesktop API failed: %s", message);
    // The portal is not a YMutter, so its own failure skips this branch and ends in failSession.
    // So does a Mutter failure after the first frame, when the state is already 1.
    if (m_state == 0 && dynamic_cast<YMutter*>(m_remoteDesktop.get())) {
        const char* thread = YThread::currentThreadName();
        if (thread && std::strcmp(thread, "PipeWire Loop") == 0) {
            // Releasing Mutter joins its streams' threads, this one among them: the main run loop
            // does it.
            YRunLoop::performOnMainThread(
                ySelector(this, &YWaylandConnection::fallBackLater)->bindArguments(m_remoteDesktop).get(),
                false);
            // The state remains 0 until the posted call runs. The bound reference lets that call
            // recognise whether this back end is still the current one.
            m_lock.unlock();
            return;
        }
        fallBackToPortal();
        return;
    }
    failSession(monitor);
}

void YWaylandConnection::failSession(int32_t monitor) {
    // Set before the notices go out, so an observer that answers one with lockFrameBuffer gets a
    // failure instead of an old frame.
    m_state = 4;
    const std::vector<ContentNotice> notices = contentNotices(monitor);
    m_lock.unlock();
    deliver(notices);
}

void YWaylandConnection::fallBackToPortal() {
    YSmartPtr<YDBusRemoteDesktop> portal = YPortal::create(this);
    {
        // Moved out before the portal goes in, so the old back end can be released at a chosen
        // point, under the Stopping below.
        YSmartPtr<YDBusRemoteDesktop> mutter = std::move(m_remoteDesktop);
        m_remoteDesktop = portal;
        // Its destruction stops its streams and ends its session (unless a caller still holds it).
        const Stopping stopping(this);
        // Released explicitly because locals are destroyed in reverse order: left to the end of
        // the block, the back end would go after the Stopping, and its threads would again wait
        // for the lock held here.
        mutter = nullptr;
    }
    m_lock.unlock();
    // A failure of the portal comes back here and fails the session, maybe before start returns.
    (void)portal->start();
}

void YWaylandConnection::fallBackLater(YSmartPtr<YDBusRemoteDesktop> mutter) {
    // Taken by hand, not by a YLocker, because fallBackToPortal and failSession give it back
    // themselves. Blocking is acceptable on the main run loop, which is not one of the threads
    // being joined. The argument still refers to the old back end, so that object outlives the
    // swap and goes no earlier than the return from here.
    m_lock.lock();
    if (m_remoteDesktop != mutter) {
        // Replaced or released since (a restart, a terminate): that failure is gone with it.
        m_lock.unlock();
        return;
    }
    // Checked again, since the session may have been paused or stopped between the failure and
    // this call.
    if (m_state == 0)
        fallBackToPortal();
    else
        failSession(-1);
}

void YWaylandConnection::frameReceived(int32_t monitor,
                                       YIntSize,
                                       int64_t bytesPerRow,
                                       int64_t byteCount,
                                       const uint8_t* pixels) {
    if (!lockFromStream())
        return;
    // Frames that arrive while paused, suspended or failed are dropped; storing one would set the
    // state back to 1 and undo the pause or hide the failure.
    if (m_state >= 2 || monitor < 0 || monitor >= static_cast<int32_t>(m_monitors.size()) || byteCount <= 0) {
        m_lock.unlock();
        return;
    }
    YWaylandMonitor* target = m_monitors[monitor].get();
    // The buffer is reused while frames keep their size. A 1920 by 1080 frame with rows of 7680
    // bytes needs 8294400 bytes, and only another count leads to a resize.
    if (target->frame.size() != static_cast<size_t>(byteCount))
        target->frame.resize(static_cast<size_t>(byteCount));
    // Copied under the lock, because lockFrameBuffer hands out this same buffer and its caller
    // reads it with the lock held.
    std::memcpy(target->frame.data(), pixels, static_cast<size_t>(byteCount));
    target->bytesPerRow = bytesPerRow;
    // From the first frame on, a failure of Mutter no longer leads to the portal.
    m_state = 1;
    const std::vector<ContentNotice> notices = contentNotices(monitor);
    m_lock.unlock();
    deliver(notices);
}

void YWaylandConnection::remoteDesktopClosed(int32_t monitor) {
    if (!lockFromStream())
        return;
    // A close during a pause is the expected end of that pause and leaves a session that
    // startEventLoop can restart. In the other states it is final: the state becomes 4 and the
    // observers are told.
    if (m_state != 2) {
        logMessage(kWaylandConnectionTag, this, kWaylandConnectionDebug,
                   "RemoteDesktop session terminated by user");
        m_state = 4;
        const std::vector<ContentNotice> notices = contentNotices(monitor);
        m_lock.unlock();
        deliver(notices);
        return;
    }
    logMessage(kWaylandConnectionTag, this, kWaylandConnectionDebug, "RemoteDesktop session suspended");
    m_state = 3;
    {
        // The back end stays in m_remoteDesktop, as does the watcher in its field, because
        // startEventLoop starts both again.
        YSmartPtr<YDBusRemoteDesktop> remoteDesktop = m_remoteDesktop;
        // Covers all three stops below: stream, loop and watcher threads may each be waiting in
        // lockFromStream while this thread holds the lock and joins them.
        const Stopping stopping(this);
        if (m_loop)
            m_loop->stop();
        if (remoteDesktop)
            remoteDesktop->stop();
        if (m_xwaylandClipboard)
            m_xwaylandClipboard->stopThread();
    }
    m_lock.unlock();
}

void YWaylandConnection::cursorChanged(int32_t,
                                       YIntSize size,
                                       YIntPoint hotspot,
                                       int64_t bytesPerRow,
                                       int32_t format,
                                       const uint8_t* pixels) {
    if (!lockFromStream())
        return;
    m_hotspot = hotspot;
    m_cursor =
        YBitmapGeneric::bitmapWithBytes(format, size.width, size.height, bytesPerRow, false, pixels, true);
    // If no bitmap could be made, the observers are not called and cursorImage fails until the
    // next cursor arrives. The calls are made with the lock held.
    if (m_cursor)
        for (MMouseEventsMonitor* observer : observersAnswering<MMouseEventsMonitor>())
            observer->cursorListeners()->performAll(m_cursor, hotspot.x, hotspot.y, 1.0);
    m_lock.unlock();
}

YIntSize YWaylandConnection::monitorSize(int32_t monitor) {
    YLocker locker(m_lock);
    // An unknown index gives 0 by 0, and so does a monitor whose current mode has not been
    // announced yet.
    if (monitor < 0 || monitor >= static_cast<int32_t>(m_monitors.size()))
        return {0, 0};
    return {m_monitors[monitor]->width, m_monitors[monitor]->height};
}

// Screen.

YResult YWaylandConnection::cursorImage(YSmartPtr<YBitmap>* bitmap, YIntPoint* hotspot, double* scale) {
    YLocker locker(m_lock);
    // An empty cursor counts as none. On failure only the bitmap is written; hotspot and scale
    // keep what the caller had in them.
    if (!m_cursor || m_cursor->size().width == 0 || m_cursor->size().height == 0) {
        *bitmap = nullptr;
        return kYResultFail;
    }
    *bitmap = m_cursor;
    *hotspot = m_hotspot;
    *scale = 1.0;
    return kYResultOK;
}

int32_t YWaylandConnection::monitorCount() {
    YLocker locker(m_lock);
    return static_cast<int32_t>(m_monitors.size());
}

YIntRect YWaylandConnection::monitorRect(int32_t monitor) {
    YLocker locker(m_lock);
    // An unknown index gives an empty rectangle rather than an error. Otherwise the origin is the
    // one the compositor announced, so it can be other than zero.
    if (monitor < 0 || monitor >= static_cast<int32_t>(m_monitors.size()))
        return {0, 0, 0, 0};
    const YWaylandMonitor& m = *m_monitors[monitor];
    return {m.x, m.y, m.width, m.height};
}

// Hands the lock to the caller, who gives it back through unlockFrameBuffer.
YResult YWaylandConnection::lockFrameBuffer(int32_t monitor,
                                            YIntSize* size,
                                            int64_t* bytesPerRow,
                                            int32_t* bitsPerPixel,
                                            uint8_t** pixels) Y_NO_THREAD_SAFETY_ANALYSIS {
    // The lock stays taken on every return, the failing ones included, so each call needs exactly
    // one unlockFrameBuffer.
    m_lock.lock();
    if (monitor < 0 || monitor >= static_cast<int32_t>(m_monitors.size()))
        return kYResultFail;
    // Paused and failed sessions give a plain failure. States 0 and 3 go on to the test below and
    // get -120, as does a monitor that has no complete frame yet.
    if (m_state == 2 || m_state == 4)
        return kYResultFail;
    YWaylandMonitor& m = *m_monitors[monitor];
    // A frame shorter than its rows (the mode changed since) is not handed out.
    if (m_state != 1 || m.bytesPerRow == 0 || m.frame.size() < static_cast<size_t>(m.bytesPerRow * m.height))
        return -120;
    *size = {m.width, m.height};
    *bytesPerRow = m.bytesPerRow;
    *bitsPerPixel = 32;
    *pixels = m.frame.data();
    return kYResultOK;
}

YResult YWaylandConnection::unlockFrameBuffer() Y_NO_THREAD_SAFETY_ANALYSIS {
    // Must run on the thread that called lockFrameBuffer, because that thread owns the lock.
    m_lock.unlock();
    return kYResultOK;
}

YResult YWaylandConnection::monitorModes(int32_t monitor,
                                         std::vector<YMonitorMode>* modes,
                                         int32_t* current) {
    YLocker locker(m_lock);
    if (monitor < 0 || monitor >= static_cast<int32_t>(m_monitors.size()))
        return kYResultFail;
    const YWaylandMonitor& m = *m_monitors[monitor];
    // The one entry is the mode in use, as the mode listener keeps no other. It is appended, so
    // index 0 names it when the caller passes an empty vector.
    modes->push_back({static_cast<int32_t>(m.width), static_cast<int32_t>(m.height), m.refreshRate});
    *current = 0;
    return kYResultOK;
}

YResult YWaylandConnection::setMonitorMode(int32_t, int32_t) {
    return kYResultOK;
}

// Input, through the remote-desktop session.

void YWaylandConnection::pressedKeys(std::vector<uint32_t>* keysyms) {
    if (!m_remoteDesktop)
        return;
    std::vector<int32_t> keys;
    m_remoteDesktop->appendPressedKeys(&keys);
    for (int32_t key : keys)
        keysyms->push_back(static_cast<uint32_t>(key));
}

YResult YWaylandConnection::movePointer(const YPoint* point) {
    YLocker locker(m_lock);
    if (!m_remoteDesktop)
        return kYResultFail;
    // The compositor reads the point relative to the recorded stream's monitor, the first one.
    const double originX = m_monitors.empty() ? 0 : static_cast<double>(m_monitors[0]->x);
    const double originY = m_monitors.empty() ? 0 : static_cast<double>(m_monitors[0]->y);
    m_remoteDesktop->notifyPointerMotionAbsolute(point->x - originX, point->y - originY);
    return kYResultOK;
}

YResult YWaylandConnection::pointerButton(int32_t button, bool down) {
    YLocker locker(m_lock);
    const uint32_t code = evdevButton(button);
    // A button without an evdev code is refused here and never reaches the session.
    if (!m_remoteDesktop || code == 0)
        return kYResultFail;
    m_remoteDesktop->notifyPointerButton(code, down, true);
    return kYResultOK;
}

YResult YWaylandConnection::clickButton(int32_t) {
    return kYResultFail;
}

YResult YWaylandConnection::scrollAxis(const double* deltas) {
    YLocker locker(m_lock);
    if (!m_remoteDesktop)
        return kYResultFail;
    // The array must hold at least two values, which are passed on in their order.
    m_remoteDesktop->notifyPointerAxis(deltas[0], deltas[1]);
    return kYResultOK;
}

YResult YWaylandConnection::keyEvent(int32_t keysym, bool down) {
    YLocker locker(m_lock);
    if (!m_remoteDesktop)
        return kYResultFail;
    // The modifiers are remembered for typeUnicodeChar, which needs them to choose a keysym.
    // Without a back end the method has already returned, so only keys that are sent on count.
    if (keysym == kKeysymShiftL)
        m_shiftLeft = down;
    else if (keysym == kKeysymShiftR)
        m_shiftRight = down;
    else if (keysym == kKeysymCapsLock)
        m_capsLock = down;
    // Replaced for press and release alike, so the session sees a matching pair: 0xFF58 goes out
    // as 0xFF50 both times.
    if (keysym == kKeysymBegin)
        keysym = kKeysymHome;
    m_remoteDesktop->notifyKeyboardKeysym(static_cast<uint32_t>(keysym), down, true);
    return kYResultOK;
}

// A character goes as the legacy keysym that types it, pressed and released; the compositor finds
// the key in its layout (one it lacks is dropped there, unseen here).
YResult YWaylandConnection::typeUnicodeChar(YString* character) {
    YLocker locker(m_lock);
    const char* text = character ? character->UTF8String() : nullptr;
    if (!m_remoteDesktop || !text)
        return kYResultFail;
    // Shift and Caps Lock cancel each other: either one alone gives true, both together or neither
    // give false. Two Shift keys held at once count as one.
    const bool shift = (m_shiftLeft || m_shiftRight) != m_capsLock;
    const uint32_t keysym = keysymForCharacter(text, std::strlen(text), shift);
    // Nothing has been sent at this point, so a character without a keysym leaves no key half
    // pressed.
    if (keysym == kYNoKeysym)
        return kYResultFail;
    m_remoteDesktop->notifyKeyboardKeysym(keysym, true, true);
    m_remoteDesktop->notifyKeyboardKeysym(keysym, false, true);
    return kYResultOK;
}

// Clipboard: read and watched through XWayland, offered through the Wayland data device.

YSmartPtr<YData> YWaylandConnection::readClipboard(int32_t typeIndex) {
    YLocker locker(m_lock);
    return m_xwaylandClipboard ? m_xwaylandClipboard->read(typeIndex) : nullptr;
}

// The proxies are copied as they are and may be null, but the capabilities go as a pointer to the
// field. The receiver thus sees later changes, and must not outlive the connection.
YWaylandGlobals YWaylandConnection::globals() const {
    YWaylandGlobals g;
    g.seat = m_seat;
    g.dataDeviceManager = m_dataDeviceManager;
    g.dataDevice = m_dataDevice;
    g.compositor = m_compositor;
    g.shell = m_shell;
    g.shm = m_shm;
    g.seatCapabilities = &m_seatCapabilities;
    return g;
}

void YWaylandConnection::releaseClipboardSurface() {
    if (!m_clipboardSurface)
        return;
    // Remembered so that a loop which was already stopped, as after a suspension, is not started
    // by the release.
    const bool running = m_loop && m_loop->isRunning();
    if (running) {
        const Stopping stopping(this);
        m_loop->stop();
    }
    YSmartPtr<YWaylandSurface> surface;
    {
        std::lock_guard<std::mutex> surfaceLocker(m_surfaceLock);
        // The surface lock covers only the hand-over of the pointer. The destruction follows
        // outside it, so ownClipboardSeen and clipboardOfferConfirmed are not held up and simply
        // find no offer.
        surface = std::move(m_clipboardSurface);
    }
    surface = nullptr;
    if (running)
        m_loop->start();
}

YResult YWaylandConnection::setClipboardOwner(YArray* typeIndexes) {
    YLocker locker(m_lock);
    // A null or empty list does not count as owning: the former offer is still dropped and the
    // selection set, but the watcher is not told to expect a change of ours.
    const bool own = typeIndexes && typeIndexes->count() > 0;
    // Announced before the offer is made, because the watcher runs on its own thread and may see
    // the change before takeSelection returns.
    if (own && m_xwaylandClipboard)
        m_xwaylandClipboard->expectOwnChange();
    releaseClipboardSurface();
    YSmartPtr<YWaylandSurface> surface =
        m_display && m_loop ? YWaylandSurface::create(m_loop.get(), globals(), m_mimeDict.get()) : nullptr;
    YResult result = kYResultFail;
    if (surface) {
        // The handler is in place before the selection is taken, so the first request for data
        // already has a receiver.
        surface->addRequestHandler(ySelector(this, &YWaylandConnection::postDataRequest));
        {
            std::lock_guard<std::mutex> surfaceLocker(m_surfaceLock);
            m_clipboardSurface = surface;
        }
        // The offer stops the loop, which may be waiting for this lock in an output event.
        const Stopping stopping(this);
        result = surface->takeSelection(typeIndexes);
    }
    if (result < 0) {
        releaseClipboardSurface();
        // No offer of ours is coming: the next change belongs to someone else.
        if (own && m_xwaylandClipboard)
            m_xwaylandClipboard->cancelOwnChange();
    }
    return result;
}

YResult YWaylandConnection::sendClipboardData(YData* data, int32_t typeIndex) {
    // Sending holds the lock, so the offer cannot be replaced meanwhile. An observer may call this
    // from inside clipboardDataRequested, which already holds the lock on the same thread.
    YLocker locker(m_lock);
    return m_clipboardSurface ? m_clipboardSurface->sendData(data, typeIndex) : kYResultFail;
}

bool YWaylandConnection::clipboardOfferConfirmed() {
    std::lock_guard<std::mutex> surfaceLocker(m_surfaceLock);
    return m_clipboardSurface && m_clipboardSurface->isConfirmed();
}

void YWaylandConnection::postDataRequest(int32_t typeIndex) {
    // Only posts, so the loop's thread never waits here for the connection lock, which a thread
    // stopping that loop may hold. terminate withdraws posts that have not run.
    YRunLoop::performOnMainThread(
        ySelector(this, &YWaylandConnection::clipboardDataRequested)->bindArguments(typeIndex).get(), false);
}

// From the watcher's thread, which a stop may be joining with the lock held.
void YWaylandConnection::clipboardChanged(YArray* typeIndexes) {
    if (!lockFromStream())
        return;
    // The observers are called with the lock held, on the watcher's thread. When a stop is under
    // way the change is not reported.
    for (MWinSrvClipboardMonitor* observer : observersAnswering<MWinSrvClipboardMonitor>())
        observer->clipboardChanged(typeIndexes);
    m_lock.unlock();
}

// On the main run loop; the observers answer through sendClipboardData, now or later.
void YWaylandConnection::clipboardDataRequested(int32_t typeIndex) {
    YLocker locker(m_lock);
    for (MWinSrvClipboardMonitor* observer : observersAnswering<MWinSrvClipboardMonitor>())
        observer->clipboardDataRequested(typeIndex);
}

void YWaylandConnection::ownClipboardSeen() {
    // Takes the surface lock alone, because setClipboardOwner holds the connection lock all
    // through takeSelection. The pointer is changed only under this lock, so the offer cannot go
    // away during confirm; one already dropped is ignored.
    std::lock_guard<std::mutex> surfaceLocker(m_surfaceLock);
    if (m_clipboardSurface)
        m_clipboardSurface->confirm();
}
