#pragma once

#include <cstdint>
#include <memory>

#include "media/YLibVADisplay.h"

struct wl_display;
struct wl_registry;
struct wl_compositor;
struct wl_shell;
struct wl_shell_surface;
struct wl_surface;

// The private Wayland connection of a VA display: separate from the session's main connection and
// never dispatched except while it is opened. Shared by the opens of one display object.
struct YLibVAWaylandConnection {
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_compositor* compositor = nullptr;
    wl_shell* shell = nullptr;
    wl_shell_surface* shellSurface = nullptr;
    wl_surface* surface = nullptr;
    int32_t openCount = 0;
    int32_t fd = -1;
};

// A VA display over a private connection to the compositor of WAYLAND_DISPLAY. Opening it again
// while open shares the connection and needs as many closes. Used under its encoder's lock only.
template <class Base>
class YLibVADisplayWaylandT : public Base {
public:
    using Rectangle = typename Base::Rectangle;

    // Tears down what the closes left open.
    ~YLibVADisplayWaylandT() override;

    YResult open() override;
    void close() override;
    // Without a wl_shell global (headless Mutter has none) there is no toplevel: 2.
    int putSurface(uint32_t surface, const Rectangle* source, const Rectangle* destination) override;

    // For tests: the connection, null when closed.
    const YLibVAWaylandConnection* connection() const { return m_connection.get(); }

private:
    void tearDown();

    std::unique_ptr<YLibVAWaylandConnection> m_connection;
};

Y_STATICS(YLibVA1DisplayWayland);
Y_STATICS(YLibVA2DisplayWayland);

class YLibVA1DisplayWayland final
    : public YInherits<YLibVADisplayWaylandT<YLibVA1Display>, YLibVA1DisplayWayland_statics::typeNameVal> {};
class YLibVA2DisplayWayland final
    : public YInherits<YLibVADisplayWaylandT<YLibVA2Display>, YLibVA2DisplayWayland_statics::typeNameVal> {};
