// The cursor metadata and frame layout checks of the screen-cast stream, over bytes as a producer
// would put them in a buffer: every accepted image must lie inside its block (the replay under
// AddressSanitizer reads all of it), and an accepted frame's rows must fit the mapped size.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/YFuzzCheck.h"
#include "platform/linux/winsrv/YPipeWireBuffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first 24 bytes, when present, are a frame layout: width, height, stride, offset, mapped.
    if (size >= 24) {
        int32_t width, height, stride;
        uint32_t offset;
        uint64_t mapped;
        std::memcpy(&width, data, 4);
        std::memcpy(&height, data + 4, 4);
        std::memcpy(&stride, data + 8, 4);
        std::memcpy(&offset, data + 12, 4);
        std::memcpy(&mapped, data + 16, 8);
        if (YPipeWireBuffer::frameFits(width, height, stride, offset, mapped)) {
            yFuzzCheck(width > 0 && height > 0 && stride >= int64_t{width} * 4);
            yFuzzCheck(offset + static_cast<uint64_t>(stride) * static_cast<uint64_t>(height) <= mapped);
        }
    }
    // The whole input, in a block of exactly its size, is cursor metadata.
    std::vector<uint8_t> block(data, data + size);
    YPipeWireBuffer::Cursor cursor;
    if (YPipeWireBuffer::cursorImage(block.data(), block.size(), &cursor)) {
        yFuzzCheck(cursor.size.width > 0 && cursor.size.height > 0 &&
                   cursor.bytesPerRow >= cursor.size.width * 4);
        const uint8_t* end = cursor.pixels + cursor.bytesPerRow * cursor.size.height;
        yFuzzCheck(cursor.pixels >= block.data() && end <= block.data() + block.size());
        volatile uint8_t sum = 0;
        for (const uint8_t* p = cursor.pixels; p < end; ++p)
            sum = sum + *p;
    }
    return 0;
}
