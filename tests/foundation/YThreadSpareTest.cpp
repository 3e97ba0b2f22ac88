#include "foundation/YThreadSpare.h"

#include <gtest/gtest.h>

#include <thread>

#include "foundation/YData.h"

namespace {

int g_made = 0;

YSmartPtr<YMutableData> makeData() {
    ++g_made;
    return YMutableData::data();
}

TEST(YThreadSpare, LendsOneObjectPerThreadAndRun) {
    g_made = 0;
    YMutableData* first = nullptr;
    {
        YThreadSpare<YMutableData> lease(makeData);
        first = lease.get();
        // Reached again while lent: an object of its own, gone with the inner lease.
        YThreadSpare<YMutableData> inner(makeData);
        EXPECT_NE(inner.get(), first);
        EXPECT_EQ(inner->retainCount(), 1);
    }
    EXPECT_EQ(g_made, 2);
    {
        YThreadSpare<YMutableData> again(makeData);
        EXPECT_EQ(again.get(), first);
    }
    EXPECT_EQ(g_made, 2);

    // A spare that somebody kept stays theirs.
    YSmartPtr<YMutableData> kept;
    {
        YThreadSpare<YMutableData> lease(makeData);
        kept = lease.get();
    }
    {
        YThreadSpare<YMutableData> lease(makeData);
        EXPECT_NE(lease.get(), kept.get());
    }
    EXPECT_EQ(g_made, 3);
    EXPECT_EQ(kept->retainCount(), 1);

    // Another thread has a spare of its own.
    YMutableData* other = nullptr;
    std::thread([&] {
        YThreadSpare<YMutableData> lease([] { return YMutableData::data(); });
        other = lease.get();
    }).join();
    YThreadSpare<YMutableData> lease(makeData);
    EXPECT_NE(other, lease.get());
}

}  // namespace
