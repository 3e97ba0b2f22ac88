#pragma once

#include <QFont>
#include <QFontMetricsF>

#include "media/YFont.h"

Y_STATICS(YFontQt);

// A font over QFont, measured with QFontMetricsF. Qt fonts belong to the GUI thread's
// QGuiApplication, which must exist before the first font is made.
class YFontQt final : public YInherits<YFont, YFontQt_statics::typeNameVal> {
public:
    // A default QFont, its family as the name and its pixel size as the size.
    YFontQt();

    // -5 for a null name or a negative size. A size with a fractional part is logged and truncated
    // to whole pixels.
    [[nodiscard]] YResult initWithName(YString* name, int32_t style, bool monospace, float size) override;
    YSmartPtr<YString> systemFontName() override;
    YSmartPtr<YString> boldSystemFontName() override;
    float descent() override { return static_cast<float>(m_metrics.descent()); }
    float capHeight() override { return static_cast<float>(2 * m_metrics.xHeight()); }
    float xHeight() override { return static_cast<float>(m_metrics.xHeight()); }

    const QFont& qFont() const { return m_font; }
    const QFontMetricsF& metrics() const { return m_metrics; }

private:
    QFont m_font;
    QFontMetricsF m_metrics;
};
