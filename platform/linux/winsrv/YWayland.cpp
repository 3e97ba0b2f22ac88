/*
 * Binds libwayland-client at run time and wraps its generic proxy calls as typed requests. Loading
 * resolves the functions and interface tables into one object, and a binding is handed out only
 * when all of them were found. Each request wrapper supplies the opcode and, for requests that
 * create an object, the interface table of the new proxy. YWaylandLoop uses the shared binding to
 * make repeated round trips on a caller's display from its own thread, which is what makes
 * listeners run there.
 */
#include "platform/linux/winsrv/YWayland.h"

#include <wayland-util.h>

#include <dlfcn.h>

#include <mutex>

#include "foundation/YLogger.h"
#include "foundation/YSelector.h"
#include "foundation/YThread.h"
#include "platform/linux/winsrv/YRuntimeLibraryPrivate.h"
#include "platform/linux/winsrv/YWaylandXdgShellPrivate.h"

namespace {

constexpr const char* kWaylandTag = "YWayland";
constexpr double kLoopInterval = 0.01;  // seconds between two round trips

// The order is fixed by the accessors in the header, which index m_interfaces by number: entry 9
// must stay wl_surface_interface because surfaceInterface() returns m_interfaces[9]. A new name
// needs the array sizes and the loop bound in resolve changed too.
constexpr const char* kInterfaceNames[14] = {
    "wl_output_interface",        "wl_seat_interface",        "wl_data_device_manager_interface",
    "wl_compositor_interface",    "wl_shell_interface",       "wl_shm_interface",
    "wl_registry_interface",      "wl_data_device_interface", "wl_keyboard_interface",
    "wl_surface_interface",       "wl_shm_pool_interface",    "wl_buffer_interface",
    "wl_shell_surface_interface", "wl_data_source_interface",
};

}  // namespace

YWayland::~YWayland() = default;

YSmartPtr<YWayland> YWayland::sharedLibrary() {
    static std::once_flag once;
    static YSmartPtr<YWayland> shared;
    // The versioned name is tried second because many systems install the plain .so name only with
    // the development files. call_once also makes the later read of `shared` safe without a lock,
    // as nothing writes it afterwards.
    std::call_once(once, [] { shared = load({"libwayland-client.so", "libwayland-client.so.0"}); });
    return shared;
}

YSmartPtr<YWayland> YWayland::load(const std::vector<std::string>& files) {
    void* handle = yOpenFirstLibrary(kWaylandTag, "wayland-client", files);
    if (!handle)
        return nullptr;
    YSmartPtr<YWayland> binding(new YWayland());
    // A partly resolved binding holds pointers into the library, so it must not be used after
    // dlclose; returning null here drops it.
    if (!binding->resolve(handle)) {
        dlclose(handle);
        return nullptr;
    }
    binding->m_handle = handle;
    return binding;
}

// The &= form has no short circuit, so every name is looked up even after one is missing. The
// result is true only if all lookups succeeded.
bool YWayland::resolve(void* handle) {
    bool complete = yLookUp(kWaylandTag, handle, "wl_display_connect", &m_connect);
    complete &= yLookUp(kWaylandTag, handle, "wl_display_roundtrip", &m_roundtrip);
    complete &= yLookUp(kWaylandTag, handle, "wl_display_disconnect", &m_disconnect);
    complete &= yLookUp(kWaylandTag, handle, "wl_display_dispatch", &m_dispatch);
    complete &= yLookUp(kWaylandTag, handle, "wl_display_get_fd", &m_getFd);
    complete &= yLookUp(kWaylandTag, handle, "wl_display_flush", &m_flush);
    complete &= yLookUp(kWaylandTag, handle, "wl_proxy_marshal_constructor_versioned",
                        &m_marshalConstructorVersioned);
    complete &= yLookUp(kWaylandTag, handle, "wl_proxy_add_listener", &m_addListener);
    complete &= yLookUp(kWaylandTag, handle, "wl_proxy_marshal_constructor", &m_marshalConstructor);
    complete &= yLookUp(kWaylandTag, handle, "wl_proxy_destroy", &m_proxyDestroy);
    complete &= yLookUp(kWaylandTag, handle, "wl_proxy_marshal", &m_marshal);
    complete &= yLookUp(kWaylandTag, handle, "wl_proxy_set_user_data", &m_setUserData);
    for (int i = 0; i < 14; ++i)
        complete &= yLookUp(kWaylandTag, handle, kInterfaceNames[i], &m_interfaces[i]);
    // The xdg-shell tables refer to the core surface, seat and output types, so they can be filled
    // only once the library's own tables are known.
    if (complete)
        yWaylandFillXdgShellTypes(surfaceInterface(), seatInterface(), outputInterface());
    return complete;
}

