/*
 * Holds the entry points of three libraries as tables of function pointers: the core, the X11 part
 * and the Wayland part. A caller gets the module, asks which parts are present, and then calls
 * through the tables. The type aliases and constants give code written against a module class the
 * structures, version and attribute count that belong to this generation.
 */
#pragma once

#include "foundation/YInherits.h"
#include "foundation/YSmartPtr.h"
#include "media/YLibVA1Types.h"
#include "media/YLibVALoader.h"

// Declared only, since pointers are all the signatures need; no X11 or Wayland header is pulled
// in.
struct _XDisplay;
struct wl_display;
struct wl_buffer;

// The VA libraries of the first VA-API generation (VA-API 0.x, libva 1.x), loaded at run time and
// never linked: the process-wide module "YLibVA1" of the class registry, as YLibVA2 is for the
// second generation, with the argument lists of the 0.x interface. On a system with libva 2 it
// finds no libva.so.1, or loads libva 2 through the unversioned name and the encoder then stops at
// the version test.
class YLibVA1Display;

// Has to precede the class, whose base takes typeNameVal from it as a template argument.
Y_STATICS(YLibVA1);

class YLibVA1 final : public YInherits<YObject, YLibVA1_statics::typeNameVal> {
public:
    // The pointers are filled at run time, so the compiler can't check these signatures against
    // the library. A wrong argument type or count would compile and then corrupt the call.
    struct Core {
        // Comes before the other core calls on a display; vaTerminate ends the display's use. The
        // two outputs give the interface version, not the libva release.
        yva1::VAStatus (*vaInitialize)(yva1::VADisplay, int* major, int* minor);
        // Gives the capacity the list passed to vaQueryConfigEntrypoints must have; that call then
        // reports how many entries it filled.
        int (*vaMaxNumEntrypoints)(yva1::VADisplay);
        yva1::VAStatus (*vaQueryConfigEntrypoints)(yva1::VADisplay, yva1::VAProfile, yva1::VAEntrypoint* list,
                                                   int* count);
        // The caller sets type in each list entry and the driver fills in value, so the list is
        // both input and output.
        yva1::VAStatus (*vaGetConfigAttributes)(yva1::VADisplay, yva1::VAProfile, yva1::VAEntrypoint,
                                                yva1::VAConfigAttrib* list, int count);
        yva1::VAStatus (*vaCreateConfig)(yva1::VADisplay, yva1::VAProfile, yva1::VAEntrypoint,
                                         yva1::VAConfigAttrib* list, int count, yva1::VAConfigID* config);
        yva1::VAStatus (*vaCreateSurfaces)(yva1::VADisplay, unsigned int format, unsigned int width,
                                           unsigned int height, yva1::VASurfaceID* surfaces, unsigned int count,
                                           yva1::VASurfaceAttrib* attributes, unsigned int attributeCount);
        // The targets are surfaces made beforehand by vaCreateSurfaces, so the order is config,
        // surfaces, context; teardown runs the other way.
        yva1::VAStatus (*vaCreateContext)(yva1::VADisplay, yva1::VAConfigID, int width, int height, int flag,
                                          yva1::VASurfaceID* targets, int count, yva1::VAContextID* context);
        // size is the length of one element, and the buffer holds size x elements bytes. A null
        // data pointer leaves the contents unset.
        yva1::VAStatus (*vaCreateBuffer)(yva1::VADisplay, yva1::VAContextID, yva1::VABufferType, unsigned int size,
                                         unsigned int elements, void* data, yva1::VABufferID* buffer);
        yva1::VAStatus (*vaDestroySurfaces)(yva1::VADisplay, yva1::VASurfaceID* surfaces, int count);
        yva1::VAStatus (*vaDestroyBuffer)(yva1::VADisplay, yva1::VABufferID);
        yva1::VAStatus (*vaDestroyContext)(yva1::VADisplay, yva1::VAContextID);
        yva1::VAStatus (*vaDestroyConfig)(yva1::VADisplay, yva1::VAConfigID);
        yva1::VAStatus (*vaTerminate)(yva1::VADisplay);
        // The derived image has its own id and a buffer id in buf. The pixels are reached by
        // mapping that buffer, and vaDestroyImage releases the image after the unmap.
        yva1::VAStatus (*vaDeriveImage)(yva1::VADisplay, yva1::VASurfaceID, yva1::VAImage* image);
        yva1::VAStatus (*vaMapBuffer)(yva1::VADisplay, yva1::VABufferID, void** data);
        yva1::VAStatus (*vaUnmapBuffer)(yva1::VADisplay, yva1::VABufferID);
        yva1::VAStatus (*vaDestroyImage)(yva1::VADisplay, yva1::VAImageID);
        yva1::VAStatus (*vaRenderPicture)(yva1::VADisplay, yva1::VAContextID, yva1::VABufferID* buffers, int count);
        // Opens a picture on a target surface. vaRenderPicture then adds parameter buffers,
        // vaEndPicture submits the work, and vaSyncSurface waits until the surface is finished.
        yva1::VAStatus (*vaBeginPicture)(yva1::VADisplay, yva1::VAContextID, yva1::VASurfaceID);
        yva1::VAStatus (*vaEndPicture)(yva1::VADisplay, yva1::VAContextID);
        yva1::VAStatus (*vaSyncSurface)(yva1::VADisplay, yva1::VASurfaceID);
    };
    // Kept apart from Core so that X11 support can be absent while the core is present; hasX11
    // tells the two cases apart.
    struct X11 {
        yva1::VADisplay (*vaGetDisplay)(_XDisplay*);
        // Source and destination rectangles are given separately, so the picture may be scaled.
        // The coordinates are 16-bit: positions end at 32,767 and sizes at 65,535.
        yva1::VAStatus (*vaPutSurface)(yva1::VADisplay, yva1::VASurfaceID, unsigned long drawable, int16_t srcX,
                                       int16_t srcY, uint16_t srcWidth, uint16_t srcHeight, int16_t destX,
                                       int16_t destY, uint16_t destWidth, uint16_t destHeight,
                                       yva1::VARectangle* clipRects, unsigned int clipCount, unsigned int flags);
    };
    // Here the surface is handed over as a wl_buffer for the caller to attach, where the X11 call
    // draws into a window itself.
    struct Wayland {
        yva1::VADisplay (*vaGetDisplayWl)(wl_display*);
        yva1::VAStatus (*vaGetSurfaceBufferWl)(yva1::VADisplay, yva1::VASurfaceID, unsigned int flags,
                                               wl_buffer** buffer);
    };
    struct Functions {
        Core core;
        X11 x11;
        Wayland wayland;
    };

