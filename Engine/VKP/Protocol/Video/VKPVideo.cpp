/*
 * Writes the video channel's messages as records of numbered keys and reads them back. For each
 * message class, encodeFields puts the type number under key 0 and the fields under fixed keys
 * above it, and decodeFields reads the same keys; the macro after each pair turns them into the
 * class's coding operations and decodeNew. Rectangles, sizes, bitmaps, display modes and displays
 * are nested records built by the shared helpers, and lists are repeated occurrences of one key.
 * Keys tested with vkpHasKey are optional, and the others fail the read when absent. A failed read
 * may leave earlier fields already changed, so a message is usable only after success.
 */
#include "Engine/VKP/Protocol/Video/VKPVideo.h"

#include <cstring>

#include "Engine/VKP/Protocol/VKPMessageCodingPrivate.h"
#include "Engine/VKP/Protocol/Video/VKDisplayInfo.h"
#include "media/YBitmap.h"
#include "media/YMediaSample.h"
#include "media/YMediaType.h"
#include "media/YSampleWindowList.h"

// ---- shared records

namespace {

// The record writers, over the encoder's type like the classes' own field writers.
template <class Encoder>
YResult writeRect(Encoder* encoder, int32_t key, YIntRect rect) {
    // The rectangle is a record of its own under the given key, with x, y, width and height at 0
    // to 3 as i32. decodeRect depends on that order, since it uses the key as its array index.
    YSmartPtr<MDataEncoder> nested = encoder->newEncoder();
    (void)(nested->encodeInt32(static_cast<int32_t>(rect.x), 0) < 0 ||
           nested->encodeInt32(static_cast<int32_t>(rect.y), 1) < 0 ||
           nested->encodeInt32(static_cast<int32_t>(rect.width), 2) < 0 ||
           nested->encodeInt32(static_cast<int32_t>(rect.height), 3) < 0);
    return encoder->encodeEncoder(nested, key);
}

// Same scheme as writeRect, with width at 0 and height at 1. Note that the size comes first in the
// parameter list and the encoder second.
template <class Encoder>
YResult writeSize(YIntSize size, Encoder* encoder, int32_t key) {
    YSmartPtr<MDataEncoder> nested = encoder->newEncoder();
    (void)(nested->encodeInt32(static_cast<int32_t>(size.width), 0) < 0 ||
           nested->encodeInt32(static_cast<int32_t>(size.height), 1) < 0);
    return encoder->encodeEncoder(nested, key);
}

// The nested record holds width at 0, height at 1, pixel format at 2 and the pixel rows, top to
// bottom of memory and without gaps, at 3. No stride is sent, so decodeBitmap works it out from
// width and format.
template <class Encoder>
YResult writeBitmap(Encoder* encoder, YBitmap* bitmap, int32_t key) {
    if (!bitmap)
        return Y_FAIL(kYResultFail);
    const YIntSize size = bitmap->size();
    int64_t rowBytes = 0;
    int64_t total = 0;
    // rowBytes counts the pixels of one row and total those of the image: width 10 at 4 bytes per
    // pixel and height 3 give 40 and 120. A product that overflows is refused, and so is a bitmap
    // whose stride is shorter than its pixels, because copying rowBytes from a row would then run
    // past it.
    if (size.width < 0 || size.height < 0 || __builtin_mul_overflow(size.width, bitmap->bytesPerPixel(), &rowBytes) ||
        __builtin_mul_overflow(rowBytes, size.height, &total) || rowBytes > bitmap->bytesPerRow())
        return Y_FAIL(kYResultFail);
    YSmartPtr<MDataEncoder> nested = encoder->newEncoder();
    VKP_TRY(nested->encodeInt32(static_cast<int32_t>(size.width), 0));
    VKP_TRY(nested->encodeInt32(static_cast<int32_t>(size.height), 1));
    VKP_TRY(nested->encodeInt32(bitmap->format(), 2));
    // With no padding, or at most one row, the wanted bytes already lie together and are encoded
    // straight from the bitmap. A single row of 40 pixel bytes in a stride of 48 also qualifies,
    // as total is 40 and stops before the padding.
    if (rowBytes == bitmap->bytesPerRow() || size.height <= 1) {
        VKP_TRY(nested->encodeBytes(bitmap->bytes(), static_cast<uint64_t>(total), 3));
    } else {
        // Rows are sent without their padding.
        YSmartPtr<YMutableData> packed = YMutableData::dataWithCapacity(static_cast<uint64_t>(total));
        // With a stride of 48 and rowBytes of 40, this takes 40 bytes at offsets 0, 48, 96 and so
        // on, leaving out the 8 between them.
        for (int64_t y = 0; y < size.height; ++y)
            packed->appendBytes(bitmap->rowPointer(y), static_cast<uint64_t>(rowBytes));
        VKP_TRY(nested->encodeBytes(packed->bytes(), packed->length(), 3));
    }
    return encoder->encodeEncoder(nested, key);
}

}  // namespace

// The three public writers serve callers that hold just the coder interface. They run the same
// templates as the message classes, so a record has one layout whichever way it is written.
YResult VKPVideoMessage::encodeRect(MDataEncoder* encoder, int32_t key, YIntRect rect) {
    return writeRect(encoder, key, rect);
}

YResult VKPVideoMessage::encodeSize(YIntSize size, MDataEncoder* encoder, int32_t key) {
    return writeSize(size, encoder, key);
}

YResult VKPVideoMessage::encodeBitmap(MDataEncoder* encoder, YBitmap* bitmap, int32_t key) {
    return writeBitmap(encoder, bitmap, key);
}

// Reads occurrence index of the key, so a repeated key can hold several rectangles. The output is
// assigned after the four values have been read, and a failure leaves the caller's rectangle as it
// was.
YResult VKPVideoMessage::decodeRect(YIntRect* out, MDataDecoder* decoder, int32_t key, uint32_t index) {
    YSmartPtr<MDataDecoder> nested;
    VKP_TRY(decoder->decodeCoder(&nested, key, index));
    if (!nested)
        return kYResultFail;  // cut off by the end of the message
    int32_t v[4] = {};
    for (int32_t i = 0; i < 4; ++i)
        VKP_TRY(nested->decodeInt32(&v[i], i, 0));
    *out = YIntRect{v[0], v[1], v[2], v[3]};
    return kYResultOK;
}

// Counterpart of writeSize, and like decodeRect it leaves the output alone on failure. The sign is
// not checked here: a negative width or height reaches the caller.
YResult VKPVideoMessage::decodeSize(YIntSize* out, MDataDecoder* decoder, int32_t key, uint32_t index) {
    YSmartPtr<MDataDecoder> nested;
    VKP_TRY(decoder->decodeCoder(&nested, key, index));
    if (!nested)
        return kYResultFail;  // cut off by the end of the message
    int32_t w = 0;
    int32_t h = 0;
    VKP_TRY(nested->decodeInt32(&w, 0, 0));
    VKP_TRY(nested->decodeInt32(&h, 1, 0));
    *out = YIntSize{w, h};
    return kYResultOK;
}

