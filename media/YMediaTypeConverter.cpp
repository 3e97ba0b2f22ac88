/*
 * Turns little-endian wave format records into audio media types and rewrites one H.264 SPS and
 * its PPS units between start-code form and the AVCC record. The functions keep no state between
 * calls: each reads a borrowed byte range and gives back a new object, or null when it refuses the
 * input. avccFromAnnexB splits its input with nalEnd, which rests on findStartCode, so that scan
 * decides where a unit ends. annexBFromAVCC goes the other way and follows the record's own length
 * fields instead of scanning.
 */
#include "media/YMediaTypeConverter.h"

#include <vector>

#include "foundation/YData.h"
#include "foundation/YLogger.h"
#include "media/YMediaType.h"

namespace {

constexpr const char* kMediaTypeConverterTag = "YMediaTypeConverter";
constexpr int32_t kMediaTypeConverterDebug = 3;
constexpr uint8_t kMediaTypeConverterStartCode[4] = {0, 0, 0, 1};
// Largest value a 16-bit length field can hold. avccFromAnnexB refuses longer units, since
// appendLength16 would drop their high bits.
constexpr uint64_t kMaxNalLength = 0xFFFF;

uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Widening each byte to unsigned before its shift keeps a top byte of 0x80 or more out of an int's
// sign bit. The bytes 44 AC 00 00 give 44100.
uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void appendLength16(std::vector<uint8_t>& out, uint64_t length) {
    out.push_back(static_cast<uint8_t>(length >> 8));
    out.push_back(static_cast<uint8_t>(length));
}

// End of the NAL unit starting at begin: the next start code or the end of the input.
uint64_t nalEnd(const uint8_t* bytes, uint64_t length, uint64_t begin) {
    // The scan starts at begin, so a hit is relative and begin is added back. kNotFound has to be
    // tested first, because it is a huge number and not a usable offset.
    int64_t next = YMediaTypeConverter::findStartCode(bytes + begin, length - begin);
    return next == YMediaTypeConverter::kNotFound ? length : begin + static_cast<uint64_t>(next);
}

}  // namespace

YSmartPtr<YMutableMediaType> YMediaTypeConverter::mediaTypeFromWaveFormat(const uint8_t* format,
                                                                         uint64_t length) {
    // The last field read is the 16-bit value at offset 14, so 16 bytes are enough; anything after
    // them is ignored.
    if (!format || length < 16)
        return nullptr;
    const uint16_t tag = le16(format);
    int32_t subtype = 0;
    switch (tag) {
        case 1:
            subtype = kYMediaTypePCM;
            break;
        case 0xA106:
            logMessage(kMediaTypeConverterTag, nullptr, kMediaTypeConverterDebug, "YWAVE_FORMAT_MPEG4_AAC");
            subtype = kYMediaTypeMP4A;
            break;
        case 0x55:
            logMessage(kMediaTypeConverterTag, nullptr, kMediaTypeConverterDebug, "YWAVE_FORMAT_MPEGLAYER3");
            return nullptr;
        case 0xFFFE:
            logMessage(kMediaTypeConverterTag, nullptr, kMediaTypeConverterDebug, "YWAVE_FORMAT_EXTENSIBLE");
            return nullptr;
        default:
            return nullptr;
    }
    YSmartPtr<YMutableMediaType> type = YMutableMediaType::audioType(subtype);
    type->setIntAttribute(kYMediaTypeSampleRate, static_cast<int32_t>(le32(format + 4)));
    type->setIntAttribute(kYMediaTypeChannels, le16(format + 2));
    type->setIntAttribute(kYMediaTypeDepthBits, le16(format + 14));
    type->setIntAttribute(kYMediaTypeAvgBytesPerSec, static_cast<int32_t>(le32(format + 8)));
    type->setIntAttribute(kYMediaTypeBlockAlign, le16(format + 12));
    return type;
}

