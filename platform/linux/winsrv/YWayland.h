#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/YInherits.h"
#include "foundation/YResult.h"
#include "foundation/YSmartPtr.h"

struct wl_display;
struct wl_proxy;
struct wl_interface;

class YThread;

// The agent's one binding to libwayland-client, loaded at run time so that the executable starts
// where the library is absent. The header's inline request functions cannot be used without linking
// the library, so every core request goes through a wrapper below that marshals the request's opcode
// and arguments through the library's generic proxy entry points.
//
// The wrappers keep no state and may be called from any thread; the ordering of requests on one
// display is the library's. Proxies are passed as wl_proxy (every protocol object is one).
Y_STATICS(YWayland);

class YWayland final : public YInherits<YObject, YWayland_statics::typeNameVal> {
public:
    using Listener = void (*)(void);

    // The process's binding (loaded on the first call, once), or null when no library file opened
    // or one of the entry points or interface tables is missing. Nothing retries a failed load.
    static YSmartPtr<YWayland> sharedLibrary();
    // A binding of its own from the first of `files` that opens (the loader's search applies to bare
    // names), or null as above. sharedLibrary uses "libwayland-client.so", then
    // "libwayland-client.so.0".
    static YSmartPtr<YWayland> load(const std::vector<std::string>& files);

    ~YWayland() override;
    YWayland(const YWayland&) = delete;
    YWayland& operator=(const YWayland&) = delete;

    // The display calls, with the library's own arguments and results (null name: WAYLAND_DISPLAY).
    wl_display* displayConnect(const char* name);
    int displayRoundtrip(wl_display* display);
    void displayDisconnect(wl_display* display);
    int displayDispatch(wl_display* display);
    int displayGetFd(wl_display* display);
    int displayFlush(wl_display* display);

    // Interface tables of the core protocol, as the library exports them.
    const wl_interface* outputInterface() const { return m_interfaces[0]; }
    const wl_interface* seatInterface() const { return m_interfaces[1]; }
    const wl_interface* dataDeviceManagerInterface() const { return m_interfaces[2]; }
    const wl_interface* compositorInterface() const { return m_interfaces[3]; }
    const wl_interface* shellInterface() const { return m_interfaces[4]; }
    const wl_interface* shmInterface() const { return m_interfaces[5]; }
    const wl_interface* registryInterface() const { return m_interfaces[6]; }
    const wl_interface* dataDeviceInterface() const { return m_interfaces[7]; }
    const wl_interface* keyboardInterface() const { return m_interfaces[8]; }
    const wl_interface* surfaceInterface() const { return m_interfaces[9]; }
    const wl_interface* shmPoolInterface() const { return m_interfaces[10]; }
    const wl_interface* bufferInterface() const { return m_interfaces[11]; }
    const wl_interface* shellSurfaceInterface() const { return m_interfaces[12]; }
    const wl_interface* dataSourceInterface() const { return m_interfaces[13]; }
    // Tables of xdg-shell version 1, which the library does not export (YWaylandXdgShellPrivate.h).
    const wl_interface* xdgWmBaseInterface() const;
    const wl_interface* xdgSurfaceInterface() const;
    const wl_interface* xdgToplevelInterface() const;

    // Generic calls, for requests of protocols outside the core (the caller's own interface tables).
    wl_proxy* marshalConstructor(wl_proxy* proxy, uint32_t opcode, const wl_interface* interface);
    void marshal(wl_proxy* proxy, uint32_t opcode);
    void marshalUint(wl_proxy* proxy, uint32_t opcode, uint32_t value);
    void marshalString(wl_proxy* proxy, uint32_t opcode, const char* text);
    wl_proxy* marshalConstructorWithObject(wl_proxy* proxy,
                                           uint32_t opcode,
                                           const wl_interface* interface,
                                           wl_proxy* object);
    // Sends the destructor request `opcode`, then frees the proxy.
    void marshalDestroy(wl_proxy* proxy, uint32_t opcode);
    // Adds the listener (an array of event functions matching the interface) with its user data;
    // 0, or -1 when the proxy has one already.
    int addListener(wl_proxy* proxy, const void* listener, void* data);
    // Frees the client-side proxy without sending anything.
    void proxyDestroy(wl_proxy* proxy);

