/*
 * Fills the function table either by loading the libraries under the given names or by copying a
 * ready-made table. The default constructor takes the first way with the built-in names, each a
 * versioned name paired with an unversioned one.
 */
#include "media/YLibVA1.h"

#include "foundation/YClassFactory.h"

const YLibVAFileNames& YLibVA1::debianFileNames() {
    static const YLibVAFileNames names = {
        {"libva.so.1", "libva.so"}, {"libva-x11.so.1", "libva-x11.so"}, {"libva-wayland.so.1", "libva-wayland.so"}};
    return names;
}

YLibVA1::YLibVA1() : YLibVA1(debianFileNames()) {}

YLibVA1::YLibVA1(const YLibVAFileNames& names) {
    yLoadLibVA(m_loaders, names, &m_functions);
}

YLibVA1::YLibVA1(const Functions& functions) : m_functions(functions) {}

YSmartPtr<YLibVA1> YLibVA1::sharedLibrary() {
    YSmartPtr<YClassFactory> registry = YClassFactory::shared();
    return registry ? registry->sharedInstanceAs<YLibVA1>(YLibVA1_statics::typeNameVal) : nullptr;
}
