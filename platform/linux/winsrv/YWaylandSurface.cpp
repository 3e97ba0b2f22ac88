/*
 * Puts a selection on the Wayland display and answers the paste requests that follow.
 * takeSelection runs createWindow, waitForFocus and offer in that order under one deadline, while
 * dispatchUntil pumps events so that the listeners can store the serials and flags these steps
 * wait for. Later a send event reaches dataRequested, which parks the descriptor and type under
 * m_lock and tells the handlers; sendData takes the descriptor out again and writes to it. Once
 * the window's surface exists, another takeSelection on the same object fails, so a new offer
 * needs a new object.
 */
#include "platform/linux/winsrv/YWaylandSurface.h"

#include <wayland-util.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "foundation/YArray.h"
#include "foundation/YData.h"
#include "foundation/YHandle.h"
#include "foundation/YLogger.h"
#include "foundation/YNumber.h"
#include "foundation/YThread.h"
#include "platform/linux/winsrv/YWayland.h"
#include "platform/linux/winsrv/YWaylandMIMEDict.h"

namespace {

constexpr const char* kWaylandSurfaceTag = "YWaylandSurface";
constexpr int32_t kWaylandSurfaceDebug = 3;
constexpr const char* kMarker = "marker/ywln";
constexpr const char* kTitle = "ywln";
constexpr double kPollInterval = 0.01;  // seconds between two round trips while waiting
// Below PIPE_BUF on Linux, so on a pipe a piece goes in whole or fails with EAGAIN.
constexpr size_t kWritePiece = 1024;
constexpr uint32_t kFormatARGB8888 = 0;
constexpr int32_t kBufferBytes = 4;  // one ARGB pixel
constexpr uint32_t kSeatKeyboard = 2;

// A steady clock, so that setting the system time neither stretches nor cuts short a deadline.
double monotonicNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A new file of `size` bytes for the window's pixel; its descriptor, or -1 (logged). The name goes
// at once: the compositor maps the file through its own copy of the descriptor.
int makeTemporaryFile(const void* logger, int32_t size) {
    char name[] = "/tmp/ywln.XXXXXX";
    YFileDescriptor fd(mkstemp(name));
    if (fd.get() < 0) {
        logMessage(kWaylandSurfaceTag, logger, kWaylandSurfaceDebug, "Failed to create temp file %s", name);
        return -1;
    }
    unlink(name);
    // Reserves the blocks now, so a full disk fails here and not as SIGBUS when the mapped pixel
    // is touched. The call returns its error number and does not set errno.
    if (posix_fallocate(fd.get(), 0, size) != 0) {
        logMessage(kWaylandSurfaceTag, logger, kWaylandSurfaceDebug,
                   "Falied to allocate space in temp file %s", name);
        return -1;
    }
    // Ownership passes to the caller, which has to close the descriptor.
    return fd.release();
}

// Writes all of `bytes` to a client's descriptor, giving up when the client has taken nothing for
// the rest of `limit` seconds or went away. A reader that closed its end must not end the process
// with SIGPIPE: the signal is blocked on this thread for the write and a pending one taken away.
bool writeWithin(int fd, const uint8_t* bytes, size_t length, double limit) {
    // A blocking descriptor could hold a write to a full pipe far beyond the limit, whatever poll
    // said before.
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
        return false;
    sigset_t pipeSignal;
    sigset_t saved;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &saved);
    // A SIGPIPE already pending before the first write is not ours, so it must be left for its
    // owner; only when there was none does the cleanup below run.
    sigset_t pendingBefore;
    sigpending(&pendingBefore);
    const bool hadPipeSignal = sigismember(&pendingBefore, SIGPIPE) == 1;

