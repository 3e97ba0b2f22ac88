/*
 * Tracks an X selection from a private display connection and window, and turns what its owner
 * offers into type indexes for the observer. A polling thread drains the event queue: an owner
 * change triggers a TARGETS request, whose answer comes back as a later event and becomes either
 * an own-offer notice or a list of indexes. Reading converts the selection that thread last saw
 * changing, so it yields nothing before the first change. Both paths share the connection, the
 * window and one transfer property under m_lock, while observer calls are made outside it.
 */
#include "platform/linux/winsrv/YXWaylandClipboard.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include "foundation/YArray.h"
#include "foundation/YData.h"
#include "foundation/YHandle.h"
#include "foundation/YLocker.h"
#include "foundation/YLogger.h"
#include "foundation/YNumber.h"
#include "foundation/YSelector.h"
#include "foundation/YThread.h"
#include "platform/linux/winsrv/YWinSrvConnection.h"

namespace {

constexpr const char* kTag = "YXWaylandClipboard";
constexpr int32_t kDebug = 3;
constexpr double kLoopInterval = 0.01;  // seconds between two passes
constexpr int kReadPolls = 10;          // polls of kLoopInterval for a conversion's answer
constexpr long kMaxTargets = 8192;      // items read from a TARGETS answer
constexpr const char* kMarker = "marker/ywln";

int closeDisplay(Display* display) {
    return XCloseDisplay(display);
}
using YDisplayPtr = YHandle<Display, closeDisplay>;

}  // namespace

// Everything here is used under m_lock. The window belongs to the display connection, so it has to
// be destroyed before the handle closes that connection.
struct YXWaylandClipboardState {
    YDisplayPtr display;
    int xfixesEventBase = 0;
    Atom types[kYClipboardTypeCount] = {};
    Atom primary = None, clipboard = None, targets = None, buffer = None, incr = None, marker = None;
    Atom lastSelection = None;  // the selection last seen changing
    Window window = None;
    bool ownChangePending = false;
};

YXWaylandClipboard::YXWaylandClipboard(MXWaylandClipboardMonitor* observer)
    : m_observer(observer), m_x(std::make_unique<YXWaylandClipboardState>()) {}

YSmartPtr<YXWaylandClipboard> YXWaylandClipboard::create(MXWaylandClipboardMonitor* observer) {
    return YSmartPtr<YXWaylandClipboard>(new YXWaylandClipboard(observer));
}

YXWaylandClipboard::~YXWaylandClipboard() {
    stop();
}

YResult YXWaylandClipboard::start() {
    {
        YLocker locker(m_lock);
        // An open display is kept, so start() after stopThread() only starts the loop again.
        if (!m_x->display) {
            // Xlib wants this ahead of its other calls, so it precedes opening the display.
            XInitThreads();
            m_x->display.reset(XOpenDisplay(nullptr));
            if (!m_x->display) {
                logMessage(kTag, this, kDebug, "Cannot connect to X11 server");
                return kYResultFail;
            }
            Display* display = m_x->display.get();
            int errorBase = 0;
            // The server assigns the event base at run time; processEvents adds it to
            // XFixesSelectionNotify to recognise owner changes. On failure the display is dropped
            // again, so a later start() begins afresh.
            if (!XFixesQueryExtension(display, &m_x->xfixesEventBase, &errorBase)) {
                logMessage(kTag, this, kDebug, "No XFixes extension available");
                m_x->display.reset();
                return kYResultFail;
            }
            for (int32_t i = 0; i < kYClipboardTypeCount; ++i)
                m_x->types[i] = XInternAtom(display, yClipboardTypeName(i), False);
            m_x->primary = XInternAtom(display, "PRIMARY", False);
            m_x->clipboard = XInternAtom(display, "CLIPBOARD", False);
            m_x->targets = XInternAtom(display, "TARGETS", False);
            m_x->buffer = XInternAtom(display, "_BUFFER_", False);
            m_x->incr = XInternAtom(display, "INCR", False);
            m_x->marker = XInternAtom(display, kMarker, False);
            // Never mapped, so it does not appear on screen; it is the requestor of the
            // conversions and carries the property their answers are written to.
            m_x->window = XCreateSimpleWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, 0, 0);
            XFixesSelectSelectionInput(display, m_x->window, m_x->clipboard,
                                       XFixesSetSelectionOwnerNotifyMask);
            XFlush(display);
        }
    }
    startThread();
    return kYResultOK;
}

