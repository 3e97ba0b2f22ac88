/*
 * Checks a growable byte ring through its copying calls and through its in-place ones, where the
 * caller uses a pointer and a contiguous length and then commits or consumes. The tests about
 * wrapping first move the empty ring's positions to a chosen offset, so that the next bytes
 * written cross the end of the storage, and compare what comes out with a counting pattern. The
 * ring used for this is small enough to sweep every offset and size. Growing, shrinking and
 * clearing are judged by the order of the bytes held and by the length of the run at the read
 * position.
 */
#include "foundation/Common/YRingBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/YDebugConsole.h"
#include "tests/support/YTestLogging.h"

namespace {

// The smallest capacity the ring takes, so a request for it is met exactly and each sweep over
// offsets and sizes stays short.
constexpr uint64_t kSmall = 8;

// Counts up from first and wraps at 256 through the cast. Up to 256 bytes the values are all
// distinct, so a lost, doubled or swapped byte shows in a comparison.
std::vector<uint8_t> ringBufferPattern(size_t n, uint8_t first) {
    std::vector<uint8_t> bytes;
    bytes.reserve(n);
    for (size_t i = 0; i < n; ++i)
        bytes.push_back(static_cast<uint8_t>(first + i));
    return bytes;
}

// Sizes the buffer by length(), so a single read must drain the ring even when the bytes wrap.
std::vector<uint8_t> readAll(YRingBuffer& ring) {
    std::vector<uint8_t> out(ring.length());
    EXPECT_EQ(ring.read(out.data(), out.size()), out.size());
    return out;
}

// A small ring whose read and write positions both sit at offset, empty.
void emptyAtOffset(YRingBuffer& ring, uint64_t offset) {
    // The capacity is set first so that the filler fits without growth. The offset must stay below
    // kSmall: 8 would bring the positions back to 0.
    ring.setCapacity(kSmall);
    std::vector<uint8_t> filler(offset, 0xEE);
    ring.write(filler.data(), filler.size());
    // A fatal assertion returns from this helper only; the calling test carries on.
    ASSERT_EQ(ring.consume(offset), offset);
    ASSERT_EQ(ring.length(), 0u);
    ASSERT_EQ(ring.capacity(), kSmall);
}

TEST(YRingBufferTest, StartsWithoutStorage) {
    YRingBuffer ring;
    EXPECT_FALSE(ring.hasStorage());
    EXPECT_EQ(ring.capacity(), 0u);
    EXPECT_EQ(ring.length(), 0u);
    EXPECT_EQ(ring.freeSpace(), 0u);
    EXPECT_EQ(ring.contiguousReadableLength(), 0u);
    EXPECT_EQ(ring.contiguousWritableLength(), 0u);
    // Over-asks on an empty ring do nothing and return at once.
    uint8_t out[4] = {1, 2, 3, 4};
    EXPECT_EQ(ring.read(out, 4), 0u);
    EXPECT_EQ(ring.consume(4), 0u);
    // Commits are limited to the free space, which is 0 without storage.
    EXPECT_EQ(ring.commitWrite(4), 0u);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(ring.length(), 0u);
}

TEST(YRingBufferTest, CapacityIsAPowerOfTwoOfAtLeastEight) {
    struct Row {
        const char* name;
        uint64_t requested;
        uint64_t capacity;
    };
    const Row rows[] = {
        {"zero", 0, 8},  {"one", 1, 8},        {"eight", 8, 8},
        {"nine", 9, 16}, {"1000", 1000, 1024}, {"131072", 131072, 131072},
    };
    // The constructor and setCapacity must round alike: 9 gives 16 and 1000 gives 1024. A request
    // for 0 still allocates 8 bytes, unlike default construction, which allocates nothing.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YRingBuffer made(row.requested);
        EXPECT_TRUE(made.hasStorage());
        EXPECT_EQ(made.capacity(), row.capacity);
        EXPECT_EQ(made.length(), 0u);
        YRingBuffer grown;
        grown.setCapacity(row.requested);
        EXPECT_EQ(grown.capacity(), row.capacity);
    }
}

