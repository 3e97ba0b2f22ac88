/*
 * Converts raw video frames between packed 2VUY and planar YV12, and expands YV12 into RGB565,
 * BGRA or RGBA bytes. At sample level, setInputType must first accept a type and pick its
 * counterpart; convertSample then dispatches on the stored input subtype, checks the planes
 * against the buffer length and returns a new sample in a zero-filled buffer. The pixel routines
 * below that level work on bare pointers, offsets and pitches without bounds checks, so their
 * callers must have sized the buffers. Chroma is halved in both directions in YV12, and each
 * routine repeats or drops chroma rows rather than interpolating.
 */
#include "media/YRawVideoConverter.h"

#include <algorithm>

#include "foundation/YClassFactory.h"
#include "foundation/YResult.h"
#include "media/YMediaSample.h"
#include "media/YMediaSampleBuffer.h"
#include "media/YMediaType.h"

namespace {

int64_t roundUp(int64_t value, int64_t multiple) {
    // Holds for non-negative values and a positive multiple, because the division truncates: 6 to
    // a multiple of 4 is 9 / 4 * 4 = 8, and 8 stays 8.
    return (value + multiple - 1) / multiple * multiple;
}

// One pixel of the fixed-point YUV to RGB conversion: channels scaled by 256, negatives at 0.
struct FixedRGB {
    // There is no upper clamp here. Red can reach 239 * 256 + 292 * 127 = 98268, well above 255 *
    // 256, so whoever stores a channel has to limit it.
    int32_t r;
    int32_t g;
    int32_t b;
};

// Luma is offset by 16 but not stretched: y = 16 with neutral chroma (128, 128) gives 0 in each
// channel, and y = 235 gives 219 * 256, which is 219 after the shift by 8.
FixedRGB fixedRGB(uint8_t y, uint8_t u, uint8_t v) {
    const int32_t luma = (int32_t(y) - 16) * 256;
    const int32_t cu = int32_t(u) - 128;
    const int32_t cv = int32_t(v) - 128;
    return {std::max(0, luma + 292 * cv), std::max(0, luma - 148 * cv - 100 * cu),
            std::max(0, luma + 519 * cu)};
}

// Walks the YV12 planes row by row; pixel(x, rgb) stores one pixel of the current row.
template <class Store>
void forEachYV12Pixel(const uint8_t* base, int32_t width, int32_t height, int32_t yOffset,
                      int32_t yPitch, int32_t uOffset, int32_t vOffset, int32_t chromaPitch,
                      Store store) {
    // The three planes are located only by their offsets from base, so their order in memory does
    // not matter, but U and V must share one pitch.
    const uint8_t* y = base + yOffset;
    const uint8_t* u = base + uOffset;
    const uint8_t* v = base + vOffset;
    for (int32_t row = 0; row < height; ++row) {
        // The index counts pixels with no gap between rows, so the destination must be tightly
        // packed. With an odd width the last pixel reads a chroma sample of its own, so a chroma
        // row needs (width + 1) / 2 samples.
        for (int32_t x = 0; x < width; ++x)
            store(int64_t(row) * width + x, fixedRGB(y[x], u[x / 2], v[x / 2]));
        y += yPitch;
        // Two luma rows share one chroma row, so the chroma pointers move only after rows 1, 3, 5
        // and so on. A height of 3 therefore reads two chroma rows.
        if (row & 1) {
            u += chromaPitch;
            v += chromaPitch;
        }
    }
}

// The index is in pixels, not bytes. Writing byte by byte puts the low byte first whatever the
// host's byte order, and needs no alignment of the destination.
void storeWord32(uint8_t* destination, int64_t index, uint32_t word) {
    uint8_t* p = destination + index * 4;
    p[0] = uint8_t(word);
    p[1] = uint8_t(word >> 8);
    p[2] = uint8_t(word >> 16);
    p[3] = uint8_t(word >> 24);
}

// Only the top needs limiting, since fixedRGB has already raised negatives to 0: 98268 >> 8 is 383
// and becomes 255.
uint32_t channel8(int32_t value) {
    return uint32_t(std::min(value >> 8, 255));
}

// The YUV pair type the sample-level conversion answers for an input subtype, or 0.
int32_t pairedSubtype(int32_t subtype) {
    // The subtypes accepted here must match the branches of convertSample: one added here alone
    // would pass setInputType and then yield no samples.
    if (subtype == kYMediaType2VUY)
        return kYMediaTypeYV12;
    if (subtype == kYMediaTypeYV12)
        return kYMediaType2VUY;
    return 0;
}

// True when [offset, offset + rows planes of pitch with a last row of lastRow bytes) lies within
// length; every number non-negative.
bool rawVideoConverterPlaneFits(int64_t offset,
                                int64_t pitch,
                                int64_t rows,
                                int64_t lastRow,
                                uint64_t length) {
    // A pitch shorter than the row would make rows overlap, so it is refused. With negatives out
    // as well, end cannot be negative and the unsigned comparison below is meaningful.
    if (offset < 0 || pitch < 0 || rows <= 0 || lastRow < 0 || pitch < lastRow)
        return false;
    // The last row counts only its used bytes, so a buffer that omits the final padding still
    // passes: pitch 16, 4 rows and 12 used bytes need 3 * 16 + 12 = 60 bytes, not 64.
    const int64_t end = offset + (rows - 1) * pitch + lastRow;
    return uint64_t(end) <= length;
}

}  // namespace

