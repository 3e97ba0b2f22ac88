#pragma once

#include <cstdint>

#include "foundation/YInherits.h"
#include "foundation/YResult.h"
#include "foundation/YSmartPtr.h"
#include "media/YLibVA1.h"
#include "media/YLibVA2.h"

// A VA display of one VA-API generation on a window-system connection of its own (X11 or
// Wayland, in media/linux). Made unopened by YLibVAH264Enc::createDisplay, opened once by its
// encoder, and closed by it after vaTerminate; used only under that encoder's lock.
template <class Library, const char* TypeName>
class YLibVADisplayT : public YInherits<YObject, TypeName> {
public:
    using Rectangle = typename Library::Rectangle;

    // VA statuses answered by putSurface.
    static constexpr int kStatusAllocationFailed = 2;
    static constexpr int kStatusInvalidDisplay = 3;
    static constexpr int kStatusInvalidSurface = 6;
    static constexpr int kStatusInvalidParameter = 18;
    static constexpr uint32_t kInvalidSurface = 0xFFFFFFFF;

    // The VA display handle; null until opened.
    void* vaDisplay() const { return m_vaDisplay; }
    // The library whose entry points the display calls (the encoder's).
    void setLibrary(YSmartPtr<Library> library) { m_library = library; }
    Library* library() const { return m_library.get(); }

    // Connects to the window system and obtains the VA display: 0, or -1.
    [[nodiscard]] virtual YResult open() = 0;
    // Lets go of the window-system connection (vaTerminate is the owner's, before this).
    virtual void close() = 0;
    // Shows the surface in a window of the display's own: a VA status.
    virtual int putSurface(uint32_t surface, const Rectangle* source, const Rectangle* destination) = 0;

protected:
    // The checks every putSurface makes first, in this order: no VA display (3), the invalid
    // surface id (6), a missing rectangle or one with a negative origin or an empty size (18);
    // 0 when they pass.
    int checkPutSurface(uint32_t surface, const Rectangle* source, const Rectangle* destination) const {
        if (!m_vaDisplay)
            return kStatusInvalidDisplay;
        if (surface == kInvalidSurface)
            return kStatusInvalidSurface;
        for (const Rectangle* r : {source, destination}) {
            if (!r || r->x < 0 || r->y < 0 || r->width == 0 || r->height == 0)
                return kStatusInvalidParameter;
        }
        return 0;
    }

    void* m_vaDisplay = nullptr;
    YSmartPtr<Library> m_library;
};

Y_STATICS(YLibVA1Display);
class YLibVA1Display : public YLibVADisplayT<YLibVA1, YLibVA1Display_statics::typeNameVal> {};
Y_STATICS(YLibVA2Display);
class YLibVA2Display : public YLibVADisplayT<YLibVA2, YLibVA2Display_statics::typeNameVal> {};

// Makes the display suited to the desktop session; implemented with the displays in media/linux
// and found through the class registry under this name, as media does not link the display-server
// back-ends. Each answers a new, unopened display set to call the library, or null.
Y_STATICS(YLibVADisplayFactory);
class YLibVADisplayFactory : public YInherits<YObject, YLibVADisplayFactory_statics::typeNameVal> {
public:
    virtual YSmartPtr<YLibVA1Display> createDisplay(YSmartPtr<YLibVA1> library) = 0;
    virtual YSmartPtr<YLibVA2Display> createDisplay(YSmartPtr<YLibVA2> library) = 0;
};