// Every start offset of an 8-byte ring, every write size that fits and every read chunk size:
// the bytes come back in order, and the contiguous lengths split exactly at the end of storage.
TEST(YRingBufferTest, WrapsAtEveryOffset) {
    // Eight offsets times 36 pairs of size and chunk make 288 rings, each built afresh so that no
    // position carries over from the round before.
    for (uint64_t offset = 0; offset < kSmall; ++offset) {
        for (uint64_t n = 1; n <= kSmall; ++n) {
            for (uint64_t chunk = 1; chunk <= n; ++chunk) {
                SCOPED_TRACE(testing::Message()
                             << "offset " << offset << " size " << n << " chunk " << chunk);
                YRingBuffer ring;
                emptyAtOffset(ring, offset);
                const std::vector<uint8_t> bytes = ringBufferPattern(n, 0x10);
                ring.write(bytes.data(), n);
                ASSERT_EQ(ring.capacity(), kSmall);  // fits: no growth
                EXPECT_EQ(ring.length(), n);
                EXPECT_EQ(ring.freeSpace(), kSmall - n);
                // With offset 6 and n 5, two bytes lie before the end of storage and three at its
                // start, so the readable run is min(5, 2) = 2.
                EXPECT_EQ(ring.contiguousReadableLength(), std::min(n, kSmall - offset));
                const uint64_t writeAt = (offset + n) % kSmall;
                // Either the end of storage or the unread bytes stop the writable run. With offset
                // 6 and n 5, writing goes on at 3 and min(5, 3) = 3 bytes fit before the read
                // position at 6. A full ring gives 0.
                EXPECT_EQ(ring.contiguousWritableLength(), std::min(kSmall - writeAt, kSmall - n));
                EXPECT_EQ(0, memcmp(ring.readPointer(), bytes.data(), ring.contiguousReadableLength()));

                std::vector<uint8_t> out;
                while (ring.length() > 0) {
                    uint8_t piece[kSmall];
                    uint64_t got = ring.read(piece, chunk);
                    // The last piece may be short: n 5 in chunks of 2 comes as 2, 2 and 1. The
                    // assertion is fatal because a read that kept answering 0 would never end the
                    // loop.
                    ASSERT_EQ(got, std::min(chunk, n - out.size()));
                    out.insert(out.end(), piece, piece + got);
                }
                EXPECT_EQ(out, bytes);
                EXPECT_EQ(ring.contiguousReadableLength(), 0u);
            }
        }
    }
}

// The same sweep through the in-place operations: fill at the write pointer in contiguous pieces
// and commit, drain at the read pointer and consume.
TEST(YRingBufferTest, InPlaceFillAndDrainWrapAtEveryOffset) {
    for (uint64_t offset = 0; offset < kSmall; ++offset) {
        for (uint64_t n = 1; n <= kSmall; ++n) {
            SCOPED_TRACE(testing::Message() << "offset " << offset << " size " << n);
            YRingBuffer ring;
            emptyAtOffset(ring, offset);
            const std::vector<uint8_t> bytes = ringBufferPattern(n, 0x40);
            uint64_t filled = 0;
            int pieces = 0;
            while (filled < n) {
                uint64_t room = ring.contiguousWritableLength();
                // Without room the step would be 0 and the loop would not end, hence the fatal
                // check.
                ASSERT_GT(room, 0u);
                uint64_t step = std::min(room, n - filled);
                memcpy(ring.writePointer(), bytes.data() + filled, step);
                // The copied bytes count as held only after the commit, which also moves the write
                // pointer for the next piece.
                EXPECT_EQ(ring.commitWrite(step), step);
                filled += step;
                ++pieces;
            }
            EXPECT_LE(pieces, 2);
            // Offset 6 with n 2 ends exactly at the end of storage and takes one piece; n 3 needs
            // a second piece at position 0.
            EXPECT_EQ(pieces, offset + n > kSmall ? 2 : 1);

            std::vector<uint8_t> out;
            while (ring.length() > 0) {
                uint64_t run = ring.contiguousReadableLength();
                ASSERT_GT(run, 0u);
                // The run is copied before consume, because consume moves the read pointer and
                // gives the space back for writing.
                out.insert(out.end(), ring.readPointer(), ring.readPointer() + run);
                EXPECT_EQ(ring.consume(run), run);
            }
            EXPECT_EQ(out, bytes);
        }
    }
}