// Rebuilds a bitmap from the record that writeBitmap makes. The dimensions and the length of the
// pixel data come from the peer and are checked against each other before anything is allocated
// for the image.
YResult VKPVideoMessage::decodeBitmap(MDataDecoder* decoder, YSmartPtr<YBitmap>* out, int32_t key) {
    YSmartPtr<MDataDecoder> nested;
    VKP_TRY(decoder->decodeCoder(&nested, key, 0));
    if (!nested)
        return kYResultFail;  // cut off by the end of the message
    int32_t width = 0;
    int32_t height = 0;
    int32_t format = 0;
    VKP_TRY(nested->decodeInt32(&width, 0, 0));
    VKP_TRY(nested->decodeInt32(&height, 1, 0));
    VKP_TRY(nested->decodeInt32(&format, 2, 0));
    YSmartPtr<YData> pixels;
    VKP_TRY(nested->decodeData(&pixels, 3, 0));
    // This has to come before the multiplication: two negative sides, such as -2 and -3, would
    // otherwise give a positive byte count and pass the length test.
    if (width < 0 || height < 0)
        return Y_FAIL(kYResultFail);
    // A row of int32 width times 4 fits 64 bits; the whole image may not.
    const int64_t rowBytes = int64_t{width} * yBitmapBytesPerPixel(format);
    // The data must hold at least the bytes the dimensions call for. A 16 by 16 image at 4 bytes
    // per pixel needs 1024: 1023 received bytes are refused, while 1030 are accepted and the last
    // 6 ignored.
    int64_t needed = 0;
    if (!pixels || __builtin_mul_overflow(rowBytes, int64_t{height}, &needed) ||
        static_cast<uint64_t>(needed) > pixels->length())
        return Y_FAIL(kYResultFail);
    // Exactly the rows received: an image of no pixels (a width or height of 0) whatever its other
    // side allocates nothing, and no spare rows are added to what the peer sent.
    YSmartPtr<YBitmapGeneric> bitmap = YBitmapGeneric::bitmapWithFormat(format);
    // The stride is set to exactly rowBytes, the packed layout of the received data, which is what
    // lets one memcpy fill the whole image. A padded stride would need a copy row by row.
    VKP_TRY(bitmap->resizeWithBytesPerRow(width, height, rowBytes));
    if (needed > 0)
        std::memcpy(bitmap->bytes(), pixels->bytes(), static_cast<size_t>(needed));
    *out = bitmap;
    return kYResultOK;
}

// ---- 0 ClientHello

VKPVideoMessageClientHello::VKPVideoMessageClientHello() = default;
VKPVideoMessageClientHello::~VKPVideoMessageClientHello() = default;

// The type number goes under key 0, which vkpDecodeChannelMessage reads first to choose the class
// to build. The other writers below do the same.
template <class Encoder>
YResult VKPVideoMessageClientHello::encodeFields(Encoder* encoder) {
    VKP_TRY(encoder->encodeUInt8(kType, 0));
    VKP_TRY(encoder->encodeInt64(version, 1));
    return kYResultOK;
}

// Key 0 is not read or compared here, because the class was already chosen by it. Calling the
// reader directly on a record of another type would go unnoticed as long as the keys it needs are
// there.
template <class Decoder>
YResult VKPVideoMessageClientHello::decodeFields(Decoder* decoder) {
    VKP_TRY(decoder->decodeInt64(&version, 1, 0));
    return kYResultOK;
}

// Has to stand after both templates: it defines the operations that call them and explicitly
// instantiates the reader for YBinaryDecoder, which needs the template's body in sight.
VKP_CODING_THROUGH_FIELDS(VKPVideoMessageClientHello)

// ---- 1 ServerInfo

VKPVideoMessageServerInfo::VKPVideoMessageServerInfo() = default;
VKPVideoMessageServerInfo::~VKPVideoMessageServerInfo() = default;

// The lists carry no count. Formats {7, 9} become two fields under key 2, and an empty list writes
// nothing at all.
template <class Encoder>
YResult VKPVideoMessageServerInfo::encodeFields(Encoder* encoder) {
    VKP_TRY(encoder->encodeUInt8(kType, 0));
    VKP_TRY(encoder->encodeInt64(version, 1));
    VKP_TRY(vkpEncodeInt64List(encoder, formats, 2));
    VKP_TRY(vkpEncodeInt64List(encoder, features, 3));
    VKP_TRY(vkpEncodeInt64List(encoder, acceptedTypes, 4));
    return kYResultOK;
}

// The version is required, but a missing list key is not an error, since it is how an empty list
// looks. Each list is replaced as a whole once its elements have been read.
template <class Decoder>
YResult VKPVideoMessageServerInfo::decodeFields(Decoder* decoder) {
    VKP_TRY(decoder->decodeInt64(&version, 1, 0));
    VKP_TRY(vkpDecodeInt64List(decoder, &formats, 2));
    VKP_TRY(vkpDecodeInt64List(decoder, &features, 3));
    VKP_TRY(vkpDecodeInt64List(decoder, &acceptedTypes, 4));
    return kYResultOK;
}

VKP_CODING_THROUGH_FIELDS(VKPVideoMessageServerInfo)

// ---- 2 ClientInfo

VKPVideoMessageClientInfo::VKPVideoMessageClientInfo() = default;
VKPVideoMessageClientInfo::~VKPVideoMessageClientInfo() = default;

// The H.264 and HEVC limits and values 12 and 13 are narrowed to i32 on the wire, so they must
// stay within that range to come back unchanged. Keys 8 to 13 are optional for the reader but are
// written here in any case, so a shorter message that was read and written again comes out longer.
template <class Encoder>
YResult VKPVideoMessageClientInfo::encodeFields(Encoder* encoder) {
    VKP_TRY(encoder->encodeUInt8(kType, 0));
    VKP_TRY(vkpEncodeInt64List(encoder, formats, 1));
    VKP_TRY(encoder->encodeInt32(value2, 2));
    VKP_TRY(encoder->encodeInt32(value3, 3));
    VKP_TRY(encoder->encodeInt32(static_cast<int32_t>(maxH264Width), 4));
    VKP_TRY(encoder->encodeInt32(static_cast<int32_t>(maxH264Height), 5));
    VKP_TRY(vkpEncodeInt64List(encoder, features, 6));
    VKP_TRY(encoder->encodeInt64(cursorCacheSize, 7));
    VKP_TRY(encoder->encodeInt32(value8, 8));
    VKP_TRY(encoder->encodeInt32(value9, 9));
    VKP_TRY(encoder->encodeInt32(static_cast<int32_t>(maxHEVCWidth), 10));
    VKP_TRY(encoder->encodeInt32(static_cast<int32_t>(maxHEVCHeight), 11));
    VKP_TRY(encoder->encodeInt32(static_cast<int32_t>(value12), 12));
    VKP_TRY(encoder->encodeInt32(static_cast<int32_t>(value13), 13));
    return kYResultOK;
}