    // Set once and not moved by progress. With a limit of 5, a pipe found full after 4.8 seconds
    // is polled for about 0.2 more, and one found full after 5 ends the write at once.
    const double deadline = monotonicNow() + limit;
    bool complete = true;
    size_t done = 0;
    while (done < length) {
        // 2500 bytes go out as 1024, 1024 and 452.
        const size_t piece = length - done < kWritePiece ? length - done : kWritePiece;
        const ssize_t written = write(fd, bytes + done, piece);
        if (written > 0) {
            done += static_cast<size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const double left = deadline - monotonicNow();
            if (left > 0) {
                pollfd ready = {fd, POLLOUT, 0};
                // The cast truncates, so 0.4 ms left would become a timeout of 0 and a busy loop;
                // adding 1 makes it 1 ms. A count of 0 means the time ran out and falls through to
                // the failure below.
                const int count = poll(&ready, 1, static_cast<int>(left * 1000) + 1);
                // Writable, hung up (the next write says so) or interrupted: try again.
                if (count > 0 || (count < 0 && errno == EINTR))
                    continue;
            }
        }
        // Reached on a timeout and on errors a retry cannot cure, such as EPIPE from a closed
        // reader.
        complete = false;
        break;
    }

    // Has to happen before the mask is restored: a SIGPIPE still pending then would be delivered
    // at that moment. The zero timeout makes sigtimedwait return at once when nothing is left.
    if (!hadPipeSignal) {
        const timespec zero = {0, 0};
        while (sigtimedwait(&pipeSignal, nullptr, &zero) == SIGPIPE) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    return complete;
}

}  // namespace

// Event functions; the user data is the surface. They run on the thread dispatching the display.
struct YWaylandSurface::Listeners {
    static YWaylandSurface* self(void* data) { return static_cast<YWaylandSurface*>(data); }

