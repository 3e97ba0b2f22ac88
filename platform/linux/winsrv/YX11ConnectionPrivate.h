#pragma once

// The Xlib side of YX11Connection. Xlib's headers define macros (None, Bool, Status, ...) that
// must not reach the rest of the tree, so they are included only here and in the connection's
// sources.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <memory>
#include <vector>

#include "foundation/YGeometry.h"
#include "foundation/YHandle.h"

namespace yx11 {

inline void closeDisplay(Display* display) {
    XCloseDisplay(display);
}
inline void destroyImage(XImage* image) {
    XDestroyImage(image);
}
inline void freeCursorImage(XFixesCursorImage* image) {
    XFree(image);
}

using DisplayPtr = YHandle<Display, closeDisplay>;
using ScreenResourcesPtr = YHandle<XRRScreenResources, XRRFreeScreenResources>;
using OutputInfoPtr = YHandle<XRROutputInfo, XRRFreeOutputInfo>;
using CrtcInfoPtr = YHandle<XRRCrtcInfo, XRRFreeCrtcInfo>;
using ImagePtr = YHandle<XImage, destroyImage>;
using CursorImagePtr = YHandle<XFixesCursorImage, freeCursorImage>;

// Counts the X errors of the process and logs each one; installed once, in place of Xlib's default
// handler, which ends the process.
void installErrorHandler();
// The number of X errors seen so far. A request is checked by reading it, making the request,
// XSync, and reading it again.
unsigned long errorCount();

// Extension flags.
enum : uint32_t {
    kExtensionXFixes = 1,
    kExtensionShm = 2,
    kExtensionXTest = 4,
    kExtensionDamage = 8,
    kExtensionsAll = 15,
};

// Atoms interned at connect: the clipboard type names, then these.
enum : int {
    kAtomPrimary = 17,
    kAtomClipboard = 18,
    kAtomTargets = 19,
    kAtomBuffer = 20,
    kAtomIncr = 21,
    kAtomCount = 22,
};

// One RandR output of a screen.
struct Monitor {
    int outputIndex = 0;  // in the screen resources
    OutputInfoPtr output;
    CrtcInfoPtr crtc;  // null without a CRTC
    YIntRect rect{};   // the CRTC's; all zero without one
    bool marked = false;  // mode change only
    YIntRect newRect{};   // mode change only

    bool connected() const { return output && output->connection == RR_Connected; }
};

// One X screen: its root, its RandR outputs and the shared-memory image the screen is read into.
class BackBuffer {
public:
    BackBuffer(Display* display, int screen) : m_display(display), screen(screen) {}
    ~BackBuffer() { destroy(); }
    BackBuffer(const BackBuffer&) = delete;
    BackBuffer& operator=(const BackBuffer&) = delete;

    // Sets the screen up: size, resources, monitors, depth, shared image, damage. False when it
    // cannot be used.
    bool setUp();
    // Takes a new size: re-reads the resources and the monitors and re-creates the shared image.
    bool resize(int newWidth, int newHeight);
    // Reads the root into the shared image unless it is still valid; answers the flag.
    bool fetch();

    Display* m_display;
    int screen;
    Window root = 0;
    int width = 0;
    int height = 0;
    int depth = 0;
    ScreenResourcesPtr resources;
    std::vector<Monitor> monitors;
    XShmSegmentInfo shm{};
    bool shmAttached = false;  // by the server
    ImagePtr image;
    Damage damage = 0;
    bool imageValid = false;

private:
    bool readResources();
    bool createImage();
    void destroyImage();
    void destroy();
};

// A monitor of the connection's list: an output of one screen.
struct MonitorRef {
    size_t screen;  // index into the back buffers
    size_t output;  // index into that back buffer's monitors
};

struct HeldKey {
    uint32_t keycode;
    uint32_t keysym;
};

}  // namespace yx11

namespace yx11 {

// The events one pass of the loop handles, taken off the queue together.
struct PassEvents {
    std::vector<XEvent> cursor;  // the oldest first; one is handled per pass
    std::vector<XEvent> damage;
    std::vector<XEvent> configure;
    std::vector<XEvent> selectionOwner;  // XFixes selection notifications
    std::vector<XEvent> selectionNotify;
    std::vector<XEvent> selectionRequest;
    std::vector<XEvent> selectionClear;
};

}  // namespace yx11

struct YX11ConnectionState {
    yx11::DisplayPtr display;
    uint32_t extensions = 0;
    int fixesEventBase = 0;
    int damageEventBase = 0;
    Atom atoms[yx11::kAtomCount] = {};
    Window window = 0;  // the private window
    std::vector<std::unique_ptr<yx11::BackBuffer>> screens;
    std::vector<yx11::MonitorRef> monitors;
    int64_t pointerX = -1;
    int64_t pointerY = -1;

    // Keyboard.
    std::vector<yx11::HeldKey> heldKeys;
    std::vector<uint32_t> spareKeycodes;  // at most 10
    size_t spareIndex = 0;
    KeySym lastMappedKeysym = 0;
    bool shiftLeft = false;
    bool shiftRight = false;
    bool capsLock = false;

    yx11::PassEvents pass;

    // Clipboard.
    Atom sourceSelection = 0;
    bool requestPending = false;
    XSelectionRequestEvent pendingRequest{};
    double clipboardTimeout = 1.0;

    bool has(uint32_t flags) const { return (extensions & flags) == flags; }
    yx11::Monitor* monitor(int32_t index) {
        if (index < 0 || static_cast<size_t>(index) >= monitors.size())
            return nullptr;
        const yx11::MonitorRef& ref = monitors[static_cast<size_t>(index)];
        return &screens[ref.screen]->monitors[ref.output];
    }
};