YSmartPtr<YData> YMediaTypeConverter::avccFromAnnexB(const uint8_t* bytes,
                                                     uint64_t length,
                                                     int32_t nalLengthSize) {
    // More than 8 bytes also keeps the copy of bytes 5 to 7 below inside the input.
    if (!bytes || length <= 8 || findStartCode(bytes, length) != 0)
        return nullptr;
    const uint64_t spsEnd = nalEnd(bytes, length, 4);
    const uint64_t spsLength = spsEnd - 4;
    if (spsLength > kMaxNalLength)
        return nullptr;
    std::vector<uint8_t> record;
    // The finished record takes length + 5 - 2 * ppsCount bytes, so it never outgrows this
    // reserve.
    record.reserve(length + 8);
    record.push_back(1);
    record.insert(record.end(), bytes + 5, bytes + 8);
    // A length size of 4 is stored as 3, giving 0xFF.
    record.push_back(static_cast<uint8_t>(((nalLengthSize - 1) & 3) | 0xFC));
    record.push_back(0xE1);
    appendLength16(record, spsLength);
    record.insert(record.end(), bytes + 4, bytes + spsEnd);

    // The PPS entries are gathered apart because their count comes before them in the record and
    // is known after the loop.
    std::vector<uint8_t> entries;
    uint64_t ppsCount = 0;
    // position is at a start code or at the end of the input. With a 10-byte SPS and a 4-byte PPS
    // it starts at 14 and reaches the end, 22, after one pass. An SPS alone gives a PPS count of
    // 0.
    for (uint64_t position = spsEnd; position + 4 <= length && position < length;) {
        const uint64_t begin = position + 4;
        const uint64_t end = nalEnd(bytes, length, begin);
        if (end - begin > kMaxNalLength || ppsCount == 0xFF)
            return nullptr;
        appendLength16(entries, end - begin);
        entries.insert(entries.end(), bytes + begin, bytes + end);
        ++ppsCount;
        position = end;
    }
    record.push_back(static_cast<uint8_t>(ppsCount));
    record.insert(record.end(), entries.begin(), entries.end());
    return YData::dataWithBytes(record.data(), record.size());
}

YSmartPtr<YData> YMediaTypeConverter::annexBFromAVCC(const uint8_t* record,
                                                     uint64_t length,
                                                     int32_t* outNalLengthSize) {
    if (!record || length < 8 || record[0] != 1)
        return nullptr;
    // Written before the lengths are checked, so the caller's value may change even when the
    // result is null.
    if (outNalLengthSize)
        *outNalLengthSize = (record[4] & 3) + 1;
    std::vector<uint8_t> out;
    const uint64_t spsLength = (static_cast<uint64_t>(record[6]) << 8) | record[7];
    uint64_t position = 8;
    // position never passes length, so comparing with the bytes left cannot wrap around.
    if (spsLength > length - position)
        return nullptr;
    out.insert(out.end(), kMediaTypeConverterStartCode, kMediaTypeConverterStartCode + 4);
    out.insert(out.end(), record + position, record + position + spsLength);
    position += spsLength;
    if (position >= length)
        return nullptr;
    const uint8_t ppsCount = record[position++];
    for (uint8_t i = 0; i < ppsCount; ++i) {
        if (length - position < 2)
            return nullptr;
        const uint64_t ppsLength = (static_cast<uint64_t>(record[position]) << 8) | record[position + 1];
        position += 2;
        if (ppsLength > length - position)
            return nullptr;
        out.insert(out.end(), kMediaTypeConverterStartCode, kMediaTypeConverterStartCode + 4);
        out.insert(out.end(), record + position, record + position + ppsLength);
        position += ppsLength;
    }
    if (out.empty())
        return nullptr;
    return YData::dataWithBytes(out.data(), out.size());
}

int64_t YMediaTypeConverter::findStartCode(const uint8_t* bytes, uint64_t length) {
    if (!bytes || length < 5)
        return kNotFound;
    // A match needs one byte after it, so a unit that follows a reported start code is never
    // empty.
    for (uint64_t i = 0; i + 5 <= length; ++i)
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 0 && bytes[i + 3] == 1)
            return static_cast<int64_t>(i);
    return kNotFound;
}
