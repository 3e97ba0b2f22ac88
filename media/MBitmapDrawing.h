#pragma once

#include <cstdint>
#include <vector>

#include "foundation/YGeometry.h"
#include "foundation/YInherits.h"

class YArray;
class YColor;
class YFont;
class YString;

// Text alignment and line breaking of MBitmapDrawing::drawTextInRect.
enum YTextAlignment : int32_t {
    YTextAlignmentLeft = 0,
    YTextAlignmentRight = 1,
    YTextAlignmentCenter = 2,  // centred both ways
    YTextAlignmentJustified = 3,
};
enum YLineBreakMode : int32_t {
    YLineBreakNone = 0,
    YLineBreakWord = 2,
};

// The vector drawing of a bitmap: colours and pens, shapes, a current path with fills, strokes and
// two-point gradients, and text with measuring. Drawing happens on the bitmap's pixels; the
// measuring needs no pixels. Coordinates are in pixels, angles in degrees.
class MBitmapDrawing : public MObject {
public:
    Y_INTERFACE(MBitmapDrawing, MObject);

    virtual void setFillColor(YColor* color) = 0;
    virtual void setStrokeColor(YColor* color) = 0;
    virtual void setTextColor(YColor* color) = 0;
    virtual void setTextAntialiasing(bool on) = 0;
    virtual void setLineWidth(float width) = 0;
    virtual void setLineDash(const float* lengths, uint32_t count) = 0;
    virtual void reservedDrawing1() = 0;
    virtual void strokeCircle(float cx, float cy, float r) = 0;
    virtual void fillCircle(float cx, float cy, float r) = 0;
    virtual void strokeCircle2(float cx, float cy, float r) = 0;
    virtual void strokeLine(float x1, float y1, float x2, float y2) = 0;
    // The flag is kept for callers and has no effect.
    virtual void strokeArc(float cx, float cy, float r, float startDegrees, float spanDegrees, bool flag) = 0;
    virtual void strokeRect(const YRect& rect) = 0;
    virtual void fillRect(const YRect& rect) = 0;
    virtual void strokeRect2(const YRect& rect) = 0;
    virtual void fillRoundedRect(const YRect& rect, float radius) = 0;
    virtual void strokeRoundedRect(const YRect& rect, float radius) = 0;
    virtual void moveTo(float x, float y) = 0;
    virtual void lineTo(float x, float y) = 0;
    virtual void addCircle(float cx, float cy, float r) = 0;
    virtual void addRect(const YRect& rect) = 0;
    virtual void addRoundedRect(const YRect& rect, float radius) = 0;
    // The flag is kept for callers and has no effect.
    virtual void arcTo(float cx, float cy, float r, float startDegrees, float sweepDegrees, bool flag) = 0;
    virtual void flushSubpath() = 0;
    virtual void fillPath() = 0;
    // colors: YColor objects; positions[i] (0 to 1) is the stop of colour i.
    virtual void fillPathWithGradient(const YPoint& start, const YPoint& end, YArray* colors, const float* positions) = 0;
    virtual void strokePath() = 0;
    virtual void clearPath() = 0;
    virtual void drawTextInRect(YString* text, YFont* font, int32_t alignment, int32_t lineBreak, const YRect& rect) = 0;
    virtual void drawTextAtPoint(YString* text, YFont* font, float x, float y) = 0;
    virtual void reservedDrawing2() = 0;
    virtual YSize sizeForText(YString* text, YFont* font, double maxWidth, double maxHeight) = 0;
    virtual YRect boundingRectForText(YString* text, YFont* font) = 0;
    virtual void advancesForText(YString* text, YFont* font, std::vector<double>* advances, float lineHeight) = 0;
    virtual void reservedDrawing3(uint16_t value) = 0;
};
