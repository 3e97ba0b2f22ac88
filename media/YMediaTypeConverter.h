#pragma once

#include <cstdint>

#include "foundation/YSmartPtr.h"

class YData;
class YMutableMediaType;

// Builds media types from foreign format descriptions and converts H.264 parameter sets between
// the start-code form (Annex B) and the AVCC configuration record:
//
//   AVCC record          byte 0      1 (configuration version)
//                        bytes 1-3   profile, compatibility, level (the SPS bytes after its header)
//                        byte 4      0xFC | (NAL length size - 1)
//                        byte 5      0xE0 | SPS count (always 1 here)
//                        SPS         16-bit big-endian length, bytes
//                        byte        PPS count
//                        PPS * n     16-bit big-endian length, bytes
//
// Trust boundary: records come from encoders and from peers' media types; every length is checked
// against the record's end.
class YMediaTypeConverter {
public:
    // Not found: the largest signed 64-bit number.
    static constexpr int64_t kNotFound = INT64_MAX;

    // An audio type from a wave format record (tag u16, channels u16, rate u32, average bytes u32,
    // block align u16, bits u16, little-endian); pcm and AAC only, null otherwise or when the record
    // is shorter than 16 bytes.
    static YSmartPtr<YMutableMediaType> mediaTypeFromWaveFormat(const uint8_t* format, uint64_t length);
    // One SPS and the PPS that follow it, start-code separated, as an AVCC record. Null when the
    // input does not start with a start code, is 8 bytes or shorter, or holds a NAL unit above
    // 65,535 bytes (its length would not fit the record).
    static YSmartPtr<YData> avccFromAnnexB(const uint8_t* bytes, uint64_t length, int32_t nalLengthSize);
    // The record's SPS and PPS, each behind 00 00 00 01. Null when the first byte is not 1 or a
    // count or length runs past the record's end. outNalLengthSize (may be null) gets the record's
    // NAL length size.
    static YSmartPtr<YData> annexBFromAVCC(const uint8_t* record, uint64_t length, int32_t* outNalLengthSize);
    // Position of the first 00 00 00 01 at positions 0 to length - 5; kNotFound otherwise.
    static int64_t findStartCode(const uint8_t* bytes, uint64_t length);
};
