#include "platform/linux/winsrv/YX11Connection.h"

#include <X11/extensions/XTest.h>

#include <algorithm>
#include <mutex>

#include "foundation/YArray.h"
#include "foundation/YLocker.h"
#include "foundation/YLogger.h"
#include "foundation/YSelector.h"
#include "foundation/YString.h"
#include "foundation/YThread.h"
#include "platform/linux/YProcEnvHelper.h"
#include "platform/linux/winsrv/YX11ConnectionPrivate.h"

using namespace yx11;

namespace {

constexpr const char* kTag = "YX11Connection";
constexpr int32_t kDebug = 3;
constexpr double kLoopInterval = 0.01;  // seconds between two passes of the loop
// The overlap window of the mode change's marking: far beyond any screen RandR allows.
constexpr int64_t kMarkReach = 65536;

constexpr const char* kExtraAtomNames[] = {"PRIMARY", "CLIPBOARD", "TARGETS", "_BUFFER_", "INCR"};

double refreshRate(const XRRModeInfo& mode) {
    double vTotal = mode.vTotal;
    if (mode.modeFlags & RR_DoubleScan)
        vTotal *= 2;
    if (mode.modeFlags & RR_Interlace)
        vTotal /= 2;
    if (mode.hTotal == 0 || vTotal == 0)
        return 0;
    return static_cast<double>(mode.dotClock) / (mode.hTotal * vTotal);
}

const XRRModeInfo* findMode(XRRScreenResources* resources, RRMode id) {
    for (int i = 0; i < resources->nmode; ++i)
        if (resources->modes[i].id == id)
            return &resources->modes[i];
    return nullptr;
}

int64_t right(const YIntRect& r) {
    return r.x + r.width;
}
int64_t bottom(const YIntRect& r) {
    return r.y + r.height;
}

}  // namespace

YX11Connection::YX11Connection() : m_x(std::make_unique<YX11ConnectionState>()) {
    logMessage(kTag, this, kDebug, "ctor");
}

YX11Connection::~YX11Connection() {
    terminate();
    logMessage(kTag, this, kDebug, "dtor");
}

YSmartPtr<YString> YX11Connection::name() {
    return YString::constantString("X11");
}

void YX11Connection::setClipboardReadTimeout(double seconds) {
    YLocker locker(m_lock);
    m_x->clipboardTimeout = seconds;
}

YResult YX11Connection::connect() {
    YSmartPtr<YProcEnvHelper> helper = YProcEnvHelper::sharedHelper();
    const YSessionType type = helper ? helper->currentSessionType() : YSessionTypeUnknown;
    switch (type) {
        case YSessionTypeX11:
            logMessage(kTag, this, kDebug, "X11 session detected");
            break;
        case YSessionTypeWayland:
            logMessage(kTag, this, kDebug, "Wayland session detected");
            return -1;
        case YSessionTypeHeadless:
            logMessage(kTag, this, kDebug, "Headless session detected");
            return -1;
        default:
            logMessage(kTag, this, kDebug, "Cannot detect desktop session");
            return -1;
    }

    static std::once_flag once;
    std::call_once(once, [] {
        XInitThreads();
        installErrorHandler();
    });

    // A connection already open is closed first, before the lock is taken here: stopping its loop
    // releases the lock once while it waits, and a second hold would keep the loop from finishing.
    // Another thread may connect in between; its connection is closed in turn, since opening over
    // it would close its display under its screen images and its loop.
    for (;;) {
        terminate();
        YLocker locker(m_lock);
        if (!m_x->display && !m_thread)
            return openDisplay();
    }
}

