#include "foundation/YLargeData.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#include "foundation/YAssert.h"
#include "foundation/YMemory.h"

namespace {

// An anonymous mapping of `length` bytes (a multiple of the huge page) starting on a huge-page
// boundary, advised for huge pages; null when refused. The slack mapped for the alignment is
// given back at once.
uint8_t* mapAligned(uint64_t length) {
    constexpr uint64_t kAlign = YLargeData::kHugePageSize;
    const uint64_t reserved = length + kAlign;
    void* mapped = ::mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    const auto begin = reinterpret_cast<uintptr_t>(mapped);
    const uintptr_t start = (begin + kAlign - 1) & ~uintptr_t{kAlign - 1};
    if (start > begin)
        (void)::munmap(mapped, start - begin);
    if (const uintptr_t end = begin + reserved; end > start + length)
        (void)::munmap(reinterpret_cast<void*>(start + length), end - (start + length));
    // Only advice: a kernel without transparent huge pages (or with them off) refuses it, and the
    // mapping then fills by the base page.
    (void)::madvise(reinterpret_cast<void*>(start), length, MADV_HUGEPAGE);
    return reinterpret_cast<uint8_t*>(start);
}

// A range of a large data's bytes, holding the data.
Y_STATICS(YLargeDataView);

class YLargeDataView final : public YInherits<YData, YLargeDataView_statics::typeNameVal> {
public:
    YLargeDataView(YLargeData* owner, const uint8_t* bytes, uint64_t length)
        : m_owner(owner), m_bytes(bytes), m_length(length) {}

    const void* bytes() override { return m_bytes; }
    uint64_t length() override { return m_length; }

private:
    const YSmartPtr<YLargeData> m_owner;
    const uint8_t* const m_bytes;  // inside the owner's bytes; never null (views are not empty)
    const uint64_t m_length;
};

}  // namespace

YSmartPtr<YLargeData> YLargeData::dataWithCapacity(uint64_t capacity) {
    YSmartPtr<YLargeData> data(new YLargeData());
    if (capacity >= kMappedThreshold) {
        // Whole huge pages, and room for the alignment, without wrapping around.
        if (capacity > UINT64_MAX - 2 * kHugePageSize)
            return nullptr;
        const uint64_t length = (capacity + kHugePageSize - 1) & ~(kHugePageSize - 1);
        data->m_bytes = mapAligned(length);
        if (!data->m_bytes)
            return nullptr;
        data->m_mappedLength = length;
    } else if (capacity > 0) {
        data->m_bytes = static_cast<uint8_t*>(yMalloc(static_cast<size_t>(capacity)));
        if (!data->m_bytes)
            return nullptr;
    }
    data->m_capacity = capacity;
    return data;
}

YLargeData::~YLargeData() {
    m_stopPrefaulting.store(true, std::memory_order_relaxed);
    if (m_prefaulter.joinable())
        m_prefaulter.join();
    if (m_mappedLength)
        (void)::munmap(m_bytes, m_mappedLength);
    else
        yFree(m_bytes);
}

YSmartPtr<YData> YLargeData::subdataWithRange(uint64_t location, uint64_t length) {
    location = std::min(location, m_length);
    length = std::min(length, m_length - location);
    if (!length)
        return YData::dataWithBytes(nullptr, 0);
    return new YLargeDataView(this, m_bytes + location, length);
}

void YLargeData::prefaultInBackground() {
    if (!m_mappedLength || m_prefaulter.joinable())
        return;
    uint8_t* const bytes = m_bytes;
    const uint64_t length = m_mappedLength;
    const auto basePage = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    // A huge page at a time, so that the writer waits for one page's fault at most and a
    // destructor for one step. The thread names the page it takes, then looks at the writer's
    // end; the writer names its end, then looks at the page (both sequentially consistent): one of
    // them sees the other, so a page the writer announced is never written here, and the writer
    // waits out a page it finds taken. Every base page is written, for a mapping the kernel fills
    // by the base page.
    m_prefaulter = std::thread([this, bytes, length, basePage] {
        for (uint64_t page = 0; page < length && !m_stopPrefaulting.load(std::memory_order_relaxed);) {
            m_mapping.store(page);
            const uint64_t writeEnd = m_writeEnd.load();
            if (page < writeEnd) {
                m_mapping.store(kNotMapping, std::memory_order_release);
                page = (writeEnd + kHugePageSize - 1) & ~(kHugePageSize - 1);
                continue;
            }
            for (uint64_t at = page; at < page + kHugePageSize; at += basePage)
                std::atomic_ref<uint8_t>(bytes[at]).fetch_add(0, std::memory_order_relaxed);
            m_mapping.store(kNotMapping, std::memory_order_release);
            page += kHugePageSize;
        }
    });
}

void YLargeData::beginWrite(uint64_t length) {
    if (!m_prefaulter.joinable())
        return;
    const uint64_t end = m_length + std::min(length, room());
    if (end <= m_writeEnd.load(std::memory_order_relaxed))
        return;  // announced already, and the thread kept out then
    m_writeEnd.store(end);
    // Read after the store, this also orders every page the thread finished before it ahead of
    // the writer's bytes.
    for (uint64_t page; (page = m_mapping.load()) != kNotMapping && page < end && page + kHugePageSize > m_length;)
        std::this_thread::yield();
}

void YLargeData::didAppend(uint64_t n) {
    Y_ASSERT(n <= room());
    m_length += std::min(n, room());
}

uint64_t YLargeData::appendBytes(const void* source, uint64_t n) {
    const uint64_t taken = source ? std::min(n, room()) : 0;
    if (taken) {
        beginWrite(taken);
        std::memcpy(tail(), source, taken);
    }
    m_length += taken;
    return taken;
}
