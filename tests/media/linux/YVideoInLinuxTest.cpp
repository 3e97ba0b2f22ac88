/*
 * Drives YVideoInLinux against a FakeConnection, so that geometry, damage handling and pixel
 * conversion can be checked without an X server. Apart from the registry test, the tests go
 * through sourceOn, which picks an output type and then a display; that choice leaves one pending
 * rectangle, so the next readSample has a frame to deliver. Later reports come in through
 * screenContentChanged, gather as dirty rectangles in output coordinates and leave as the "rects"
 * attachment that rectsOf unpacks. The fake's members steer the pixels, the answer and the
 * presence of damage, and its lock counts show whether a read left the frame locked.
 */
#include "media/linux/YVideoInLinux.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "foundation/YClassFactory.h"
#include "foundation/YDictionary.h"
#include "foundation/YSelector.h"
#include "media/YMediaSample.h"
#include "media/YMediaSampleBuffer.h"
#include "media/YMediaType.h"
#include "media/YSampleInfoRects.h"
#include "platform/linux/winsrv/YX11Connection.h"
#include "tests/media/linux/FakeWinSrvConnection.h"
#include "tests/support/YTestXServer.h"
#include "tests/support/YTestChildProcess.h"

namespace {

using ytest::FakeConnection;

// Both settings are needed before a read: readSample answers -1 while the output type or the
// display is missing. A refused type is reported with EXPECT, since ASSERT cannot be used in a
// function that returns a value.
YSmartPtr<YVideoInLinux> sourceOn(FakeConnection* connection, int32_t subtype, YIntRect capture, YIntRect output) {
    YSmartPtr<YVideoInLinux> source(new YVideoInLinux(YSmartPtr<YWinSrvConnection>(connection)));
    EXPECT_EQ(source->setOutputType(YMediaType::videoType(subtype)), 0);
    source->setCaptureDisplay(0, 4, capture, output);
    return source;
}

// An absent attachment and an attachment with no rectangles both give an empty vector, so a caller
// that expects "empty" cannot tell the two apart.
std::vector<YIntRect> rectsOf(YMediaSample* sample) {
    YSmartPtr<YObject> attachment = sample->attachment(YString::stringWithUTF8String("rects").get());
    YSampleInfoRects* rects = yQuery<YSampleInfoRects>(attachment.get());
    std::vector<YIntRect> out;
    if (rects)
        for (uint64_t i = 0; i < rects->dirtyRects()->count; ++i)
            out.push_back(rects->dirtyRects()->items[i]);
    return out;
}

TEST(YVideoInLinuxTest, OutputSizeAndScaleFromTheCaptureDisplay) {
    struct Row {
        const char* name;
        YIntRect capture, output;
        float scale;
        int64_t width, height;
    };
    // The smaller of the two ratios becomes the scale, so the picture keeps its shape inside the
    // output. For 1366x768 into 1024x768 the ratios are 0.7496 and 1; 768 * 0.7496 is 575.7, which
    // comes out as 576. For 1920x1200 the height decides: 1080 / 1200 is 0.9, and 1920 * 0.9 is
    // 1728.
    const Row rows[] = {
        {"1080p to 720p", {0, 0, 1920, 1080}, {0, 0, 1280, 720}, 0.6666667f, 1280, 720},
        {"1366x768 into 1024x768", {0, 0, 1366, 768}, {0, 0, 1024, 768}, 0.7496340f, 1024, 576},
        {"1920x1200 into 1080 lines", {0, 0, 1920, 1200}, {0, 0, 1920, 1080}, 0.9f, 1728, 1080},
        {"equal sizes keep the rectangle", {0, 0, 800, 600}, {5, 7, 800, 600}, 1.0f, 800, 600},
    };
    // One connection can serve all rows because no frame is read here; its 8 x 8 size plays no
    // part in the geometry.
    YSmartPtr<FakeConnection> connection(new FakeConnection(0, 8, 8, 32));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YVideoInLinux> source = sourceOn(connection.get(), kYMediaTypeRGBA, row.capture, row.output);
        EXPECT_FLOAT_EQ(source->scale(), row.scale);
        const YIntRect out = source->outputRect();
        // The origin of the output rectangle is passed through unscaled, as the {5, 7} row shows;
        // only the size is fitted.
        EXPECT_EQ(out.x, row.output.x);
        EXPECT_EQ(out.y, row.output.y);
        EXPECT_EQ(out.width, row.width);
        EXPECT_EQ(out.height, row.height);
        ASSERT_EQ(source->dirtyRects().size(), 1u);
    }
}

