#include "foundation/YLargeData.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <thread>

namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;

// The mapping of this process that holds `address`: its length and flags from /proc/self/smaps;
// false when no mapping holds it.
bool mappingAt(const void* address, uint64_t* length, std::string* flags) {
    std::ifstream smaps("/proc/self/smaps");
    const auto target = reinterpret_cast<uintptr_t>(address);
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        unsigned long long begin = 0, end = 0;
        char dash = 0;
        std::istringstream header(line);
        if (header >> std::hex >> begin >> dash >> end && dash == '-' && line.find(':') > line.find(' ')) {
            inside = target >= begin && target < end;
            if (inside)
                *length = end - begin;
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            *flags = line.substr(8) + " ";
            return true;
        }
    }
    return false;
}

uint8_t patternAt(uint64_t i) {
    return static_cast<uint8_t>(i ^ (i >> 9));
}

bool hugePagesConfigured() {
    return access("/sys/kernel/mm/transparent_hugepage/enabled", F_OK) == 0;
}

// Capacities at and around the point where a mapping of its own takes over from the heap.
TEST(YLargeDataTest, CapacitiesAroundTheMappingThreshold) {
    struct Case {
        const char* name;
        uint64_t capacity;
        bool mapped;
        uint64_t mappedLength;  // whole huge pages
    };
    const Case cases[] = {
        {"empty", 0, false, 0},
        {"one byte", 1, false, 0},
        {"just below the threshold", YLargeData::kMappedThreshold - 1, false, 0},
        {"at the threshold", YLargeData::kMappedThreshold, true, 2 * kMiB},
        {"one byte above: a second huge page", YLargeData::kMappedThreshold + 1, true, 4 * kMiB},
        {"a job-sized odd length", 9 * kMiB + 626, true, 10 * kMiB},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YLargeData> data = YLargeData::dataWithCapacity(row.capacity);
        ASSERT_TRUE(data);
        EXPECT_EQ(data->capacity(), row.capacity);
        EXPECT_EQ(data->length(), 0u);
        EXPECT_EQ(data->bytes(), nullptr);
        EXPECT_EQ(data->room(), row.capacity);
        EXPECT_EQ(data->isMapped(), row.mapped);
        if (row.mapped) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(data->tail()) % YLargeData::kHugePageSize, 0u);
            uint64_t length = 0;
            std::string flags;
            ASSERT_TRUE(mappingAt(data->tail(), &length, &flags));
            // Neighbouring anonymous mappings with the same flags may merge with it: at least ours.
            EXPECT_GE(length, row.mappedLength);
            if (hugePagesConfigured()) {
                EXPECT_NE(flags.find(" hg "), std::string::npos) << flags;
            }
        }
    }
}

// Filled in both ways a writer uses (copied in, and written at the tail then counted), up to the
// last byte of the capacity, and no further.
TEST(YLargeDataTest, FillsToItsCapacityAndNoFurther) {
    for (const uint64_t capacity : {uint64_t{100}, YLargeData::kMappedThreshold + 4097}) {
        SCOPED_TRACE(capacity);
        YSmartPtr<YLargeData> data = YLargeData::dataWithCapacity(capacity);
        ASSERT_TRUE(data);
        std::vector<uint8_t> expected(capacity);
        for (uint64_t i = 0; i < capacity; ++i)
            expected[i] = static_cast<uint8_t>(i * 131 + (i >> 12));
        const uint64_t first = capacity / 3;
        EXPECT_EQ(data->appendBytes(expected.data(), first), first);
        uint8_t* const start = static_cast<uint8_t*>(const_cast<void*>(data->bytes()));
        EXPECT_EQ(data->appendBytes(nullptr, 10), 0u);
        std::memcpy(data->tail(), expected.data() + first, capacity - first - 1);
        data->didAppend(capacity - first - 1);
        // One byte of room left: a longer copy takes just it.
        const uint8_t last[2] = {expected.back(), 0xee};
        EXPECT_EQ(data->appendBytes(last, 2), 1u);
        EXPECT_EQ(data->room(), 0u);
        EXPECT_EQ(data->appendBytes(last, 1), 0u);
        ASSERT_EQ(data->length(), capacity);
        EXPECT_EQ(data->bytes(), start);  // never moved
        EXPECT_EQ(std::memcmp(data->bytes(), expected.data(), capacity), 0);
    }
}

// Parts cut out of a job (the two documents of one block) are views that keep the block mapped
// after its last other reference went, and stay as they were while the block fills on.
TEST(YLargeDataTest, RangesAreViewsThatKeepTheBytes) {
    YSmartPtr<YData> head;
    YSmartPtr<YData> clipped;
    {
        YSmartPtr<YLargeData> data = YLargeData::dataWithCapacity(3 * kMiB);
        ASSERT_TRUE(data);
        std::vector<uint8_t> bytes(2 * kMiB);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = patternAt(i);
        ASSERT_EQ(data->appendBytes(bytes.data(), bytes.size()), bytes.size());
        head = data->subdataWithRange(5, kMiB);
        EXPECT_EQ(head->bytes(), static_cast<const uint8_t*>(data->bytes()) + 5);
        // Past the bytes held (not the capacity): clipped, or empty.
        clipped = data->subdataWithRange(2 * kMiB - 3, 100);
        EXPECT_EQ(clipped->length(), 3u);
        EXPECT_EQ(data->subdataWithRange(2 * kMiB, 1)->length(), 0u);
        EXPECT_EQ(data->subdataWithRange(UINT64_MAX, UINT64_MAX)->length(), 0u);
        std::memset(data->tail(), 0xff, data->room());
        data->didAppend(data->room());
        ASSERT_EQ(head->length(), kMiB);
        EXPECT_EQ(std::memcmp(head->bytes(), bytes.data() + 5, kMiB), 0);
        EXPECT_EQ(std::memcmp(clipped->bytes(), bytes.data() + 2 * kMiB - 3, 3), 0);
    }
    // The block went with its last other reference: the views still read it.
    EXPECT_EQ(static_cast<const uint8_t*>(head->bytes())[kMiB - 1], patternAt(kMiB + 4));
    EXPECT_EQ(static_cast<const uint8_t*>(clipped->bytes())[2], patternAt(2 * kMiB - 1));
}