YRawVideoConverter::~YRawVideoConverter() = default;

YSmartPtr<YRawVideoConverter> YRawVideoConverter::create() {
    // The factory is asked first, and a converter is constructed directly only when it supplies
    // none.
    YSmartPtr<YRawVideoConverter> converter = YClassFactory::shared()->createInstanceAs<YRawVideoConverter>(
        YRawVideoConverter_statics::typeNameVal, 0);
    if (converter)
        return converter;
    return YSmartPtr<YRawVideoConverter>(new YRawVideoConverter());
}

void YRawVideoConverter::convertYV12To2VUY(int32_t width, int32_t height, const uint8_t* y,
                                           int32_t yPitch, const uint8_t* u, const uint8_t* v,
                                           int32_t chromaPitch, uint8_t* destination,
                                           int32_t destinationPitch) {
    for (int32_t row = 0; row < height; ++row) {
        // Each group of four bytes, U Y V Y, covers two pixels. An odd last column has no partner
        // and is not written.
        for (int32_t j = 0; j < width / 2; ++j) {
            uint8_t* group = destination + 4 * j;
            group[0] = u[j];
            group[1] = y[2 * j];
            group[2] = v[j];
            group[3] = y[2 * j + 1];
        }
        y += yPitch;
        destination += destinationPitch;
        // Each chroma row serves two output rows, so it is repeated vertically before the pointers
        // advance.
        if (row & 1) {
            u += chromaPitch;
            v += chromaPitch;
        }
    }
}

void YRawVideoConverter::convert2VUYToYV12(const uint8_t* source, int32_t sourcePitch,
                                           int32_t width, int32_t rows, int32_t yOffset,
                                           int32_t yPitch, int32_t uOffset, int32_t vOffset,
                                           int32_t chromaPitch, uint8_t* destinationBase) {
    for (int32_t row = 0; row < rows; ++row) {
        // Widening row before the multiplication keeps the offset of a large frame out of 32-bit
        // arithmetic.
        const uint8_t* line = source + int64_t(row) * sourcePitch;
        uint8_t* y = destinationBase + yOffset + int64_t(row) * yPitch;
        // Rows 2n and 2n + 1 both write chroma row n, so the odd row's chroma replaces the even
        // row's; the two are not averaged. When the row count is odd, the last row's chroma stands
        // alone.
        uint8_t* u = destinationBase + uOffset + int64_t(row / 2) * chromaPitch;
        uint8_t* v = destinationBase + vOffset + int64_t(row / 2) * chromaPitch;
        for (int32_t j = width / 2 - 1; j >= 0; --j) {
            const uint8_t* group = line + 4 * j;
            y[2 * j] = group[1];
            y[2 * j + 1] = group[3];
            u[j] = group[0];
            v[j] = group[2];
        }
    }
}