TEST(YVideoInLinuxTest, ReportedChangesAreScaledClippedAndMerged) {
    YSmartPtr<FakeConnection> connection(new FakeConnection(0, 8, 8, 32));
    YSmartPtr<YVideoInLinux> source =
        sourceOn(connection.get(), kYMediaTypeRGBA, {0, 0, 1920, 1080}, {0, 0, 960, 540});
    bool gotFrame = false;
    YSmartPtr<YMediaSample> sample;
    // Drain the whole-frame rectangle the display choice put there (the fake's 8 x 8 frame scales).
    ASSERT_EQ(source->readSample(&sample, &gotFrame), 0);
    // A delivered frame takes the pending rectangles with it, so the checks below start from an
    // empty list.
    ASSERT_TRUE(source->dirtyRects().empty());

    auto report = [&](uint32_t display, YIntRect rect) { source->screenContentChanged(display, &rect); };
    report(1, {0, 0, 100, 100});  // another display
    EXPECT_TRUE(source->dirtyRects().empty());
    report(0, {1901, 1071, 100, 100});  // half scale: {950, 535, 50, 50}, cut to the 960 x 540 edge
    std::vector<YIntRect> rects = source->dirtyRects();
    ASSERT_EQ(rects.size(), 1u);
    // Half of 1901 and 1071 is 950.5 and 535.5, which come out as 950 and 535. The clip then
    // leaves 960 - 950 = 10 columns and 540 - 535 = 5 rows.
    EXPECT_EQ(rects[0], (YIntRect{950, 535, 10, 5}));
    report(0, {1920, 0, 10, 10});  // nothing left after clipping
    EXPECT_EQ(source->dirtyRects().size(), 1u);

    // A chain: a, then c apart from a, then b sharing an edge with both collapses all three.
    report(0, {0, 0, 20, 20});
    // In output pixels the two are {0, 0, 10, 10} and {20, 0, 10, 10}. The ten free columns
    // between them keep them apart, so with the corner rectangle there are three.
    report(0, {40, 0, 20, 20});
    EXPECT_EQ(source->dirtyRects().size(), 3u);
    // This one becomes {10, 0, 10, 10}. Joined with its left neighbour it gives {0, 0, 20, 10},
    // which now touches the right one, so a grown rectangle has to be compared with the rest
    // again. The corner rectangle touches none of them and stays at index 0.
    report(0, {20, 0, 20, 20});
    rects = source->dirtyRects();
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_EQ(rects[1], (YIntRect{0, 0, 30, 10}));
}

TEST(YVideoInLinuxTest, UnscaledFrameOfAMonitorOnTheRightEndsAtItsLastPixel) {
    // ASan would catch a copy of whole rows: the heap frame has no bytes past the monitor.
    YSmartPtr<FakeConnection> connection(new FakeConnection(40, 24, 10, 32));
    YSmartPtr<YVideoInLinux> source = sourceOn(connection.get(), kYMediaTypeRGBA, {0, 0, 24, 10}, {0, 0, 24, 10});
    YSmartPtr<YMediaSample> sample;
    bool gotFrame = false;
    ASSERT_EQ(source->readSample(&sample, &gotFrame), 0);
    ASSERT_TRUE(gotFrame);
    ASSERT_TRUE(sample);
    const int64_t pitch = sample->mediaType()->intAttribute(kYMediaTypePitch);
    // An unscaled 32-bit frame keeps the row pitch it had on the screen: the 40 columns left of
    // the monitor plus its own 24 make 64 pixels of 4 bytes. A reader must step by the pitch and
    // use only the width.
    EXPECT_EQ(pitch, 64 * 4);
    EXPECT_EQ(sample->mediaType()->intAttribute(kYMediaTypeWidth), 24);
    EXPECT_EQ(sample->flags() & 8, 8u);
    // Only 24 * 4 bytes are compared per row, because the last row ends there and a compare over
    // the full pitch would itself read past the frame.
    for (int64_t y = 0; y < 10; ++y)
        ASSERT_EQ(std::memcmp(sample->buffer()->bytes() + y * pitch, connection->pixel(0, y), 24 * 4), 0) << y;
    // The display choice's whole-output rectangle, from the connection's damage road.
    std::vector<YIntRect> rects = rectsOf(sample.get());
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(rects[0], (YIntRect{0, 0, 24, 10}));
    EXPECT_EQ(connection->locks, connection->unlocks);

    // Nothing changed since: the caller's sample stays as it was.
    YMediaSample* previous = sample.get();
    // Reset first, so that the check below would notice a call that sets it although nothing was
    // delivered.
    gotFrame = false;
    ASSERT_EQ(source->readSample(&sample, &gotFrame), 0);
    EXPECT_EQ(sample.get(), previous);
    EXPECT_FALSE(gotFrame);
}

