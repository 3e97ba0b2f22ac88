/*
 * Draws shapes, paths and text on a QImage through one QPainter, which is replaced together with
 * the image. resize() or bitmapWithImage() supplies the pixels and the painter; while there is no
 * image, m_painter is null and drawing calls do nothing. Colours, line width and dashes are kept
 * in a brush and two pens, loaded into the painter just before a draw, so they outlast a change of
 * image. Path calls collect in m_path, which fills and strokes leave in place until clearPath().
 * Text measuring goes through the font's metrics and needs no painter.
 */
#include "media/Qt/YBitmapQt.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QTextOption>

#include "foundation/YArray.h"
#include "foundation/YLogger.h"
#include "media/Qt/YFontQt.h"
#include "media/Qt/YQtString.h"
#include "media/YColor.h"

namespace {

constexpr const char kTag[] = "BitmapQt";

QRectF qtRect(const YRect& r) {
    return QRectF(r.x, r.y, r.width, r.height);
}

// Qt describes ellipses and arcs by their bounding rectangle: centre (10, 10) with r = 4 gives x
// 6, y 6 and a side of 8.
QRectF circleSquare(float cx, float cy, float r) {
    return QRectF(cx - r, cy - r, 2 * r, 2 * r);
}

// The Qt font of a text operation; null (logged) for a font of another implementation.
YFontQt* qtFont(YFont* font) {
    // The callers return early on a null font, so the log entry means a font that is not a
    // YFontQt.
    YFontQt* qt = yQuery<YFontQt>(font);
    if (!qt)
        logMessage(kTag, font, 3, "Invalid font impl.");
    return qt;
}

// The bitmap format of a Qt format, -1 when there is none.
int32_t bitmapFormat(QImage::Format format) {
    // Both ARGB32 variants share one code because alpha premultiplication is kept apart, in
    // m_premultiplied. Plain RGBA8888 is not listed, so adoptImage() converts such an image to the
    // premultiplied form.
    switch (format) {
        case QImage::Format_ARGB32:
        case QImage::Format_ARGB32_Premultiplied: return YBitmapFormatBGRA32;
        case QImage::Format_RGB16: return YBitmapFormatRGB565;
        case QImage::Format_RGB555: return YBitmapFormatRGB555;
        case QImage::Format_RGBA8888_Premultiplied: return YBitmapFormatRGBA32;
        default: return -1;
    }
}

}  // namespace

YBitmapQt::YBitmapQt() = default;

YBitmapQt::~YBitmapQt() {
    // The painter ends before its image goes.
    m_painter.reset();
}

// The 16-bit formats have no alpha, so premultiplied makes no difference to them. Format_Invalid
// is the answer setFormat() tests for to detect an unknown code.
QImage::Format YBitmapQt::qtFormat(int32_t format, bool premultiplied) {
    switch (format) {
        case YBitmapFormatRGBA32: return premultiplied ? QImage::Format_RGBA8888_Premultiplied : QImage::Format_RGBA8888;
        case YBitmapFormatRGB555: return QImage::Format_RGB555;
        case YBitmapFormatBGRA32: return premultiplied ? QImage::Format_ARGB32_Premultiplied : QImage::Format_ARGB32;
        case YBitmapFormatRGB565: return QImage::Format_RGB16;
        default: return QImage::Format_Invalid;
    }
}

QColor YBitmapQt::qtColor(uint32_t rgba) {
    // Red is in the lowest byte and alpha in the highest. Multiplying by 257 stretches 8 bits to
    // 16 exactly: 0 stays 0 and 255 becomes 65535.
    return QColor::fromRgba64((rgba & 0xff) * 257, (rgba >> 8 & 0xff) * 257, (rgba >> 16 & 0xff) * 257,
                              (rgba >> 24) * 257);
}

YSmartPtr<YBitmapQt> YBitmapQt::bitmapWithImage(const QImage& image) {
    YSmartPtr<YBitmapQt> bitmap(new YBitmapQt());
    bitmap->adoptImage(image);
    bitmap->m_painter->setRenderHint(QPainter::TextAntialiasing, false);
    return bitmap;
}