void YRawVideoConverter::splitUVPlane(const uint8_t* source, int32_t sourcePitch, int32_t width,
                                      int32_t height, uint8_t* u, uint8_t* v,
                                      int32_t destinationPitch) {
    // An odd pitch is rounded down, 641 to 640, so rows start a whole number of UV pairs apart.
    const int32_t evenPitch = sourcePitch & ~1;
    // Width and height are those of the luma plane: 640 x 480 gives 240 rows of 320 pairs. Odd
    // dimensions round down here, unlike the chroma row count in the sample conversions.
    for (int32_t row = 0; row < height / 2; ++row) {
        for (int32_t j = 0; j < width / 2; ++j) {
            u[j] = source[2 * j];
            v[j] = source[2 * j + 1];
        }
        source += evenPitch;
        u += destinationPitch;
        v += destinationPitch;
    }
}

void YRawVideoConverter::convertYV12ToRGB565(const uint8_t* base, int32_t width, int32_t height,
                                             int32_t yOffset, int32_t yPitch, int32_t uOffset,
                                             int32_t vOffset, int32_t chromaPitch,
                                             uint8_t* destination) {
    forEachYV12Pixel(base, width, height, yOffset, yPitch, uOffset, vOffset, chromaPitch,
                     [destination](int64_t index, FixedRGB c) {
                         // Channels carry 8 fraction bits, so a shift by 11 leaves the top 5 bits
                         // of an 8-bit value and a shift by 10 the top 6. Full scale, 255 * 256,
                         // gives 31 and 63; the limits stop brighter values from spilling into the
                         // neighbouring field.
                         const uint16_t pixel = uint16_t(std::min(c.r >> 11, 31) << 11 |
                                                         std::min(c.g >> 10, 63) << 5 |
                                                         std::min(c.b >> 11, 31));
                         destination[index * 2] = uint8_t(pixel);
                         destination[index * 2 + 1] = uint8_t(pixel >> 8);
                     });
}

void YRawVideoConverter::convertYV12ToBGRA(const uint8_t* base, int32_t width, int32_t height,
                                           int32_t yOffset, int32_t yPitch, int32_t uOffset,
                                           int32_t vOffset, int32_t chromaPitch,
                                           uint8_t* destination) {
    forEachYV12Pixel(base, width, height, yOffset, yPitch, uOffset, vOffset, chromaPitch,
                     [destination](int64_t index, FixedRGB c) {
                         // Stored low byte first, the word becomes B, G, R and then a 0 byte.
                         storeWord32(destination, index,
                                     channel8(c.r) << 16 | channel8(c.g) << 8 | channel8(c.b));
                     });
}

void YRawVideoConverter::convertYV12ToRGBA(const uint8_t* base, int32_t width, int32_t height,
                                           int32_t yOffset, int32_t yPitch, int32_t uOffset,
                                           int32_t vOffset, int32_t chromaPitch,
                                           uint8_t* destination) {
    forEachYV12Pixel(base, width, height, yOffset, yPitch, uOffset, vOffset, chromaPitch,
                     [destination](int64_t index, FixedRGB c) {
                         // Red and blue trade places compared with convertYV12ToBGRA, so the bytes
                         // come out as R, G, B, 0.
                         storeWord32(destination, index,
                                     channel8(c.b) << 16 | channel8(c.g) << 8 | channel8(c.r));
                     });
}

int32_t YRawVideoConverter::convertBGRAToI420(const uint8_t*, int32_t, uint8_t*, int32_t, uint8_t*,
                                              int32_t, uint8_t*, int32_t, int32_t, int32_t) {
    return kYResultNotImplemented;
}

int32_t YRawVideoConverter::convertRGBAToI420(const uint8_t*, int32_t, uint8_t*, int32_t, uint8_t*,
                                              int32_t, uint8_t*, int32_t, int32_t, int32_t) {
    return kYResultNotImplemented;
}

int32_t YRawVideoConverter::convertBGRAToNV12(const uint8_t*, int32_t, uint8_t*, int32_t, uint8_t*,
                                              int32_t, int32_t, int32_t) {
    return kYResultNotImplemented;
}

int32_t YRawVideoConverter::convert_YV12_NV12(const uint8_t*, int32_t, const uint8_t*, int32_t,
                                              const uint8_t*, int32_t, uint8_t*, int32_t, uint8_t*,
                                              int32_t, int32_t, int32_t) {
    return kYResultNotImplemented;
}

int32_t YRawVideoConverter::convertRGB565ToI420(const uint8_t*, int32_t, uint8_t*, int32_t,
                                                uint8_t*, int32_t, uint8_t*, int32_t, int32_t,
                                                int32_t) {
    return kYResultNotImplemented;
}