    // Core requests.
    wl_proxy* displayGetRegistry(wl_display* display);
    // Creates the proxy with exactly `version`; the caller chooses it.
    wl_proxy* registryBind(wl_proxy* registry,
                           uint32_t name,
                           const wl_interface* interface,
                           uint32_t version);
    int registryAddListener(wl_proxy* registry, const void* listener, void* data);
    void registryDestroy(wl_proxy* registry) { proxyDestroy(registry); }
    int outputAddListener(wl_proxy* output, const void* listener, void* data);
    wl_proxy* dataDeviceManagerGetDataDevice(wl_proxy* manager, wl_proxy* seat);
    wl_proxy* dataDeviceManagerCreateDataSource(wl_proxy* manager);
    int dataDeviceAddListener(wl_proxy* device, const void* listener, void* data);
    void dataDeviceSetSelection(wl_proxy* device, wl_proxy* source, uint32_t serial);
    void dataDeviceDestroy(wl_proxy* device) { proxyDestroy(device); }
    int dataSourceAddListener(wl_proxy* source, const void* listener, void* data);
    void dataSourceOffer(wl_proxy* source, const char* mimeType);
    void dataSourceDestroy(wl_proxy* source) { marshalDestroy(source, 1); }
    wl_proxy* seatGetKeyboard(wl_proxy* seat);
    int keyboardAddListener(wl_proxy* keyboard, const void* listener, void* data);
    void keyboardDestroy(wl_proxy* keyboard) { proxyDestroy(keyboard); }
    wl_proxy* compositorCreateSurface(wl_proxy* compositor);
    void compositorDestroy(wl_proxy* compositor) { proxyDestroy(compositor); }
    void surfaceAttach(wl_proxy* surface, wl_proxy* buffer, int32_t x, int32_t y);
    void surfaceDamage(wl_proxy* surface, int32_t x, int32_t y, int32_t width, int32_t height);
    void surfaceCommit(wl_proxy* surface) { marshal(surface, 6); }
    void surfaceDestroy(wl_proxy* surface) { marshalDestroy(surface, 0); }
    wl_proxy* shmCreatePool(wl_proxy* shm, int32_t fd, int32_t size);
    wl_proxy* shmPoolCreateBuffer(wl_proxy* pool,
                                  int32_t offset,
                                  int32_t width,
                                  int32_t height,
                                  int32_t stride,
                                  uint32_t format);
    void shmPoolDestroy(wl_proxy* pool) { marshalDestroy(pool, 1); }
    void bufferDestroy(wl_proxy* buffer) { marshalDestroy(buffer, 0); }
    wl_proxy* shellGetShellSurface(wl_proxy* shell, wl_proxy* surface);
    void shellDestroy(wl_proxy* shell) { proxyDestroy(shell); }
    int shellSurfaceAddListener(wl_proxy* shellSurface, const void* listener, void* data);
    void shellSurfacePong(wl_proxy* shellSurface, uint32_t serial) { marshalUint(shellSurface, 0, serial); }
    void shellSurfaceSetToplevel(wl_proxy* shellSurface) { marshal(shellSurface, 3); }
    void shellSurfaceSetTitle(wl_proxy* shellSurface, const char* title) {
        marshalString(shellSurface, 8, title);
    }
    void shellSurfaceDestroy(wl_proxy* shellSurface) { proxyDestroy(shellSurface); }
    void displaySetUserData(wl_proxy* proxy, void* data);
    // wl_data_offer.destroy, for the offers the data device announces and nobody reads.
    void dataOfferDestroy(wl_proxy* offer) { marshalDestroy(offer, 2); }

