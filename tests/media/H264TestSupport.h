#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/YData.h"
#include "media/YMediaSample.h"
#include "media/YMediaSampleBuffer.h"
#include "media/YMediaType.h"
#include "media/YMediaTypeConverter.h"
#include "tests/support/YTestChildProcess.h"

// Length-prefixed NAL units to Annex B; the unit types in *types when given.
inline std::string annexB(YMediaSample* sample, std::vector<int>* types = nullptr) {
    std::string out;
    const uint8_t* p = sample->buffer()->bytes();
    const uint64_t length = sample->buffer()->length();
    for (uint64_t at = 0; at + 4 <= length;) {
        const uint32_t n = uint32_t(p[at]) << 24 | uint32_t(p[at + 1]) << 16 | uint32_t(p[at + 2]) << 8 | p[at + 3];
        EXPECT_LE(at + 4 + n, length);
        if (at + 4 + n > length)
            break;
        out.append("\0\0\0\1", 4);
        out.append(reinterpret_cast<const char*>(p + at + 4), n);
        if (types && n > 0)
            types->push_back(p[at + 4] & 0x1F);
        at += 4 + n;
    }
    return out;
}

// A media type's parameter sets in Annex B, whichever form the type carries them in.
inline std::string extraData(YMediaType* type) {
    if (type->subtype() == kYMediaTypeH264) {
        YSmartPtr<YData> data = type->dataAttribute(kYMediaTypeExtraDataAnnexB);
        return data ? std::string(static_cast<const char*>(data->bytes()), data->length()) : std::string();
    }
    YSmartPtr<YData> record = type->dataAttribute(kYMediaTypeExtraDataAVCC);
    if (!record)
        return {};
    YSmartPtr<YData> annex =
        YMediaTypeConverter::annexBFromAVCC(static_cast<const uint8_t*>(record->bytes()), record->length(), nullptr);
    return annex ? std::string(static_cast<const char*>(annex->bytes()), annex->length()) : std::string();
}

// ffmpeg's decoding of an Annex B stream into yuv420p frames, one after the other.
inline ytest::ProcessResult decodeWithFfmpeg(const std::string& stream) {
    return ytest::runProcess(
        {"ffmpeg", "-v", "error", "-f", "h264", "-i", "pipe:", "-f", "rawvideo", "-pix_fmt", "yuv420p", "pipe:"},
        stream, 60);
}
