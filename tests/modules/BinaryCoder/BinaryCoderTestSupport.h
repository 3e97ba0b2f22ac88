/*
 * Helpers for the coder tests: one turns spaced hex pairs into bytes, the other copies an
 * encoder's output into a vector that no longer depends on the encoder.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/YData.h"
#include "modules/BinaryCoder/YBinaryEncoder.h"

// "00 0A 10" -> bytes.
inline std::vector<uint8_t> hexBytes(const std::string& hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size() + 1;) {
        while (i < hex.size() && hex[i] == ' ')
            ++i;
        // Trailing spaces end here, before stoul could be given an empty string.
        if (i >= hex.size())
            break;
        out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

inline std::vector<uint8_t> collected(YBinaryEncoder* encoder) {
    YMutableData* data = encoder->data();
    const uint8_t* p = static_cast<const uint8_t*>(data->bytes());
    return std::vector<uint8_t>(p, p + data->length());
}