namespace {

// Reads an i32 pair into 64-bit fields.
template <class Decoder>
[[gnu::always_inline]] inline YResult decodePair(Decoder* decoder,
                                                 int32_t key,
                                                 int64_t* first,
                                                 int64_t* second) {
    // The second value sits at the next key, so a pair at 4 reads keys 4 and 5. The first field is
    // stored before the second is read and stays changed if that read fails.
    int32_t a = 0;
    int32_t b = 0;
    VKP_TRY(decoder->decodeInt32(&a, key, 0));
    *first = a;
    VKP_TRY(decoder->decodeInt32(&b, key + 1, 0));
    *second = b;
    return kYResultOK;
}

}  // namespace

// Keys 2 to 5 and 7 must be present. The later keys come in pairs that a peer may leave out, in
// which case the fields keep the values they had before the call.
template <class Decoder>
YResult VKPVideoMessageClientInfo::decodeFields(Decoder* decoder) {
    VKP_TRY(vkpDecodeInt64List(decoder, &formats, 1));
    VKP_TRY(decoder->decodeInt32(&value2, 2, 0));
    VKP_TRY(decoder->decodeInt32(&value3, 3, 0));
    VKP_TRY(decodePair(decoder, 4, &maxH264Width, &maxH264Height));
    VKP_TRY(vkpDecodeInt64List(decoder, &features, 6));
    VKP_TRY(decoder->decodeInt64(&cursorCacheSize, 7, 0));
    // Only the first key of a pair is tested. Once key 8 is there, key 9 is required, and a record
    // with 8 alone is refused; the pairs at 10 and 12 work the same way.
    if (vkpHasKey(decoder, 8)) {
        VKP_TRY(decoder->decodeInt32(&value8, 8, 0));
        VKP_TRY(decoder->decodeInt32(&value9, 9, 0));
    }
    if (vkpHasKey(decoder, 10))
        VKP_TRY(decodePair(decoder, 10, &maxHEVCWidth, &maxHEVCHeight));
    if (vkpHasKey(decoder, 12))
        VKP_TRY(decodePair(decoder, 12, &value12, &value13));
    return kYResultOK;
}

VKP_CODING_THROUGH_FIELDS(VKPVideoMessageClientInfo)

// ---- 3 DisplayInfo

namespace {

// Nested records have no type number, so their keys start at 0 with real data: here the mode's
// identifier.
template <class Encoder>
YResult encodeMode(Encoder* encoder, VKDisplayMode* mode) {
    VKP_TRY(encoder->encodeUInt32(mode->modeId, 0));
    VKP_TRY(writeSize(YIntSize{mode->physicalWidth, mode->physicalHeight}, encoder, 1));
    VKP_TRY(writeSize(YIntSize{mode->logicalWidth, mode->logicalHeight}, encoder, 2));
    VKP_TRY(encoder->encodeDouble(mode->scale, 3));
    VKP_TRY(encoder->encodeDouble(mode->refreshRate, 4));
    VKP_TRY(encoder->encodeUInt32(mode->bitsPerPixel, 5));
    VKP_TRY(encoder->encodeUInt8(mode->interlaced ? 1 : 0, 6));
    return kYResultOK;
}

// Identifier, both sizes and scale are required. Refresh rate, bits per pixel and interlacing are
// optional, and a fresh mode keeps its defaults of 0, 0 and false without them.
template <class Decoder>
YResult decodeMode(Decoder* decoder, VKDisplayMode* mode) {
    VKP_TRY(decoder->decodeUInt32(&mode->modeId, 0, 0));
    YIntSize physical{};
    YIntSize logical{};
    VKP_TRY(VKPVideoMessage::decodeSize(&physical, decoder, 1));
    VKP_TRY(VKPVideoMessage::decodeSize(&logical, decoder, 2));
    mode->physicalWidth = physical.width;
    mode->physicalHeight = physical.height;
    mode->logicalWidth = logical.width;
    mode->logicalHeight = logical.height;
    VKP_TRY(decoder->decodeDouble(&mode->scale, 3, 0));
    if (vkpHasKey(decoder, 4))
        VKP_TRY(decoder->decodeDouble(&mode->refreshRate, 4, 0));
    if (vkpHasKey(decoder, 5))
        VKP_TRY(decoder->decodeUInt32(&mode->bitsPerPixel, 5, 0));
    // Any nonzero byte counts as true, and encodeMode writes it back as 1.
    if (vkpHasKey(decoder, 6)) {
        uint8_t interlaced = 0;
        VKP_TRY(decoder->decodeUInt8(&interlaced, 6, 0));
        mode->interlaced = interlaced != 0;
    }
    return kYResultOK;
}

// Modes are repeated occurrences of key 4 in list order, which decides which one modeWithID finds
// first when identifiers repeat. Elements that are not modes are left out of the record.
template <class Encoder>
YResult encodeDisplay(Encoder* encoder, VKDisplayInfo* display) {
    VKP_TRY(encoder->encodeUInt32(display->displayId, 0));
    VKP_TRY(writeRect(encoder, 1, display->physicalRect));
    VKP_TRY(writeRect(encoder, 2, display->logicalRect));
    VKP_TRY(encoder->encodeUInt32(display->currentModeId, 3));
    YMutableArray* modes = display->modes();
    for (uint64_t i = 0; i < modes->count(); ++i) {
        VKDisplayMode* mode = yQuery<VKDisplayMode>(modes->objectAtIndexNoRetain(i));
        if (!mode)
            continue;
        YSmartPtr<MDataEncoder> nested = encoder->newEncoder();
        // newEncoder returns the interface type, so encodeMode runs here on MDataEncoder even when
        // the outer encoder is the binary FieldWriter.
        VKP_TRY(encodeMode(nested.get(), mode));
        VKP_TRY(encoder->encodeEncoder(nested, 4));
    }
    return kYResultOK;
}

// Collects everything in locals and creates the display at the end, so the output is untouched on
// failure. currentModeId is not checked against the modes: if it names none of them, currentMode
// returns null and the display counts as not double scaled.
template <class Decoder>
YResult decodeDisplay(Decoder* decoder, YSmartPtr<VKDisplayInfo>* out) {
    uint32_t displayId = 0;
    uint32_t currentModeId = 0;
    YIntRect physical{};
    YIntRect logical{};
    VKP_TRY(decoder->decodeUInt32(&displayId, 0, 0));
    VKP_TRY(VKPVideoMessage::decodeRect(&physical, decoder, 1));
    VKP_TRY(VKPVideoMessage::decodeRect(&logical, decoder, 2));
    VKP_TRY(decoder->decodeUInt32(&currentModeId, 3, 0));
    YSmartPtr<YMutableArray> modes = YMutableArray::array();
    // The number of modes is the number of key 4 fields present in the record, not a figure
    // announced by the peer. No modes gives an empty list.
    const uint64_t count = decoder->occurrenceCount(4);
    for (uint64_t i = 0; i < count; ++i) {
        YSmartPtr<MDataDecoder> nested;
        VKP_TRY(decoder->decodeCoder(&nested, 4, static_cast<uint32_t>(i)));
        if (!nested)
            return kYResultFail;  // cut off by the end of the message
        YSmartPtr<VKDisplayMode> mode(new VKDisplayMode());
        VKP_TRY(decodeMode(nested.get(), mode.get()));
        modes->addObject(mode);
    }
    *out = YSmartPtr<VKDisplayInfo>(new VKDisplayInfo(displayId, currentModeId, modes, physical, logical));
    return kYResultOK;
}

}  // namespace