TEST(YRingBufferTest, FullAndEmptyAtEveryOffset) {
    for (uint64_t offset = 0; offset < kSmall; ++offset) {
        SCOPED_TRACE(testing::Message() << "offset " << offset);
        YRingBuffer ring;
        emptyAtOffset(ring, offset);
        EXPECT_EQ(ring.freeSpace(), kSmall);
        // All 8 bytes are free, but one run reaches only to the end of storage: 5 bytes from
        // offset 3.
        EXPECT_EQ(ring.contiguousWritableLength(), kSmall - offset);

        const std::vector<uint8_t> bytes = ringBufferPattern(kSmall, 0x61);
        ring.write(bytes.data(), kSmall);
        EXPECT_EQ(ring.capacity(), kSmall);
        EXPECT_EQ(ring.freeSpace(), 0u);
        EXPECT_EQ(ring.contiguousWritableLength(), 0u);
        EXPECT_EQ(ring.contiguousReadableLength(), kSmall - offset);
        // Full: both positions meet.
        EXPECT_EQ(ring.writePointer(), ring.readPointer());
        // Equal positions mean either full or empty, so the ring has to go by its length here.
        // Going by the positions alone, it would accept a byte over unread data.
        EXPECT_EQ(ring.commitWrite(1), 0u);
        EXPECT_EQ(ring.length(), kSmall);

        // One byte more grows the ring, keeping the order.
        ring.write("\x99", 1);
        EXPECT_EQ(ring.capacity(), 2 * kSmall);
        std::vector<uint8_t> expected = bytes;
        expected.push_back(0x99);
        // Growing lays the 9 bytes out as one run, wherever the old ring had wrapped.
        EXPECT_EQ(ring.contiguousReadableLength(), expected.size());
        EXPECT_EQ(readAll(ring), expected);

        // Empty again: nothing to read, positions meet.
        EXPECT_EQ(ring.length(), 0u);
        EXPECT_EQ(ring.contiguousReadableLength(), 0u);
        EXPECT_EQ(ring.writePointer(), ring.readPointer());
    }
}

TEST(YRingBufferTest, GrowsToFitKeepingOrder) {
    YRingBuffer ring;
    const std::vector<uint8_t> bytes = ringBufferPattern(11, 1);
    ring.write(bytes.data(), 5);
    EXPECT_EQ(ring.capacity(), 8u);
    // 5 + 6 = 11 bytes do not fit in 8, so the capacity goes to the next power of two, 16.
    ring.write(bytes.data() + 5, 6);
    EXPECT_EQ(ring.capacity(), 16u);
    EXPECT_EQ(ring.length(), 11u);
    // Read position back at 0: everything held is one contiguous run.
    EXPECT_EQ(ring.contiguousReadableLength(), 11u);
    EXPECT_EQ(0, memcmp(ring.readPointer(), bytes.data(), 11));

    // Growing while wrapped: 5 bytes held across the end of an 8-byte ring, then 10 more.
    YRingBuffer wrapped;
    emptyAtOffset(wrapped, 6);
    const std::vector<uint8_t> more = ringBufferPattern(15, 0x30);
    wrapped.write(more.data(), 5);
    // Two bytes sit at positions 6 and 7, the other three at 0 to 2.
    ASSERT_EQ(wrapped.contiguousReadableLength(), 2u);
    wrapped.write(more.data() + 5, 10);
    EXPECT_EQ(wrapped.capacity(), 16u);
    EXPECT_EQ(readAll(wrapped), more);

    // A write much larger than the ring.
    YRingBuffer big(8);
    const std::vector<uint8_t> large = ringBufferPattern(5000, 7);
    big.write(large.data(), large.size());
    // Growth goes straight to a size that fits: 4096 is too small for 5000 bytes, so 8192.
    EXPECT_EQ(big.capacity(), 8192u);
    EXPECT_EQ(readAll(big), large);
}