YResult YX11Connection::openDisplay() {
    m_x->display.reset(XOpenDisplay(nullptr));
    if (!m_x->display) {
        logMessage(kTag, this, kDebug, "Cannot connect to X11 server");
        return -1;
    }
    Display* display = m_x->display.get();

    int error = 0;
    int major = 0;
    int minor = 0;
    m_x->extensions = 0;
    // XFixes and DAMAGE serve a client only the requests of the version it announced.
    major = 5;  // the version this client speaks; the server answers its own
    minor = 0;
    if (XFixesQueryExtension(display, &m_x->fixesEventBase, &error) && XFixesQueryVersion(display, &major, &minor))
        m_x->extensions |= kExtensionXFixes;
    if (XShmQueryExtension(display))
        m_x->extensions |= kExtensionShm;
    int eventBase = 0;
    if (XTestQueryExtension(display, &eventBase, &error, &major, &minor))
        m_x->extensions |= kExtensionXTest;
    major = 1;
    minor = 1;
    if (XDamageQueryExtension(display, &m_x->damageEventBase, &error) && XDamageQueryVersion(display, &major, &minor))
        m_x->extensions |= kExtensionDamage;

    for (int i = 0; i < kAtomCount; ++i) {
        const char* atomName = i < kYClipboardTypeCount ? yClipboardTypeName(i) : kExtraAtomNames[i - kYClipboardTypeCount];
        m_x->atoms[i] = XInternAtom(display, atomName, False);
    }

    m_x->monitors.clear();
    m_x->screens.clear();
    if (m_x->has(kExtensionsAll)) {
        const Window root = DefaultRootWindow(display);
        m_x->window = XCreateSimpleWindow(display, root, -10, -10, 1, 1, 0, 0, 0);
        XFixesSelectCursorInput(display, m_x->window, XFixesDisplayCursorNotifyMask);
        XFixesSelectSelectionInput(display, m_x->window, m_x->atoms[kAtomClipboard],
                                   XFixesSetSelectionOwnerNotifyMask);
        XSelectInput(display, m_x->window, 31);
        setUpScreens();
    }
    rebuildMonitors();
    findSpareKeycodes();
    startEventLoop();
    return kYResultOK;
}

void YX11Connection::setUpScreens() {
    Display* display = m_x->display.get();
    for (int n = 0; n < ScreenCount(display); ++n) {
        auto screen = std::make_unique<BackBuffer>(display, n);
        if (screen->setUp())
            m_x->screens.push_back(std::move(screen));
    }
}

void YX11Connection::rebuildMonitors() {
    m_x->monitors.clear();
    for (size_t s = 0; s < m_x->screens.size(); ++s) {
        const std::vector<Monitor>& monitors = m_x->screens[s]->monitors;
        for (size_t o = 0; o < monitors.size(); ++o)
            if (monitors[o].connected())
                m_x->monitors.push_back({s, o});
    }
}

void YX11Connection::notifyScreenConfigChanged() {
    for (MWinSrvScreenConfigMonitor* observer : observersAnswering<MWinSrvScreenConfigMonitor>())
        observer->screenConfigChanged();
}

int32_t YX11Connection::monitorCount() {
    YLocker locker(m_lock);
    return static_cast<int32_t>(m_x->monitors.size());
}

YIntRect YX11Connection::monitorRect(int32_t monitor) {
    YLocker locker(m_lock);
    const Monitor* found = m_x->monitor(monitor);
    return found ? found->rect : YIntRect{};
}

YResult YX11Connection::lockFrameBuffer(int32_t monitor,
                                        YIntSize* size,
                                        int64_t* bytesPerRow,
                                        int32_t* bitsPerPixel,
                                        uint8_t** pixels) Y_NO_THREAD_SAFETY_ANALYSIS {
    m_lock.lock();  // kept for the caller; unlockFrameBuffer releases it
    if (!m_x->has(kExtensionShm | kExtensionDamage))
        return -1;
    Monitor* found = m_x->monitor(monitor);
    if (!found)
        return -1;
    BackBuffer* screen = m_x->screens[m_x->monitors[static_cast<size_t>(monitor)].screen].get();
    if (!screen->fetch())
        return kYResultNotReady;
    const XImage* image = screen->image.get();
    // The layout is the image's own: a 24-bit root is stored at 32 bits per pixel. Other pixel
    // sizes are not handed out, so no caller can step past the segment by assuming 2 or 4 bytes.
    if (image->bits_per_pixel != 16 && image->bits_per_pixel != 32)
        return -1;
    const YIntRect& rect = found->rect;
    if (rect.width <= 0 || rect.height <= 0 || rect.x < 0 || rect.y < 0 || right(rect) > image->width ||
        bottom(rect) > image->height)
        return -1;
    const int64_t bytesPerPixel = image->bits_per_pixel / 8;
    *size = {rect.width, rect.height};
    *bitsPerPixel = image->bits_per_pixel;
    *bytesPerRow = image->bytes_per_line;
    *pixels = reinterpret_cast<uint8_t*>(image->data) + image->bytes_per_line * rect.y + bytesPerPixel * rect.x;
    return kYResultOK;
}