// The list exists from the start, so encodeFields can ask for its count on a new message without a
// null check.
VKPVideoMessageDisplayInfo::VKPVideoMessageDisplayInfo() : m_displays(YMutableArray::array()) {}
VKPVideoMessageDisplayInfo::~VKPVideoMessageDisplayInfo() = default;

// Builds a new list holding just the VKDisplayInfo elements; null empties it. Later additions to
// the caller's array do not reach the message, though the display objects themselves are shared.
// The filter is a condition for encodeFields, which uses the result of yQuery on each element
// without testing it.
void VKPVideoMessageDisplayInfo::setDisplays(YArray* displays) {
    YSmartPtr<YMutableArray> list = YMutableArray::array();
    const uint64_t count = displays ? displays->count() : 0;
    for (uint64_t i = 0; i < count; ++i) {
        if (yQuery<VKDisplayInfo>(displays->objectAtIndexNoRetain(i)))
            list->addObject(displays->objectAtIndexNoRetain(i));
    }
    m_displays = list;
}

template <class Encoder>
YResult VKPVideoMessageDisplayInfo::encodeFields(Encoder* encoder) {
    VKP_TRY(encoder->encodeUInt8(kType, 0));
    VKP_TRY(encoder->encodeUInt32(mainDisplayId, 1));
    VKP_TRY(writeRect(encoder, 2, physicalBounds));
    VKP_TRY(writeRect(encoder, 3, logicalBounds));
    for (uint64_t i = 0; i < m_displays->count(); ++i) {
        // One nested record per display, all under key 4. encodeDisplay dereferences the display
        // it is given, so whatever fills m_displays must put nothing but VKDisplayInfo objects in
        // it, as setDisplays and decodeFields do.
        YSmartPtr<MDataEncoder> nested = encoder->newEncoder();
        VKP_TRY(encodeDisplay(nested.get(), yQuery<VKDisplayInfo>(m_displays->objectAtIndexNoRetain(i))));
        VKP_TRY(encoder->encodeEncoder(nested, 4));
    }
    VKP_TRY(encoder->encodeInt8(static_cast<int8_t>(noDisplayManager), 5));
    // Key 6 is a constant 0 that no field stands behind; decodeFields does not look at it.
    VKP_TRY(encoder->encodeInt8(0, 6));
    return kYResultOK;
}

template <class Decoder>
YResult VKPVideoMessageDisplayInfo::decodeFields(Decoder* decoder) {
    VKP_TRY(decoder->decodeUInt32(&mainDisplayId, 1, 0));
    VKP_TRY(VKPVideoMessage::decodeRect(&physicalBounds, decoder, 2));
    VKP_TRY(VKPVideoMessage::decodeRect(&logicalBounds, decoder, 3));
    // Displays gather in a local list that replaces m_displays once each one has been read. A bad
    // display leaves the old list in place, although the main display and the bounds above have
    // been overwritten by then.
    YSmartPtr<YMutableArray> displays = YMutableArray::array();
    const uint64_t count = decoder->occurrenceCount(4);
    for (uint64_t i = 0; i < count; ++i) {
        YSmartPtr<MDataDecoder> nested;
        VKP_TRY(decoder->decodeCoder(&nested, 4, static_cast<uint32_t>(i)));
        if (!nested)
            return kYResultFail;  // cut off by the end of the message
        YSmartPtr<VKDisplayInfo> display;
        VKP_TRY(decodeDisplay(nested.get(), &display));
        displays->addObject(display);
    }
    m_displays = displays;
    VKP_TRY(decoder->decodeUInt8(&noDisplayManager, 5, 0));
    return kYResultOK;
}

VKP_CODING_THROUGH_FIELDS(VKPVideoMessageDisplayInfo)

// ---- 4 StartVideo

VKPVideoMessageStartVideo::VKPVideoMessageStartVideo() = default;
VKPVideoMessageStartVideo::~VKPVideoMessageStartVideo() = default;

// The parameters do not follow the key order: the destination size, video mode and formats come
// before the source rectangle, which has key 2 on the wire. Many neighbours share a type, so a
// swapped pair of arguments would compile. The format list is taken by value and moved, which
// spares a copy for a caller that gives its own away.
VKPVideoMessageStartVideo::VKPVideoMessageStartVideo(uint32_t displayId,
                                                     int64_t destinationWidth,
                                                     int64_t destinationHeight,
                                                     int64_t videoMode,
                                                     std::vector<int64_t> formats,
                                                     YIntRect sourceRect,
                                                     int32_t value6,
                                                     int32_t value7,
                                                     int64_t h264Width,
                                                     int64_t h264Height,
                                                     int32_t value10,
                                                     int32_t value11,
                                                     int64_t hevcWidth,
                                                     int64_t hevcHeight,
                                                     int64_t h264MacroblockLimit,
                                                     int64_t hevcMacroblockLimit)
    : displayId(displayId),
      sourceRect(sourceRect),
      destinationSize{destinationWidth, destinationHeight},
      videoMode(videoMode),
      formats(std::move(formats)),
      value6(value6),
      value7(value7),
      h264Width(h264Width),
      h264Height(h264Height),
      value10(value10),
      value11(value11),
      hevcWidth(hevcWidth),
      hevcHeight(hevcHeight),
      h264MacroblockLimit(h264MacroblockLimit),
      hevcMacroblockLimit(hevcMacroblockLimit) {}

template <class Encoder>
YResult VKPVideoMessageStartVideo::encodeFields(Encoder* encoder) {
    VKP_TRY(encoder->encodeUInt8(kType, 0));
    VKP_TRY(encoder->encodeUInt32(displayId, 1));
    VKP_TRY(writeRect(encoder, 2, sourceRect));
    VKP_TRY(writeSize(destinationSize, encoder, 3));
    VKP_TRY(encoder->encodeInt64(videoMode, 4));
    VKP_TRY(vkpEncodeInt64List(encoder, formats, 5));
    // Position decides the key: element i is written under 6 + i, from value6 at 6 to
    // hevcMacroblockLimit at 15. Inserting or reordering an element moves the keys after it away
    // from what decodeFields reads. The array is 64-bit to hold both member widths, and the
    // elements are narrowed to i32 on the way out.
    const int64_t rest[] = {value6,  value7,  h264Width, h264Height, value10,
                            value11, hevcWidth, hevcHeight, h264MacroblockLimit, hevcMacroblockLimit};
    for (int32_t i = 0; i < 10; ++i)
        VKP_TRY(encoder->encodeInt32(static_cast<int32_t>(rest[i]), 6 + i));
    return kYResultOK;
}

