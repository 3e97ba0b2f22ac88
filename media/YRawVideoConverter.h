#pragma once

#include <cstdint>

#include "foundation/YInherits.h"
#include "foundation/YSmartPtr.h"

class YMediaSample;
class YMediaType;

// Changes pixel layouts and scales raw frames. Every conversion is a virtual operation over raw
// plane pointers; a pitch is bytes per row. This base class does the YUV 4:2:2 and RGB conversions
// with its own loops and answers -7 from the others; YRawVideoConverterYUV does those with libyuv.
//
// Layouts: YV12 is planar 4:2:0 (chroma planes one row per two luma rows, one byte per two pixels);
// 2VUY is packed 4:2:2, bytes U, Y0, V, Y1 per pixel pair; BGRA is 32-bit pixels with bytes B, G, R,
// A in memory (libyuv's ARGB), RGBA bytes R, G, B, A (libyuv's ABGR); RGB565 is a little-endian
// 16-bit word with red in the top five bits.
//
// No lock: each user owns its own instance and calls it from its own thread. The plane operations
// trust their caller for the sizes of the planes; the sample-level pair checks the sample's bytes.
Y_STATICS(YRawVideoConverter);

class YRawVideoConverter : public YInherits<YObject, YRawVideoConverter_statics::typeNameVal> {
public:
    YRawVideoConverter() = default;
    ~YRawVideoConverter() override;

    YRawVideoConverter(const YRawVideoConverter&) = delete;
    YRawVideoConverter& operator=(const YRawVideoConverter&) = delete;

    // The first implementation registered under "YRawVideoConverter", else a plain base converter.
    static YSmartPtr<YRawVideoConverter> create();

    virtual void convertYV12To2VUY(int32_t width, int32_t height, const uint8_t* y, int32_t yPitch,
                                   const uint8_t* u, const uint8_t* v, int32_t chromaPitch,
                                   uint8_t* destination, int32_t destinationPitch);
    // All planes lie in one buffer at the given offsets from destinationBase. Both rows of a pair
    // write the same chroma row, so the odd row's chroma is the one that stays.
    virtual void convert2VUYToYV12(const uint8_t* source, int32_t sourcePitch, int32_t width,
                                   int32_t rows, int32_t yOffset, int32_t yPitch, int32_t uOffset,
                                   int32_t vOffset, int32_t chromaPitch, uint8_t* destinationBase);
    // Splits an interleaved UV plane of height / 2 rows and width / 2 pairs; the source advances by
    // its pitch rounded down to an even number.
    virtual void splitUVPlane(const uint8_t* source, int32_t sourcePitch, int32_t width,
                              int32_t height, uint8_t* u, uint8_t* v, int32_t destinationPitch);
    // YV12 planes at offsets from base to packed RGB of exactly width pixels a row, in fixed point
    // without range expansion.
    virtual void convertYV12ToRGB565(const uint8_t* base, int32_t width, int32_t height,
                                     int32_t yOffset, int32_t yPitch, int32_t uOffset,
                                     int32_t vOffset, int32_t chromaPitch, uint8_t* destination);
    virtual void convertYV12ToBGRA(const uint8_t* base, int32_t width, int32_t height,
                                   int32_t yOffset, int32_t yPitch, int32_t uOffset,
                                   int32_t vOffset, int32_t chromaPitch, uint8_t* destination);
    virtual void convertYV12ToRGBA(const uint8_t* base, int32_t width, int32_t height,
                                   int32_t yOffset, int32_t yPitch, int32_t uOffset,
                                   int32_t vOffset, int32_t chromaPitch, uint8_t* destination);

    // libyuv's results: 0, or -1 for a null pointer or a non-positive size; a negative height flips
    // the image. -7 here.
    virtual int32_t convertBGRAToI420(const uint8_t* source, int32_t pitch, uint8_t* y,
                                      int32_t yPitch, uint8_t* u, int32_t uPitch, uint8_t* v,
                                      int32_t vPitch, int32_t width, int32_t height);
    virtual int32_t convertRGBAToI420(const uint8_t* source, int32_t pitch, uint8_t* y,
                                      int32_t yPitch, uint8_t* u, int32_t uPitch, uint8_t* v,
                                      int32_t vPitch, int32_t width, int32_t height);
    virtual int32_t convertBGRAToNV12(const uint8_t* source, int32_t pitch, uint8_t* y,
                                      int32_t yPitch, uint8_t* uv, int32_t uvPitch, int32_t width,
                                      int32_t height);
    virtual int32_t convert_YV12_NV12(const uint8_t* y, int32_t yPitch, const uint8_t* u,
                                      int32_t uPitch, const uint8_t* v, int32_t vPitch,
                                      uint8_t* destinationY, int32_t destinationYPitch,
                                      uint8_t* destinationUV, int32_t destinationUVPitch,
                                      int32_t width, int32_t height);
    virtual int32_t convertRGB565ToI420(const uint8_t* source, int32_t pitch, uint8_t* y,
                                        int32_t yPitch, uint8_t* u, int32_t uPitch, uint8_t* v,
                                        int32_t vPitch, int32_t width, int32_t height);
    virtual int32_t convertRGB565ToBGRA(const uint8_t* source, int32_t pitch, uint8_t* destination,
                                        int32_t destinationPitch, int32_t width, int32_t height);
    // filterMode is libyuv's (2: bilinear over the 2 x 2 closest source pixels).
    virtual int32_t scaleI420(const uint8_t* sourceY, int32_t sourceYPitch, const uint8_t* sourceU,
                              int32_t sourceUPitch, const uint8_t* sourceV, int32_t sourceVPitch,
                              int32_t sourceWidth, int32_t sourceHeight, uint8_t* destinationY,
                              int32_t destinationYPitch, uint8_t* destinationU,
                              int32_t destinationUPitch, uint8_t* destinationV,
                              int32_t destinationVPitch, int32_t destinationWidth,
                              int32_t destinationHeight, int32_t filterMode);

    // For input 301 a new type of subtype 300, for 300 a new type of subtype 301; both types are
    // kept. Any other subtype answers null and changes nothing.
    virtual YSmartPtr<YMediaType> setInputType(YMediaType* type);

    // A new sample (flags 0, no time) in the other layout of the stored pair, or null without an
    // input type, for a size that is not positive or a sample shorter than its planes.
    YSmartPtr<YMediaSample> convertSample(YMediaSample* sample);

    YMediaType* inputType() const { return m_inputType.get(); }
    YMediaType* outputType() const { return m_outputType.get(); }

private:
    YSmartPtr<YMediaSample> convert2VUYSample(YMediaSample* sample);
    YSmartPtr<YMediaSample> convertYV12Sample(YMediaSample* sample);

    YSmartPtr<YMediaType> m_inputType;
    YSmartPtr<YMediaType> m_outputType;
};
