#pragma once

// The default Huffman tables as a reader of YVS streams decodes them, bit by bit: for the tests
// that model the viewer and the bench that walks the encoder's streams.
#include <cstdint>

#include "Engine/VKP/Codecs/YVSEncoder/VKPYVSEncoder_Huffman.h"

// One canonical code, from its counts of codes by length (bits[1..16]) and its values in order.
struct YVSTestHuffmanTable {
    int32_t minCode[17], count[17], first[17];
    const uint8_t* values;

    YVSTestHuffmanTable(const uint8_t* bits, const uint8_t* symbols) : values(symbols) {
        int32_t code = 0, index = 0;
        for (int32_t length = 1; length <= 16; ++length) {
            minCode[length] = code;
            count[length] = bits[length];
            first[length] = index;
            code = (code + bits[length]) << 1;
            index += bits[length];
        }
    }

    // The symbol whose code readBit() gives, one bit a call; -1 when 16 bits make no code.
    template <class ReadBit>
    int32_t symbol(ReadBit&& readBit) const {
        int32_t code = 0;
        for (int32_t length = 1; length <= 16; ++length) {
            code = code << 1 | static_cast<int32_t>(readBit());
            if (code - minCode[length] < count[length])
                return values[first[length] + code - minCode[length]];
        }
        return -1;
    }
};

// Luma's tables at index 0, chroma's at 1.
struct YVSTestDefaultTables {
    YVSTestHuffmanTable dc[2] = {{YVSHuff::kLumaDCBits, YVSHuff::kLumaDCValues},
                                 {YVSHuff::kChromaDCBits, YVSHuff::kChromaDCValues}};
    YVSTestHuffmanTable ac[2] = {{YVSHuff::kLumaACBits, YVSHuff::kLumaACValues},
                                 {YVSHuff::kChromaACBits, YVSHuff::kChromaACValues}};
};