YResult YX11Connection::unlockFrameBuffer() Y_NO_THREAD_SAFETY_ANALYSIS {
    m_lock.unlock();
    return kYResultOK;
}

YResult YX11Connection::monitorModes(int32_t monitor, std::vector<YMonitorMode>* modes, int32_t* current) {
    YLocker locker(m_lock);
    *current = -1;
    const Monitor* found = m_x->monitor(monitor);
    if (!found || !found->output || !found->crtc)
        return -1;
    XRRScreenResources* resources = m_x->screens[m_x->monitors[static_cast<size_t>(monitor)].screen]->resources.get();
    for (int i = 0; i < found->output->nmode; ++i) {
        const RRMode id = found->output->modes[i];
        const XRRModeInfo* info = findMode(resources, id);
        modes->push_back(info ? YMonitorMode{static_cast<int32_t>(info->width), static_cast<int32_t>(info->height),
                                             refreshRate(*info)}
                              : YMonitorMode{0, 0, 0});
        if (id == found->crtc->mode)
            *current = i;
    }
    return *current < 0 ? -1 : kYResultOK;
}

YResult YX11Connection::setMonitorMode(int32_t monitor, int32_t mode) {
    YLocker locker(m_lock);
    const Monitor* found = m_x->monitor(monitor);
    if (!found || !found->output || mode < 0 || mode >= found->output->nmode)
        return -1;
    const YResult result = changeMode(monitor, mode);
    rebuildMonitors();
    notifyScreenConfigChanged();
    return result;
}

// Changes one output's mode, moving the outputs right of and below it by the change of its size.
// The screen first grows to hold both the old and the new layout, since the server refuses a
// screen smaller than a CRTC on it, then the CRTCs move, then the screen takes its new extent.
YResult YX11Connection::changeMode(int32_t monitorIndex, int32_t modeIndex) {
    Display* display = m_x->display.get();
    const MonitorRef ref = m_x->monitors[static_cast<size_t>(monitorIndex)];
    BackBuffer* screen = m_x->screens[ref.screen].get();
    std::vector<Monitor>& monitors = screen->monitors;
    Monitor& changed = monitors[ref.output];
    const RRMode newMode = changed.output->modes[modeIndex];
    const XRRModeInfo* info = findMode(screen->resources.get(), newMode);
    if (!changed.crtc || !info)
        return -1;

    const unsigned long errorsBefore = errorCount();
    bool refused = false;
    XGrabServer(display);

    for (Monitor& m : monitors)
        m.marked = false;
    changed.marked = true;
    std::vector<size_t> work{ref.output};
    while (!work.empty()) {
        const YIntRect reach{monitors[work.back()].rect.x, monitors[work.back()].rect.y, kMarkReach, kMarkReach};
        work.pop_back();
        for (size_t i = 0; i < monitors.size(); ++i) {
            if (!monitors[i].marked && monitors[i].crtc && YIntRect::intersectsRect(monitors[i].rect, reach)) {
                monitors[i].marked = true;
                work.push_back(i);
            }
        }
    }

    const YIntRect old = changed.rect;
    changed.newRect = {old.x, old.y, static_cast<int64_t>(info->width), static_cast<int64_t>(info->height)};
    YIntRect extent = YIntRect::rectWithCorners(0, 0, right(changed.newRect), bottom(changed.newRect));
    for (size_t i = 0; i < monitors.size(); ++i) {
        Monitor& m = monitors[i];
        if (i == ref.output || !m.crtc)
            continue;
        m.newRect = m.rect;
        if (m.marked) {
            if (m.rect.x >= right(old))
                m.newRect.x = std::max<int64_t>(0, m.rect.x + changed.newRect.width - old.width);
            if (m.rect.y >= bottom(old))
                m.newRect.y = std::max<int64_t>(0, m.rect.y + changed.newRect.height - old.height);
        }
        extent = YIntRect::unionRect(extent, m.newRect);
    }

    const int mmWidth = DisplayWidthMM(display, screen->screen);
    const int mmHeight = DisplayHeightMM(display, screen->screen);
    const int64_t growWidth = std::max<int64_t>(extent.width, screen->width);
    const int64_t growHeight = std::max<int64_t>(extent.height, screen->height);
    if (growWidth != screen->width || growHeight != screen->height)
        XRRSetScreenSize(display, screen->root, static_cast<int>(growWidth), static_cast<int>(growHeight), mmWidth,
                         mmHeight);

    auto setCrtc = [&](Monitor& m, const YIntRect& at, RRMode mode) {
        RROutput output = screen->resources->outputs[m.outputIndex];
        const Status status = XRRSetCrtcConfig(display, screen->resources.get(), m.output->crtc, CurrentTime,
                                               static_cast<int>(at.x), static_cast<int>(at.y), mode, RR_Rotate_0,
                                               &output, 1);
        refused |= status != RRSetConfigSuccess;
    };
    for (size_t i = 0; i < monitors.size(); ++i)
        if (i != ref.output && monitors[i].marked && monitors[i].crtc)
            setCrtc(monitors[i], monitors[i].newRect, monitors[i].crtc->mode);
    setCrtc(changed, old, newMode);

    if (extent.width != growWidth || extent.height != growHeight)
        XRRSetScreenSize(display, screen->root, static_cast<int>(extent.width), static_cast<int>(extent.height),
                         mmWidth, mmHeight);
    XUngrabServer(display);
    XSync(display, False);
    refused |= errorCount() != errorsBefore;

    // Whatever the server took, the layout is read back from it.
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, screen->root, &attributes);
    screen->resize(attributes.width, attributes.height);
    return refused ? -1 : kYResultOK;
}