// Display, source rectangle and destination size are required. The rest is optional, and fields
// whose keys are absent keep their previous values, except the format list, which becomes empty.
template <class Decoder>
YResult VKPVideoMessageStartVideo::decodeFields(Decoder* decoder) {
    VKP_TRY(decoder->decodeUInt32(&displayId, 1, 0));
    VKP_TRY(VKPVideoMessage::decodeRect(&sourceRect, decoder, 2));
    VKP_TRY(VKPVideoMessage::decodeSize(&destinationSize, decoder, 3));
    if (vkpHasKey(decoder, 4))
        VKP_TRY(decoder->decodeInt64(&videoMode, 4, 0));
    VKP_TRY(vkpDecodeInt64List(decoder, &formats, 5));
    // Key 6 stands for the whole group 6 to 9: if it is present the other three must be too. Key
    // 10 does the same for 10 to 13, and key 14 for 14 and 15.
    if (vkpHasKey(decoder, 6)) {
        VKP_TRY(decoder->decodeInt32(&value6, 6, 0));
        VKP_TRY(decoder->decodeInt32(&value7, 7, 0));
        VKP_TRY(decodePair(decoder, 8, &h264Width, &h264Height));
    }
    if (vkpHasKey(decoder, 10)) {
        VKP_TRY(decoder->decodeInt32(&value10, 10, 0));
        VKP_TRY(decoder->decodeInt32(&value11, 11, 0));
        VKP_TRY(decodePair(decoder, 12, &hevcWidth, &hevcHeight));
    }
    if (vkpHasKey(decoder, 14))
        VKP_TRY(decodePair(decoder, 14, &h264MacroblockLimit, &hevcMacroblockLimit));
    return kYResultOK;
}

VKP_CODING_THROUGH_FIELDS(VKPVideoMessageStartVideo)

// ---- 6 MediaType

VKPVideoMessageMediaType::VKPVideoMessageMediaType() = default;
VKPVideoMessageMediaType::~VKPVideoMessageMediaType() = default;

// Without a media type there is nothing to put under key 2, which the reader requires. The test
// comes before the first field, so a refused message writes nothing to the encoder.
template <class Encoder>
YResult VKPVideoMessageMediaType::encodeFields(Encoder* encoder) {
    if (!mediaType)
        return Y_FAIL(kYResultFail);
    VKP_TRY(encoder->encodeUInt8(kType, 0));
    VKP_TRY(encoder->encodeInt64(subtype, 1));
    VKP_TRY(encoder->encodeObject(mediaType, 2));
    return kYResultOK;
}

template <class Decoder>
YResult VKPVideoMessageMediaType::decodeFields(Decoder* decoder) {
    // Key 1 repeats the type's subtype; kept so that the message is written back as it came.
    if (vkpHasKey(decoder, 1))
        VKP_TRY(decoder->decodeInt64(&subtype, 1, 0));
    // encodeObject's counterpart is a nested decoder handed to a new object's initWithCoder. The
    // member is assigned after that succeeds, so a half-read type never becomes visible through
    // the message.
    YSmartPtr<MDataDecoder> nested;
    VKP_TRY(decoder->decodeCoder(&nested, 2, 0));
    if (!nested)
        return kYResultFail;  // cut off by the end of the message
    YSmartPtr<YMediaType> type(new YMediaType());
    VKP_TRY(type->initWithCoder(nested));
    mediaType = type;
    return kYResultOK;
}

VKP_CODING_THROUGH_FIELDS(VKPVideoMessageMediaType)

// ---- 7 FrameData

VKPVideoMessageFrameData::VKPVideoMessageFrameData() = default;
VKPVideoMessageFrameData::~VKPVideoMessageFrameData() = default;

// Keys 1 to 4 go out with every frame; 5 to 12 are the statistics. A frame without a sample is
// refused before anything is written.
template <class Encoder>
YResult VKPVideoMessageFrameData::encodeFields(Encoder* encoder) {
    if (!sample)
        return Y_FAIL(kYResultFail);
    VKP_TRY(encoder->encodeUInt8(kType, 0));
    VKP_TRY(encoder->encodeUInt32(subtype, 1));
    VKP_TRY(encoder->encodeUInt32(value2, 2));
    VKP_TRY(encoder->encodeObject(sample, 3));
    VKP_TRY(encoder->encodeUInt8(ackRequested ? 1 : 0, 4));
    // The flag governs the whole block: with hasStatistics false, a quality, bit rate or name that
    // was set is not sent either.
    if (!hasStatistics)
        return kYResultOK;
    VKP_TRY(encoder->encodeInt64(latency, 5));
    VKP_TRY(encoder->encodeInt64(encodingTime, 6));
    // Quality, bit rate and the two names are left out when unset, so the receiver can tell an
    // absent quality from one of 0. Latency, encoding time, encoder parameter and total latency
    // are written whatever their value.
    if (hasQuality)
        VKP_TRY(encoder->encodeDouble(quality, 7));
    if (encoderName)
        VKP_TRY(encoder->encodeString(encoderName, 8));
    VKP_TRY(encoder->encodeInt64(encoderParameter, 9));
    if (sourceName)
        VKP_TRY(encoder->encodeString(sourceName, 10));
    if (hasBitRate)
        VKP_TRY(encoder->encodeInt64(bitRate, 11));
    VKP_TRY(encoder->encodeInt64(totalLatency, 12));
    return kYResultOK;
}