TEST(YRingBufferTest, SetCapacityShrinksButNeverBelowTheBytesHeld) {
    YRingBuffer ring(1024);
    // Put the 10 bytes across a wrap of the 1024-byte storage.
    std::vector<uint8_t> filler(1020, 0);
    ring.write(filler.data(), filler.size());
    ring.consume(filler.size());
    const std::vector<uint8_t> bytes = ringBufferPattern(10, 0xA0);
    ring.write(bytes.data(), bytes.size());
    // The 1020 filler bytes leave 4 before the end of the 1024, so the other 6 lie at the start.
    ASSERT_EQ(ring.contiguousReadableLength(), 4u);

    ring.setCapacity(16);
    EXPECT_EQ(ring.capacity(), 16u);
    // Shrinking also joins the two parts into one run.
    EXPECT_EQ(ring.contiguousReadableLength(), 10u);

    const int32_t savedLevel = consoleLogLevel;
    ySetTestConsoleLevel(3);
    testing::internal::CaptureStdout();
    // A request for 4 would give 8 bytes, too few for the 10 held, so the ring stays as it is.
    ring.setCapacity(4);
    const std::string printed = testing::internal::GetCapturedStdout();
    ySetTestConsoleLevel(savedLevel);
    EXPECT_NE(printed.find("trying to resize lower, ignoring"), std::string::npos) << printed;
    EXPECT_EQ(ring.capacity(), 16u);
    EXPECT_EQ(readAll(ring), bytes);

    // At the default console level the message stays quiet.
    ring.write(filler.data(), 9);
    testing::internal::CaptureStdout();
    // Refused as well, since 9 bytes are held; only the message depends on the console level.
    ring.setCapacity(1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(ring.length(), 9u);
}

// Resizing a full ring to its own size: the write position wraps to 0 with the read position,
// so it stays inside the storage.
TEST(YRingBufferTest, ResizingAFullRingKeepsPositionsInside) {
    YRingBuffer ring;
    emptyAtOffset(ring, 3);
    const std::vector<uint8_t> bytes = ringBufferPattern(kSmall, 0x20);
    ring.write(bytes.data(), kSmall);
    ring.setCapacity(kSmall);
    EXPECT_EQ(ring.capacity(), kSmall);
    EXPECT_EQ(ring.writePointer(), ring.readPointer());
    // Before the resize the run was 5 bytes, from offset 3 to the end. A run of 8 shows that the
    // bytes were laid out again from position 0.
    EXPECT_EQ(ring.contiguousReadableLength(), kSmall);
    EXPECT_EQ(ring.contiguousWritableLength(), 0u);
    EXPECT_EQ(readAll(ring), bytes);
    ring.write("ab", 2);
    EXPECT_EQ(ring.capacity(), kSmall);
    EXPECT_EQ(readAll(ring), (std::vector<uint8_t>{'a', 'b'}));
}

TEST(YRingBufferTest, OverAsksAreClampedToWhatIsThere) {
    YRingBuffer ring;
    emptyAtOffset(ring, 5);
    // Three letters go to positions 5 to 7 and three to 0 to 2, so the oversized read must join
    // both parts.
    ring.write("abcdef", 6);  // wraps
    uint8_t out[16] = {};
    EXPECT_EQ(ring.read(out, 16), 6u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 6), "abcdef");
    EXPECT_EQ(ring.length(), 0u);

    ring.write("xyz", 3);
    EXPECT_EQ(ring.consume(100), 3u);
    EXPECT_EQ(ring.length(), 0u);
    // Committing without writing makes whatever the storage holds readable, so only the length is
    // checked afterwards.
    EXPECT_EQ(ring.commitWrite(100), kSmall);
    EXPECT_EQ(ring.length(), kSmall);
    EXPECT_EQ(ring.freeSpace(), 0u);
}

TEST(YRingBufferTest, ClearKeepsTheStorage) {
    YRingBuffer ring;
    ring.write("hello", 5);
    ring.consume(2);
    ring.clear();
    EXPECT_TRUE(ring.hasStorage());
    EXPECT_EQ(ring.capacity(), kSmall);
    EXPECT_EQ(ring.length(), 0u);
    // The consume left the read position at 2. A run of all 8 bytes is possible only from position
    // 0, so clear must reset the positions as well as the length.
    EXPECT_EQ(ring.contiguousWritableLength(), kSmall);
    ring.write("12345678", 8);
    EXPECT_EQ(ring.capacity(), kSmall);
    EXPECT_EQ(readAll(ring), ringBufferPattern(8, '1'));
}

}  // namespace
