#pragma once

#include <dlfcn.h>

#include <vector>

#include "foundation/YHandle.h"

// One VA library of a generation, found by trying its file names in order, with its entry points
// resolved all or nothing: a library that lacks one of them is closed again and counts as not
// loaded, so that no caller ever meets a null entry point in a library that claims to be there.
// Messages go to the tag "YLibVAH264Enc". Used by the constructors of YLibVA1 and YLibVA2 only.
// The file names of a generation's three libraries, each list tried in order.
struct YLibVAFileNames {
    std::vector<const char*> va;
    std::vector<const char*> x11;
    std::vector<const char*> wayland;
};

class YLibVALoader {
public:
    YLibVALoader() = default;
    YLibVALoader(const YLibVALoader&) = delete;
    YLibVALoader& operator=(const YLibVALoader&) = delete;

    // Tries each file name with lazy binding, logging "Looking for <shortName> in <file>" and the
    // outcome; true once one opened.
    bool open(const char* shortName, const std::vector<const char*>& fileNames);

    // Sets `entryPoint` to the symbol `name` of the open library; a missing one is logged and
    // remembered for finish().
    template <class F>
    void resolve(F& entryPoint, const char* name) {
        entryPoint = reinterpret_cast<F>(symbol(name));
    }

    // True when the library is open and every entry point was found; otherwise closes it.
    bool finish();

    bool loaded() const { return m_handle != nullptr; }

private:
    void* symbol(const char* name);

    YHandle<void, dlclose> m_handle;
    const char* m_shortName = "";
    bool m_missing = false;
};

// Loads the three libraries of a generation into its table (the same field names in both
// generations): libva, libva-x11, libva-wayland, each all or nothing.
template <class Functions>
void yLoadLibVA(YLibVALoader (&loaders)[3], const YLibVAFileNames& names, Functions* f) {
    if (loaders[0].open("libva", names.va)) {
        auto& c = f->core;
        YLibVALoader& l = loaders[0];
        l.resolve(c.vaInitialize, "vaInitialize");
        l.resolve(c.vaMaxNumEntrypoints, "vaMaxNumEntrypoints");
        l.resolve(c.vaQueryConfigEntrypoints, "vaQueryConfigEntrypoints");
        l.resolve(c.vaGetConfigAttributes, "vaGetConfigAttributes");
        l.resolve(c.vaCreateConfig, "vaCreateConfig");
        l.resolve(c.vaCreateSurfaces, "vaCreateSurfaces");
        l.resolve(c.vaCreateContext, "vaCreateContext");
        l.resolve(c.vaCreateBuffer, "vaCreateBuffer");
        l.resolve(c.vaDestroySurfaces, "vaDestroySurfaces");
        l.resolve(c.vaDestroyBuffer, "vaDestroyBuffer");
        l.resolve(c.vaDestroyContext, "vaDestroyContext");
        l.resolve(c.vaDestroyConfig, "vaDestroyConfig");
        l.resolve(c.vaTerminate, "vaTerminate");
        l.resolve(c.vaDeriveImage, "vaDeriveImage");
        l.resolve(c.vaMapBuffer, "vaMapBuffer");
        l.resolve(c.vaUnmapBuffer, "vaUnmapBuffer");
        l.resolve(c.vaDestroyImage, "vaDestroyImage");
        l.resolve(c.vaRenderPicture, "vaRenderPicture");
        l.resolve(c.vaBeginPicture, "vaBeginPicture");
        l.resolve(c.vaEndPicture, "vaEndPicture");
        l.resolve(c.vaSyncSurface, "vaSyncSurface");
        if (!l.finish())
            f->core = {};
    }
    if (loaders[1].open("libva-x11", names.x11)) {
        loaders[1].resolve(f->x11.vaGetDisplay, "vaGetDisplay");
        loaders[1].resolve(f->x11.vaPutSurface, "vaPutSurface");
        if (!loaders[1].finish())
            f->x11 = {};
    }
    if (loaders[2].open("libva-wayland", names.wayland)) {
        loaders[2].resolve(f->wayland.vaGetDisplayWl, "vaGetDisplayWl");
        loaders[2].resolve(f->wayland.vaGetSurfaceBufferWl, "vaGetSurfaceBufferWl");
        if (!loaders[2].finish())
            f->wayland = {};
    }
}
