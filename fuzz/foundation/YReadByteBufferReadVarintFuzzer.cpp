// Reads the input as a run of varints. Each one that decodes is encoded again and must give the
// bytes it was read from (or, for a zero-padded form, the shorter canonical bytes of the same
// value); every refusal must leave the position where it was and agree with varintLength. The
// values read are then written into one message and read back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "foundation/Common/YReadByteBuffer.h"
#include "foundation/Common/YWriteByteBuffer.h"

namespace {

void check(bool condition) {
    if (!condition)
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so that the sanitizer sees a read past the end also under the replay
    // driver, whose buffer may have spare capacity.
    std::unique_ptr<uint8_t[]> bytes = std::make_unique<uint8_t[]>(size ? size : 1);
    if (size)
        memcpy(bytes.get(), data, size);

    YReadByteBuffer reader(bytes.get(), size);
    std::vector<int64_t> values;
    while (reader.remaining() > 0) {
        const uint64_t start = reader.position();
        const uint8_t* at = reader.currentBytes();
        const uint64_t remaining = reader.remaining();
        const int32_t announced = varintLength(at, remaining);
        int64_t value = 0;
        YResult result = reader.readVarint(&value);
        if (result < 0) {
            check(reader.position() == start);
            if (result == kYResultInsufficientData) {
                // Ran out: fewer than ten bytes left, all with bit 7.
                check(announced == -1 && remaining < YReadByteBuffer::kMaxVarintLength);
            } else {
                // Malformed: the tenth byte carries more than bit 63, or the form is longer.
                check(result == kYResultOverflow);
                check(remaining >= YReadByteBuffer::kMaxVarintLength);
                check(announced == -1 ||
                      announced == static_cast<int32_t>(YReadByteBuffer::kMaxVarintLength));
            }
            check(reader.setPosition(start + 1) == kYResultOK);
            continue;
        }
        const uint64_t used = reader.position() - start;
        check(used >= 1 && used <= YReadByteBuffer::kMaxVarintLength &&
              announced == static_cast<int32_t>(used));

        YWriteByteBuffer writer;
        check(writer.writeVarint(value) == kYResultOK);
        const bool canonical = used == 1 || at[used - 1] != 0;
        if (canonical) {
            check(writer.length() == used && memcmp(writer.bytes(), at, used) == 0);
        } else {
            check(writer.length() < used);
            YReadByteBuffer again(writer.bytes(), writer.length());
            int64_t reread = 0;
            check(again.readVarint(&reread) == kYResultOK && reread == value);
        }

        // The range-checked readers agree with the plain value.
        YReadByteBuffer ranged(at, remaining);
        uint32_t u32 = 0;
        result = ranged.readUInt32(&u32);
        check(result == (static_cast<uint64_t>(value) <= 0xFFFFFFFFu ? kYResultOK : kYResultOverflow));
        check(ranged.position() == used);
        check(result < 0 || u32 == static_cast<uint64_t>(value));
        values.push_back(value);
    }
    check(reader.readVarint(nullptr) == kYResultInsufficientData);

    YSmartPtr<YWriteByteBuffer> message = YWriteByteBuffer::writeByteBuffer();
    for (int64_t value : values)
        check(message->writeVarint(value) == kYResultOK);
    YReadByteBuffer back(message->bytes(), message->length());
    for (int64_t value : values) {
        int64_t reread = 0;
        check(back.readInt64(&reread) == kYResultOK && reread == value);
    }
    check(back.remaining() == 0);
    return 0;
}
