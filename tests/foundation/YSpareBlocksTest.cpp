#include "foundation/YSpareBlocks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {

// Holds blocks of a size until it ends, so that the thread has no spare of that size meanwhile:
// a test then sees only the blocks it gives back itself.
class HeldBlocks {
public:
    explicit HeldBlocks(size_t size) : m_size(size) {
        for (int i = 0; i < 8; ++i)
            m_blocks.push_back(ySpareBlockTake(size));
    }
    ~HeldBlocks() {
        for (void* block : m_blocks)
            ySpareBlockGive(block, m_size);
    }
    HeldBlocks(const HeldBlocks&) = delete;
    HeldBlocks& operator=(const HeldBlocks&) = delete;

private:
    size_t m_size;
    std::vector<void*> m_blocks;
};

TEST(YSpareBlocks, AGivenBackBlockServesTheNextRequestOfItsSize) {
    const struct {
        const char* name;
        size_t given;
        size_t asked;
        bool same;
    } rows[] = {
        {"same size", 100, 100, true},
        {"smaller size of the same class", 100, 70, true},
        {"smallest class", 1, 64, true},
        {"largest class", kYSpareBlockLimit, 300, true},
        {"another class", 100, 200, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        HeldBlocks heldGiven(row.given);
        HeldBlocks heldAsked(row.asked);
        void* block = ySpareBlockTake(row.given);
        // Every byte asked for is the caller's (AddressSanitizer checks the writes).
        memset(block, 0xA5, row.given);
        ySpareBlockGive(block, row.given);
        void* next = ySpareBlockTake(row.asked);
        memset(next, 0x5A, row.asked);
        EXPECT_EQ(next == block, row.same);
        ySpareBlockGive(next, row.asked);
    }
}

TEST(YSpareBlocks, LargeBlocksAreNeverKept) {
    void* block = ySpareBlockTake(kYSpareBlockLimit + 1);
    memset(block, 0, kYSpareBlockLimit + 1);
    ySpareBlockGive(block, kYSpareBlockLimit + 1);
    ySpareBlockGive(nullptr, 10);
}

// A block given back on another thread becomes that thread's spare; the thread frees its spares
// when it ends (LeakSanitizer would report them otherwise).
TEST(YSpareBlocks, BlocksGivenBackOnAnotherThreadAreThatThreadsSpares) {
    void* block = ySpareBlockTake(120);
    void* reused = nullptr;
    std::thread([&] {
        HeldBlocks held(120);
        ySpareBlockGive(block, 120);
        reused = ySpareBlockTake(120);
        ySpareBlockGive(reused, 120);
        for (int i = 0; i < 8; ++i)
            ySpareBlockGive(ySpareBlockTake(40), 40);
    }).join();
    EXPECT_EQ(reused, block);
}

}  // namespace