    using Display = YLibVA1Display;
    using Rectangle = yva1::VARectangle;
    // The parameter structures of this generation.
    using Picture = yva1::VAPictureH264;
    using SequenceParameters = yva1::VAEncSequenceParameterBufferH264;
    using PictureParameters = yva1::VAEncPictureParameterBufferH264;
    using SliceParameters = yva1::VAEncSliceParameterBufferH264;
    using MiscParameterBuffer = yva1::VAEncMiscParameterBuffer;
    using RateControlParameters = yva1::VAEncMiscParameterRateControl;
    using PackedHeaderParameters = yva1::VAEncPackedHeaderParameterBuffer;
    using ConfigAttrib = yva1::VAConfigAttrib;
    using Image = yva1::VAImage;
    using SurfaceID = yva1::VASurfaceID;
    using BufferID = yva1::VABufferID;
    using CodedBufferSegment = yva1::VACodedBufferSegment;
    using Profile = yva1::VAProfile;
    using Entrypoint = yva1::VAEntrypoint;
    using BufferType = yva1::VABufferType;
    using AttribType = int;
    // Configuration attribute types 0 to this count - 1 are queried.
    static constexpr int kConfigAttributeCount = 27;
    // The interface version counts differently from the library release: libva 1.x reports major
    // version 0.
    static constexpr int kRequiredMajorVersion = 0;
    static const YLibVAFileNames& debianFileNames();

    // Loads under debianFileNames; the next constructor does the same with other names. Neither
    // reports a failure, so callers ask hasLibVA and its siblings afterwards.
    YLibVA1();
    explicit YLibVA1(const YLibVAFileNames& names);
    // Takes a finished table and loads nothing; the loaders stay as default-constructed.
    explicit YLibVA1(const Functions& functions);

    // The table belongs with the loaders that filled it, so the pair is not copied.
    YLibVA1(const YLibVA1&) = delete;
    YLibVA1& operator=(const YLibVA1&) = delete;

    // The registry's module "YLibVA1" (retained); null when the registry holds none.
    static YSmartPtr<YLibVA1> sharedLibrary();

    // The reference points into this object, so a caller must keep the module alive while using
    // it.
    const Functions& functions() const { return m_functions; }
    // One pointer stands for the whole group in each of these three tests; the other pointers of
    // the group are not looked at.
    bool hasLibVA() const { return m_functions.core.vaInitialize != nullptr; }
    bool hasX11() const { return m_functions.x11.vaGetDisplay != nullptr; }
    bool hasWayland() const { return m_functions.wayland.vaGetDisplayWl != nullptr; }

private:
    // One loader for each library: core, X11 and Wayland.
    YLibVALoader m_loaders[3];
    // Zeroed before a constructor body runs, so an entry that loading does not fill is null and
    // the has tests answer false.
    Functions m_functions{};
};
