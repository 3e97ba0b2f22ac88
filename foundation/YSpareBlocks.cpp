/*
 * Out-of-line half of a per-thread cache of small heap blocks, sharing t_spares with the inline
 * functions of the header. take pops a spare or allocates; give stores the block or frees it. The
 * first block a thread keeps also registers a Cleanup, which empties the cache when the thread
 * ends.
 */
#include "foundation/YSpareBlocks.h"

#include <cstdlib>

#include "foundation/YMemory.h"

#if defined(__SANITIZE_ADDRESS__)
// Clang answers through __has_feature instead, tested in a nested #if because a preprocessor
// without it could not parse the call.
#define YK_SPARE_BLOCKS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define YK_SPARE_BLOCKS_ASAN 1
#endif
#endif
#ifndef YK_SPARE_BLOCKS_ASAN
#define YK_SPARE_BLOCKS_ASAN 0
#endif
#if YK_SPARE_BLOCKS_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace ysparedetail {

constinit thread_local Spares t_spares{};

namespace {

void markWaiting([[maybe_unused]] void* block, [[maybe_unused]] int c) {
#if YK_SPARE_BLOCKS_ASAN
    ASAN_POISON_MEMORY_REGION(block, kClassBytes[c]);
#endif
}

void markTaken([[maybe_unused]] void* block, [[maybe_unused]] int c) {
#if YK_SPARE_BLOCKS_ASAN
    ASAN_UNPOISON_MEMORY_REGION(block, kClassBytes[c]);
#endif
}

struct Cleanup {
    ~Cleanup() {
        Spares& spares = t_spares;
        // Set first, so blocks given back by thread-local destructors that run later are freed,
        // not stored.
        spares.gone = true;
        for (int c = 0; c < kClasses; ++c) {
            for (int i = 0; i < spares.counts[c]; ++i) {
                markTaken(spares.blocks[c][i], c);
                yFree(spares.blocks[c][i]);
            }
            // A later take on this thread then allocates instead of handing out a freed block.
            spares.counts[c] = 0;
        }
    }
};

// Constructed, and its destructor registered, by the first block a thread keeps.
[[gnu::noinline]] void makeCleanup() {
    thread_local Cleanup cleanup;
    (void)cleanup;
    t_spares.cleanupMade = true;
}

void* allocate(size_t size) {
    void* block = yMalloc(size);
    if (!block)
        std::abort();
    return block;
}

}  // namespace

void* take(size_t size) {
    if (size > kYSpareBlockLimit)
        return allocate(size);
    const int c = classFor(size);
    Spares& spares = t_spares;
    if (spares.counts[c] > 0) {
        void* block = spares.blocks[c][--spares.counts[c]];
        markTaken(block, c);
        return block;
    }
    // Allocates the full class size, not the request: a block taken for 65 bytes has 128 and can
    // later serve any request of class 1.
    return allocate(kClassBytes[c]);
}

void give(void* block, size_t size) {
    if (!block)
        return;
    Spares& spares = t_spares;
    if (size <= kYSpareBlockLimit && !spares.gone) {
        const int c = classFor(size);
        if (spares.counts[c] < kSparesPerClass) {
            // The inline path keeps nothing until cleanupMade is set, so a thread's first spare
            // has to come through here.
            if (!spares.cleanupMade) [[unlikely]]
                makeCleanup();
            markWaiting(block, c);
            spares.blocks[c][spares.counts[c]++] = block;
            return;
        }
    }
    yFree(block);
}

}  // namespace ysparedetail