YResult YX11Connection::updateDisplayInfo() {
    terminate();
    return connect();
}

YResult YX11Connection::startEventLoop() {
    YLocker locker(m_lock);
    if (m_thread)
        return -1;
    m_thread = YThread::threadWithSelector(ySelector(this, &YX11Connection::runEventLoop).get(), "X11 Events Loop",
                                           true);
    m_thread->start();
    return kYResultOK;
}

bool YX11Connection::isEventLoopRunning() {
    YLocker locker(m_lock);
    return m_thread && !YThread::isCancelled(m_thread.get());
}

YResult YX11Connection::stopEventLoop() Y_NO_THREAD_SAFETY_ANALYSIS {
    if (!m_thread)
        return kYResultOK;
    YSmartPtr<YThread> thread = m_thread;
    m_thread = nullptr;
    thread->cancel();
    // Stopped from one of its own observers: the loop ends after the current pass.
    if (YThread::currentThread().get() == thread.get())
        return kYResultOK;
    m_lock.unlock();
    thread->join();
    m_lock.lock();
    return kYResultOK;
}

void YX11Connection::runEventLoop() {
    while (!YThread::isCurrentThreadCancelled()) {
        {
            YLocker locker(m_lock);
            if (!m_x->display)
                break;
        }
        pollPointer();
        {
            YLocker locker(m_lock);
            if (!m_x->display)
                break;
            gatherEvents();
        }
        deliverCursor();
        {
            YLocker locker(m_lock);
            if (!m_x->display)
                break;
            handleDamage();
            // An observer may have terminated the connection while the lock was released.
            if (!m_x->display)
                break;
            handleConfiguration();
            handleClipboardEvents();
            flushIfPending();
        }
        YThread::sleepForTimeInterval(kLoopInterval);
    }
}

void YX11Connection::flushIfPending() {
    // The pointer query's round trip sent everything queued before it and read every reply up to
    // its own, so a request number beyond the last one answered is a request made since: a
    // clipboard answer, a resize, or another thread's call. A flush with nothing to send would
    // still read the socket twice; an idle pass skips it.
    Display* display = m_x->display.get();
    if (XNextRequest(display) - 1 != LastKnownRequestProcessed(display))
        XFlush(display);
}

