// Converts the input as a coded frame. A converted frame keeps its size, and its 4-byte lengths,
// each plus 4, walk exactly to its end; every byte outside the lengths is unchanged. A refused
// frame is left as it was; no start code is left inside a unit.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/YFuzzCheck.h"
#include "media/YLibVAH264Enc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> frame(data, data + size);
    static constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};
    const bool acceptable = size > 4 && std::memcmp(data, kStartCode, 4) == 0;
    const YResult result = YLibVAH264Enc::annexBToLengthPrefixed(frame.data(), frame.size());
    yFuzzCheck((result == 0) == acceptable);
    if (result != 0) {
        yFuzzCheck(size == 0 || std::memcmp(frame.data(), data, size) == 0);
        return 0;
    }
    std::vector<bool> lengthByte(size, false);
    size_t at = 0;
    while (at < size) {
        yFuzzCheck(size - at >= 4);
        const uint64_t length = uint64_t(frame[at]) << 24 | uint64_t(frame[at + 1]) << 16 |
                                uint64_t(frame[at + 2]) << 8 | frame[at + 3];
        // Each length stands where a start code stood.
        yFuzzCheck(std::memcmp(data + at, kStartCode, 4) == 0);
        for (size_t i = 0; i < 4; ++i)
            lengthByte[at + i] = true;
        yFuzzCheck(length <= size - at - 4);
        // No start code was left inside the unit.
        for (size_t i = at + 4; i + 4 <= at + 4 + length; ++i)
            yFuzzCheck(std::memcmp(data + i, kStartCode, 4) != 0);
        at += 4 + size_t(length);
    }
    yFuzzCheck(at == size);
    for (size_t i = 0; i < size; ++i)
        yFuzzCheck(lengthByte[i] || frame[i] == data[i]);
    return 0;
}
