#pragma once

#include <va/va.h>
#include <va/va_wayland.h>
#include <va/va_x11.h>

#include "foundation/YInherits.h"
#include "foundation/YSmartPtr.h"
#include "media/YLibVALoader.h"

// The VA libraries of the second VA-API generation (VA-API 1.x, libva 2.x), loaded at run time and
// never linked: the process-wide module "YLibVA2" of the class registry, made on first request and
// released when the registry shuts down (its libraries stay loaded until then). The table is
// written by the constructor only and read afterwards, from any thread, without a lock.
//
// Each library is tried by its Debian soname, then by the unversioned name that only the
// development package installs; a library that lacks one of its entry points counts as not loaded
// and leaves its part of the table null.
class YLibVA2Display;

Y_STATICS(YLibVA2);

class YLibVA2 final : public YInherits<YObject, YLibVA2_statics::typeNameVal> {
public:
    struct Core {
        decltype(&::vaInitialize) vaInitialize;
        decltype(&::vaMaxNumEntrypoints) vaMaxNumEntrypoints;
        decltype(&::vaQueryConfigEntrypoints) vaQueryConfigEntrypoints;
        decltype(&::vaGetConfigAttributes) vaGetConfigAttributes;
        decltype(&::vaCreateConfig) vaCreateConfig;
        decltype(&::vaCreateSurfaces) vaCreateSurfaces;
        decltype(&::vaCreateContext) vaCreateContext;
        decltype(&::vaCreateBuffer) vaCreateBuffer;
        decltype(&::vaDestroySurfaces) vaDestroySurfaces;
        decltype(&::vaDestroyBuffer) vaDestroyBuffer;
        decltype(&::vaDestroyContext) vaDestroyContext;
        decltype(&::vaDestroyConfig) vaDestroyConfig;
        decltype(&::vaTerminate) vaTerminate;
        decltype(&::vaDeriveImage) vaDeriveImage;
        decltype(&::vaMapBuffer) vaMapBuffer;
        decltype(&::vaUnmapBuffer) vaUnmapBuffer;
        decltype(&::vaDestroyImage) vaDestroyImage;
        decltype(&::vaRenderPicture) vaRenderPicture;
        decltype(&::vaBeginPicture) vaBeginPicture;
        decltype(&::vaEndPicture) vaEndPicture;
        decltype(&::vaSyncSurface) vaSyncSurface;
    };
    struct X11 {
        decltype(&::vaGetDisplay) vaGetDisplay;
        decltype(&::vaPutSurface) vaPutSurface;
    };
    struct Wayland {
        decltype(&::vaGetDisplayWl) vaGetDisplayWl;
        decltype(&::vaGetSurfaceBufferWl) vaGetSurfaceBufferWl;
    };
    struct Functions {
        Core core;
        X11 x11;
        Wayland wayland;
    };

    // The major version vaInitialize must report for this generation.
    using Display = YLibVA2Display;
    using Rectangle = ::VARectangle;
    // The parameter structures of this generation.
    using Picture = ::VAPictureH264;
    using SequenceParameters = ::VAEncSequenceParameterBufferH264;
    using PictureParameters = ::VAEncPictureParameterBufferH264;
    using SliceParameters = ::VAEncSliceParameterBufferH264;
    using MiscParameterBuffer = ::VAEncMiscParameterBuffer;
    using RateControlParameters = ::VAEncMiscParameterRateControl;
    using PackedHeaderParameters = ::VAEncPackedHeaderParameterBuffer;
    using ConfigAttrib = ::VAConfigAttrib;
    using Image = ::VAImage;
    using SurfaceID = ::VASurfaceID;
    using BufferID = ::VABufferID;
    using CodedBufferSegment = ::VACodedBufferSegment;
    using Profile = ::VAProfile;
    using Entrypoint = ::VAEntrypoint;
    using BufferType = ::VABufferType;
    using AttribType = ::VAConfigAttribType;
    // Configuration attribute types 0 to this count - 1 are queried.
    static constexpr int kConfigAttributeCount = 38;
    static constexpr int kRequiredMajorVersion = 1;
    static const YLibVAFileNames& debianFileNames();

    // Loads the libraries by debianFileNames().
    YLibVA2();
    // Loads them by the given names (tests).
    explicit YLibVA2(const YLibVAFileNames& names);
    // Loads nothing and answers the given table (a test's stand-in for a driver).
    explicit YLibVA2(const Functions& functions);

    YLibVA2(const YLibVA2&) = delete;
    YLibVA2& operator=(const YLibVA2&) = delete;

    // The registry's module "YLibVA2" (retained); null when the registry holds none.
    static YSmartPtr<YLibVA2> sharedLibrary();

    const Functions& functions() const { return m_functions; }
    bool hasLibVA() const { return m_functions.core.vaInitialize != nullptr; }
    bool hasX11() const { return m_functions.x11.vaGetDisplay != nullptr; }
    bool hasWayland() const { return m_functions.wayland.vaGetDisplayWl != nullptr; }

private:
    YLibVALoader m_loaders[3];  // libva, libva-x11, libva-wayland; closed with the object
    Functions m_functions{};
};