    // The descriptor arrives with the event and is ours to close; ignoring it would leak one per
    // keymap.
    static void keymap(void*, wl_proxy*, uint32_t, int32_t fd, uint32_t) { close(fd); }
    // A nonzero serial is the sign of focus that createWindow and waitForFocus test. A later enter
    // replaces it; a leave does not clear it.
    static void enter(void* data, wl_proxy*, uint32_t serial, wl_proxy*, wl_array*) {
        self(data)->m_enterSerial.store(serial);
    }
    static void leave(void*, wl_proxy*, uint32_t, wl_proxy*) {}
    static void key(void*, wl_proxy*, uint32_t, uint32_t, uint32_t, uint32_t) {}
    static void modifiers(void*, wl_proxy*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
    static void repeatInfo(void*, wl_proxy*, int32_t, int32_t) {}

    static void xdgSurfaceConfigure(void* data, wl_proxy*, uint32_t serial) {
        YWaylandSurface* surface = self(data);
        if (surface->m_configured.load())
            return;
        // The serial goes in before the flag, so whoever sees m_configured true also reads the
        // serial belonging to it.
        surface->m_configureSerial.store(serial);
        surface->m_configured.store(true);
    }
    static void toplevelConfigure(void*, wl_proxy*, int32_t, int32_t, wl_array*) {}
    static void toplevelClose(void*, wl_proxy*) {}

    static void target(void*, wl_proxy*, const char*) {}
    static void send(void* data, wl_proxy*, const char* mime, int32_t fd) {
        self(data)->dataRequested(mime, fd);
    }
    static void cancelled(void*, wl_proxy*) {}
    static void dndDropPerformed(void*, wl_proxy*) {}
    static void dndFinished(void*, wl_proxy*) {}
    static void action(void*, wl_proxy*, uint32_t) {}

    // libwayland calls the entry at the position of the event's opcode, so the order must follow
    // the protocol. Events of no interest still need their empty function, as the library aborts
    // on a null entry.
    static const void* const kKeyboard[6];
    static const void* const kXdgSurface[1];
    static const void* const kToplevel[2];
    static const void* const kSource[6];
};

#define Y_LISTENER(function) reinterpret_cast<const void*>(&(function))
const void* const YWaylandSurface::Listeners::kKeyboard[6] = {Y_LISTENER(keymap),    Y_LISTENER(enter),
                                                              Y_LISTENER(leave),     Y_LISTENER(key),
                                                              Y_LISTENER(modifiers), Y_LISTENER(repeatInfo)};
const void* const YWaylandSurface::Listeners::kXdgSurface[1] = {Y_LISTENER(xdgSurfaceConfigure)};
const void* const YWaylandSurface::Listeners::kToplevel[2] = {Y_LISTENER(toplevelConfigure),
                                                              Y_LISTENER(toplevelClose)};
const void* const YWaylandSurface::Listeners::kSource[6] = {
    Y_LISTENER(target),           Y_LISTENER(send),        Y_LISTENER(cancelled),
    Y_LISTENER(dndDropPerformed), Y_LISTENER(dndFinished), Y_LISTENER(action)};
#undef Y_LISTENER

YSmartPtr<YWaylandSurface> YWaylandSurface::create(YWaylandLoop* loop,
                                                   const YWaylandGlobals& globals,
                                                   YWaylandMIMEDict* mimeDict) {
    YSmartPtr<YWaylandSurface> surface(new YWaylandSurface(loop, globals, mimeDict));
    // The constructor cannot report failure, so a library that did not load shows up here as a
    // null m_wayland. The rejected surface is destroyed on return, which is why the destructor
    // checks m_wayland and m_loop.
    if (!surface->m_wayland || !loop || !mimeDict)
        return nullptr;
    return surface;
}

YWaylandSurface::YWaylandSurface(YWaylandLoop* loop,
                                 const YWaylandGlobals& globals,
                                 YWaylandMIMEDict* mimeDict)
    : m_wayland(YWayland::sharedLibrary()), m_loop(loop), m_globals(globals), m_mimeDict(mimeDict) {}

YWaylandSurface::~YWaylandSurface() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_requestedType = YWaylandMIMEDict::kNoType;
        // Closing the descriptor of an unanswered request lets its client read end of file and
        // stop waiting.
        if (m_pendingFd >= 0)
            close(m_pendingFd);
        m_pendingFd = -1;
    }
    if (!m_wayland)
        return;
    YWayland* w = m_wayland.get();
    // Destroying the source withdraws the offer; the role objects go before their surface.
    if (m_source)
        w->dataSourceDestroy(m_source);
    if (m_toplevel)
        w->xdgToplevelDestroy(m_toplevel);
    if (m_xdgSurface)
        w->xdgSurfaceDestroy(m_xdgSurface);
    if (m_surface)
        w->surfaceDestroy(m_surface);
    if (m_buffer)
        w->bufferDestroy(m_buffer);
    if (m_pool)
        w->shmPoolDestroy(m_pool);
    if (m_keyboard)
        w->keyboardDestroy(m_keyboard);
    // The destroy requests above are only buffered; without a flush the compositor might not hear
    // of them until something else is sent.
    if (m_loop)
        w->displayFlush(m_loop->display());
}

// Each round trip runs the listeners on this thread, and that is what can turn `done` true. `done`
// is tested before the clock, so a condition met late in the last round trip still counts. With
// 0.01 second sleeps, a 2 second wait makes at most about 200 round trips.
template <class Done>
bool YWaylandSurface::dispatchUntil(Done done, double deadline) {
    while (!done()) {
        if (m_wayland->displayRoundtrip(m_loop->display()) < 0)
            return false;  // the compositor went away
        if (done())
            return true;
        if (monotonicNow() > deadline)
            return false;
        YThread::sleepForTimeInterval(kPollInterval);
    }
    return true;
}

