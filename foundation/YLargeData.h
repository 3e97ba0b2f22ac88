#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "foundation/YData.h"
#include "foundation/YInherits.h"
#include "foundation/YSmartPtr.h"

// Bytes of a capacity fixed when made, for large buffers filled once, front to back (a received
// document, a print job): the bytes never move and never regrow, so a writer may fill the free
// tail directly (a socket read into tail()) and count the bytes in afterwards, and readers may
// keep pointers into the bytes while the object lives.
//
// Memory: from kMappedThreshold (2 MiB) on, an anonymous mapping of its own, starting on a 2 MiB
// boundary, its length rounded up to whole 2 MiB, and advised for transparent huge pages, so that
// writing it faults once per 2 MiB instead of once per 4 KiB page (fresh memory is dear, and a
// heap block of that size is a fresh mapping anyway). Unmapped with the object. The advice is only
// advice: without transparent huge pages the mapping fills as any other. Smaller capacities come
// from the heap. Nothing is cleared: bytes past length() are undefined until written.
//
// Threads: one writer at a time; once filled it may be shared read-only like any immutable data.
// prefaultInBackground adds a thread of the object's own that maps pages in ahead of the writer,
// never changing a byte; the writer announces each write (beginWrite) so that the two never meet
// in a page, and the destructor stops and joins the thread.
Y_STATICS(YLargeData);

class YLargeData final : public YInherits<YData, YLargeData_statics::typeNameVal> {
public:
    // A transparent huge page on x86-64 and arm64 (4 KiB base pages).
    static constexpr uint64_t kHugePageSize = uint64_t{2} << 20;
    // Capacities from here on get a mapping of their own.
    static constexpr uint64_t kMappedThreshold = kHugePageSize;

    // Empty data of that capacity; null when the memory cannot be had (the mapping or the heap
    // block was refused, or the capacity cannot be rounded up to a mapping's length).
    static YSmartPtr<YLargeData> dataWithCapacity(uint64_t capacity);
    ~YLargeData() override;
    YLargeData(const YLargeData&) = delete;
    YLargeData& operator=(const YLargeData&) = delete;

    // Null while empty.
    const void* bytes() override { return m_length ? m_bytes : nullptr; }
    uint64_t length() override { return m_length; }
    // A view of the range (clipped to the bytes held), not a copy: it holds this data for as long
    // as it lives. Appending never touches bytes already held, so a view stays as it was.
    YSmartPtr<YData> subdataWithRange(uint64_t location, uint64_t length) override;
    uint64_t capacity() const { return m_capacity; }

    // The free tail: room() writable bytes at tail(), counted in by didAppend.
    uint8_t* tail() { return m_bytes + m_length; }
    uint64_t room() const { return m_capacity - m_length; }
    // Counts in `n` bytes written at tail(); more than room() is a caller's fault (asserted, and
    // clipped to the room in release builds).
    void didAppend(uint64_t n);
    // Copies up to room() of the bytes to the tail and answers how many it took (none from null).
    uint64_t appendBytes(const void* source, uint64_t n);

    // True when the bytes lie in a mapping of their own (kMappedThreshold and above).
    bool isMapped() const { return m_mappedLength != 0; }

    // For a block about to be filled at the pace of a peer: maps the mapping in, front to back, a
    // huge page at a time, on a thread of its own, while the writer fills the tail. The first
    // write to fresh memory takes a page fault, and with it the zeroing of the page (and, in a
    // virtual machine, often the host's own fault), during which a socket's sender stalls; ahead
    // of the writer, those faults overlap with the transfer instead. The thread writes each page
    // once, an atomic add of zero to a byte the writer has not reached, so the fault is an
    // ordinary one: unlike madvise(MADV_POPULATE_WRITE), which holds the process's memory-map
    // lock for the whole of a huge page's fault, it leaves the lock free for the other threads'
    // mmap, munmap and mprotect (a growing malloc arena). Pages the writer announced are its own
    // to fault. Once only; does nothing for heap memory.
    void prefaultInBackground();
    // Before the writer writes up to `length` bytes at tail() itself (a socket read into it):
    // keeps the prefault thread out of them, waiting, if it is in one of their pages, for that
    // page's fault. Costs nothing without the thread, or inside what the last call announced.
    // appendBytes calls it. A small window (a read's worth) leaves the thread the pages beyond.
    void beginWrite(uint64_t length);

private:
    YLargeData() = default;

    uint8_t* m_bytes = nullptr;  // the mapping's start, the heap block, or null for capacity 0
    uint64_t m_capacity = 0;
    uint64_t m_length = 0;
    uint64_t m_mappedLength = 0;  // 0 for heap memory
    std::thread m_prefaulter;
    std::atomic<bool> m_stopPrefaulting{false};
    // The writer's announced end (offset, beginWrite) and the huge page the thread is mapping in
    // (offset, or kNotMapping); see beginWrite for how the two keep apart.
    static constexpr uint64_t kNotMapping = UINT64_MAX;
    std::atomic<uint64_t> m_writeEnd{0};
    std::atomic<uint64_t> m_mapping{kNotMapping};
};
