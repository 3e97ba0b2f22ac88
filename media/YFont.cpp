/*
 * Creates fonts through the class registry and supplies the name handling, equality and hash that
 * implementations share. Each factory takes an uninitialised instance from the registry, runs one
 * of its init methods and hands the font out only if that succeeded. Callers therefore never
 * receive a half-initialised font, but must expect null.
 */
#include "media/YFont.h"

#include "foundation/YClassFactory.h"
#include "foundation/YString.h"

namespace {

YSmartPtr<YFont> newFont() {
    return YClassFactory::shared()->createInstanceAs<YFont>(YFont_statics::typeNameVal, 0);
}

// Turns a failed init into null; the font's last reference then goes with the caller's pointer.
YSmartPtr<YFont> initialised(YSmartPtr<YFont> font, YResult result) {
    return result == kYResultOK ? font : nullptr;
}

}  // namespace

YFont::~YFont() {
    if (m_name)
        m_name->release();
}

YSmartPtr<YFont> YFont::systemFontOfSize(float size) {
    YSmartPtr<YFont> font = newFont();
    if (!font)
        return nullptr;
    // The system name is virtual, so an instance must exist before it can be asked for the name it
    // is initialised with.
    YSmartPtr<YString> name = font->systemFontName();
    return initialised(font, font->initWithName(name.get(), YFontStyleRegular, false, size));
}

YSmartPtr<YFont> YFont::boldSystemFontOfSize(float size) {
    YSmartPtr<YFont> font = newFont();
    if (!font)
        return nullptr;
    YSmartPtr<YString> name = font->boldSystemFontName();
    return initialised(font, font->initWithName(name.get(), YFontStyleBold, false, size));
}

YSmartPtr<YFont> YFont::fontWithName(YString* name, float size) {
    return fontWithNameStyle(name, YFontStyleRegular, false, size);
}

YSmartPtr<YFont> YFont::fontWithNameStyle(YString* name, int32_t style, bool monospace, float size) {
    YSmartPtr<YFont> font = newFont();
    if (!font)
        return nullptr;
    return initialised(font, font->initWithName(name, style, monospace, size));
}

YSmartPtr<YFont> YFont::fontWithHandle(void* handle, float size) {
    YSmartPtr<YFont> font = newFont();
    if (!font)
        return nullptr;
    return initialised(font, font->initWithHandle(handle, size));
}

YSmartPtr<YFont> YFont::fontWithFont(YFont* font, float size) {
    if (!font)
        return nullptr;
    // A handle takes precedence, and if its initialisation fails the result is null, with no
    // second attempt by name.
    if (void* handle = font->handle())
        return fontWithHandle(handle, size);
    YSmartPtr<YString> name = font->name();
    return fontWithNameStyle(name.get(), font->style(), font->monospace(), size);
}

YResult YFont::initWithHandle(void* handle, float size) {
    (void)handle;
    (void)size;
    // An implementation without handle support keeps this default, and fontWithHandle then returns
    // null.
    return kYResultNotImplemented;
}

YSmartPtr<YString> YFont::name() {
    return YSmartPtr<YString>(m_name);
}

void YFont::setName(YString* name) {
    // The new name is retained before the old one is released, so setting the name already held
    // cannot destroy it in between.
    if (name)
        name->retain();
    if (m_name)
        m_name->release();
    m_name = name;
}

bool YFont::isEqual(YObject* other) {
    YFont* font = yQuery<YFont>(other);
    if (!font)
        return false;
    // Read through the virtual getters, so an implementation that overrides name or size is
    // compared by what it reports.
    YSmartPtr<YString> a = name();
    YSmartPtr<YString> b = font->name();
    return YString::isEqualStrings(a.get(), b.get()) && size() == font->size();
}

uint64_t YFont::hash() {
    const uint64_t nameHash = m_name ? m_name->hash() : 0;
    // Sizes count in hundredths: 12.5 gives 1250. Zero, negative, NaN or huge sizes add 0, because
    // converting a float outside the 64-bit range is undefined.
    const float scaled = 100.0f * m_size;
    const uint64_t sizePart = scaled > 0 && scaled < 1.8e19f ? static_cast<uint64_t>(scaled) : 0;
    return nameHash ^ (sizePart ^ static_cast<uint64_t>(static_cast<uint32_t>(m_style)));
}