void YX11Connection::pollPointer() {
    std::vector<MMouseEventsMonitor*> listeners;
    double x = 0;
    double y = 0;
    {
        YLocker locker(m_lock);
        // Closed by another thread since the pass looked, while the lock was free.
        Display* display = m_x->display.get();
        if (!display)
            return;
        for (int n = 0; n < ScreenCount(display); ++n) {
            Window rootReturn = 0;
            Window child = 0;
            int rootX = 0;
            int rootY = 0;
            int winX = 0;
            int winY = 0;
            unsigned int mask = 0;
            if (!XQueryPointer(display, RootWindow(display, n), &rootReturn, &child, &rootX, &rootY, &winX, &winY,
                               &mask))
                continue;
            if (rootX == m_x->pointerX && rootY == m_x->pointerY)
                return;
            m_x->pointerX = rootX;
            m_x->pointerY = rootY;
            x = rootX;
            y = rootY;
            listeners = observersAnswering<MMouseEventsMonitor>();
            for (MMouseEventsMonitor* listener : listeners)
                listener->retain();
            break;
        }
    }
    for (MMouseEventsMonitor* listener : listeners) {
        listener->pointerListeners()->performAll(x, y);
        listener->release();
    }
}

void YX11Connection::deliverCursor() {
    std::vector<MMouseEventsMonitor*> listeners;
    YSmartPtr<YBitmap> bitmap;
    YIntPoint hotspot{};
    {
        YLocker locker(m_lock);
        if (!m_x->has(kExtensionXFixes))
            return;
        if (m_x->pass.cursor.empty())
            return;
        m_x->pass.cursor.erase(m_x->pass.cursor.begin());
        double scale = 1;
        if (cursorImage(&bitmap, &hotspot, &scale) != kYResultOK)
            return;
        listeners = observersAnswering<MMouseEventsMonitor>();
        for (MMouseEventsMonitor* listener : listeners)
            listener->retain();
    }
    for (MMouseEventsMonitor* listener : listeners) {
        listener->cursorListeners()->performAll(bitmap, hotspot.x, hotspot.y, 1.0);
        listener->release();
    }
}

void YX11Connection::handleDamage() Y_NO_THREAD_SAFETY_ANALYSIS {
    if (!m_x->has(kExtensionDamage))
        return;
    struct Change {
        uint32_t monitor;
        YIntRect rect;
    };
    std::vector<Change> changes;
    std::vector<XEvent> events;
    events.swap(m_x->pass.damage);
    for (const XEvent& event : events) {
        const auto* damage = reinterpret_cast<const XDamageNotifyEvent*>(&event);
        size_t screenIndex = 0;
        while (screenIndex < m_x->screens.size() && m_x->screens[screenIndex]->damage != damage->damage)
            ++screenIndex;
        if (screenIndex == m_x->screens.size())
            continue;
        m_x->screens[screenIndex]->imageValid = false;
        const YIntRect area{damage->area.x, damage->area.y, damage->area.width, damage->area.height};
        for (size_t i = 0; i < m_x->monitors.size(); ++i) {
            if (m_x->monitors[i].screen != screenIndex)
                continue;
            const YIntRect monitorRect = m_x->monitor(static_cast<int32_t>(i))->rect;
            YIntRect changed = YIntRect::intersection(area, monitorRect);
            if (changed.width <= 0 || changed.height <= 0)
                continue;
            changed.x -= monitorRect.x;
            changed.y -= monitorRect.y;
            changes.push_back({static_cast<uint32_t>(i), changed});
        }
    }
    if (changes.empty())
        return;
    std::vector<MWinSrvScreenContentChangeMonitor*> observers = observersAnswering<MWinSrvScreenContentChangeMonitor>();
    for (MWinSrvScreenContentChangeMonitor* observer : observers)
        observer->retain();
    // Content observers may block on locks of their own: they are called without this one.
    m_lock.unlock();
    for (const Change& change : changes)
        for (MWinSrvScreenContentChangeMonitor* observer : observers)
            observer->screenContentChanged(change.monitor, &change.rect);
    for (MWinSrvScreenContentChangeMonitor* observer : observers)
        observer->release();
    m_lock.lock();
}

