/*
 * Checks the fixed answers of the media pipeline's base classes: the encoder's bitrate estimate
 * and level limits, and what encoders, decoders, sinks and device lists return when nothing
 * overrides them. The tests are independent and share no state.
 */
#include "media/YMediaTransform.h"

#include <gtest/gtest.h>

#include "foundation/YArray.h"
#include "media/MEncoderControls.h"
#include "foundation/YString.h"
#include "media/YMediaSample.h"
#include "media/YMediaSinks.h"
#include "media/YMediaType.h"

namespace {

TEST(YMediaTransformTest, EstimatedBitrate) {
    struct Row {
        int64_t width;
        int64_t height;
        double quality;
        int32_t expected;
    };
    // Sizes count in macroblocks of 16 x 16, rounded up: 1280x720 is 80 * 45 = 3600, and 1920x540
    // is 120 * 34 = 4080. At 640x480 and below, the rows give 307200 whatever the quality.
    const Row rows[] = {
        {1280, 720, 0.3, 159999},  // the double arithmetic lands just below 160000
        {1280, 720, 1.0, 271999},
        {1920, 1080, 0.5, 362666},  // 1080 rounds up to 1088: 8160 macroblocks
        {1920, 1080, 1.0, 616533},
        {1920, 540, 0.1, 181333},  // 4080 macroblocks, less than below the step
        {1920, 540, 0.49, 181333},
        {640, 480, 0.0, 307200},
        {640, 480, 1.0, 307200},
        {1, 1, 0.5, 307200},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.width << "x" << row.height << " q" << row.quality);
        // The comparison is exact and fractions are cut off, so merely reordering the
        // floating-point arithmetic can move a result by one.
        EXPECT_EQ(YVideoEncoder::estimatedBitrate(row.width, row.height, row.quality), row.expected);
    }
}

TEST(YMediaTransformTest, LevelLimits) {
    EXPECT_EQ(YVideoEncoder::maxFrameMacroblocksForLevel(41), YVideoEncoder::maxFrameMacroblocksForLevel(40));
    EXPECT_EQ(YVideoEncoder::maxFrameMacroblocksForLevel(41), 8192);
    EXPECT_EQ(YVideoEncoder::maxFrameSizeForLevel(40).width, YVideoEncoder::maxFrameSizeForLevel(41).width);
    EXPECT_EQ(YVideoEncoder::maxFrameMacroblocksForLevel(42), 8704);
    EXPECT_EQ(YVideoEncoder::maxFrameSizeForLevel(50).width, 3680);
    EXPECT_EQ(YVideoEncoder::maxFrameSizeForLevel(52).height, 2160);
    // A level without an entry gives 0 for the count and for both dimensions, not an error, so a
    // caller has to check for 0 before using the limit.
    EXPECT_EQ(YVideoEncoder::maxFrameMacroblocksForLevel(20), 0);
    EXPECT_EQ(YVideoEncoder::maxFrameSizeForLevel(20).width, 0);
    EXPECT_EQ(YVideoEncoder::maxFrameSizeForLevel(20).height, 0);
}

// The base encoder can be created, but its operations answer -7 and its getters null. The base
// decoder differs: its decoderOperation answers 0.
TEST(YMediaTransformTest, BaseFacesAnswerNotImplementedAndQueriesFindThem) {
    YSmartPtr<YVideoEncoder> encoder(new YVideoEncoder());
    EXPECT_EQ(encoder->transformOperation(), -7);
    EXPECT_EQ(encoder->setInputType(nullptr), -7);
    EXPECT_FALSE(encoder->takeSample());
    EXPECT_FALSE(encoder->name());
    EXPECT_TRUE(yQuery<YMediaTransform>(encoder.get()));
    EXPECT_TRUE(yQuery<MMediaDest>(encoder.get()));
    EXPECT_TRUE(yQuery<MMediaSourcePull>(encoder.get()));
    // Quality control is not part of the base encoder, so callers have to query for it and be
    // ready for null.
    EXPECT_FALSE(yQuery<MEncoderQualityControl>(encoder.get()));
    YSmartPtr<YVideoDecoder> decoder(new YVideoDecoder());
    EXPECT_EQ(decoder->decoderOperation(), 0);
    EXPECT_FALSE(yQuery<YVideoEncoder>(decoder.get()));
}

// Adds nothing, so the call below reaches the default of the base class.
class NoDevices final : public YAudioDevices {};

TEST(YMediaTransformTest, SinksAndDevicesDefaults) {
    EXPECT_FALSE(YAudioOut::create());
    EXPECT_FALSE(YAudioDevices::create());
    YSmartPtr<NoDevices> devices(new NoDevices());
    YSmartPtr<YMutableArray> inputs = devices->inputDevices();
    // The default is an empty array and not null, so callers can loop over it directly.
    ASSERT_TRUE(inputs);
    EXPECT_EQ(inputs->count(), 0u);
    YSmartPtr<YAudioOut> out(new YAudioOut());
    EXPECT_TRUE(out->preferredInputType()->isEqual(YMediaType::pcmType(2, 44100, 16)));
}

}  // namespace