template <class Decoder>
YResult VKPVideoMessageFrameData::decodeFields(Decoder* decoder) {
    // Keys 1 and 2 are informative; kept so that the message is written back as it came.
    if (vkpHasKey(decoder, 1))
        VKP_TRY(decoder->decodeUInt32(&subtype, 1, 0));
    if (vkpHasKey(decoder, 2))
        VKP_TRY(decoder->decodeUInt32(&value2, 2, 0));
    YSmartPtr<MDataDecoder> nested;
    VKP_TRY(decoder->decodeCoder(&nested, 3, 0));
    if (!nested)
        return kYResultFail;  // cut off by the end of the message
    // The sample is read into a new object and published after it succeeds, as with the media
    // type. A failure in a later key still fails the whole message, so callers must go by the
    // result and not by whether sample is set.
    YSmartPtr<YMutableMediaSample> frame(new YMutableMediaSample());
    VKP_TRY(frame->initWithCoder(nested));
    sample = frame;
    uint8_t ack = 0;
    VKP_TRY(decoder->decodeUInt8(&ack, 4, 0));
    ackRequested = ack != 0;
    // One key from 5 to 12 is enough to mark the statistics as present. A record with key 7 alone
    // is therefore accepted, and when written back it also gets keys 5, 6, 9 and 12 with the
    // values the fields then hold. The reset matters if the same object is read into twice.
    hasStatistics = false;
    for (int32_t key = 5; key <= 12; ++key)
        hasStatistics = hasStatistics || vkpHasKey(decoder, key);
    if (vkpHasKey(decoder, 5))
        VKP_TRY(decoder->decodeInt64(&latency, 5, 0));
    if (vkpHasKey(decoder, 6))
        VKP_TRY(decoder->decodeInt64(&encodingTime, 6, 0));
    // Presence is recorded apart from the value, and encodeFields uses it to decide whether key 7
    // is written. The bit rate at key 11 is handled alike.
    hasQuality = vkpHasKey(decoder, 7);
    if (hasQuality)
        VKP_TRY(decoder->decodeDouble(&quality, 7, 0));
    // A name that is present but cannot be decoded, or that holds a zero character, refuses the
    // whole frame message, sample included. An absent name is fine and leaves the pointer as it
    // was.
    if (vkpHasKey(decoder, 8))
        VKP_TRY(vkpDecodeString(decoder, &encoderName, 8));
    if (vkpHasKey(decoder, 9))
        VKP_TRY(decoder->decodeInt64(&encoderParameter, 9, 0));
    if (vkpHasKey(decoder, 10))
        VKP_TRY(vkpDecodeString(decoder, &sourceName, 10));
    hasBitRate = vkpHasKey(decoder, 11);
    if (hasBitRate)
        VKP_TRY(decoder->decodeInt64(&bitRate, 11, 0));
    if (vkpHasKey(decoder, 12))
        VKP_TRY(decoder->decodeInt64(&totalLatency, 12, 0));
    return kYResultOK;
}

VKP_CODING_THROUGH_FIELDS(VKPVideoMessageFrameData)

// ---- 8 FrameAck

VKPVideoMessageFrameAck::VKPVideoMessageFrameAck() = default;
VKPVideoMessageFrameAck::~VKPVideoMessageFrameAck() = default;

// The three values are sent as doubles without narrowing, so they come back exactly as they were.
template <class Encoder>
YResult VKPVideoMessageFrameAck::encodeFields(Encoder* encoder) {
    VKP_TRY(encoder->encodeUInt8(kType, 0));
    VKP_TRY(encoder->encodeDouble(value1, 1));
    VKP_TRY(encoder->encodeDouble(value2, 2));
    VKP_TRY(encoder->encodeDouble(value3, 3));
    return kYResultOK;
}

// All three keys are required; an acknowledgement with fewer is refused.
template <class Decoder>
YResult VKPVideoMessageFrameAck::decodeFields(Decoder* decoder) {
    VKP_TRY(decoder->decodeDouble(&value1, 1, 0));
    VKP_TRY(decoder->decodeDouble(&value2, 2, 0));
    VKP_TRY(decoder->decodeDouble(&value3, 3, 0));
    return kYResultOK;
}

VKP_CODING_THROUGH_FIELDS(VKPVideoMessageFrameAck)

// ---- 9 Error

VKPVideoMessageError::VKPVideoMessageError() = default;
VKPVideoMessageError::~VKPVideoMessageError() = default;

// Falls back to the class name when the message came without text. The code is not part of the
// description, so it has to be logged separately.
YSmartPtr<YString> VKPVideoMessageError::description() {
    return text ? text : YString::stringWithUTF8String(className());
}

// A negative code passes through u32: -9 travels as 4294967287, and decodeFields casts it back to
// -9. A null text leaves key 2 out.
template <class Encoder>
YResult VKPVideoMessageError::encodeFields(Encoder* encoder) {
    VKP_TRY(vkpEncodeError(encoder, kType, code, text));
    return kYResultOK;
}

template <class Decoder>
YResult VKPVideoMessageError::decodeFields(Decoder* decoder) {
    VKP_TRY(vkpDecodeError(decoder, &code, &text));
    return kYResultOK;
}

VKP_CODING_THROUGH_FIELDS(VKPVideoMessageError)

// ---- 11 WindowList

VKPVideoMessageWindowList::VKPVideoMessageWindowList() = default;
VKPVideoMessageWindowList::~VKPVideoMessageWindowList() = default;

// Same rule as for the media type: the reader requires the nested record at key 1, so a message
// without a window list is refused before any field is written.
template <class Encoder>
YResult VKPVideoMessageWindowList::encodeFields(Encoder* encoder) {
    if (!windowList)
        return Y_FAIL(kYResultFail);
    VKP_TRY(encoder->encodeUInt8(kType, 0));
    VKP_TRY(encoder->encodeObject(windowList, 1));
    return kYResultOK;
}

template <class Decoder>
YResult VKPVideoMessageWindowList::decodeFields(Decoder* decoder) {
    YSmartPtr<MDataDecoder> nested;
    VKP_TRY(decoder->decodeCoder(&nested, 1, 0));
    if (!nested)
        return kYResultFail;  // cut off by the end of the message
    // The list is filled before it is assigned, so a failed read keeps the message's earlier
    // windowList.
    YSmartPtr<YSampleWindowList> list(new YSampleWindowList());
    VKP_TRY(list->initWithCoder(nested));
    windowList = list;
    return kYResultOK;
}

VKP_CODING_THROUGH_FIELDS(VKPVideoMessageWindowList)

// ---- 12 LockScreen, 13 LockScreenStatus

VKPVideoLockScreen::VKPVideoLockScreen() = default;
VKPVideoLockScreen::~VKPVideoLockScreen() = default;

// Key 2 appears only when there is a text, so a null text stays distinct from an empty one for the
// reader, which tests for the key.
template <class Encoder>
YResult VKPVideoLockScreen::encodeFields(Encoder* encoder) {
    VKP_TRY(encoder->encodeUInt8(kType, 0));
    VKP_TRY(encoder->encodeUInt8(action, 1));
    if (text)
        VKP_TRY(encoder->encodeString(text, 2));
    return kYResultOK;
}

// The action byte is passed on as received, with no check against known values; whoever handles
// the message must cope with an unknown one.
template <class Decoder>
YResult VKPVideoLockScreen::decodeFields(Decoder* decoder) {
    VKP_TRY(decoder->decodeUInt8(&action, 1, 0));
    if (vkpHasKey(decoder, 2))
        VKP_TRY(vkpDecodeString(decoder, &text, 2));
    return kYResultOK;
}

VKP_CODING_THROUGH_FIELDS(VKPVideoLockScreen)

VKPVideoLockScreenStatus::VKPVideoLockScreenStatus() = default;
VKPVideoLockScreenStatus::~VKPVideoLockScreenStatus() = default;