TEST(YVideoInLinuxTest, NoFrameClearsTheSampleAndKeepsTheRectangles) {
    YSmartPtr<FakeConnection> connection(new FakeConnection(0, 16, 16, 32));
    YSmartPtr<YVideoInLinux> source = sourceOn(connection.get(), kYMediaTypeRGBA, {0, 0, 16, 16}, {0, 0, 16, 16});
    // The sample starts out filled and gotFrame starts out true, so that the call has to clear
    // both for the checks to pass.
    YSmartPtr<YMediaSample> sample = YMediaSample::sampleWithBytes(YMediaType::videoType(201).get(), "x", 1, 0,
                                                                   nullptr, -1);
    bool gotFrame = true;
    // This answer means "no frame now" and is turned into a result of 0, while the other negative
    // answer below is handed on unchanged. Neither uses up the pending rectangle.
    connection->answer = -120;
    ASSERT_EQ(source->readSample(&sample, &gotFrame), 0);
    EXPECT_FALSE(sample);
    EXPECT_FALSE(gotFrame);
    EXPECT_EQ(source->dirtyRects().size(), 1u);
    connection->answer = -5;
    EXPECT_EQ(source->readSample(&sample, &gotFrame), -5);
    EXPECT_EQ(source->dirtyRects().size(), 1u);
    EXPECT_EQ(connection->locks, connection->unlocks);
    // The first successful read after both failures still carries the rectangle of the display
    // choice, so no change is lost to a missed frame.
    connection->answer = 0;
    ASSERT_EQ(source->readSample(&sample, &gotFrame), 0);
    EXPECT_TRUE(gotFrame);
    EXPECT_EQ(rectsOf(sample.get()).size(), 1u);
}

TEST(YVideoInLinuxTest, WithoutDamageTheDetectorFindsTheChangedBlocks) {
    YSmartPtr<FakeConnection> connection(new FakeConnection(40, 64, 32, 32));
    connection->damage = false;
    YSmartPtr<YVideoInLinux> source = sourceOn(connection.get(), kYMediaTypeRGBA, {0, 0, 64, 32}, {0, 0, 64, 32});
    YSmartPtr<YMediaSample> first, second;
    bool gotFrame = false;
    ASSERT_EQ(source->readSample(&first, &gotFrame), 0);
    // The first frame has no earlier one to be compared with, so it is reported as changed in
    // full.
    EXPECT_EQ(rectsOf(first.get()), (std::vector<YIntRect>{{0, 0, 64, 32}}));

    // Changes one byte of the very last pixel. Changes are found in blocks of 8 x 8: column 63
    // lies in the block starting at 56 and row 31 in the one starting at 24, hence {56, 24, 8, 8}.
    connection->pixel(63, 31)[0] ^= 0xFF;
    YIntRect everything{0, 0, 64, 32};
    // The report names the whole display, so a smaller rectangle in the result can only come from
    // comparing pixels.
    source->screenContentChanged(0, &everything);
    ASSERT_EQ(source->readSample(&second, &gotFrame), 0);
    EXPECT_EQ(rectsOf(second.get()), (std::vector<YIntRect>{{56, 24, 8, 8}}));

    // An unchanged frame is still delivered, with no rectangles.
    source->screenContentChanged(0, &everything);
    ASSERT_EQ(source->readSample(&second, &gotFrame), 0);
    EXPECT_TRUE(gotFrame);
    EXPECT_TRUE(rectsOf(second.get()).empty());
}