void YBitmapQt::adoptImage(const QImage& image) {
    // The old painter must end before m_image, the device it paints on, is replaced.
    m_painter.reset();
    const int32_t format = bitmapFormat(image.format());
    if (format < 0) {
        m_format = YBitmapFormatRGBA32;
        m_premultiplied = true;
        m_image = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    } else {
        m_format = format;
        // QImage shares its pixels until one side is written to, so drawing on this bitmap leaves
        // the source image as it was.
        m_image = image;
        m_premultiplied = image.format() == QImage::Format_ARGB32_Premultiplied ||
                          image.format() == QImage::Format_RGBA8888_Premultiplied;
    }
    newPainter();
}

void YBitmapQt::newPainter() {
    // An image takes one active painter at a time, and make_unique would build the new one before
    // the old one is released, so the reset has to come first.
    m_painter.reset();
    if (m_image.isNull()) {
        // A painter on a null image only complains; drawing stays off.
        return;
    }
    m_painter = std::make_unique<QPainter>(&m_image);
    m_painter->setRenderHint(QPainter::Antialiasing, true);
}

// Records the format for the next resize(); the current image and its painter are not converted.
void YBitmapQt::setFormat(int32_t format) {
    if (qtFormat(format, m_premultiplied) == QImage::Format_Invalid) {
        logMessage(kTag, this, 3, "Unsupported format requested: %d, falling back to YBitmapFormatRGBA32", format);
        format = YBitmapFormatRGBA32;
    }
    m_format = format;
}

YResult YBitmapQt::resize(int64_t width, int64_t height) {
    // The painter goes first, then the image, so any early return below leaves the bitmap empty
    // with drawing off. A zero width or height is a valid way to get there and answers OK;
    // negative sizes, sizes beyond int and failed allocations answer overflow.
    m_painter.reset();
    m_image = QImage();
    if (width < 0 || height < 0 || width > INT32_MAX || height > INT32_MAX)
        return Y_FAIL(kYResultOverflow);
    if (width == 0 || height == 0)
        return kYResultOK;
    QImage image(static_cast<int>(width), static_cast<int>(height), qtFormat(m_format, m_premultiplied));
    if (image.isNull())
        return Y_FAIL(kYResultOverflow);
    // A new QImage has uninitialised pixels, so it is cleared to zero, which is transparent where
    // the format has alpha.
    image.fill(QColor::fromRgb(0, 0, 0, 0));
    m_image = image;
    newPainter();
    // Render hints belong to the painter, so the remembered text setting has to be applied again
    // to each new one.
    m_painter->setRenderHint(QPainter::TextAntialiasing, m_textAntialiasing);
    return kYResultOK;
}

YSmartPtr<YObject> YBitmapQt::copy() {
    // The copy takes the pixels and their format. Pens, brush, dashes and the current path are not
    // carried over, and its painter starts with text antialiasing off.
    return bitmapWithImage(m_image);
}

// Strokes, fills and text share one painter, so the pen and brush are set on every call instead of
// relying on what the last draw left. Null means there is no image, and callers must test for it.
QPainter* YBitmapQt::stroking() {
    if (m_painter) {
        m_painter->setPen(m_strokePen);
        m_painter->setBrush(Qt::NoBrush);
    }
    return m_painter.get();
}

// The counterpart of stroking(): without NoPen, a filled shape would also get an outline from the
// last pen used.
QPainter* YBitmapQt::filling() {
    if (m_painter) {
        m_painter->setPen(Qt::NoPen);
        m_painter->setBrush(m_fillBrush);
    }
    return m_painter.get();
}

void YBitmapQt::setFillColor(YColor* color) {
    // A null colour keeps the previous one. The change reaches the painter at the next fill,
    // through filling() or fillRect().
    if (color)
        m_fillBrush.setColor(qtColor(color->rgbaValue()));
}

void YBitmapQt::setStrokeColor(YColor* color) {
    if (color)
        m_strokePen.setColor(qtColor(color->rgbaValue()));
}

void YBitmapQt::setTextColor(YColor* color) {
    if (color)
        m_textPen.setColor(qtColor(color->rgbaValue()));
}

void YBitmapQt::setTextAntialiasing(bool on) {
    // Remembered even without a painter, so that a later resize() can apply it.
    m_textAntialiasing = on;
    if (m_painter)
        m_painter->setRenderHint(QPainter::TextAntialiasing, on);
}

void YBitmapQt::setLineWidth(float width) {
    m_strokePen.setWidthF(width);
    m_textPen.setWidthF(width);
}

