#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "foundation/YInherits.h"
#include "foundation/YResult.h"
#include "foundation/YSelector.h"
#include "foundation/YSmartPtr.h"

class YArray;
class YData;
class YWayland;
class YWaylandLoop;
class YWaylandMIMEDict;
struct wl_proxy;

// The connection's globals a clipboard offer uses; borrowed, they outlive every surface.
struct YWaylandGlobals {
    wl_proxy* seat = nullptr;
    wl_proxy* dataDeviceManager = nullptr;
    wl_proxy* dataDevice = nullptr;
    wl_proxy* compositor = nullptr;
    wl_proxy* shell = nullptr;  // xdg_wm_base
    wl_proxy* shm = nullptr;
    // The seat's capability bits as its listener last heard them (1 pointer, 2 keyboard, 4 touch).
    const std::atomic<uint32_t>* seatCapabilities = nullptr;
};

// One clipboard offer of the agent on the Wayland data device. A client may set the selection only
// with the serial of an input event, so the offer maps a 1x1 toplevel ("ywln"), waits for keyboard
// focus and sets the selection with that serial. Its data source offers the MIME types of the types
// given and "marker/ywln", by which the agent knows its own offer when it comes back through
// XWayland. Only a confirmed offer (one the XWayland watcher saw) serves data.
//
// Threads: created, offered, fed (sendData) and released by the connection, with its lock held.
// takeSelection stops the loop and dispatches the display itself meanwhile; afterwards the data
// requests (send events) arrive on "Wayland Loop" and are handed to the request handlers there.
// The owner must stop the loop before it releases a surface, so that no listener runs during the
// destruction. The surface's own lock guards the pending request and the confirmation.
Y_STATICS(YWaylandSurface);

class YWaylandSurface final : public YInherits<YObject, YWaylandSurface_statics::typeNameVal> {
public:
    using RequestHandler = YSelectorOf<void(int32_t)>;

    // How long takeSelection waits for the first configure and then for keyboard focus (seconds).
    static constexpr double kFocusWait = 2.0;
    // How long sendData waits for a client that does not read (seconds).
    static constexpr double kSendLimit = 5.0;

    static YSmartPtr<YWaylandSurface> create(YWaylandLoop* loop,
                                             const YWaylandGlobals& globals,
                                             YWaylandMIMEDict* mimeDict);
    ~YWaylandSurface() override;
    YWaylandSurface(const YWaylandSurface&) = delete;
    YWaylandSurface& operator=(const YWaylandSurface&) = delete;

    // Maps the window, waits for focus and sets the selection to a source offering the MIME types of
    // `types` (type indexes as YNumber): 0, or -1 (null types, no type with a MIME type, a second
    // call, no focus within kFocusWait, a global missing or the display gone).
    [[nodiscard]] YResult takeSelection(YArray* types);
    void confirm();
    bool isConfirmed();
    // Answers the pending request with `data` when its type is the one asked for: 0 when all of it
    // was written; -1 without request, for empty data or another type, and when the client did not
    // take it within kSendLimit or went away. The request's descriptor is closed in every case.
    YResult sendData(YData* data, int32_t typeIndex);
    // Performed on "Wayland Loop" with the type index of each data request (18: not one of ours).
    void addRequestHandler(YSmartPtr<RequestHandler> handler);

    struct Listeners;  // the Wayland event functions (YWaylandSurface.cpp)

private:
    YWaylandSurface(YWaylandLoop* loop, const YWaylandGlobals& globals, YWaylandMIMEDict* mimeDict);
    YResult createWindow(double deadline);
    YResult waitForFocus(double deadline);
    YResult offer();
    // Round trips until `done` or `deadline` (monotonic seconds): true when done.
    template <class Done>
    bool dispatchUntil(Done done, double deadline);
    // The data request of the source's send event (on the dispatching thread).
    void dataRequested(const char* mime, int fd);

    YSmartPtr<YWayland> m_wayland;
    YSmartPtr<YWaylandLoop> m_loop;
    YWaylandGlobals m_globals;
    YSmartPtr<YWaylandMIMEDict> m_mimeDict;
    YSmartPtr<YArray> m_types;
    wl_proxy* m_keyboard = nullptr;
    wl_proxy* m_surface = nullptr;
    wl_proxy* m_pool = nullptr;
    wl_proxy* m_buffer = nullptr;
    wl_proxy* m_xdgSurface = nullptr;
    wl_proxy* m_toplevel = nullptr;
    wl_proxy* m_source = nullptr;
    // Written by the listeners on the dispatching thread.
    std::atomic<uint32_t> m_enterSerial{0};
    std::atomic<uint32_t> m_configureSerial{0};
    std::atomic<bool> m_configured{false};

    std::mutex m_lock;  // guards the fields below
    bool m_confirmed = false;
    int m_pendingFd = -1;
    int32_t m_requestedType = 18;
    std::vector<YSmartPtr<RequestHandler>> m_handlers;
};