TEST(YVideoInLinuxTest, PlanarLayoutAndSixteenBitFrames) {
    struct Row {
        const char* name;
        int32_t subtype;
        int32_t bits;
        int64_t width, height, outWidth, outHeight;
        int64_t yPitch, chromaPitch, planeHeight;
    };
    // The luma pitch is the width rounded up to a multiple of 8 (1366 gives 1368, 60 gives 64),
    // the chroma pitch is half of that, and the plane height is rounded up to an even number (577
    // gives 578). The zeros in the 201 rows are not looked at.
    const Row rows[] = {
        {"300 at 1366 wide", kYMediaTypeYV12, 32, 1366, 577, 1366, 577, 1368, 684, 578},
        {"300 scaled up", kYMediaTypeYV12, 32, 40, 20, 60, 30, 64, 32, 30},
        {"300 from 16 bits", kYMediaTypeYV12, 16, 30, 10, 30, 10, 32, 16, 10},
        {"201 from 16 bits uses its own pitch", kYMediaTypeRGBA, 16, 30, 10, 30, 10, 0, 0, 0},
        {"201 from 16 bits scaled", kYMediaTypeRGBA, 16, 30, 10, 15, 5, 0, 0, 0},
        {"201 scaled up", kYMediaTypeRGBA, 32, 20, 10, 30, 15, 0, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<FakeConnection> connection(new FakeConnection(8, row.width, row.height, row.bits));
        YSmartPtr<YVideoInLinux> source = sourceOn(connection.get(), row.subtype, {0, 0, row.width, row.height},
                                                   {0, 0, row.outWidth, row.outHeight});
        YSmartPtr<YMediaSample> sample;
        bool gotFrame = false;
        ASSERT_EQ(source->readSample(&sample, &gotFrame), 0);
        ASSERT_TRUE(sample);
        YMediaType* type = sample->mediaType();
        EXPECT_EQ(type->intAttribute(kYMediaTypeWidth), row.outWidth);
        EXPECT_EQ(type->intAttribute(kYMediaTypeHeight), row.outHeight);
        if (row.subtype == kYMediaTypeYV12) {
            EXPECT_EQ(type->intAttribute(kYMediaTypeYPitch), row.yPitch);
            EXPECT_EQ(type->intAttribute(kYMediaTypeUPitch), row.chromaPitch);
            EXPECT_EQ(type->intAttribute(kYMediaTypeVPitch), row.chromaPitch);
            // The planes follow one another as Y, U, V. For the first row Y takes 578 * 1368 =
            // 790704 bytes, U takes 289 * 684 = 197676, so V starts at 988380 and the total is
            // 1186056, one and a half times Y.
            EXPECT_EQ(type->intAttribute(kYMediaTypeUOffset), row.planeHeight * row.yPitch);
            EXPECT_EQ(type->intAttribute(kYMediaTypeVOffset),
                      row.planeHeight * row.yPitch + row.planeHeight * row.chromaPitch / 2);
            EXPECT_EQ(sample->buffer()->length(), uint64_t(row.planeHeight * row.yPitch * 3 / 2));
            EXPECT_TRUE(rectsOf(sample.get()).empty());
        } else {
            // Converted or scaled frames are packed at 4 bytes per output pixel: 30 columns give
            // 120 bytes, without the columns beside the monitor that an unscaled 32-bit frame
            // keeps.
            EXPECT_EQ(type->intAttribute(kYMediaTypePitch), row.outWidth * 4);
            EXPECT_EQ(sample->buffer()->length(), uint64_t(row.outWidth * 4 * row.outHeight));
            // Only unscaled rows qualify, since scaling mixes neighbouring pixels and the first
            // output byte would no longer stem from one word.
            if (row.bits == 16 && row.outWidth == row.width) {
                // Bit replication of the first pixel.
                const int word = connection->pixel(0, 0)[0] | connection->pixel(0, 0)[1] << 8;
                // Blue sits in the low five bits of the word and in byte 0 of the output pixel.
                // Repeating its top bits stretches 0..31 over 0..255: 31 gives 248 | 7 = 255, and
                // 16 gives 128 | 4 = 132.
                const int b = word & 31;
                EXPECT_EQ(sample->buffer()->bytes()[0], b << 3 | b >> 2);
            }
        }
        EXPECT_EQ(connection->locks, connection->unlocks);
    }
}

TEST(YVideoInLinuxTest, RefusalsAndTheRegistry) {
    YSmartPtr<FakeConnection> connection(new FakeConnection(0, 8, 8, 32));
    YSmartPtr<YVideoInLinux> source(new YVideoInLinux(YSmartPtr<YWinSrvConnection>(connection.get())));
    YSmartPtr<YMediaSample> sample;
    bool gotFrame = false;
    EXPECT_EQ(source->readSample(&sample, &gotFrame), -1);  // nothing chosen
    EXPECT_EQ(source->setOutputType(YMediaType::videoType(kYMediaTypeNV12)), -1);
    EXPECT_EQ(source->setOutputType(nullptr), -1);
    // Neither refused call left a type behind, so the read after the display choice still fails
    // for want of one.
    EXPECT_FALSE(source->outputType());
    source->setCaptureDisplay(0, 4, {0, 0, 8, 8}, {0, 0, 8, 8});
    EXPECT_EQ(source->readSample(&sample, &gotFrame), -1);  // no output type
    EXPECT_EQ(source->name()->UTF8String(), std::string("Fake"));

    YSmartPtr<YArray> types = source->supportedOutputTypes();
    ASSERT_EQ(types->count(), 3u);
    EXPECT_EQ(yQuery<YMediaType>(types->objectAtIndexNoRetain(2))->subtype(), kYMediaTypeRGBA);

    // Goes through the factory with the registered name instead of the constructor, and the one
    // object it returns must answer as the class, as the capture interface and as the change
    // monitor.
    YSmartPtr<YObject> registered = YClassFactory::shared()->createInstance(true, YVideoIn_statics::typeNameVal, 0);
    EXPECT_NE(yQuery<YVideoInLinux>(registered.get()), nullptr);
    EXPECT_NE(yQuery<MVideoInScreenCapture>(registered.get()), nullptr);
    EXPECT_NE(yQuery<MWinSrvScreenContentChangeMonitor>(registered.get()), nullptr);
}

}  // namespace
