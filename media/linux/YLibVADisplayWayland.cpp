/*
 * Shows VA surfaces in a Wayland toplevel over a connection of its own. open() connects, collects
 * the compositor and shell through the registry listener and derives the VA display from the
 * connection; further opens only raise a count. putSurface() creates the window on first use, then
 * attaches the buffer that libVA gives for the surface. The close() that brings the count to zero,
 * or the destructor, runs tearDown(), which releases everything.
 */
#include "media/linux/YLibVADisplayWayland.h"

#include <wayland-client.h>

#include <algorithm>
#include <cstring>

#include "foundation/YLogger.h"

namespace {

constexpr const char* kLibVADisplayWaylandTag = "YLibVAH264Enc";
constexpr int32_t kLibVADisplayWaylandDebug = 3;

// Binds the compositor and the shell; every other global is ignored. Each is bound at the lower
// of the announced version and the one this client library knows, since a newer compositor would
// otherwise send events the library cannot decode.
void registryGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
    auto* connection = static_cast<YLibVAWaylandConnection*>(data);
    // The first compositor announced wins; the null test keeps a second one from replacing, and so
    // leaking, the bound proxy. The shell below follows the same rule.
    if (std::strcmp(interface, wl_compositor_interface.name) == 0 && !connection->compositor) {
        connection->compositor = static_cast<wl_compositor*>(wl_registry_bind(
            registry, name, &wl_compositor_interface, std::min<uint32_t>(version, wl_compositor_interface.version)));
    } else if (std::strcmp(interface, wl_shell_interface.name) == 0 && !connection->shell) {
        connection->shell = static_cast<wl_shell*>(
            wl_registry_bind(registry, name, &wl_shell_interface, std::min<uint32_t>(version, wl_shell_interface.version)));
    }
}

// Has to exist although it does nothing: libwayland aborts when an event arrives for a null
// listener entry.
void registryGlobalRemove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener kRegistryListener = {registryGlobal, registryGlobalRemove};

}  // namespace

template <class Base>
YLibVADisplayWaylandT<Base>::~YLibVADisplayWaylandT() {
    tearDown();
}

// Builds the connection in a local owner and stores it only once it is complete, so a failed open
// leaves m_connection null and the next open starts afresh.
template <class Base>
YResult YLibVADisplayWaylandT<Base>::open() {
    if (!m_connection) {
        std::unique_ptr<YLibVAWaylandConnection> connection(new (std::nothrow) YLibVAWaylandConnection());
        if (!connection) {
            logMessage(kLibVADisplayWaylandTag, nullptr, kLibVADisplayWaylandDebug,
                       "Cannot allocate display");
            return kYResultFail;
        }
        connection->display = wl_display_connect(nullptr);
        if (!connection->display) {
            logMessage(kLibVADisplayWaylandTag, nullptr, kLibVADisplayWaylandDebug,
                       "Cannot connect to wayland display");
            return kYResultFail;
        }
        wl_display_set_user_data(connection->display, connection.get());
        connection->registry = wl_display_get_registry(connection->display);
        // The listener keeps this raw pointer. It stays valid after the move into m_connection,
        // because the move hands over ownership without relocating the object.
        wl_registry_add_listener(connection->registry, &kRegistryListener, connection.get());
        connection->fd = wl_display_get_fd(connection->display);
        // One round trip: the globals announced in answer to the registry are handled by then.
        wl_display_roundtrip(connection->display);
        connection->openCount = 1;
        m_connection = std::move(connection);
    } else {
        ++m_connection->openCount;
    }
    // Runs on repeated opens too. A library without Wayland support gives a null VA display, yet
    // the open still reports success.
    auto* library = this->library();
    this->m_vaDisplay = library && library->hasWayland()
                            ? library->functions().wayland.vaGetDisplayWl(m_connection->display)
                            : nullptr;
    return kYResultOK;
}

template <class Base>
void YLibVADisplayWaylandT<Base>::close() {
    if (!m_connection)
        return;
    // Two opens and one close take the count from 2 to 1 and keep the connection; the second close
    // reaches 0 and ends it.
    if (--m_connection->openCount <= 0)
        tearDown();
}

template <class Base>
void YLibVADisplayWaylandT<Base>::tearDown() {
    // Moving the pointer out first leaves m_connection null, so a repeated call returns at the
    // test below. The open count is not consulted, which lets the destructor end a connection with
    // opens outstanding.
    std::unique_ptr<YLibVAWaylandConnection> connection = std::move(m_connection);
    if (!connection)
        return;
    if (connection->surface)
        wl_surface_destroy(connection->surface);
    if (connection->shellSurface)
        wl_shell_surface_destroy(connection->shellSurface);
    if (connection->shell)
        wl_shell_destroy(connection->shell);
    if (connection->compositor)
        wl_compositor_destroy(connection->compositor);
    if (connection->registry)
        wl_registry_destroy(connection->registry);
    // Has to come after the destroy calls, since every proxy above belongs to this connection. The
    // display is non-null because open() stores only connected ones.
    wl_display_disconnect(connection->display);
    this->m_vaDisplay = nullptr;
}

// Returns 0 or a status: first whatever checkPutSurface() refuses, then an invalid display, then a
// window that cannot be made, then libVA's own error.
template <class Base>
int YLibVADisplayWaylandT<Base>::putSurface(uint32_t surface, const Rectangle* source, const Rectangle* destination) {
    if (const int status = this->checkPutSurface(surface, source, destination))
        return status;
    auto* library = this->library();
    YLibVAWaylandConnection* connection = m_connection.get();
    if (!library || !library->hasWayland() || !connection)
        return Base::kStatusInvalidDisplay;
    // The surface and its shell role are made once and reused for later frames. If only the first
    // succeeds it is kept, and the next call tries again for the role.
    if (!connection->surface && connection->compositor)
        connection->surface = wl_compositor_create_surface(connection->compositor);
    if (connection->surface && !connection->shellSurface && connection->shell) {
        connection->shellSurface = wl_shell_get_shell_surface(connection->shell, connection->surface);
        if (connection->shellSurface)
            wl_shell_surface_set_toplevel(connection->shellSurface);
    }
    if (!connection->surface || !connection->shellSurface)
        return Base::kStatusAllocationFailed;
    wl_buffer* buffer = nullptr;
    const int status = library->functions().wayland.vaGetSurfaceBufferWl(this->m_vaDisplay, surface, 0, &buffer);
    if (status != 0)
        return status;
    wl_surface_attach(connection->surface, buffer, 0, 0);
    // Only the destination rectangle is marked as changed, while the buffer itself is attached
    // unscaled at the origin; the source rectangle plays no part after the check.
    wl_surface_damage(connection->surface, destination->x, destination->y, destination->width, destination->height);
    wl_surface_commit(connection->surface);
    // Requests are merely queued until flushed, and no event loop runs on this connection to send
    // them later.
    wl_display_flush(connection->display);
    return 0;
}

// The member templates are defined in this .cpp, so each base needs its instantiation here for the
// display classes of the header to link.
template class YLibVADisplayWaylandT<YLibVA1Display>;
template class YLibVADisplayWaylandT<YLibVA2Display>;
