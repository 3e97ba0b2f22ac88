#pragma once

#include <cstdint>

#include "foundation/YInherits.h"
#include "foundation/YResult.h"
#include "foundation/YSmartPtr.h"

class YString;

// Font styles.
enum YFontStyle : int32_t {
    YFontStyleRegular = 0,
    YFontStyleBold = 1,
    YFontStyleItalic = 2,
    YFontStyleBoldItalic = 3,
};

Y_STATICS(YFont);

// A font by name, size in pixels and style, with its metrics. The implementation comes from the
// class registry ("YFont"; YFontQt in the Qt processes). Not locked: one thread at a time.
class YFont : public YInherits<YObject, YFont_statics::typeNameVal> {
public:
    YFont() = default;
    ~YFont() override;
    YFont(const YFont&) = delete;
    YFont& operator=(const YFont&) = delete;

    // The factories make the first registered implementation; null when there is none or its
    // initialisation fails.
    static YSmartPtr<YFont> systemFontOfSize(float size);
    static YSmartPtr<YFont> boldSystemFontOfSize(float size);
    static YSmartPtr<YFont> fontWithName(YString* name, float size);
    static YSmartPtr<YFont> fontWithNameStyle(YString* name, int32_t style, bool monospace, float size);
    static YSmartPtr<YFont> fontWithHandle(void* handle, float size);
    // Null for a null font; the font's handle when it has one, else its name, style and monospace flag.
    static YSmartPtr<YFont> fontWithFont(YFont* font, float size);

    [[nodiscard]] virtual YResult initWithName(YString* name, int32_t style, bool monospace, float size) = 0;
    [[nodiscard]] virtual YResult initWithHandle(void* handle, float size);
    virtual void* handle() { return nullptr; }
    virtual YSmartPtr<YString> systemFontName() = 0;
    virtual YSmartPtr<YString> boldSystemFontName() = 0;
    virtual YSmartPtr<YString> name();
    virtual void setName(YString* name);
    virtual float size() { return m_size; }
    virtual int32_t style() { return m_style; }
    virtual float descent() { return 0; }
    virtual float capHeight() { return 0; }
    virtual float xHeight() { return 0; }

    bool monospace() const { return m_monospace; }
    // Cell advance and line height of a monospaced font, 0 until set; used for attributed text.
    double monospaceAdvance() const { return m_monospaceAdvance; }
    double monospaceLineHeight() const { return m_monospaceLineHeight; }
    void setMonospaceMetrics(double advance, double lineHeight) {
        m_monospaceAdvance = advance;
        m_monospaceLineHeight = lineHeight;
    }

    // Equal: another font with an equal name and the same size (style and monospace not compared).
    bool isEqual(YObject* other) override;
    uint64_t hash() override;

protected:
    YString* m_name = nullptr;  // retained
    float m_size = 0;
    int32_t m_style = YFontStyleRegular;
    bool m_monospace = false;
    double m_monospaceAdvance = 0;
    double m_monospaceLineHeight = 0;
};