wl_display* YWayland::displayConnect(const char* name) {
    return m_connect(name);
}
int YWayland::displayRoundtrip(wl_display* display) {
    // Blocks until the compositor has handled the requests sent so far, and runs listeners of the
    // default queue on the calling thread.
    return m_roundtrip(display);
}
void YWayland::displayDisconnect(wl_display* display) {
    m_disconnect(display);
}
int YWayland::displayDispatch(wl_display* display) {
    // Blocks while no event is queued, unlike a check of the descriptor from displayGetFd with
    // poll.
    return m_dispatch(display);
}
int YWayland::displayGetFd(wl_display* display) {
    return m_getFd(display);
}
int YWayland::displayFlush(wl_display* display) {
    // Can return -1 with errno EAGAIN when the socket is full; the rest stays buffered, and the
    // caller should wait until the descriptor is writable and flush again.
    return m_flush(display);
}

// Constructor requests pass a null placeholder where the new object's id goes.
wl_proxy* YWayland::marshalConstructor(wl_proxy* proxy, uint32_t opcode, const wl_interface* interface) {
    return m_marshalConstructor(proxy, opcode, interface, nullptr);
}
wl_proxy* YWayland::marshalConstructorWithObject(wl_proxy* proxy,
                                                 uint32_t opcode,
                                                 const wl_interface* interface,
                                                 wl_proxy* object) {
    // The arguments follow the request's signature: the new id comes first, then the object. They
    // are variadic, so the compiler checks neither their types nor their order against the opcode.
    return m_marshalConstructor(proxy, opcode, interface, nullptr, object);
}
void YWayland::marshal(wl_proxy* proxy, uint32_t opcode) {
    m_marshal(proxy, opcode);
}
void YWayland::marshalUint(wl_proxy* proxy, uint32_t opcode, uint32_t value) {
    m_marshal(proxy, opcode, value);
}
void YWayland::marshalString(wl_proxy* proxy, uint32_t opcode, const char* text) {
    m_marshal(proxy, opcode, text);
}
// The request has to go first because it is sent through the proxy. The caller's pointer is
// invalid afterwards.
void YWayland::marshalDestroy(wl_proxy* proxy, uint32_t opcode) {
    m_marshal(proxy, opcode);
    m_proxyDestroy(proxy);
}
int YWayland::addListener(wl_proxy* proxy, const void* listener, void* data) {
    // The library keeps the pointer to the listener array rather than a copy, so the array must
    // live as long as the proxy; static tables fit best.
    return m_addListener(proxy, reinterpret_cast<void (**)(void)>(const_cast<void*>(listener)), data);
}
void YWayland::proxyDestroy(wl_proxy* proxy) {
    m_proxyDestroy(proxy);
}

wl_proxy* YWayland::displayGetRegistry(wl_display* display) {
    // A wl_display is itself a proxy to the library, which allows the cast. Opcode 1 is
    // get_registry; opcode 0 is sync.
    return marshalConstructor(reinterpret_cast<wl_proxy*>(display), 1, registryInterface());
}

// The version is passed twice: first for the new proxy, then as part of the message. Binding
// global 12 as wl_seat version 5 sends 12, "wl_seat", 5 and the new id. `name` is the number
// announced by the registry, not a text.
wl_proxy* YWayland::registryBind(wl_proxy* registry,
                                 uint32_t name,
                                 const wl_interface* interface,
                                 uint32_t version) {
    // The untyped new id of bind goes as interface name, version and id.
    return m_marshalConstructorVersioned(registry, 0, interface, version, name, interface->name, version,
                                         nullptr);
}