// locked is written as the raw byte it holds, while available is reduced to 1 or 0. A received
// locked value of 2 is thus written back as 2, but an available value of 2 as 1.
template <class Encoder>
YResult VKPVideoLockScreenStatus::encodeFields(Encoder* encoder) {
    VKP_TRY(encoder->encodeUInt8(kType, 0));
    VKP_TRY(encoder->encodeUInt8(locked, 1));
    VKP_TRY(encoder->encodeUInt8(available ? 1 : 0, 2));
    return kYResultOK;
}

template <class Decoder>
YResult VKPVideoLockScreenStatus::decodeFields(Decoder* decoder) {
    VKP_TRY(decoder->decodeUInt8(&locked, 1, 0));
    uint8_t value = 0;
    VKP_TRY(decoder->decodeUInt8(&value, 2, 0));
    available = value != 0;
    return kYResultOK;
}

VKP_CODING_THROUGH_FIELDS(VKPVideoLockScreenStatus)

// ---- one-boolean messages: 14 FrameMarker (as i64), 18 CursorVisibility, 20 StateChange

namespace {

// Reads the byte at key 1 for the messages that consist of one flag. The frame marker cannot share
// it because its flag travels as an i64. The output is left alone if the read fails.
template <class Decoder>
[[gnu::always_inline]] inline YResult decodeFlag(Decoder* decoder, bool* out) {
    uint8_t value = 0;
    VKP_TRY(decoder->decodeUInt8(&value, 1, 0));
    *out = value != 0;
    return kYResultOK;
}

}  // namespace

VKPVideoMessageFrameMarker::VKPVideoMessageFrameMarker() = default;
VKPVideoMessageFrameMarker::~VKPVideoMessageFrameMarker() = default;

// The flag is widened to i64 to match the type decodeFields asks for. Both sides have to change
// together if the width ever does.
template <class Encoder>
YResult VKPVideoMessageFrameMarker::encodeFields(Encoder* encoder) {
    VKP_TRY(encoder->encodeUInt8(kType, 0));
    VKP_TRY(encoder->encodeInt64(marker ? 1 : 0, 1));
    return kYResultOK;
}

template <class Decoder>
YResult VKPVideoMessageFrameMarker::decodeFields(Decoder* decoder) {
    // The full 64-bit value is tested: 256 is true here, whereas narrowing it to a byte first
    // would give 0 and false.
    int64_t value = 0;
    VKP_TRY(decoder->decodeInt64(&value, 1, 0));
    marker = value != 0;
    return kYResultOK;
}

VKP_CODING_THROUGH_FIELDS(VKPVideoMessageFrameMarker)

VKPVideoMessageCursorVisibility::VKPVideoMessageCursorVisibility() = default;
VKPVideoMessageCursorVisibility::~VKPVideoMessageCursorVisibility() = default;

template <class Encoder>
YResult VKPVideoMessageCursorVisibility::encodeFields(Encoder* encoder) {
    VKP_TRY(encoder->encodeUInt8(kType, 0));
    VKP_TRY(encoder->encodeUInt8(visible ? 1 : 0, 1));
    return kYResultOK;
}

// decodeFlag supplies the fixed key 1, so the flag in encodeFields above must stay under that key.
// The state change message below depends on it in the same way.
template <class Decoder>
YResult VKPVideoMessageCursorVisibility::decodeFields(Decoder* decoder) {
    return decodeFlag(decoder, &visible);
}

VKP_CODING_THROUGH_FIELDS(VKPVideoMessageCursorVisibility)

VKPVideoStateChange::VKPVideoStateChange() = default;
VKPVideoStateChange::~VKPVideoStateChange() = default;

template <class Encoder>
YResult VKPVideoStateChange::encodeFields(Encoder* encoder) {
    VKP_TRY(encoder->encodeUInt8(kType, 0));
    VKP_TRY(encoder->encodeUInt8(resizable ? 1 : 0, 1));
    return kYResultOK;
}

template <class Decoder>
YResult VKPVideoStateChange::decodeFields(Decoder* decoder) {
    return decodeFlag(decoder, &resizable);
}

VKP_CODING_THROUGH_FIELDS(VKPVideoStateChange)

// ---- 15 CursorLocation

VKPVideoMessageCursorLocation::VKPVideoMessageCursorLocation() = default;
VKPVideoMessageCursorLocation::~VKPVideoMessageCursorLocation() = default;

// The position is sent as two 32-bit floats. Whole numbers up to 16777216 survive exactly; beyond
// that, and for many fractions, the received value is the nearest float.
template <class Encoder>
YResult VKPVideoMessageCursorLocation::encodeFields(Encoder* encoder) {
    VKP_TRY(encoder->encodeUInt8(kType, 0));
    VKP_TRY(encoder->encodeFloat(static_cast<float>(x), 1));
    VKP_TRY(encoder->encodeFloat(static_cast<float>(y), 2));
    return kYResultOK;
}

template <class Decoder>
YResult VKPVideoMessageCursorLocation::decodeFields(Decoder* decoder) {
    // Both coordinates are read before either member is set, so a record without key 2 does not
    // leave a new x beside an old y.
    float fx = 0;
    float fy = 0;
    VKP_TRY(decoder->decodeFloat(&fx, 1, 0));
    VKP_TRY(decoder->decodeFloat(&fy, 2, 0));
    x = fx;
    y = fy;
    return kYResultOK;
}

VKP_CODING_THROUGH_FIELDS(VKPVideoMessageCursorLocation)

// ---- 16 NewCursorImage, 17 UseCachedCursor

VKPVideoMessageNewCursorImage::VKPVideoMessageNewCursorImage() = default;
VKPVideoMessageNewCursorImage::~VKPVideoMessageNewCursorImage() = default;

// A null or unusable image makes writeBitmap fail, and then the message fails too. By that time
// key 0 has been written, so the encoder's content must not be sent after an error.
template <class Encoder>
YResult VKPVideoMessageNewCursorImage::encodeFields(Encoder* encoder) {
    VKP_TRY(encoder->encodeUInt8(kType, 0));
    VKP_TRY(writeBitmap(encoder, image, 1));
    VKP_TRY(encoder->encodeInt32(static_cast<int32_t>(hotSpotX), 2));
    VKP_TRY(encoder->encodeInt32(static_cast<int32_t>(hotSpotY), 3));
    VKP_TRY(encoder->encodeInt32(static_cast<int32_t>(cacheId), 4));
    VKP_TRY(encoder->encodeDouble(scale, 5));
    return kYResultOK;
}