YResult YWaylandSurface::takeSelection(YArray* types) {
    if (!types)
        return kYResultFail;
    // Only one thread may dispatch the display: the loop pauses while this one does.
    const bool loopWasRunning = m_loop->isRunning();
    m_loop->stop();
    m_types = types;
    // Shared by all waits: if the keyboard and the first configure take 1.5 of the 2 seconds,
    // focus has 0.5 left.
    const double deadline = monotonicNow() + kFocusWait;
    YResult result = createWindow(deadline);
    if (result == kYResultOK)
        result = waitForFocus(deadline);
    if (result == kYResultOK)
        result = offer();
    // set_selection may still sit in the client's buffer, so it is pushed out before the loop
    // takes over again.
    m_wayland->displayFlush(m_loop->display());
    if (loopWasRunning)
        m_loop->start();
    return result;
}

YResult YWaylandSurface::createWindow(double deadline) {
    YWayland* w = m_wayland.get();
    const YWaylandGlobals& g = m_globals;
    if (m_surface)
        return kYResultFail;
    if (!g.seat || !g.dataDeviceManager || !g.dataDevice || !g.compositor || !g.shell || !g.shm ||
        !g.seatCapabilities)
        return kYResultFail;
    // A seat gains its keyboard with the first key event; without one there is no focus to wait for,
    // and asking a keyboard-less seat for one brings the compositor down.
    if (!dispatchUntil([&] { return (g.seatCapabilities->load() & kSeatKeyboard) != 0; }, deadline)) {
        logMessage(kWaylandSurfaceTag, this, kWaylandSurfaceDebug, "The seat has no keyboard");
        return kYResultFail;
    }
    // The listener is attached before the next round trip, so that an enter event arriving there
    // is not lost.
    m_keyboard = w->seatGetKeyboard(g.seat);
    w->keyboardAddListener(m_keyboard, Listeners::kKeyboard, this);
    m_surface = w->compositorCreateSurface(g.compositor);
    w->surfaceCommit(m_surface);
    if (w->displayRoundtrip(m_loop->display()) < 0)
        return kYResultFail;
    // Focus may already have come with that round trip. Then the pool, buffer and role objects are
    // not created and stay null, which the destructor allows for, and waitForFocus returns at
    // once.
    if (m_enterSerial.load() != 0)
        return kYResultOK;

    const int fd = makeTemporaryFile(this, kBufferBytes);
    if (fd < 0)
        return kYResultFail;
    // The request carries its own copy of the descriptor.
    m_pool = w->shmCreatePool(g.shm, fd, kBufferBytes);
    close(fd);
    // Offset 0, 1 by 1 pixel, stride 4: exactly the kBufferBytes in the file. A freshly allocated
    // file reads as zeros, which in ARGB is a fully transparent pixel.
    m_buffer = w->shmPoolCreateBuffer(m_pool, 0, 1, 1, 4, kFormatARGB8888);
    m_xdgSurface = w->xdgWmBaseGetXdgSurface(g.shell, m_surface);
    w->addListener(m_xdgSurface, Listeners::kXdgSurface, this);
    m_toplevel = w->xdgSurfaceGetToplevel(m_xdgSurface);
    w->addListener(m_toplevel, Listeners::kToplevel, this);
    w->xdgToplevelSetTitle(m_toplevel, kTitle);
    // This commit carries no buffer on purpose: xdg-shell answers it with the first configure,
    // awaited next.
    w->surfaceCommit(m_surface);
    // The window maps with its first buffer, which may follow only the first configure's ack.
    if (!dispatchUntil([&] { return m_configured.load(); }, deadline))
        return kYResultFail;
    w->xdgSurfaceAckConfigure(m_xdgSurface, m_configureSerial.load());
    w->surfaceAttach(m_surface, m_buffer, 0, 0);
    w->surfaceCommit(m_surface);
    return kYResultOK;
}

YResult YWaylandSurface::waitForFocus(double deadline) {
    // A compositor that never focuses the window (a seat without keyboard has no focus to give)
    // must not hold the caller: give up at the deadline.
    if (!dispatchUntil([&] { return m_enterSerial.load() != 0; }, deadline)) {
        logMessage(kWaylandSurfaceTag, this, kWaylandSurfaceDebug,
                   "No keyboard focus for the clipboard window");
        return kYResultFail;
    }
    return kYResultOK;
}

