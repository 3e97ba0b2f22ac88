/*
 * Keeps a shared-memory copy of one X screen's root window, together with the RandR outputs that
 * lie on it. setUp reads the geometry, creates the image and asks for damage and resize events;
 * the connection's loop answers those by clearing imageValid or calling resize. fetch then copies
 * the pixels only when the image is stale. X errors arrive asynchronously, so a shared counter,
 * compared before and after an XSync, tells whether a request was refused.
 */
#include <sys/ipc.h>
#include <sys/shm.h>

#include <atomic>

#include "foundation/YLogger.h"
#include "platform/linux/winsrv/YX11ConnectionPrivate.h"

namespace yx11 {

namespace {

constexpr const char* kX11BackBufferTag = "YX11Connection";
constexpr int32_t kX11BackBufferDebug = 3;

std::atomic<unsigned long> gErrorCount{0};

// Replaces Xlib's default handler, which would end the process on a protocol error.
int logError(Display* display, XErrorEvent* event) {
    char text[256] = {};
    XGetErrorText(display, event->error_code, text, sizeof text);
    logMessage(kX11BackBufferTag, nullptr, kX11BackBufferDebug,
               "X error %d (%s), request %d.%d, resource 0x%lx", event->error_code, text, event->request_code,
               event->minor_code, event->resourceid);
    gErrorCount.fetch_add(1);
    return 0;
}

}  // namespace

void installErrorHandler() {
    XSetErrorHandler(logError);
}

unsigned long errorCount() {
    return gErrorCount.load();
}

bool BackBuffer::setUp() {
    width = DisplayWidth(m_display, screen);
    height = DisplayHeight(m_display, screen);
    if (width <= 0 || height <= 0)
        return false;
    root = RootWindow(m_display, screen);
    if (!readResources())
        return false;
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(m_display, root, &attributes))
        return false;
    depth = attributes.depth;
    if (!createImage())
        return false;
    // Raw rectangles are reported for each change, so the damage region need not be subtracted to
    // get further events.
    damage = XDamageCreate(m_display, root, XDamageReportRawRectangles);
    // Brings the ConfigureNotify events of the root, from which the loop learns a new screen size.
    XSelectInput(m_display, root, StructureNotifyMask);
    return true;
}

bool BackBuffer::readResources() {
    resources.reset(XRRGetScreenResources(m_display, root));
    monitors.clear();
    if (!resources)
        return false;
    // Each output gets an entry, even without a CRTC, so positions match resources->outputs. The
    // connection stores these positions and must rebuild its monitor list after each reading.
    monitors.resize(static_cast<size_t>(resources->noutput));
    for (int i = 0; i < resources->noutput; ++i) {
        Monitor& monitor = monitors[static_cast<size_t>(i)];
        monitor.outputIndex = i;
        monitor.output.reset(XRRGetOutputInfo(m_display, resources.get(), resources->outputs[i]));
        if (monitor.output && monitor.output->crtc)
            monitor.crtc.reset(XRRGetCrtcInfo(m_display, resources.get(), monitor.output->crtc));
        if (monitor.crtc)
            monitor.rect = {monitor.crtc->x, monitor.crtc->y, monitor.crtc->width, monitor.crtc->height};
    }
    return true;
}

bool BackBuffer::createImage() {
    destroyImage();
    Visual* visual = DefaultVisual(m_display, screen);
    image.reset(XShmCreateImage(m_display, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &shm,
                                static_cast<unsigned>(width), static_cast<unsigned>(height)));
    if (!image)
        return false;
    // XShmCreateImage allocates no pixels, so the segment is sized from the image's own row
    // length: 1920x1080 at 32 bits gives 7680 * 1080 = 8294400 bytes.
    const size_t bytes = static_cast<size_t>(image->bytes_per_line) * static_cast<size_t>(image->height);
    // Owner read and write only: the screen's pixels are nobody else's business.
    shm.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (shm.shmid < 0) {
        image.reset();
        return false;
    }
    void* address = shmat(shm.shmid, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
        shmctl(shm.shmid, IPC_RMID, nullptr);
        shm.shmid = -1;
        image.reset();
        return false;
    }
    shm.shmaddr = static_cast<char*>(address);
    image->data = shm.shmaddr;
    shm.readOnly = False;
    const unsigned long errorsBefore = errorCount();
    // XShmAttach succeeds once the request is queued; the server's refusal shows only in the error
    // count after the round trip.
    const bool attached = XShmAttach(m_display, &shm) && (XSync(m_display, False), errorCount() == errorsBefore);
    // Both sides are attached (or the server refused): the segment goes with its last detach, so
    // it cannot outlive the processes, whatever happens to them.
    shmctl(shm.shmid, IPC_RMID, nullptr);
    if (!attached) {
        // shmAttached is still false here, so only the local mapping and the image are undone,
        // with no detach request to the server.
        destroyImage();
        return false;
    }
    shmAttached = true;
    imageValid = false;
    return true;
}

void BackBuffer::destroyImage() {
    if (shmAttached) {
        XShmDetach(m_display, &shm);
        shmAttached = false;
    }
    if (image) {
        image->data = nullptr;  // the segment is detached below, not freed by Xlib
        image.reset();
    }
    if (shm.shmaddr) {
        shmdt(shm.shmaddr);
        shm.shmaddr = nullptr;
    }
    shm.shmid = -1;
    imageValid = false;
}

// Needs the display still open, which is why terminate clears the screens before closing it.
void BackBuffer::destroy() {
    destroyImage();
    if (damage) {
        XDamageDestroy(m_display, damage);
        damage = 0;
    }
    monitors.clear();
    resources.reset();
}

bool BackBuffer::resize(int newWidth, int newHeight) {
    logMessage(kX11BackBufferTag, nullptr, kX11BackBufferDebug, "Changing resolution from %dx%d to %dx%d",
               width, height, newWidth, newHeight);
    width = newWidth;
    height = newHeight;
    // The result is kept rather than returned at once, so the image is remade at the new size even
    // when the outputs cannot be read.
    const bool resourcesRead = readResources();
    return createImage() && resourcesRead;
}

// Repeated calls between two damage events share one copy. A failed copy leaves imageValid false,
// so the next call tries again.
bool BackBuffer::fetch() {
    if (!imageValid && image)
        imageValid = XShmGetImage(m_display, root, image.get(), 0, 0, AllPlanes) != 0;
    return imageValid;
}

}  // namespace yx11
