#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "foundation/YData.h"
#include "media/YMediaType.h"
#include "modules/BinaryCoder/YBinaryDecoder.h"
#include "modules/BinaryCoder/YBinaryEncoder.h"

// "00 0A 10" -> bytes.
inline std::vector<uint8_t> mediaHex(const std::string& hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < hex.size();) {
        if (hex[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

// The object's record; empty when encoding fails.
inline std::vector<uint8_t> encodeRecord(MDataCoding* object) {
    YSmartPtr<YBinaryEncoder> encoder = YBinaryEncoder::encoder();
    if (object->encodeWithCoder(encoder) < 0)
        return {};
    const uint8_t* p = static_cast<const uint8_t*>(encoder->data()->bytes());
    return std::vector<uint8_t>(p, p + encoder->data()->length());
}

// Parses the bytes and lets the object read itself; the parse's or the object's result.
inline YResult decodeRecord(MDataCoding* object, const std::vector<uint8_t>& bytes) {
    YSmartPtr<YBinaryDecoder> decoder = YBinaryDecoder::decoder();
    YResult result = decoder->parse(bytes.data(), bytes.size());
    if (result < 0)
        return result;
    return object->initWithCoder(decoder);
}

// A record built field by field with the encoder, for inputs no object would write.
template <class Build>
std::vector<uint8_t> buildRecord(Build build) {
    YSmartPtr<YBinaryEncoder> encoder = YBinaryEncoder::encoder();
    build(encoder.get());
    const uint8_t* p = static_cast<const uint8_t*>(encoder->data()->bytes());
    return std::vector<uint8_t>(p, p + encoder->data()->length());
}

// A planar 4:2:0 (YV12) type of the size with its planes packed: Y, then U, then V.
inline YSmartPtr<YMutableMediaType> packedPlanarType(int width, int height) {
    YSmartPtr<YMutableMediaType> type = YMutableMediaType::videoType(kYMediaTypeYV12);
    const int ySize = width * height, cSize = (width / 2) * (height / 2);
    for (auto [key, value] : {std::pair{kYMediaTypeWidth, width}, {kYMediaTypeHeight, height}, {kYMediaTypeYOffset, 0},
                              {kYMediaTypeYPitch, width}, {kYMediaTypeUOffset, ySize}, {kYMediaTypeUPitch, width / 2},
                              {kYMediaTypeVOffset, ySize + cSize}, {kYMediaTypeVPitch, width / 2}})
        type->setIntAttribute(key, value);
    return type;
}