void YBitmapQt::setLineDash(const float* lengths, uint32_t count) {
    m_dashPattern.clear();
    // Null lengths count as an empty pattern, whatever count says. Qt measures dashes in pen
    // widths, so a length of 4 at width 3 spans 12 units.
    for (uint32_t i = 0; lengths && i < count; ++i)
        m_dashPattern.append(lengths[i]);
    // An empty pattern is a solid line (Qt refuses an empty dash pattern).
    if (m_dashPattern.isEmpty()) {
        m_strokePen.setStyle(Qt::SolidLine);
        m_textPen.setStyle(Qt::SolidLine);
        return;
    }
    m_strokePen.setDashPattern(m_dashPattern);
    m_textPen.setDashPattern(m_dashPattern);
}

void YBitmapQt::strokeCircle(float cx, float cy, float r) {
    // A circle is a full arc: 360 degrees become 5760 of Qt's sixteenths.
    strokeArc(cx, cy, r, 0, 360, true);
}

void YBitmapQt::fillCircle(float cx, float cy, float r) {
    if (QPainter* p = filling())
        p->drawEllipse(circleSquare(cx, cy, r));
}

void YBitmapQt::strokeCircle2(float cx, float cy, float r) {
    strokeCircle(cx, cy, r);
}

void YBitmapQt::strokeLine(float x1, float y1, float x2, float y2) {
    if (QPainter* p = stroking())
        p->drawLine(QPointF(x1, y1), QPointF(x2, y2));
}

void YBitmapQt::strokeArc(float cx, float cy, float r, float startDegrees, float spanDegrees, bool) {
    // drawArc takes whole sixteenths of a degree, so 90 becomes 1440 and any finer fraction is cut
    // off. Positive spans run counter-clockwise from three o'clock.
    if (QPainter* p = stroking())
        p->drawArc(circleSquare(cx, cy, r), static_cast<int>(startDegrees * 16), static_cast<int>(spanDegrees * 16));
}

void YBitmapQt::strokeRect(const YRect& rect) {
    if (QPainter* p = stroking())
        p->drawRect(qtRect(rect));
}

void YBitmapQt::fillRect(const YRect& rect) {
    if (m_painter) {
        m_painter->setPen(Qt::NoPen);
        // This QPainter call takes its brush as an argument and leaves the painter's own brush
        // alone, so filling() is not needed.
        m_painter->fillRect(qtRect(rect), m_fillBrush);
    }
}

void YBitmapQt::strokeRect2(const YRect& rect) {
    strokeRect(rect);
}

void YBitmapQt::fillRoundedRect(const YRect& rect, float radius) {
    if (QPainter* p = filling())
        p->drawRoundedRect(qtRect(rect), radius, radius, Qt::AbsoluteSize);
}

void YBitmapQt::strokeRoundedRect(const YRect& rect, float radius) {
    if (QPainter* p = stroking()) {
        QPainterPath path;
        path.addRoundedRect(qtRect(rect), radius, radius, Qt::AbsoluteSize);
        p->drawPath(path);
    }
}

void YBitmapQt::moveTo(float x, float y) {
    // Like the other path-building calls, this is dropped while there is no image, so a path has
    // to be built after resize().
    if (m_painter)
        m_path.moveTo(x, y);
}

void YBitmapQt::lineTo(float x, float y) {
    if (m_painter)
        m_path.lineTo(x, y);
}

void YBitmapQt::addCircle(float cx, float cy, float r) {
    if (m_painter)
        m_path.addEllipse(circleSquare(cx, cy, r));
}

void YBitmapQt::addRect(const YRect& rect) {
    if (m_painter)
        m_path.addRect(qtRect(rect));
}

void YBitmapQt::addRoundedRect(const YRect& rect, float radius) {
    if (m_painter)
        m_path.addRoundedRect(qtRect(rect), radius, radius, Qt::AbsoluteSize);
}

void YBitmapQt::arcTo(float cx, float cy, float r, float startDegrees, float sweepDegrees, bool) {
    // QPainterPath::arcTo takes plain degrees, unlike drawArc, so there is no factor of 16. It
    // joins the current point to the start of the arc with a line.
    if (m_painter)
        m_path.arcTo(circleSquare(cx, cy, r), startDegrees, sweepDegrees);
}

void YBitmapQt::flushSubpath() {
    if (m_pendingPath.isEmpty())
        return;
    m_path.addPath(m_pendingPath);
    m_pendingPath = QPainterPath();
}

