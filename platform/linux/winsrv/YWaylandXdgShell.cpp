#include "platform/linux/winsrv/YWaylandXdgShellPrivate.h"

#include <wayland-util.h>

#include <mutex>

// Messages list their requests and events in opcode order; a signature's letters are the argument
// types ("n" new object, "o" object, "?o" object or null, "u" uint, "i" int, "s" string, "a" array)
// and `types` holds one entry per argument, the interface of object arguments, null for the others.

namespace {

// Index of each argument run in kTypes (shared by the messages as the library's own tables do).
enum : int {
    kNone = 0,              // 4 nulls
    kCreatePositioner = 4,  // n xdg_positioner
    kGetXdgSurface = 5,     // n xdg_surface, o wl_surface
    kGetToplevel = 7,       // n xdg_toplevel
    kGetPopup = 8,          // n xdg_popup, ?o xdg_surface, o xdg_positioner
    kSetParent = 11,        // ?o xdg_toplevel
    kShowWindowMenu = 12,   // o wl_seat, u, i, i
    kMove = 16,             // o wl_seat, u
    kResize = 18,           // o wl_seat, u, u
    kSetFullscreen = 21,    // ?o wl_output
    kGrab = 22,             // o wl_seat, u
    kTypeCount = 24,
};

// Written once at load time (core slots), read by the library afterwards. One line per run.
// clang-format off
const wl_interface* kTypes[kTypeCount] = {
    nullptr, nullptr, nullptr, nullptr,
    &yXdgPositionerInterface,
    &yXdgSurfaceInterface, nullptr /* wl_surface */,
    &yXdgToplevelInterface,
    &yXdgPopupInterface, &yXdgSurfaceInterface, &yXdgPositionerInterface,
    &yXdgToplevelInterface,
    nullptr /* wl_seat */, nullptr, nullptr, nullptr,
    nullptr /* wl_seat */, nullptr,
    nullptr /* wl_seat */, nullptr, nullptr,
    nullptr /* wl_output */,
    nullptr /* wl_seat */, nullptr,
};
// clang-format on

const wl_message kWmBaseRequests[] = {
    {"destroy", "", kTypes + kNone},
    {"create_positioner", "n", kTypes + kCreatePositioner},
    {"get_xdg_surface", "no", kTypes + kGetXdgSurface},
    {"pong", "u", kTypes + kNone},
};
const wl_message kWmBaseEvents[] = {
    {"ping", "u", kTypes + kNone},
};

const wl_message kPositionerRequests[] = {
    {"destroy", "", kTypes + kNone},
    {"set_size", "ii", kTypes + kNone},
    {"set_anchor_rect", "iiii", kTypes + kNone},
    {"set_anchor", "u", kTypes + kNone},
    {"set_gravity", "u", kTypes + kNone},
    {"set_constraint_adjustment", "u", kTypes + kNone},
    {"set_offset", "ii", kTypes + kNone},
};

const wl_message kSurfaceRequests[] = {
    {"destroy", "", kTypes + kNone},           {"get_toplevel", "n", kTypes + kGetToplevel},
    {"get_popup", "n?oo", kTypes + kGetPopup}, {"set_window_geometry", "iiii", kTypes + kNone},
    {"ack_configure", "u", kTypes + kNone},
};
const wl_message kSurfaceEvents[] = {
    {"configure", "u", kTypes + kNone},
};

const wl_message kToplevelRequests[] = {
    {"destroy", "", kTypes + kNone},
    {"set_parent", "?o", kTypes + kSetParent},
    {"set_title", "s", kTypes + kNone},
    {"set_app_id", "s", kTypes + kNone},
    {"show_window_menu", "ouii", kTypes + kShowWindowMenu},
    {"move", "ou", kTypes + kMove},
    {"resize", "ouu", kTypes + kResize},
    {"set_max_size", "ii", kTypes + kNone},
    {"set_min_size", "ii", kTypes + kNone},
    {"set_maximized", "", kTypes + kNone},
    {"unset_maximized", "", kTypes + kNone},
    {"set_fullscreen", "?o", kTypes + kSetFullscreen},
    {"unset_fullscreen", "", kTypes + kNone},
    {"set_minimized", "", kTypes + kNone},
};
const wl_message kToplevelEvents[] = {
    {"configure", "iia", kTypes + kNone},
    {"close", "", kTypes + kNone},
};

const wl_message kPopupRequests[] = {
    {"destroy", "", kTypes + kNone},
    {"grab", "ou", kTypes + kGrab},
};
const wl_message kPopupEvents[] = {
    {"configure", "iiii", kTypes + kNone},
    {"popup_done", "", kTypes + kNone},
};

template <size_t N>
constexpr int countOf(const wl_message (&)[N]) {
    return static_cast<int>(N);
}

}  // namespace

const wl_interface yXdgWmBaseInterface = {
    "xdg_wm_base", 1, countOf(kWmBaseRequests), kWmBaseRequests, countOf(kWmBaseEvents), kWmBaseEvents};
const wl_interface yXdgPositionerInterface = {"xdg_positioner",    1, countOf(kPositionerRequests),
                                              kPositionerRequests, 0, nullptr};
const wl_interface yXdgSurfaceInterface = {
    "xdg_surface", 1, countOf(kSurfaceRequests), kSurfaceRequests, countOf(kSurfaceEvents), kSurfaceEvents};
const wl_interface yXdgToplevelInterface = {
    "xdg_toplevel", 1, countOf(kToplevelRequests), kToplevelRequests, countOf(kToplevelEvents),
    kToplevelEvents};
const wl_interface yXdgPopupInterface = {
    "xdg_popup", 1, countOf(kPopupRequests), kPopupRequests, countOf(kPopupEvents), kPopupEvents};

void yWaylandFillXdgShellTypes(const wl_interface* surface,
                               const wl_interface* seat,
                               const wl_interface* output) {
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    kTypes[kGetXdgSurface + 1] = surface;
    kTypes[kShowWindowMenu] = seat;
    kTypes[kMove] = seat;
    kTypes[kResize] = seat;
    kTypes[kSetFullscreen] = output;
    kTypes[kGrab] = seat;
}
