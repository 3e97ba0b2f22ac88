#pragma once

#include <X11/Xlib.h>

#include "foundation/YHandle.h"
#include "media/YLibVADisplay.h"

// A VA display over a private Xlib connection to the session's X server (DISPLAY), with an output
// window of its own made by the first putSurface. Used under its encoder's lock only.
template <class Base>
class YLibVADisplayX11T : public Base {
public:
    using Rectangle = typename Base::Rectangle;

    // Closes what close() was not called for.
    ~YLibVADisplayX11T() override { close(); }

    YResult open() override;
    void close() override;
    int putSurface(uint32_t surface, const Rectangle* source, const Rectangle* destination) override;

    // For tests: the output window, 0 when none.
    unsigned long window() const { return m_window; }

private:
    // Makes the output window (x + width) by (y + height) of the destination, or resizes it; false
    // when it cannot be made.
    bool ensureWindow(const Rectangle& destination);

    YHandle<::Display, XCloseDisplay> m_connection;
    Window m_window = 0;
};

Y_STATICS(YLibVA1DisplayX11);
Y_STATICS(YLibVA2DisplayX11);

class YLibVA1DisplayX11 final
    : public YInherits<YLibVADisplayX11T<YLibVA1Display>, YLibVA1DisplayX11_statics::typeNameVal> {};
class YLibVA2DisplayX11 final
    : public YInherits<YLibVADisplayX11T<YLibVA2Display>, YLibVA2DisplayX11_statics::typeNameVal> {};