void YXWaylandClipboard::stop() {
    // The loop has to end before the display closes. This runs ahead of taking m_lock, because the
    // loop needs that lock to finish its pass. A second stop() finds neither thread nor display
    // and does nothing.
    stopThread();
    YLocker locker(m_lock);
    if (m_x->display && m_x->window != None)
        XDestroyWindow(m_x->display.get(), m_x->window);
    m_x->window = None;
    m_x->display.reset();
}

void YXWaylandClipboard::startThread() {
    YLocker locker(m_lock);
    if (m_thread || !m_x->display)
        return;
    m_thread = YThread::threadWithSelector(ySelector(this, &YXWaylandClipboard::run).get(),
                                           "XWaylandClipboard Loop", true);
    m_thread->start();
}

void YXWaylandClipboard::stopThread() {
    YSmartPtr<YThread> thread;
    {
        YLocker locker(m_lock);
        // Moving the handle out under the lock leaves just one caller to join the thread; the join
        // itself happens unlocked, so a pass waiting for m_lock can complete.
        thread = std::move(m_thread);
    }
    if (!thread)
        return;
    thread->cancel();
    // An observer callback runs on the loop's thread, which cannot join itself; there the
    // cancellation alone ends the loop after the callback returns.
    if (YThread::currentThread().get() != thread.get())
        thread->join();
}

void YXWaylandClipboard::expectOwnChange() {
    YLocker locker(m_lock);
    // Consumed by the next valid TARGETS answer in processEvents, not by the owner notification
    // that precedes it.
    m_x->ownChangePending = true;
}

void YXWaylandClipboard::cancelOwnChange() {
    YLocker locker(m_lock);
    m_x->ownChangePending = false;
}

void YXWaylandClipboard::run() {
    while (!YThread::isCurrentThreadCancelled()) {
        bool ownSeen = false;
        YSmartPtr<YArray> changed;
        {
            YLocker locker(m_lock);
            if (!m_x->display)
                break;
            processEvents(&ownSeen, &changed);
        }
        // Reported without the watcher's lock: the connection's handling takes its own lock, which
        // its readers hold when they come here.
        if (ownSeen)
            m_observer->ownClipboardSeen();
        if (changed)
            m_observer->clipboardChanged(changed.get());
        YThread::sleepForTimeInterval(kLoopInterval);
    }
}