int YWayland::registryAddListener(wl_proxy* registry, const void* listener, void* data) {
    return addListener(registry, listener, data);
}
int YWayland::outputAddListener(wl_proxy* output, const void* listener, void* data) {
    return addListener(output, listener, data);
}
wl_proxy* YWayland::dataDeviceManagerGetDataDevice(wl_proxy* manager, wl_proxy* seat) {
    return marshalConstructorWithObject(manager, 1, dataDeviceInterface(), seat);
}
wl_proxy* YWayland::dataDeviceManagerCreateDataSource(wl_proxy* manager) {
    return marshalConstructor(manager, 0, dataSourceInterface());
}
int YWayland::dataDeviceAddListener(wl_proxy* device, const void* listener, void* data) {
    return addListener(device, listener, data);
}
void YWayland::dataDeviceSetSelection(wl_proxy* device, wl_proxy* source, uint32_t serial) {
    // A null source clears the selection. The serial has to come from a recent input event, or the
    // compositor may ignore the request.
    m_marshal(device, 1, source, serial);
}
int YWayland::dataSourceAddListener(wl_proxy* source, const void* listener, void* data) {
    return addListener(source, listener, data);
}
void YWayland::dataSourceOffer(wl_proxy* source, const char* mimeType) {
    // One call offers one MIME type, so a source with several formats needs several calls, made
    // before it becomes the selection.
    marshalString(source, 0, mimeType);
}
wl_proxy* YWayland::seatGetKeyboard(wl_proxy* seat) {
    return marshalConstructor(seat, 1, keyboardInterface());
}
int YWayland::keyboardAddListener(wl_proxy* keyboard, const void* listener, void* data) {
    return addListener(keyboard, listener, data);
}
wl_proxy* YWayland::compositorCreateSurface(wl_proxy* compositor) {
    return marshalConstructor(compositor, 0, surfaceInterface());
}
void YWayland::surfaceAttach(wl_proxy* surface, wl_proxy* buffer, int32_t x, int32_t y) {
    // The buffer is only pending until surfaceCommit; a null buffer removes the surface's content.
    m_marshal(surface, 1, buffer, x, y);
}
void YWayland::surfaceDamage(wl_proxy* surface, int32_t x, int32_t y, int32_t width, int32_t height) {
    m_marshal(surface, 2, x, y, width, height);
}
wl_proxy* YWayland::shmCreatePool(wl_proxy* shm, int32_t fd, int32_t size) {
    // The library duplicates the descriptor when it queues the request, so the caller still owns
    // `fd` and closes it.
    return m_marshalConstructor(shm, 0, shmPoolInterface(), nullptr, fd, size);
}
wl_proxy* YWayland::shmPoolCreateBuffer(wl_proxy* pool,
                                        int32_t offset,
                                        int32_t width,
                                        int32_t height,
                                        int32_t stride,
                                        uint32_t format) {
    // The image must lie inside the pool: offset plus stride times height may not exceed its size.
    // At 4 bytes a pixel, 64 by 64 needs a stride of 256 and 16384 bytes.
    return m_marshalConstructor(pool, 0, bufferInterface(), nullptr, offset, width, height, stride, format);
}
wl_proxy* YWayland::shellGetShellSurface(wl_proxy* shell, wl_proxy* surface) {
    return marshalConstructorWithObject(shell, 0, shellSurfaceInterface(), surface);
}
int YWayland::shellSurfaceAddListener(wl_proxy* shellSurface, const void* listener, void* data) {
    return addListener(shellSurface, listener, data);
}
void YWayland::displaySetUserData(wl_proxy* proxy, void* data) {
    // Works on any proxy, not just a display. For a proxy with a listener this replaces the data
    // given to addListener, as both share one slot.
    m_setUserData(proxy, data);
}

const wl_interface* YWayland::xdgWmBaseInterface() const {
    return &yXdgWmBaseInterface;
}
const wl_interface* YWayland::xdgSurfaceInterface() const {
    return &yXdgSurfaceInterface;
}
const wl_interface* YWayland::xdgToplevelInterface() const {
    return &yXdgToplevelInterface;
}
wl_proxy* YWayland::xdgWmBaseGetXdgSurface(wl_proxy* wmBase, wl_proxy* surface) {
    return marshalConstructorWithObject(wmBase, 2, xdgSurfaceInterface(), surface);
}
wl_proxy* YWayland::xdgSurfaceGetToplevel(wl_proxy* xdgSurface) {
    // The new toplevel must be committed without a buffer first; content may be attached only
    // after the first configure event has been acknowledged.
    return marshalConstructor(xdgSurface, 1, xdgToplevelInterface());
}

// The loop.

YSmartPtr<YWaylandLoop> YWaylandLoop::create(wl_display* display) {
    return YSmartPtr<YWaylandLoop>(new YWaylandLoop(display));
}

YWaylandLoop::~YWaylandLoop() {
    // Joining here keeps run from using this object's members after they are gone.
    stop();
}

void YWaylandLoop::start() {
    // m_thread stays set until stop, even if run has already returned, so a restart needs stop
    // first.
    if (m_thread)
        return;
    m_thread = YThread::threadWithSelector(ySelector(this, &YWaylandLoop::run).get(), "Wayland Loop", true);
    m_thread->start();
}

void YWaylandLoop::stop() {
    // Taking the thread out of the member first makes a second stop find null and return, and lets
    // start create a new one later.
    YSmartPtr<YThread> thread = std::move(m_thread);
    if (!thread)
        return;
    thread->cancel();
    // Once this returns, the loop no longer touches the display, so its owner may disconnect it.
    thread->join();
}

void YWaylandLoop::run() {
    YSmartPtr<YWayland> wayland = YWayland::sharedLibrary();
    if (!wayland)
        return;
    // A failing round trip (the compositor went away) is not examined: the loop keeps trying until
    // its owner stops it.
    while (!YThread::isCurrentThreadCancelled()) {
        // Listeners run inside this call, so a slow one delays both the next round trip and the
        // next look at the cancel flag.
        wayland->displayRoundtrip(m_display);
        // Without the pause the loop would send a new sync request as fast as the compositor
        // answers.
        YThread::sleepForTimeInterval(kLoopInterval);
    }
}
