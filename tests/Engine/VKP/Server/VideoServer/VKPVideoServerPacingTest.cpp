/*
 * Tests the pacing state by itself, with every time passed in as an argument, so no clock or
 * thread is involved. Sent frames fill a window, checks against a full window are counted, and
 * adapt turns that count into a new quality or bitrate once a period has passed. Acknowledgements
 * empty the window and give the round trips.
 */
#include "Engine/VKP/Server/VideoServer/VKPVideoServerPacing.h"

#include <gtest/gtest.h>

namespace {

using Control = VKPVideoServerPacing::Control;
// In microseconds, as are the times given to adapt; frameSent and acknowledge take seconds.
constexpr int64_t kPeriod = VKPVideoServerPacing::kAdaptationPeriod;

// A pacing state whose first period has started at t = 1 s, with `blocked` checks counted since.
VKPVideoServerPacing withBlocked(int64_t blocked, double quality) {
    VKPVideoServerPacing pacing;
    pacing.setQuality(quality);
    // The first call only starts the period and changes nothing, so the periods in the tests are
    // measured from 1000000.
    EXPECT_FALSE(pacing.adapt(1000000, Control::kQuality));
    // Four frames without an acknowledgement close the window, so each check in the next loop adds
    // exactly one to the blocked count.
    for (int i = 0; i < 4; ++i)
        pacing.frameSent(0);
    for (int64_t i = 0; i < blocked; ++i)
        pacing.updateSendWindow();
    EXPECT_EQ(pacing.blockedCount(), blocked);
    return pacing;
}

}  // namespace

// Four frames in flight block; each check then counts, and an acknowledgement frees the window.
TEST(VKPVideoServerPacingTest, WindowOfThreeUnacknowledged) {
    VKPVideoServerPacing pacing;
    for (int i = 0; i < 3; ++i)
        pacing.frameSent(i);
    pacing.updateSendWindow();
    EXPECT_TRUE(pacing.isReady());  // 3 in flight: a fourth may go
    pacing.clearReady();
    pacing.frameSent(3);
    pacing.updateSendWindow();
    pacing.updateSendWindow();
    EXPECT_FALSE(pacing.isReady());
    EXPECT_EQ(pacing.blockedCount(), 2);
    double roundTrip = 0;
    ASSERT_TRUE(pacing.acknowledge(10, &roundTrip));
    // The acknowledgement belongs to the oldest frame, sent at 0, so the trip is 10 - 0 = 10.
    EXPECT_DOUBLE_EQ(roundTrip, 10);
    pacing.updateSendWindow();
    EXPECT_TRUE(pacing.isReady());
    EXPECT_EQ(pacing.framesInFlight(), 3u);
}

// More than 20 blocked checks lower the quality by 0.1, and none at all raise it by 0.05. A step
// that would go below 0.5 is dropped, not shortened: 0.55 stays 0.55, while 0.6 may drop to 0.5.
TEST(VKPVideoServerPacingTest, QualityAdaptation) {
    const struct {
        const char* name;
        int64_t blocked;
        double quality;
        bool changed;
        double expected;
    } rows[] = {
        {"21 blocked lowers", 21, 0.8, true, 0.7},
        {"20 blocked keeps", 20, 0.8, false, 0.8},
        {"none blocked raises", 0, 0.8, true, 0.85},
        {"never below the minimum", 21, 0.55, false, 0.55},
        {"stops at 1", 0, 1.0, false, 1.0},
        {"lowers to exactly the minimum", 40, 0.6, true, 0.5},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        VKPVideoServerPacing pacing = withBlocked(row.blocked, row.quality);
        // Not before the period is over.
        EXPECT_FALSE(pacing.adapt(1000000 + kPeriod, Control::kQuality));
        // One microsecond past the period is enough, where exactly one period was not.
        EXPECT_EQ(pacing.adapt(1000001 + kPeriod, Control::kQuality), row.changed);
        EXPECT_NEAR(pacing.quality(), row.expected, 1e-9);
        // The count starts again with each period, even when the quality stayed as it was.
        EXPECT_EQ(pacing.blockedCount(), 0);
    }
}

// Bitrate has no middle range: 20 blocked checks still add 10240. Results are clamped to the
// range: 595000 + 10240 = 605240 becomes 600000, and 310000 x 0.7 = 217000 becomes 300000.
TEST(VKPVideoServerPacingTest, BitrateAdaptation) {
    const struct {
        const char* name;
        int64_t blocked;
        int64_t bitrate;
        int64_t expected;
    } rows[] = {
        {"quiet period adds a step", 20, 500000, 510240},
        {"blocked period cuts to 0.7", 21, 500000, 350000},
        {"capped at the maximum", 0, 595000, 600000},
        {"raised to the minimum", 21, 310000, 300000},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        VKPVideoServerPacing pacing = withBlocked(row.blocked, 0.5);
        pacing.setBitrateRange(300000, 600000);
        pacing.setBitrate(row.bitrate);
        EXPECT_TRUE(pacing.adapt(1000001 + kPeriod, Control::kBitrate));
        EXPECT_EQ(pacing.bitrate(), row.expected);
        EXPECT_DOUBLE_EQ(pacing.quality(), 0.5);
    }
    // With no control, even 21 blocked checks in a finished period change nothing.
    VKPVideoServerPacing none = withBlocked(21, 0.7);
    EXPECT_FALSE(none.adapt(1000001 + kPeriod, Control::kNone));
    EXPECT_DOUBLE_EQ(none.quality(), 0.7);
}

// Round trips of 0.2 s and then 0.3 s: the first sets the base, the second shows 0.1 s of queueing.
TEST(VKPVideoServerPacingTest, AcknowledgementRoundTrips) {
    VKPVideoServerPacing pacing;
    double roundTrip = 0;
    EXPECT_FALSE(pacing.acknowledge(5, &roundTrip));  // nothing in flight
    pacing.frameSent(10.0);
    pacing.frameSent(10.1);
    ASSERT_TRUE(pacing.acknowledge(10.2, &roundTrip));
    EXPECT_NEAR(roundTrip, 0.2, 1e-9);
    EXPECT_NEAR(pacing.queueDelay(), 0, 1e-9);
    EXPECT_NEAR(pacing.roundTripBase(), 0.2, 1e-9);
    // Matches the frame sent at 10.1, so the trip is 0.3 and the delay 0.3 - 0.2 = 0.1. The longer
    // trip leaves the base at 0.2.
    ASSERT_TRUE(pacing.acknowledge(10.4, &roundTrip));
    EXPECT_NEAR(roundTrip, 0.3, 1e-9);
    EXPECT_NEAR(pacing.queueDelay(), 0.1, 1e-9);
    EXPECT_NEAR(pacing.roundTripBase(), 0.2, 1e-9);
    EXPECT_FALSE(pacing.acknowledge(11, &roundTrip));
}