void YXWaylandClipboard::processEvents(bool* ownSeen, YSmartPtr<YArray>* changed) {
    Display* display = m_x->display.get();
    // XPending also flushes the output buffer, which sends the conversions requested below.
    // Checking it first keeps XNextEvent from blocking while the lock is held.
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == m_x->xfixesEventBase + XFixesSelectionNotify) {
            const auto* notify = reinterpret_cast<const XFixesSelectionNotifyEvent*>(&event);
            // An emptied clipboard (no owner) is not reported.
            if ((notify->selection == m_x->primary || notify->selection == m_x->clipboard) &&
                notify->owner != None) {
                m_x->lastSelection = notify->selection;
                // Asynchronous: the answer is a SelectionNotify handled in this pass or a later
                // one. The change's own timestamp ties the request to that ownership.
                XConvertSelection(display, notify->selection, m_x->targets, m_x->buffer, m_x->window,
                                  notify->selection_timestamp);
            }
            continue;
        }
        // A property of None means the owner refused the conversion. Answers for other targets,
        // such as one arriving after its read gave up, are dropped here.
        if (event.type != SelectionNotify || event.xselection.target != m_x->targets ||
            event.xselection.property == None)
            continue;
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, m_x->window, m_x->buffer, 0, kMaxTargets, True, XA_ATOM, &type,
                               &format, &count, &after, &data) != Success)
            continue;
        std::unique_ptr<unsigned char, int (*)(void*)> owned(data, XFree);
        // Xlib returns format-32 items as an array of long, the width of Atom, which is what makes
        // the cast below valid.
        if (type != XA_ATOM || format != 32)
            continue;
        if (m_x->ownChangePending) {
            m_x->ownChangePending = false;
            *ownSeen = true;
            continue;
        }
        const auto* atoms = reinterpret_cast<const Atom*>(data);
        bool marked = false;
        YSmartPtr<YMutableArray> indexes = YMutableArray::array();
        for (unsigned long i = 0; i < count; ++i) {
            if (atoms[i] == m_x->marker) {
                marked = true;
                continue;
            }
            // Keeps the owner's order and skips unknown atoms: targets matching types 4, none and
            // 0 give the list 4, 0.
            for (int32_t t = 0; t < kYClipboardReportedTypeCount; ++t)
                if (atoms[i] == m_x->types[t]) {
                    indexes->addObject(YNumber::numberWithInt(t).get());
                    break;
                }
        }
        // A marked offer discards a foreign list found earlier in the same pass, since it is
        // newer. An unmarked offer without any known type leaves the results as they were.
        if (marked) {
            *ownSeen = true;
            *changed = nullptr;
        } else if (indexes->count() > 0) {
            *changed = indexes;
        }
    }
}

YSmartPtr<YData> YXWaylandClipboard::read(int32_t typeIndex) {
    if (typeIndex < 0 || typeIndex >= kYClipboardTypeCount)
        return nullptr;
    YLocker locker(m_lock);
    Display* display = m_x->display.get();
    if (!display || m_x->lastSelection == None || XGetSelectionOwner(display, m_x->lastSelection) == None)
        return nullptr;
    XConvertSelection(display, m_x->lastSelection, m_x->types[typeIndex], m_x->buffer, m_x->window,
                      CurrentTime);
    XFlush(display);
    XEvent event;
    bool answered = false;
    // Ten sleeps of 0.01 s bound the wait at about 0.1 s. Only SelectionNotify events are taken,
    // so owner changes stay queued for the loop.
    for (int poll = 0; poll < kReadPolls && !answered; ++poll) {
        while (XCheckTypedWindowEvent(display, m_x->window, SelectionNotify, &event)) {
            // A late TARGETS answer belongs to the loop's change detection, which a read outranks.
            if (event.xselection.target == m_x->types[typeIndex]) {
                answered = true;
                break;
            }
        }
        if (!answered)
            YThread::sleepForTimeInterval(kLoopInterval);
    }
    // The event is filled in only when answered is set, so that test has to come first.
    if (!answered || event.xselection.property == None)
        return nullptr;
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    // Asking for zero units returns no content but yields the type and, in remaining, the size in
    // bytes. Not deleting keeps the property for the second request.
    if (XGetWindowProperty(display, m_x->window, m_x->buffer, 0, 0, False, AnyPropertyType, &type, &format,
                           &count, &remaining, &data) != Success)
        return nullptr;
    XFree(data);
    if (type == m_x->incr) {
        logMessage(kTag, this, kDebug, "Clipboard data too large, incremental sending not supported");
        XDeleteProperty(display, m_x->window, m_x->buffer);
        return nullptr;
    }
    data = nullptr;
    // The length argument counts 32-bit units; the remainder rounded up reads everything.
    if (XGetWindowProperty(display, m_x->window, m_x->buffer, 0, static_cast<long>((remaining + 3) / 4), True,
                           AnyPropertyType, &type, &format, &count, &remaining, &data) != Success)
        return nullptr;
    // Sizes follow Xlib's memory layout: 5 items of format 16 take 10 bytes, while 3 items of
    // format 32 take 24 where long has 8 bytes.
    const uint64_t bytes = format == 32 ? count * sizeof(long) : count * static_cast<uint64_t>(format / 8);
    YSmartPtr<YData> result = YData::dataWithBytes(data, bytes);
    XFree(data);
    return result;
}