TEST(YLargeDataTest, RefusedMemoryGivesNoData) {
    // Beyond any address space: the mapping is refused.
    EXPECT_FALSE(YLargeData::dataWithCapacity(uint64_t{1} << 62));
    // Rounding up to whole huge pages would wrap around.
    EXPECT_FALSE(YLargeData::dataWithCapacity(UINT64_MAX));
    EXPECT_FALSE(YLargeData::dataWithCapacity(UINT64_MAX - YLargeData::kHugePageSize));
}

TEST(YLargeDataTest, TheMappingGoesWithTheData) {
    const void* where = nullptr;
    {
        YSmartPtr<YLargeData> data = YLargeData::dataWithCapacity(4 * kMiB);
        ASSERT_TRUE(data);
        std::memset(data->tail(), 1, data->room());
        data->didAppend(data->room());
        where = data->bytes();
        uint64_t length = 0;
        std::string flags;
        EXPECT_TRUE(mappingAt(where, &length, &flags));
    }
    uint64_t length = 0;
    std::string flags;
    EXPECT_FALSE(mappingAt(where, &length, &flags));
}

// Pages of [address, address + length) mapped in now (mincore; length a multiple of the page).
uint64_t residentPages(const void* address, uint64_t length) {
    const auto page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> vector(length / page);
    if (mincore(const_cast<void*>(address), length, vector.data()) != 0)
        return 0;
    uint64_t count = 0;
    for (unsigned char entry : vector)
        count += entry & 1;
    return count;
}

// The background thread maps the whole block in while this thread fills it, read-sized windows
// announced at a time, some written in place (as a socket read), some appended: every byte
// written stays as written, whichever of the two reaches a page first, and the pages ahead of the
// writer get mapped without it.
TEST(YLargeDataTest, PrefaultingMapsTheBlockInWithoutTouchingItsBytes) {
    constexpr uint64_t kCapacity = 64 * kMiB;
    YSmartPtr<YLargeData> data = YLargeData::dataWithCapacity(kCapacity);
    ASSERT_TRUE(data && data->isMapped());
    uint8_t* const start = data->tail();
    data->prefaultInBackground();
    data->prefaultInBackground();  // once only: a second call changes nothing
    std::vector<uint8_t> appended;
    for (uint64_t offset = 0, step = 0; offset < kCapacity / 2; ++step) {
        // Windows that end anywhere in a page, a read's worth.
        const uint64_t window = std::min<uint64_t>(kCapacity / 2 - offset, 200 * 1024 + step * 4099 % 65536);
        if (step % 3 == 2) {
            appended.resize(window);
            for (uint64_t i = 0; i < window; ++i)
                appended[i] = patternAt(offset + i);
            ASSERT_EQ(data->appendBytes(appended.data(), window), window);
        } else {
            data->beginWrite(window);
            for (uint64_t i = 0; i < window; ++i)
                data->tail()[i] = patternAt(offset + i);
            data->didAppend(window);
        }
        offset += window;
    }
    // The half not written gets mapped all the same (bounded wait for the thread's progress).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    const uint64_t pages = kCapacity / static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    while (residentPages(start, kCapacity) < pages && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_EQ(residentPages(start, kCapacity), pages);
    const auto* bytes = static_cast<const uint8_t*>(data->bytes());
    uint64_t wrong = 0;
    for (uint64_t i = 0; i < kCapacity / 2; ++i)
        wrong += bytes[i] != patternAt(i);
    EXPECT_EQ(wrong, 0u);
}

// A block dropped while its thread still maps pages in goes at once, its mapping with it; a heap
// block has nothing to map in.
TEST(YLargeDataTest, APrefaultingBlockCanGoAtAnyTime) {
    const void* where = nullptr;
    {
        YSmartPtr<YLargeData> data = YLargeData::dataWithCapacity(256 * kMiB);
        ASSERT_TRUE(data);
        where = data->tail();
        data->prefaultInBackground();
    }
    uint64_t length = 0;
    std::string flags;
    EXPECT_FALSE(mappingAt(where, &length, &flags));

    YSmartPtr<YLargeData> small = YLargeData::dataWithCapacity(4096);
    ASSERT_TRUE(small && !small->isMapped());
    small->prefaultInBackground();
    EXPECT_EQ(small->appendBytes("abc", 3), 3u);
    EXPECT_EQ(std::memcmp(small->bytes(), "abc", 3), 0);
}

}  // namespace