// Types without a MIME type are skipped: 0, 9 and 2 offer "UTF8_STRING" and "image/png", while 9
// alone offers nothing and fails before the selection is touched. In that case m_source stays set
// until the destructor removes it.
YResult YWaylandSurface::offer() {
    YWayland* w = m_wayland.get();
    m_source = w->dataDeviceManagerCreateDataSource(m_globals.dataDeviceManager);
    w->dataSourceAddListener(m_source, Listeners::kSource, this);
    int offered = 0;
    for (uint64_t i = 0; i < m_types->count(); ++i) {
        const char* mime = m_mimeDict->mimeForNumber(m_types->objectAtIndexAs<YNumber>(i).get());
        if (!mime)
            continue;
        w->dataSourceOffer(m_source, mime);
        ++offered;
    }
    if (offered == 0)
        return kYResultFail;
    // Added only after the count check, so a selection never consists of the marker alone.
    w->dataSourceOffer(m_source, kMarker);
    w->dataDeviceSetSelection(m_globals.dataDevice, m_source, m_enterSerial.load());
    return kYResultOK;
}

// There is no way back: the flag stays set for the surface's life, and until then dataRequested
// turns requests away.
void YWaylandSurface::confirm() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_confirmed = true;
}

bool YWaylandSurface::isConfirmed() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_confirmed;
}

// A handler added while a request is being handed out sees only later ones, because dataRequested
// works on a copy of the list.
void YWaylandSurface::addRequestHandler(YSmartPtr<RequestHandler> handler) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_handlers.push_back(std::move(handler));
}

// Takes over `fd`: it is either closed here or parked in m_pendingFd for sendData, a newer request
// or the destructor to dispose of.
void YWaylandSurface::dataRequested(const char* mime, int fd) {
    std::vector<YSmartPtr<RequestHandler>> handlers;
    int32_t type = YWaylandMIMEDict::kNoType;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_confirmed) {
            close(fd);
            return;
        }
        // Only one request is kept. A newer one displaces the older, whose client then gets an
        // empty transfer.
        if (m_pendingFd >= 0)
            close(m_pendingFd);
        m_pendingFd = fd;
        // A MIME type outside the table, the marker included, gives kNoType; the request is parked
        // and the handlers are told all the same.
        m_requestedType = type = m_mimeDict->indexForMime(mime);
        handlers = m_handlers;
    }
    // Performed without the lock: a handler that calls sendData from here would otherwise deadlock
    // on m_lock, which is not recursive.
    for (YSmartPtr<RequestHandler>& handler : handlers)
        handler->perform(type);
}

YResult YWaylandSurface::sendData(YData* data, int32_t typeIndex) {
    YFileDescriptor fd;
    int32_t requested = YWaylandMIMEDict::kNoType;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Taking the descriptor out under the lock lets the slow write run without it, and a
        // second call finds -1 and fails. m_requestedType can keep its old value, since it is
        // compared only when there was a descriptor.
        fd.reset(m_pendingFd);
        m_pendingFd = -1;
        requested = m_requestedType;
    }
    if (fd.get() < 0)
        return kYResultFail;
    // An empty transfer tells the client there is nothing of that type.
    if (!data || data->length() == 0 || typeIndex != requested)
        return kYResultFail;
    // Success means the descriptor accepted all the bytes, not that the client has read them yet.
    if (!writeWithin(fd.get(), static_cast<const uint8_t*>(data->bytes()), data->length(), kSendLimit)) {
        logMessage(kWaylandSurfaceTag, this, kWaylandSurfaceDebug, "Clipboard data not taken by the client");
        return kYResultFail;
    }
    return kYResultOK;
}
