/*
 * Fills a table of VA-API entry points at construction, either by loading libraries under a set of
 * names, each with a fallback, or from a given table; the shared instance comes from the class
 * registry.
 */
#include "media/YLibVA2.h"

#include "foundation/YClassFactory.h"

const YLibVAFileNames& YLibVA2::debianFileNames() {
    static const YLibVAFileNames names = {
        {"libva.so.2", "libva.so"}, {"libva-x11.so.2", "libva-x11.so"}, {"libva-wayland.so.2", "libva-wayland.so"}};
    return names;
}

YLibVA2::YLibVA2() : YLibVA2(debianFileNames()) {}

YLibVA2::YLibVA2(const YLibVAFileNames& names) {
    yLoadLibVA(m_loaders, names, &m_functions);
}

YLibVA2::YLibVA2(const Functions& functions) : m_functions(functions) {}

YSmartPtr<YLibVA2> YLibVA2::sharedLibrary() {
    YSmartPtr<YClassFactory> registry = YClassFactory::shared();
    return registry ? registry->sharedInstanceAs<YLibVA2>(YLibVA2_statics::typeNameVal) : nullptr;
}
