#pragma once

#include <memory>

#include <QBrush>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QVector>

#include "media/YBitmapPlatform.h"

Y_STATICS(YBitmapQt);

// The platform bitmap of the Qt processes: the pixels live in a QImage, drawing goes through a
// QPainter on it. There is no painter (and drawing does nothing) until the first resize or image
// adoption; each of those replaces image and painter. Pens, brush, dashes and the current path
// persist across them.
//
// Qt painting belongs to the GUI thread's QGuiApplication; a bitmap is used on one thread at a time.
class YBitmapQt final : public YInherits<YBitmapPlatform, YBitmapQt_statics::typeNameVal> {
public:
    YBitmapQt();
    ~YBitmapQt() override;

    // A new bitmap adopting the image (see adoptImage), text antialiasing off.
    static YSmartPtr<YBitmapQt> bitmapWithImage(const QImage& image);
    // Takes the image's pixels: shared when its format maps to a bitmap format, else an RGBA8888
    // premultiplied copy with format RGBA32.
    void adoptImage(const QImage& image);
    const QImage& image() const { return m_image; }
    bool premultiplied() const { return m_premultiplied; }
    // The Qt format for a bitmap format; QImage::Format_Invalid outside 0-3.
    static QImage::Format qtFormat(int32_t format, bool premultiplied);

    // Formats outside 0-3 fall back to RGBA32 (logged). Takes effect at the next resize.
    void setFormat(int32_t format) override;
    // Always a new image, transparent black. -4 when the image cannot be made.
    [[nodiscard]] YResult resize(int64_t width, int64_t height) override;
    int64_t bytesPerPixel() override { return m_image.depth() / 8; }
    int64_t bytesPerRow() override { return m_image.bytesPerLine(); }
    uint8_t* rowPointer(int64_t y) override { return m_image.scanLine(static_cast<int>(y)); }
    uint8_t* bytes() override { return m_image.isNull() ? nullptr : m_image.scanLine(0); }
    YIntSize size() override { return YIntSize{m_image.width(), m_image.height()}; }
    int64_t byteCount() override { return static_cast<int64_t>(m_image.height()) * m_image.bytesPerLine(); }
    // A bitmap sharing a shallow copy of the image; pens, brush, paths and dashes are not copied.
    YSmartPtr<YObject> copy() override;

    // MBitmapDrawing.
    void setFillColor(YColor* color) override;
    void setStrokeColor(YColor* color) override;
    void setTextColor(YColor* color) override;
    void setTextAntialiasing(bool on) override;
    void setLineWidth(float width) override;
    void setLineDash(const float* lengths, uint32_t count) override;
    void reservedDrawing1() override {}
    void strokeCircle(float cx, float cy, float r) override;
    void fillCircle(float cx, float cy, float r) override;
    void strokeCircle2(float cx, float cy, float r) override;
    void strokeLine(float x1, float y1, float x2, float y2) override;
    void strokeArc(float cx, float cy, float r, float startDegrees, float spanDegrees, bool flag) override;
    void strokeRect(const YRect& rect) override;
    void fillRect(const YRect& rect) override;
    void strokeRect2(const YRect& rect) override;
    void fillRoundedRect(const YRect& rect, float radius) override;
    void strokeRoundedRect(const YRect& rect, float radius) override;
    void moveTo(float x, float y) override;
    void lineTo(float x, float y) override;
    void addCircle(float cx, float cy, float r) override;
    void addRect(const YRect& rect) override;
    void addRoundedRect(const YRect& rect, float radius) override;
    void arcTo(float cx, float cy, float r, float startDegrees, float sweepDegrees, bool flag) override;
    void flushSubpath() override;
    void fillPath() override;
    void fillPathWithGradient(const YPoint& start, const YPoint& end, YArray* colors, const float* positions) override;
    void strokePath() override;
    void clearPath() override;
    void drawTextInRect(YString* text, YFont* font, int32_t alignment, int32_t lineBreak, const YRect& rect) override;
    void drawTextAtPoint(YString* text, YFont* font, float x, float y) override;
    void reservedDrawing2() override {}
    YSize sizeForText(YString* text, YFont* font, double maxWidth, double maxHeight) override;
    YRect boundingRectForText(YString* text, YFont* font) override;
    void advancesForText(YString* text, YFont* font, std::vector<double>* advances, float lineHeight) override;
    void reservedDrawing3(uint16_t) override {}

    // The Qt colour of a packed RGBA value.
    static QColor qtColor(uint32_t rgba);

private:
    void newPainter();
    // The painter set up to stroke (stroke pen, no brush) or fill (no pen, fill brush).
    QPainter* stroking();
    QPainter* filling();

    QImage m_image;
    std::unique_ptr<QPainter> m_painter;
    QPainterPath m_path;
    QPainterPath m_pendingPath;
    QPen m_strokePen;
    QBrush m_fillBrush{Qt::SolidPattern};
    QPen m_textPen;
    bool m_textAntialiasing = false;
    bool m_premultiplied = true;
    QVector<qreal> m_dashPattern;
};