int32_t YRawVideoConverter::convertRGB565ToBGRA(const uint8_t*, int32_t, uint8_t*, int32_t,
                                                int32_t, int32_t) {
    return kYResultNotImplemented;
}

int32_t YRawVideoConverter::scaleI420(const uint8_t*, int32_t, const uint8_t*, int32_t,
                                      const uint8_t*, int32_t, int32_t, int32_t, uint8_t*, int32_t,
                                      uint8_t*, int32_t, uint8_t*, int32_t, int32_t, int32_t,
                                      int32_t) {
    return kYResultNotImplemented;
}

YSmartPtr<YMediaType> YRawVideoConverter::setInputType(YMediaType* type) {
    if (!type)
        return nullptr;
    const int32_t output = pairedSubtype(type->subtype());
    // A refused type returns before either member is touched, so an earlier accepted pair stays in
    // force.
    if (output == 0)
        return nullptr;
    m_inputType = YSmartPtr<YMediaType>(type);
    // Only the subtype is settled here. Dimensions and plane layout are read from the input type
    // on each conversion and put on the type of the sample produced.
    m_outputType = YMediaType::videoType(output);
    return m_outputType;
}

YSmartPtr<YMediaSample> YRawVideoConverter::convertSample(YMediaSample* sample) {
    // The type members are empty until setInputType has accepted a type, so a sample converted
    // before that gives null.
    if (!sample || !m_inputType || !m_outputType || !sample->buffer())
        return nullptr;
    if (m_inputType->subtype() == kYMediaType2VUY)
        return convert2VUYSample(sample);
    if (m_inputType->subtype() == kYMediaTypeYV12)
        return convertYV12Sample(sample);
    return nullptr;
}

YSmartPtr<YMediaSample> YRawVideoConverter::convert2VUYSample(YMediaSample* sample) {
    const int64_t width = m_inputType->intAttribute(kYMediaTypeWidth);
    const int64_t height = m_inputType->intAttribute(kYMediaTypeHeight);
    const int64_t sourcePitch = m_inputType->intAttribute(kYMediaTypePitch);
    if (width <= 0 || height <= 0)
        return nullptr;
    YMediaSampleBuffer* input = sample->buffer();
    // Each row must hold width / 2 groups of four bytes; a width of 5 needs 8 bytes. This check
    // has to pass before the copy, which does not look at the buffer length.
    if (!rawVideoConverterPlaneFits(0, sourcePitch, height, width / 2 * 4, input->length()))
        return nullptr;

    // The planes are laid out as Y, U, V. A 6 x 3 frame gets a luma pitch of 8 and a chroma pitch
    // of 4, so U starts at 24, V at 24 + 2 * 4 = 32, and the total is 40 bytes.
    const int64_t yPitch = roundUp(width, 4);
    const int64_t chromaPitch = roundUp(width / 2, 4);
    const int64_t ySize = yPitch * height;
    // An odd last luma row gets a chroma row of its own, so U never runs into V.
    const int64_t chromaRows = (height + 1) / 2;
    const int64_t vOffset = ySize + chromaRows * chromaPitch;
    const int64_t total = vOffset + chromaRows * chromaPitch;
    // The offsets and pitches are narrowed to 32 bits below, so a larger frame must be refused
    // before that.
    if (total > INT32_MAX)
        return nullptr;

    // The layout goes on a copy because m_outputType was handed out by setInputType and is reused
    // for later samples.
    YSmartPtr<YObject> copy = m_outputType->mutableCopy();
    YSmartPtr<YMutableMediaType> type = yQueryPtr<YMutableMediaType>(copy.get());
    type->setIntAttribute(kYMediaTypeWidth, int32_t(width));
    type->setIntAttribute(kYMediaTypeHeight, int32_t(height));
    type->setIntAttribute(kYMediaTypeYOffset, 0);
    type->setIntAttribute(kYMediaTypeYPitch, int32_t(yPitch));
    type->setIntAttribute(kYMediaTypeUOffset, int32_t(ySize));
    type->setIntAttribute(kYMediaTypeUPitch, int32_t(chromaPitch));
    type->setIntAttribute(kYMediaTypeVOffset, int32_t(vOffset));
    type->setIntAttribute(kYMediaTypeVPitch, int32_t(chromaPitch));

    YSmartPtr<YMediaSampleBuffer> output(new YMediaSampleBuffer());
    output->setLength(uint64_t(total));
    // Row padding, and the last column of an odd width, are not written by the conversion and
    // would otherwise hold undefined bytes.
    std::fill_n(output->mutableBytes(), total, uint8_t(0));
    convert2VUYToYV12(input->bytes(), int32_t(sourcePitch), int32_t(width), int32_t(height), 0,
                      int32_t(yPitch), int32_t(ySize), int32_t(vOffset), int32_t(chromaPitch),
                      output->mutableBytes());
    return YMediaSample::sampleWithBuffer(type.get(), output.get(), 0, nullptr, -1);
}