void YX11Connection::handleConfiguration() {
    bool resized = false;
    std::vector<XEvent> events;
    events.swap(m_x->pass.configure);
    for (const XEvent& event : events) {
        for (std::unique_ptr<BackBuffer>& screen : m_x->screens) {
            if (screen->root != event.xconfigure.window)
                continue;
            if (event.xconfigure.width != screen->width || event.xconfigure.height != screen->height) {
                screen->resize(event.xconfigure.width, event.xconfigure.height);
                resized = true;
            }
        }
    }
    if (!resized)
        return;
    rebuildMonitors();
    notifyScreenConfigChanged();
}

void YX11Connection::gatherEvents() {
    // The whole queue sorted by kind. The pointer query of this pass has just read everything the
    // server sent before its reply into the queue, so the queue is taken as it stands, without a
    // read of its own: an event that comes in after the reply is taken on the next pass, with the
    // next query's reply. Whatever the loop does not handle (keyboard-mapping notices after a
    // remapping, above all) is dropped here: the queue would otherwise grow without bound.
    Display* display = m_x->display.get();
    const int cursorNotify = m_x->fixesEventBase + XFixesCursorNotify;
    const int selectionOwner = m_x->fixesEventBase + XFixesSelectionNotify;
    const int damageNotify = m_x->damageEventBase + XDamageNotify;
    const bool fixes = m_x->has(kExtensionXFixes);
    const bool damage = m_x->has(kExtensionDamage);
    PassEvents& pass = m_x->pass;
    for (int queued = XEventsQueued(display, QueuedAlready); queued > 0; --queued) {
        XEvent event;
        XNextEvent(display, &event);
        if (fixes && event.type == cursorNotify)
            pass.cursor.push_back(event);
        else if (fixes && event.type == selectionOwner)
            pass.selectionOwner.push_back(event);
        else if (damage && event.type == damageNotify)
            pass.damage.push_back(event);
        else if (event.type == ConfigureNotify)
            pass.configure.push_back(event);
        else if (event.type == SelectionNotify)
            pass.selectionNotify.push_back(event);
        else if (event.type == SelectionRequest)
            pass.selectionRequest.push_back(event);
        else if (event.type == SelectionClear)
            pass.selectionClear.push_back(event);
        else if (event.type == MappingNotify)
            XRefreshKeyboardMapping(&event.xmapping);
    }
    // Cursor notices wait for their pass, one a pass; each only says "read the cursor again", so a
    // backlog beyond a few is of no use and is not kept.
    constexpr size_t kMaxCursorBacklog = 8;
    if (pass.cursor.size() > kMaxCursorBacklog)
        pass.cursor.erase(pass.cursor.begin(), pass.cursor.end() - kMaxCursorBacklog);
}

void YX11Connection::terminate() {
    YLocker locker(m_lock);
    if (!m_x->display && !m_thread)
        return;
    logMessage(kTag, this, kDebug, "X11 server connection terminate");
    // Stopping a loop releases the lock while it waits, and another thread may connect meanwhile
    // and start a loop of its own: the loop is looked at again after each wait.
    while (m_thread) {
        if (YThread::isFinished(m_thread.get()))
            m_thread = nullptr;
        else
            stopEventLoop();
    }
    m_x->monitors.clear();
    m_x->screens.clear();
    m_x->pass = PassEvents{};
    if (m_x->display) {
        releaseKeys();
        if (m_x->window)
            XDestroyWindow(m_x->display.get(), m_x->window);
        m_x->window = 0;
        XSync(m_x->display.get(), False);
        m_x->display.reset();
    }
    m_x->extensions = 0;
    m_x->sourceSelection = 0;
    m_x->requestPending = false;
    m_x->shiftLeft = m_x->shiftRight = m_x->capsLock = false;
    m_x->pointerX = m_x->pointerY = -1;
    m_offer = nullptr;
}
