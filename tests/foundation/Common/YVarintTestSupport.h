#pragma once

// Varint encodings shared by the writer and reader tests: each value with its exact bytes, worked
// out from u = (v << 1) ^ (v >> 63) in 7-bit groups, least significant first, 0x80 on every byte
// but the last.

#include <cstdint>
#include <vector>

namespace ytest {

struct VarintRow {
    const char* name;
    int64_t value;
    std::vector<uint8_t> bytes;
};

inline const std::vector<VarintRow>& varintRows() {
    static const std::vector<VarintRow> rows = {
        {"zero", 0, {0x00}},
        {"one", 1, {0x02}},
        {"minus one", -1, {0x01}},
        {"largest one-byte", 63, {0x7E}},
        {"smallest one-byte", -64, {0x7F}},
        {"first two-byte", 64, {0x80, 0x01}},
        {"first negative two-byte", -65, {0x81, 0x01}},
        {"300", 300, {0xD8, 0x04}},
        {"-300", -300, {0xD7, 0x04}},
        {"INT32_MAX", INT32_MAX, {0xFE, 0xFF, 0xFF, 0xFF, 0x0F}},
        {"INT32_MIN", INT32_MIN, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
        {"UINT32_MAX", UINT32_MAX, {0xFE, 0xFF, 0xFF, 0xFF, 0x1F}},
        {"INT64_MAX", INT64_MAX, {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
        {"INT64_MIN", INT64_MIN, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
    };
    return rows;
}

}  // namespace ytest