YSmartPtr<YMediaSample> YRawVideoConverter::convertYV12Sample(YMediaSample* sample) {
    const int64_t width = m_inputType->intAttribute(kYMediaTypeWidth);
    const int64_t height = m_inputType->intAttribute(kYMediaTypeHeight);
    if (width <= 0 || height <= 0)
        return nullptr;
    // The layout comes from the input type's attributes, so the planes may lie in any order and U
    // and V may have different pitches, which convertYV12To2VUY, with its single chroma pitch,
    // cannot express.
    const int64_t yOffset = m_inputType->intAttribute(kYMediaTypeYOffset);
    const int64_t yPitch = m_inputType->intAttribute(kYMediaTypeYPitch);
    const int64_t uOffset = m_inputType->intAttribute(kYMediaTypeUOffset);
    const int64_t uPitch = m_inputType->intAttribute(kYMediaTypeUPitch);
    const int64_t vOffset = m_inputType->intAttribute(kYMediaTypeVOffset);
    const int64_t vPitch = m_inputType->intAttribute(kYMediaTypeVPitch);
    YMediaSampleBuffer* input = sample->buffer();
    const int64_t pairs = width / 2;
    const int64_t chromaRows = (height + 1) / 2;
    // The chroma row count is rounded up because an odd last luma row reads a chroma row of its
    // own: with height 3, row 2 uses chroma row 1, so two rows must fit.
    if (!rawVideoConverterPlaneFits(yOffset, yPitch, height, pairs * 2, input->length()) ||
        !rawVideoConverterPlaneFits(uOffset, uPitch, chromaRows, pairs, input->length()) ||
        !rawVideoConverterPlaneFits(vOffset, vPitch, chromaRows, pairs, input->length()))
        return nullptr;

    // Output rows are padded to 16 bytes: a width of 6 takes 12 bytes and gets 16, a width of 10
    // takes 20 and gets 32.
    const int64_t rowBytes = roundUp(2 * width, 16);
    if (rowBytes * height > INT32_MAX)
        return nullptr;
    YSmartPtr<YMutableMediaType> type = YMutableMediaType::videoType(kYMediaType2VUY);
    type->setIntAttribute(kYMediaTypeWidth, int32_t(width));
    type->setIntAttribute(kYMediaTypeHeight, int32_t(height));

    YSmartPtr<YMediaSampleBuffer> output(new YMediaSampleBuffer());
    output->setLength(uint64_t(rowBytes * height));
    uint8_t* destination = output->mutableBytes();
    // Clears the row padding and the place of an odd last pixel, which the loop below does not
    // reach.
    std::fill_n(destination, rowBytes * height, uint8_t(0));
    const uint8_t* base = input->bytes();
    for (int64_t row = 0; row < height; ++row) {
        const uint8_t* y = base + yOffset + row * yPitch;
        // Evaluated left to right, the division comes first: rows 2 and 3 both give chroma row 1.
        // Multiplying before halving would land odd rows in the middle of a chroma row.
        const uint8_t* u = base + uOffset + row / 2 * uPitch;
        const uint8_t* v = base + vOffset + row / 2 * vPitch;
        uint8_t* line = destination + row * rowBytes;
        for (int64_t j = 0; j < pairs; ++j) {
            line[4 * j] = u[j];
            line[4 * j + 1] = y[2 * j];
            line[4 * j + 2] = v[j];
            line[4 * j + 3] = y[2 * j + 1];
        }
    }
    return YMediaSample::sampleWithBuffer(type.get(), output.get(), 0, nullptr, -1);
}