void YBitmapQt::fillPath() {
    flushSubpath();
    // The path is kept, so a strokePath() after this outlines the same shape.
    if (QPainter* p = filling())
        p->drawPath(m_path);
}

void YBitmapQt::fillPathWithGradient(const YPoint& start, const YPoint& end, YArray* colors, const float* positions) {
    // positions must hold at least as many entries as colors; its length cannot be checked here.
    if (!m_painter || !colors || colors->count() == 0 || !positions)
        return;
    flushSubpath();
    QLinearGradient gradient(QPointF(start.x, start.y), QPointF(end.x, end.y));
    for (uint64_t i = 0; i < colors->count(); ++i) {
        YColor* color = yQuery<YColor>(colors->objectAtIndex(i).get());
        // An entry that is not a YColor is skipped without shifting the others: if entry 1 of
        // three is skipped, entry 2 still uses positions[2].
        if (color)
            gradient.setColorAt(static_cast<qreal>(positions[i]), qtColor(color->rgbaValue()));
    }
    m_painter->setPen(Qt::NoPen);
    // The gradient brush is passed for this one fill, so m_fillBrush keeps its plain colour for
    // later ones.
    m_painter->fillPath(m_path, QBrush(gradient));
}

void YBitmapQt::strokePath() {
    flushSubpath();
    if (QPainter* p = stroking())
        p->drawPath(m_path);
}

void YBitmapQt::clearPath() {
    m_path = QPainterPath();
    m_pendingPath = QPainterPath();
}

void YBitmapQt::drawTextInRect(YString* text, YFont* font, int32_t alignment, int32_t lineBreak, const YRect& rect) {
    if (!m_painter || !text || !font)
        return;
    YFontQt* qt = qtFont(font);
    if (!qt)
        return;
    m_painter->setFont(qt->qFont());
    QTextOption option;
    // Only the centred case sets a vertical alignment. An unknown alignment or line break keeps
    // the QTextOption default, which is left-aligned with word wrap.
    switch (alignment) {
        case YTextAlignmentLeft: option.setAlignment(Qt::AlignLeft); break;
        case YTextAlignmentRight: option.setAlignment(Qt::AlignRight); break;
        case YTextAlignmentCenter: option.setAlignment(Qt::AlignHCenter | Qt::AlignVCenter); break;
        case YTextAlignmentJustified: option.setAlignment(Qt::AlignJustify); break;
        default: break;
    }
    if (lineBreak == YLineBreakNone)
        option.setWrapMode(QTextOption::NoWrap);
    else if (lineBreak == YLineBreakWord)
        option.setWrapMode(QTextOption::WordWrap);
    m_painter->setBrush(Qt::NoBrush);
    m_painter->setPen(m_textPen);
    m_painter->drawText(qtRect(rect), toQString(text), option);
}

void YBitmapQt::drawTextAtPoint(YString* text, YFont* font, float x, float y) {
    if (!m_painter || !text || !font)
        return;
    YFontQt* qt = qtFont(font);
    if (!qt)
        return;
    m_painter->setBrush(Qt::NoBrush);
    m_painter->setPen(m_textPen);
    m_painter->setFont(qt->qFont());
    // Qt takes the point as the left end of the baseline, so most of the text lies above y.
    m_painter->drawText(QPointF(x, y), toQString(text));
}

YSize YBitmapQt::sizeForText(YString* text, YFont* font, double maxWidth, double maxHeight) {
    if (!text || !font)
        return YSize{0, 0};
    YFontQt* qt = qtFont(font);
    if (!qt)
        return YSize{0, 0};
    // Flags of 0 ask for no word wrapping, so lines break only at newlines in the text and the
    // result can be wider than maxWidth.
    const QRectF r = qt->metrics().boundingRect(QRectF(0, 0, maxWidth, maxHeight), 0, toQString(text), 0, nullptr);
    return YSize{r.width(), r.height()};
}

YRect YBitmapQt::boundingRectForText(YString* text, YFont* font) {
    if (!text || !font)
        return YRect{0, 0, 0, 0};
    YFontQt* qt = qtFont(font);
    if (!qt)
        return YRect{0, 0, 0, 0};
    // The rectangle is relative to the baseline origin, so y is negative for text that rises above
    // the baseline.
    const QRectF r = qt->metrics().boundingRect(toQString(text));
    return YRect{r.x(), r.y(), r.width(), r.height()};
}

void YBitmapQt::advancesForText(YString*, YFont*, std::vector<double>*, float) {}