template <class Decoder>
YResult VKPVideoMessageNewCursorImage::decodeFields(Decoder* decoder) {
    VKP_TRY(VKPVideoMessage::decodeBitmap(decoder, &image, 1));
    // One i32 serves the hot spot and the cache number in turn. Each value is copied to its member
    // before the next read overwrites it. The hot spot is not checked against the image's size.
    int32_t value = 0;
    VKP_TRY(decoder->decodeInt32(&value, 2, 0));
    hotSpotX = value;
    VKP_TRY(decoder->decodeInt32(&value, 3, 0));
    hotSpotY = value;
    // Cache number and scale are optional and are set to -1 and 1.0 first, so a reused object does
    // not keep those of an earlier cursor. encodeFields writes both keys regardless, so an absent
    // cache number goes back out as an explicit -1.
    cacheId = -1;
    if (vkpHasKey(decoder, 4)) {
        VKP_TRY(decoder->decodeInt32(&value, 4, 0));
        cacheId = value;
    }
    scale = 1.0;
    if (vkpHasKey(decoder, 5))
        VKP_TRY(decoder->decodeDouble(&scale, 5, 0));
    return kYResultOK;
}

VKP_CODING_THROUGH_FIELDS(VKPVideoMessageNewCursorImage)

VKPVideoMessageUseCachedCursor::VKPVideoMessageUseCachedCursor() = default;
VKPVideoMessageUseCachedCursor::~VKPVideoMessageUseCachedCursor() = default;

// The cache number is narrowed to i32, as in the new cursor image message, so a number sent by one
// matches the same number sent by the other.
template <class Encoder>
YResult VKPVideoMessageUseCachedCursor::encodeFields(Encoder* encoder) {
    VKP_TRY(encoder->encodeUInt8(kType, 0));
    VKP_TRY(encoder->encodeInt32(static_cast<int32_t>(cacheId), 1));
    return kYResultOK;
}

// Key 1 is the whole content and is required. The number is not checked here, so the user of the
// message must handle one that names no stored cursor.
template <class Decoder>
YResult VKPVideoMessageUseCachedCursor::decodeFields(Decoder* decoder) {
    int32_t value = 0;
    VKP_TRY(decoder->decodeInt32(&value, 1, 0));
    cacheId = value;
    return kYResultOK;
}

VKP_CODING_THROUGH_FIELDS(VKPVideoMessageUseCachedCursor)

// ---- 21 SetScreenSize, 22 RDPReconnectToken, 23 RDPLogonError

VKPVideoSetScreenSize::VKPVideoSetScreenSize() = default;
VKPVideoSetScreenSize::~VKPVideoSetScreenSize() = default;

// Width and height are plain i64 fields of the message, not the nested i32 record of writeSize, so
// decodeSize cannot read them.
template <class Encoder>
YResult VKPVideoSetScreenSize::encodeFields(Encoder* encoder) {
    VKP_TRY(encoder->encodeUInt8(kType, 0));
    VKP_TRY(encoder->encodeInt64(width, 1));
    VKP_TRY(encoder->encodeInt64(height, 2));
    return kYResultOK;
}

// No range is enforced: zero, negative and very large sizes are delivered as they came, and the
// caller has to check them before using them.
template <class Decoder>
YResult VKPVideoSetScreenSize::decodeFields(Decoder* decoder) {
    VKP_TRY(decoder->decodeInt64(&width, 1, 0));
    VKP_TRY(decoder->decodeInt64(&height, 2, 0));
    return kYResultOK;
}

VKP_CODING_THROUGH_FIELDS(VKPVideoSetScreenSize)

VKPVideoRDPReconnectToken::VKPVideoRDPReconnectToken() = default;
VKPVideoRDPReconnectToken::~VKPVideoRDPReconnectToken() = default;

template <class Encoder>
YResult VKPVideoRDPReconnectToken::encodeFields(Encoder* encoder) {
    VKP_TRY(encoder->encodeUInt8(kType, 0));
    // A null token is written as a field of zero bytes. Leaving the key out would make
    // decodeFields refuse the message, because key 1 is required there.
    VKP_TRY(encoder->encodeBytes(token ? token->bytes() : nullptr, token ? token->length() : 0, 1));
    return kYResultOK;
}

template <class Decoder>
YResult VKPVideoRDPReconnectToken::decodeFields(Decoder* decoder) {
    VKP_TRY(decoder->decodeData(&token, 1, 0));
    // An absent token fails above; a present one comes back null only when cut off.
    if (!token)
        return kYResultFail;  // cut off by the end of the message
    return kYResultOK;
}

VKP_CODING_THROUGH_FIELDS(VKPVideoRDPReconnectToken)

VKPVideoRDPLogonError::VKPVideoRDPLogonError() = default;
VKPVideoRDPLogonError::~VKPVideoRDPLogonError() = default;

// Same u32 form as the code of the error message, but with no text: -1 travels as 4294967295.
template <class Encoder>
YResult VKPVideoRDPLogonError::encodeFields(Encoder* encoder) {
    VKP_TRY(encoder->encodeUInt8(kType, 0));
    VKP_TRY(encoder->encodeUInt32(static_cast<uint32_t>(code), 1));
    return kYResultOK;
}

template <class Decoder>
YResult VKPVideoRDPLogonError::decodeFields(Decoder* decoder) {
    // Read as u32 and converted to the signed code by the cast, which reverses the one in
    // encodeFields.
    uint32_t value = 0;
    VKP_TRY(decoder->decodeUInt32(&value, 1, 0));
    code = static_cast<int32_t>(value);
    return kYResultOK;
}

VKP_CODING_THROUGH_FIELDS(VKPVideoRDPLogonError)

// ---- 30 SetDisplayMode

VKPVideoMessageSetDisplayMode::VKPVideoMessageSetDisplayMode() = default;
VKPVideoMessageSetDisplayMode::~VKPVideoMessageSetDisplayMode() = default;

// The size goes through writeSize as a nested record at key 4, so its sides must fit i32. The
// identifiers, the refresh rate and the size are sent together without a check that they agree.
template <class Encoder>
YResult VKPVideoMessageSetDisplayMode::encodeFields(Encoder* encoder) {
    VKP_TRY(encoder->encodeUInt8(kType, 0));
    VKP_TRY(encoder->encodeUInt32(displayId, 1));
    VKP_TRY(encoder->encodeUInt32(modeId, 2));
    VKP_TRY(encoder->encodeDouble(refreshRate, 3));
    VKP_TRY(writeSize(size, encoder, 4));
    return kYResultOK;
}

// Every key from 1 to 4 is required. Nothing is matched against a display's modes here; that is
// left to the receiver, for example by looking the identifier up with modeWithID.
template <class Decoder>
YResult VKPVideoMessageSetDisplayMode::decodeFields(Decoder* decoder) {
    VKP_TRY(decoder->decodeUInt32(&displayId, 1, 0));
    VKP_TRY(decoder->decodeUInt32(&modeId, 2, 0));
    VKP_TRY(decoder->decodeDouble(&refreshRate, 3, 0));
    VKP_TRY(VKPVideoMessage::decodeSize(&size, decoder, 4));
    return kYResultOK;
}

VKP_CODING_THROUGH_FIELDS(VKPVideoMessageSetDisplayMode)
