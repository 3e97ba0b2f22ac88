#pragma once

// The interface tables of the stable xdg-shell protocol at version 1, for the compositors that have
// no wl_shell. The library does not export them, so they live here; the slots naming core
// interfaces (wl_surface, wl_seat, wl_output) are filled from the loaded library by
// yWaylandFillXdgShellTypes before any table is used.

struct wl_interface;

extern const wl_interface yXdgWmBaseInterface;
extern const wl_interface yXdgPositionerInterface;
extern const wl_interface yXdgSurfaceInterface;
extern const wl_interface yXdgToplevelInterface;
extern const wl_interface yXdgPopupInterface;

// Fills the core-interface slots; every call must pass the same library's tables.
void yWaylandFillXdgShellTypes(const wl_interface* surface,
                               const wl_interface* seat,
                               const wl_interface* output);
