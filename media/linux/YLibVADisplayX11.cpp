/*
 * Shows VA surfaces in a plain X11 window over a private Xlib connection. open() connects and
 * derives the VA display from that connection. putSurface() has ensureWindow() create or resize
 * the window, then lets libVA draw into it. close() undoes both and also serves the destructor.
 */
#include "media/linux/YLibVADisplayX11.h"

#include "foundation/YLogger.h"

namespace {

constexpr const char* kLibVADisplayX11Tag = "YLibVAH264Enc";
constexpr int32_t kLibVADisplayX11Debug = 3;

}  // namespace

template <class Base>
YResult YLibVADisplayX11T<Base>::open() {
    m_connection.reset(XOpenDisplay(nullptr));
    if (!m_connection) {
        logMessage(kLibVADisplayX11Tag, nullptr, kLibVADisplayX11Debug, "Cannot open X11 display");
        return kYResultFail;
    }
    // A null VA display is left for vaInitialize to refuse.
    auto* library = this->library();
    this->m_vaDisplay =
        library && library->hasX11() ? library->functions().x11.vaGetDisplay(m_connection.get()) : nullptr;
    return kYResultOK;
}

template <class Base>
void YLibVADisplayX11T<Base>::close() {
    if (!m_connection)
        return;
    // The window goes while its connection is still there to carry the requests. Clearing m_window
    // makes the next putSurface() after a reopen create a new one.
    if (m_window) {
        XUnmapWindow(m_connection.get(), m_window);
        XDestroyWindow(m_connection.get(), m_window);
        m_window = 0;
    }
    m_connection.reset();
    this->m_vaDisplay = nullptr;
}

template <class Base>
bool YLibVADisplayX11T<Base>::ensureWindow(const Rectangle& destination) {
    ::Display* x = m_connection.get();
    if (!x)
        return false;
    // The window reaches from its origin to the far edge of the destination: x = 10 with width =
    // 640 needs 650 pixels.
    const unsigned width = unsigned(destination.x) + destination.width;
    const unsigned height = unsigned(destination.y) + destination.height;
    if (m_window) {
        // Synchronised like the creation, so the window has its size before the surface is put.
        XResizeWindow(x, m_window, width, height);
        XSync(x, False);
        return true;
    }
    const int screen = DefaultScreen(x);
    m_window = XCreateSimpleWindow(x, RootWindow(x, screen), 0, 0, width, height, 1, BlackPixel(x, screen),
                                   WhitePixel(x, screen));
    if (!m_window)
        return false;
    XMapWindow(x, m_window);
    // Waits until the server has handled the creation and mapping, so the window exists there
    // before libVA draws into it.
    XSync(x, False);
    return true;
}

template <class Base>
int YLibVADisplayX11T<Base>::putSurface(uint32_t surface, const Rectangle* source, const Rectangle* destination) {
    if (const int status = this->checkPutSurface(surface, source, destination))
        return status;
    auto* library = this->library();
    if (!library || !library->hasX11())
        return Base::kStatusInvalidDisplay;
    if (!ensureWindow(*destination))
        return Base::kStatusAllocationFailed;
    // Scaling from source to destination is left to libVA. The last three arguments mean no clip
    // rectangles, a count of zero of them, and no flags; the status is returned unchanged.
    return library->functions().x11.vaPutSurface(this->m_vaDisplay, surface, m_window, source->x, source->y,
                                                 source->width, source->height, destination->x, destination->y,
                                                 destination->width, destination->height, nullptr, 0, 0);
}

// Both bases are instantiated here because the templates' larger members are defined only in this
// .cpp.
template class YLibVADisplayX11T<YLibVA1Display>;
template class YLibVADisplayX11T<YLibVA2Display>;
