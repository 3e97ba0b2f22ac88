/*
 * Turns a name, style, pitch and size into a QFont, keeps that font's metrics beside it, and
 * reports the family names of the desktop's general font. Font and metrics change together, since
 * measurements are read from the metrics alone.
 */
#include "media/Qt/YFontQt.h"

#include <cmath>

#include <QFontDatabase>

#include "foundation/YLogger.h"
#include "foundation/YString.h"
#include "media/Qt/YQtString.h"

YFontQt::YFontQt() : m_metrics(m_font) {
    YSmartPtr<YString> family = toYString(m_font.family());
    setName(family.get());
    m_size = static_cast<float>(m_font.pixelSize());
}

YResult YFontQt::initWithName(YString* name, int32_t style, bool monospace, float size) {
    // Written as a negated comparison so that a NaN size is refused as well as a negative one.
    if (!name || !(size >= 0))
        return kYResultInvalidArguments;
    const bool italic = style == YFontStyleItalic || style == YFontStyleBoldItalic;
    const bool bold = style == YFontStyleBold || style == YFontStyleBoldItalic;
    QFont font(toQString(name), -1, -1, italic);
    font.setWeight(bold ? 75 : 50);
    font.setStyleHint(monospace ? QFont::Monospace : QFont::System, QFont::PreferDevice);
    float whole = 0;
    if (std::fabs(std::modf(size, &whole)) > 0.0001f)
        logMessage("YFontQt", this, 3, "Invalid font size. %f (has a large fractional part)", static_cast<double>(size));
    // Keeps the size as asked for: given 12.5, this holds 12.5 while Qt gets 12 pixels.
    m_size = size;
    setName(name);
    m_style = style;
    m_monospace = monospace;
    // Qt refuses a pixel size below 1 (with a warning) and keeps its own.
    if (whole >= 1)
        font.setPixelSize(static_cast<int>(std::fmin(whole, 1e6f)));
    m_font = font;
    // QFontMetricsF describes the font it was built from, so it has to be rebuilt once m_font is
    // replaced.
    m_metrics = QFontMetricsF(m_font);
    return kYResultOK;
}

YSmartPtr<YString> YFontQt::systemFontName() {
    return toYString(QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
}

YSmartPtr<YString> YFontQt::boldSystemFontName() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setWeight(75);
    return toYString(font.family());
}