    // xdg-shell requests (version 1), for compositors without wl_shell.
    wl_proxy* xdgWmBaseGetXdgSurface(wl_proxy* wmBase, wl_proxy* surface);
    void xdgWmBasePong(wl_proxy* wmBase, uint32_t serial) { marshalUint(wmBase, 3, serial); }
    wl_proxy* xdgSurfaceGetToplevel(wl_proxy* xdgSurface);
    void xdgSurfaceAckConfigure(wl_proxy* xdgSurface, uint32_t serial) { marshalUint(xdgSurface, 4, serial); }
    void xdgSurfaceDestroy(wl_proxy* xdgSurface) { marshalDestroy(xdgSurface, 0); }
    void xdgToplevelSetTitle(wl_proxy* toplevel, const char* title) { marshalString(toplevel, 2, title); }
    void xdgToplevelDestroy(wl_proxy* toplevel) { marshalDestroy(toplevel, 0); }

private:
    YWayland() = default;
    // Looks every entry point and interface table up; false when one is missing.
    bool resolve(void* handle);

    using ConnectFunction = wl_display* (*)(const char*);
    using DisplayFunction = int (*)(wl_display*);
    using DisconnectFunction = void (*)(wl_display*);
    using MarshalConstructorVersionedFunction =
        wl_proxy* (*)(wl_proxy*, uint32_t, const wl_interface*, uint32_t, ...);
    using AddListenerFunction = int (*)(wl_proxy*, void (**)(void), void*);
    using MarshalConstructorFunction = wl_proxy* (*)(wl_proxy*, uint32_t, const wl_interface*, ...);
    using ProxyDestroyFunction = void (*)(wl_proxy*);
    using MarshalFunction = void (*)(wl_proxy*, uint32_t, ...);
    using SetUserDataFunction = void (*)(wl_proxy*, void*);

    // dlopen handle; never closed, as listeners and proxies of the library may outlive the binding.
    void* m_handle = nullptr;
    ConnectFunction m_connect = nullptr;
    DisplayFunction m_roundtrip = nullptr;
    DisconnectFunction m_disconnect = nullptr;
    DisplayFunction m_dispatch = nullptr;
    DisplayFunction m_getFd = nullptr;
    DisplayFunction m_flush = nullptr;
    MarshalConstructorVersionedFunction m_marshalConstructorVersioned = nullptr;
    AddListenerFunction m_addListener = nullptr;
    MarshalConstructorFunction m_marshalConstructor = nullptr;
    ProxyDestroyFunction m_proxyDestroy = nullptr;
    MarshalFunction m_marshal = nullptr;
    SetUserDataFunction m_setUserData = nullptr;
    const wl_interface* m_interfaces[14] = {};
};

// A thread that keeps one display's default event queue serviced, so that the listeners installed
// on its proxies run: a round trip every 0.01 s on "Wayland Loop". Start and stop may be called any
// number of times, from any thread but the loop's own; the listeners run on "Wayland Loop" while it
// runs. Destroying the loop stops it.
Y_STATICS(YWaylandLoop);

class YWaylandLoop final : public YInherits<YObject, YWaylandLoop_statics::typeNameVal> {
public:
    // The display stays the caller's; it must outlive the loop's running.
    static YSmartPtr<YWaylandLoop> create(wl_display* display);
    ~YWaylandLoop() override;

    // Starts the thread unless one is running.
    void start();
    // Cancels and joins the thread, if any.
    void stop();
    bool isRunning() const { return m_thread.get() != nullptr; }
    wl_display* display() const { return m_display; }

private:
    explicit YWaylandLoop(wl_display* display) : m_display(display) {}
    void run();

    wl_display* m_display;
    YSmartPtr<YThread> m_thread;  // touched only by start and stop (their callers serialise them)
};
