#pragma once

#include <cstddef>
#include <cstdint>

// Per-thread spare heap blocks of a few small sizes, for objects made and released at a high rate
// (short channel messages and the data they are encoded into): a block given back on a thread is
// kept by that thread and handed out again by its next request of the same size class, so such an
// object costs no allocation once its thread has spares.
//
// Requests of up to kYSpareBlockLimit bytes are rounded up to one of four size classes; larger
// ones go straight to yMalloc and yFree. A thread keeps at most a few blocks of each class and
// frees the rest, and frees its spares when it ends (a block given back after that is freed at
// once). A block may be given back on another thread than the one that took it: it then becomes a
// spare of that thread. Each thread only touches its own spares, so nothing is locked.
//
// Under AddressSanitizer a spare is poisoned while it waits, so that a use of a released object
// is still reported.

constexpr size_t kYSpareBlockLimit = 640;

// A block of at least size bytes, aligned as yMalloc aligns. Heap exhaustion is fatal.
inline void* ySpareBlockTake(size_t size);
// Ends the use of a block taken with ySpareBlockTake and the same size.
inline void ySpareBlockGive(void* block, size_t size);

// The rest of this header is the inline part of the two: a spare taken or kept without a call.
namespace ysparedetail {

constexpr int kClasses = 4;
constexpr size_t kClassBytes[kClasses] = {64, 128, 256, kYSpareBlockLimit};
// Spares kept per class and thread: enough for a few messages in flight on a thread.
constexpr int kSparesPerClass = 4;

// Folds to a constant for the size of a class, the usual request.
constexpr int classFor(size_t size) {
    return size <= kClassBytes[0] ? 0 : size <= kClassBytes[1] ? 1 : size <= kClassBytes[2] ? 2 : 3;
}

// The thread's spares. Trivially constructed and destroyed, so that every access is a plain load
// and the object can be read to the thread's very end; the cleanup that frees the spares when the
// thread ends, and marks them gone, is made when the thread first keeps a block.
struct Spares {
    void* blocks[kClasses][kSparesPerClass];
    uint8_t counts[kClasses];
    bool cleanupMade;
    bool gone;
};

extern constinit thread_local Spares t_spares;

void* take(size_t size);
void give(void* block, size_t size);

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kInline = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kInline = false;
#else
constexpr bool kInline = true;
#endif
#else
constexpr bool kInline = true;
#endif

}  // namespace ysparedetail

inline void* ySpareBlockTake(size_t size) {
    using namespace ysparedetail;
    // Under AddressSanitizer every block goes through the out-of-line path, which poisons spares.
    if (kInline && size <= kYSpareBlockLimit) {
        const int c = classFor(size);
        Spares& spares = t_spares;
        if (spares.counts[c] > 0) [[likely]]
            return spares.blocks[c][--spares.counts[c]];
    }
    return take(size);
}

inline void ySpareBlockGive(void* block, size_t size) {
    using namespace ysparedetail;
    if (kInline && block && size <= kYSpareBlockLimit) {
        const int c = classFor(size);
        Spares& spares = t_spares;
        if (spares.counts[c] < kSparesPerClass && spares.cleanupMade && !spares.gone) [[likely]] {
            spares.blocks[c][spares.counts[c]++] = block;
            return;
        }
    }
    give(block, size);
}
