/*
 * Exercises the pool of idle HTTP connections: entries go in with returnConnection and come out of
 * takeConnection when host and port match and they have been idle for less than 60 seconds. Apart
 * from the lookup of the shared manager, each test builds its own pool, so the counts it checks
 * depend on that test alone. Both calls accept the time as plain seconds, which lets ages be
 * tested without waiting. The last test works one pool from four threads and balances what went in
 * against what came out.
 */
#include "modules/HTTPProto/YHTTPConnectionManager.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "foundation/YConstantString.h"
#include "foundation/YString.h"
#include "modules/HTTPProto/YHTTPConnectionEntry.h"
#include "net/YSocketAddress.h"

namespace {

YSmartPtr<YHTTPConnectionEntry> entryFor(const char* host, int32_t port) {
    return YHTTPConnectionEntry::entry(
        YHostEndpoint::endpointWithHost(YString::stringWithUTF8String(host), port).get(), nullptr, nullptr,
        false);
}

YSmartPtr<YHostEndpoint> httpConnectionManagerKey(const char* host, int32_t port) {
    return YHostEndpoint::endpointWithHost(YString::stringWithUTF8String(host), port);
}

TEST(YHTTPConnectionManagerTest, SharedManagerIsTheRegisteredModule) {
    YSmartPtr<YHTTPConnectionManager> shared = YHTTPConnectionManager::sharedManager();
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared.get(), YHTTPConnectionManager::sharedManager().get());
}

TEST(YHTTPConnectionManagerTest, FreshnessByAge) {
    const double now = 1000.0;
    const struct {
        const char* name;
        double age;
        bool handedOut;
    } rows[] = {
        {"just put back", 0.0, true},
        {"59.9 s idle", 59.9, true},
        {"exactly 60 s idle is stale", 60.0, false},
        {"older", 3600.0, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        YHTTPConnectionManager pool;
        YSmartPtr<YHTTPConnectionEntry> entry = entryFor("h", 80);
        // The entry is stamped in the past instead of moving the clock: an age of 60 gives the
        // stamp 940, and taking at 1000 meets the limit exactly, which already counts as stale.
        pool.returnConnection(entry, now - row.age);
        YSmartPtr<YHTTPConnectionEntry> taken = pool.takeConnection(httpConnectionManagerKey("h", 80), now);
        EXPECT_EQ(taken.get(), row.handedOut ? entry.get() : nullptr);
        // Handed out or dropped: either way it left the pool.
        EXPECT_EQ(pool.count(), 0u);
    }
}

TEST(YHTTPConnectionManagerTest, OldestFreshFirstAndStaleOnesOnTheWayDropped) {
    YHTTPConnectionManager pool;
    YSmartPtr<YHTTPConnectionEntry> stale = entryFor("h", 80);
    YSmartPtr<YHTTPConnectionEntry> first = entryFor("h", 80);
    YSmartPtr<YHTTPConnectionEntry> second = entryFor("h", 80);
    YSmartPtr<YHTTPConnectionEntry> other = entryFor("h", 81);
    pool.returnConnection(stale, 0.0);
    pool.returnConnection(other, 0.0);  // a stale entry of another key stays
    pool.returnConnection(first, 100.0);
    pool.returnConnection(second, 101.0);
    // At 110 the entry stamped 0 is 110 seconds old and is dropped, while the one stamped 100 is
    // 10 seconds old and is returned. Four entries less these two leave the 2 counted next.
    EXPECT_EQ(pool.takeConnection(httpConnectionManagerKey("h", 80), 110.0).get(), first.get());
    EXPECT_EQ(pool.count(), 2u);
    EXPECT_EQ(pool.takeConnection(httpConnectionManagerKey("h", 80), 110.0).get(), second.get());
    EXPECT_EQ(pool.takeConnection(httpConnectionManagerKey("h", 80), 110.0).get(), nullptr);
    EXPECT_EQ(pool.count(), 1u);
}

TEST(YHTTPConnectionManagerTest, KeysCompareHostExactlyAndPort) {
    YHTTPConnectionManager pool;
    pool.returnConnection(entryFor("localhost", 8080));
    // The three misses must leave the entry in the pool, because the last lookup still has to find
    // it.
    EXPECT_FALSE(pool.takeConnection(httpConnectionManagerKey("localhost", 8081)));
    EXPECT_FALSE(pool.takeConnection(httpConnectionManagerKey("LOCALHOST", 8080)));
    EXPECT_FALSE(pool.takeConnection(nullptr));
    EXPECT_TRUE(pool.takeConnection(httpConnectionManagerKey("localhost", 8080)));
}

TEST(YHTTPConnectionManagerTest, SameEntryCyclesThroughThePool) {
    YHTTPConnectionManager pool;
    YSmartPtr<YHTTPConnectionEntry> entry = entryFor("h", 1);
    for (int i = 0; i < 3; ++i) {
        pool.returnConnection(entry);
        EXPECT_EQ(pool.takeConnection(httpConnectionManagerKey("h", 1)).get(), entry.get());
    }
}

TEST(YHTTPConnectionManagerConcurrencyTest, EveryEntryIsHandedOutOnce) {
    YHTTPConnectionManager pool;
    constexpr int kThreads = 4;
    constexpr int kRounds = 500;
    std::vector<std::thread> threads;
    std::vector<int> takenCounts(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it while earlier threads run.
        threads.emplace_back([&, t] {
            YSmartPtr<YHTTPConnectionEntry> own = entryFor("h", 1);
            for (int i = 0; i < kRounds; ++i) {
                pool.returnConnection(own);
                // A thread puts an entry in before it takes one, so at least one is there at each
                // take however the threads interleave. The entry received may be one that another
                // thread returned.
                own = pool.takeConnection(httpConnectionManagerKey("h", 1));
                if (own)
                    takenCounts[t]++;
                else
                    own = entryFor("h", 1);
            }
            // Giving back the entry in hand is what leaves 4 in the pool after 4 * 500 = 2000
            // successful takes.
            pool.returnConnection(own);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // Each thread put one entry in per round and took at most one out: nothing lost or duplicated.
    int taken = 0;
    for (int count : takenCounts)
        taken += count;
    EXPECT_EQ(taken, kThreads * kRounds);
    EXPECT_EQ(pool.count(), static_cast<uint64_t>(kThreads));
}

}  // namespace
