// The video module against Xvfb: the handshake, YVS and H.264 frames (H.264 decoded by ffmpeg and
// compared with the painted screen), the acknowledgement window, bounds and the cursor.
#include "Engine/VKP/Server/VideoServer/VKPVideoServer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "VideoChannelTestSupport.h"
#include "foundation/YClassFactory.h"
#include "media/YBitmap.h"
#include "media/YMediaTypeConverter.h"
#include "tests/media/H264TestSupport.h"
#include "tests/support/YTestChildProcess.h"
#include "tests/support/YTestLogging.h"
#include <cstdlib>

using namespace vtest;

namespace {

constexpr int64_t kWidth = 1280;
constexpr int64_t kHeight = 720;

class VKPVideoServerXvfbTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!processXvfb())
            GTEST_SKIP() << "Xvfb did not start";
        if (std::getenv("VIDEO_TEST_LOG"))
            ytest::setConsoleLevel(3);
    }
};

// The H.264 stream of the messages (parameter sets from each MediaType, then the frames) as
// ffmpeg decodes it: rgb24 frames of width x height.
std::string decodeH264(const std::vector<Message>& all) {
    std::string stream;
    for (const Message& m : all) {
        if (VKPVideoMessageMediaType* type = m.as<VKPVideoMessageMediaType>())
            stream += extraData(type->mediaType.get());
        else if (VKPVideoMessageFrameData* frame = m.as<VKPVideoMessageFrameData>())
            stream += annexB(frame->sample.get());
    }
    ytest::ProcessResult decoded = ytest::runProcess(
        {"ffmpeg", "-v", "error", "-f", "h264", "-i", "pipe:", "-f", "rawvideo", "-pix_fmt", "rgb24", "pipe:"}, stream,
        60);
    EXPECT_TRUE(decoded.ran && decoded.status == 0) << decoded.err;
    return decoded.out;
}

// PSNR of an rgb24 frame against the root's BGRX bytes.
double psnrAgainstRoot(const uint8_t* rgb, const std::string& root) {
    double squared = 0;
    const size_t pixels = size_t(kWidth * kHeight);
    for (size_t i = 0; i < pixels; ++i)
        for (int c = 0; c < 3; ++c) {
            const double d = double(rgb[i * 3 + c]) - double(uint8_t(root[i * 4 + 2 - c]));
            squared += d * d;
        }
    const double mse = squared / double(pixels * 3);
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

size_t frames(const std::vector<Message>& all) { return ofType(all, 7).size(); }

}  // namespace

// Viewer parameters begin with the tag; a started module takes no second channel.
TEST(VKPVideoServerTest, AcceptsVideoTagOnly) {
    const struct {
        const char* name;
        std::string parameters;
        bool accepted;
    } rows[] = {
        {"exact tag", "VIDEO", true},
        {"tag and more", std::string("VIDEO\0\x01", 7), true},
        {"four bytes", "VIDE", false},
        {"something before", "XVIDEO", false},
        {"other tag", "INPUT", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<VKPVideoServer> module(new VKPVideoServer());
        EXPECT_EQ(module->acceptChannel(4, YData::dataWithBytes(row.parameters.data(), row.parameters.size()).get()),
                  row.accepted);
    }
    YSmartPtr<VKPVideoServer> module(new VKPVideoServer());
    YSmartPtr<VKPServerParams> params(new VKPServerParams());
    YSmartPtr<VKPChannelParams> channel(new VKPChannelParams(params.get(), 4, nullptr, nullptr, nullptr, nullptr));
    ASSERT_TRUE(module->acceptChannel(4, YData::dataWithBytes("VIDEO", 5).get()));
    ASSERT_EQ(module->start(channel.get()), 0);
    EXPECT_FALSE(module->acceptChannel(5, YData::dataWithBytes("VIDEO", 5).get()));
    EXPECT_TRUE(module->needsRCPermission());
    module->stop();
}

TEST(VKPVideoServerTest, RegisteredAsChannelModule) {
    YSmartPtr<YClassFactory> registry = YClassFactory::shared();
    bool found = false;
    const int64_t count = registry->countImplementations(true, VKPServerModule_statics::typeNameVal);
    for (int64_t i = 0; i < count; ++i)
        if (YSmartPtr<YObject> module = registry->createInstance(true, VKPServerModule_statics::typeNameVal, i))
            found = found || yQuery<VKPVideoServer>(module.get()) != nullptr;
    EXPECT_TRUE(found);
}

// The fits, with the encoders' limits of this system (8192 macroblocks, 1920 x 1080).
TEST(VKPVideoServerTest, SizeAndMacroblockFits) {
    struct Row {
        const char* name;
        int64_t width, height;
        int64_t expectedWidth, expectedHeight;
    };
    const Row macroblockRows[] = {
        {"8160 macroblocks fit", 1920, 1080, 1920, 1080},
        {"1440p shrinks", 2560, 1440, 1920, 1080},
        {"2160p shrinks", 3840, 2160, 1920, 1080},
        {"odd height rounds up", 1366, 767, 1366, 768},
    };
    for (const auto& row : macroblockRows) {
        SCOPED_TRACE(row.name);
        const YIntSize size = VKPVideoServer::fitMacroblocks(row.width, row.height, 8192, 8192);
        EXPECT_EQ(size.width, row.expectedWidth);
        EXPECT_EQ(size.height, row.expectedHeight);
        // A viewer without a limit of its own leaves the encoder's.
        const YIntSize unlimited = VKPVideoServer::fitMacroblocks(row.width, row.height, 0, 8192);
        EXPECT_EQ(unlimited.width, row.expectedWidth);
        EXPECT_EQ(unlimited.height, row.expectedHeight);
    }
    const Row sizeRows[] = {
        {"1440p shrinks", 2560, 1440, 1920, 1080},
        {"one row too many", 1920, 1081, 1918, 1080},
        {"odd height rounds down", 1366, 767, 1366, 766},
        {"wide keeps the width limit", 3840, 1080, 1920, 540},
    };
    for (const auto& row : sizeRows) {
        SCOPED_TRACE(row.name);
        const YIntSize size = VKPVideoServer::fitSize(row.width, row.height, {1920, 1080}, {1920, 1080});
        EXPECT_EQ(size.width, row.expectedWidth);
        EXPECT_EQ(size.height, row.expectedHeight);
        const YIntSize unlimited = VKPVideoServer::fitSize(row.width, row.height, {0, -1}, {1920, 1080});
        EXPECT_EQ(unlimited.width, row.expectedWidth);
        EXPECT_EQ(unlimited.height, row.expectedHeight);
    }
}

// ServerInfo with YVS and the software H.264 encoder; DisplayInfo describes the Xvfb screen.
TEST_F(VKPVideoServerXvfbTest, Handshake) {
    Channel channel;
    ASSERT_TRUE(channel.barrier());
    const std::vector<Message> first = channel.sink->messages();
    ASSERT_EQ(first.size(), 1u);
    VKPVideoMessageServerInfo* info = first[0].as<VKPVideoMessageServerInfo>();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->formats, (std::vector<int64_t>{2, 1}));
    // Feature 0 stands first exactly when a registered H.264 encoder says its hardware can run.
    std::vector<int64_t> features{2, 3, 4};
    if (VKPVideoServer::hardwareH264Available())
        features.insert(features.begin(), 0);
    EXPECT_EQ(info->features, features);
    EXPECT_EQ(info->acceptedTypes, (std::vector<int64_t>{4, 5, 8, 12, 30}));
    EXPECT_EQ(info->version, 3);

    channel.send(clientInfo({1, 2, 77}).get());
    ASSERT_TRUE(channel.sink->waitFor([](const std::vector<Message>& all) { return !ofType(all, 3).empty(); }));
    VKPVideoMessageDisplayInfo* display = ofType(channel.sink->messages(), 3)[0].as<VKPVideoMessageDisplayInfo>();
    ASSERT_TRUE(display);
    EXPECT_EQ(display->mainDisplayId, 0u);
    EXPECT_EQ(display->physicalBounds.width, kWidth);
    EXPECT_EQ(display->physicalBounds.height, kHeight);
    EXPECT_EQ(display->noDisplayManager, 0);
    ASSERT_EQ(display->displays()->count(), 1u);
    // The display manager is the connection's, shared through the parameters.
    EXPECT_TRUE(channel.params()->displayManager());
    EXPECT_TRUE(channel.failures->codes().empty());
}

// Requests the module refuses with -1 and one failure report; a StartVideo before ClientInfo is
// dropped without one.
TEST_F(VKPVideoServerXvfbTest, StartVideoBounds) {
    const struct {
        const char* name;
        int64_t width, height;
        YIntRect source;
        std::vector<YResult> failures;
    } rows[] = {
        {"no width", 0, 720, {0, 0, 1280, 720}, {-1}},
        {"no height", 1280, 0, {0, 0, 1280, 720}, {-1}},
        {"too wide", 20001, 720, {0, 0, 1280, 720}, {-1}},
        {"too high", 1280, 20001, {0, 0, 1280, 720}, {-1}},
        {"negative region", 1280, 720, {0, 0, -1, 720}, {-1}},
        {"largest passes", 100, 20000, {0, 0, 1280, 720}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Channel channel;
        channel.send(clientInfo({1}).get());
        channel.send(startVideo(row.width, row.height, -1, row.source).get());
        channel.send(startVideo(row.width, row.height, -1, row.source).get());
        ASSERT_TRUE(channel.barrier());
        EXPECT_EQ(channel.failures->codes(), row.failures);
        EXPECT_EQ(channel.module->isVideoRunning(), row.failures.empty());
    }
    Channel channel;
    channel.send(startVideo(kWidth, kHeight).get());
    ASSERT_TRUE(channel.barrier());
    EXPECT_FALSE(channel.module->isVideoRunning());
    EXPECT_TRUE(channel.failures->codes().empty());
    EXPECT_EQ(channel.sink->messages().size(), 1u);  // the ServerInfo of the barrier
}

// Mode 0 on a viewer that takes H.264: ffmpeg decodes every frame, and the last one shows what was
// painted. Every FrameData sits between FrameMarker 1 and 0; the media type comes before the first
// frame only.
TEST_F(VKPVideoServerXvfbTest, H264FramesDecodeToTheScreen) {
    Channel channel;
    channel.acknowledgeAtOnce();
    channel.send(clientInfo({2, 1}).get());
    channel.send(startVideo(kWidth, kHeight, 0).get());
    ASSERT_TRUE(channel.sink->waitFor([](const std::vector<Message>& all) { return frames(all) >= 1; }));
    const std::string root = paint(1);
    ASSERT_EQ(root.size(), size_t(kWidth * kHeight * 4));
    double best = 0;
    for (int attempt = 0; attempt < 20 && best < 30; ++attempt) {
        const size_t seen = frames(channel.sink->messages());
        channel.sink->waitFor([&](const std::vector<Message>& all) { return frames(all) > seen; }, 2);
        const std::string decoded = decodeH264(channel.sink->messages());
        const size_t frameBytes = size_t(kWidth * kHeight * 3);
        ASSERT_GE(decoded.size(), frameBytes);
        EXPECT_EQ(decoded.size() % frameBytes, 0u);
        best = psnrAgainstRoot(reinterpret_cast<const uint8_t*>(decoded.data() + decoded.size() - frameBytes), root);
    }
    EXPECT_GT(best, 30);

    const std::vector<Message> all = channel.sink->messages();
    EXPECT_FALSE(channel.sink->undecoded());
    size_t mediaTypes = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i].type == 6) {
            ++mediaTypes;
            EXPECT_EQ(i + 1 < all.size() ? all[i + 1].type : 0, 7) << "media type right before a frame";
        }
        if (all[i].type != 7)
            continue;
        VKPVideoMessageFrameData* frame = all[i].as<VKPVideoMessageFrameData>();
        EXPECT_TRUE(frame->ackRequested);
        EXPECT_TRUE(frame->hasQuality);
        EXPECT_EQ(frame->totalLatency, frame->latency + frame->encodingTime);
        const size_t before = all[i - 1].type == 6 ? i - 2 : i - 1;
        ASSERT_GE(i, 1u);
        VKPVideoMessageFrameMarker* open = all[before].as<VKPVideoMessageFrameMarker>();
        VKPVideoMessageFrameMarker* close = i + 1 < all.size() ? all[i + 1].as<VKPVideoMessageFrameMarker>() : nullptr;
        ASSERT_TRUE(open);
        EXPECT_TRUE(open->marker);
        if (close) {
            EXPECT_FALSE(close->marker);
        }
    }
    EXPECT_EQ(mediaTypes, 1u);
    EXPECT_TRUE(channel.failures->codes().empty());
}

// With acknowledgements withheld and the screen changing, four tracked frames go out and then
// nothing; one acknowledgement lets exactly one more through.
TEST_F(VKPVideoServerXvfbTest, WindowOfUnacknowledgedFrames) {
    Channel channel;
    channel.send(clientInfo({1}).get());
    channel.send(startVideo(kWidth, kHeight).get());
    int seed = 0;
    ASSERT_TRUE(channel.sink->waitFor([&](const std::vector<Message>& all) { return frames(all) >= 1; }));
    while (frames(channel.sink->messages()) < 4 && seed < 20) {
        const size_t seen = frames(channel.sink->messages());
        paint(++seed);
        channel.sink->waitFor([&](const std::vector<Message>& all) { return frames(all) > seen; }, 5);
    }
    ASSERT_EQ(frames(channel.sink->messages()), 4u);
    for (int i = 0; i < 3; ++i)
        paint(++seed);
    ASSERT_TRUE(channel.barrier());
    ASSERT_TRUE(channel.barrier());
    EXPECT_EQ(frames(channel.sink->messages()), 4u);
    for (const Message& m : ofType(channel.sink->messages(), 7))
        EXPECT_EQ(m.as<VKPVideoMessageFrameData>()->subtype, uint32_t(kYMediaTypeYVS));

    channel.feed(MessageSink::framedAck());
    EXPECT_TRUE(channel.sink->waitFor([](const std::vector<Message>& all) { return frames(all) >= 5; }));
    paint(++seed);
    ASSERT_TRUE(channel.barrier());
    ASSERT_TRUE(channel.barrier());
    EXPECT_EQ(frames(channel.sink->messages()), 5u);

    // Stop video ends the frames; a new StartVideo brings them back.
    channel.sendStopVideo();
    ASSERT_TRUE(channel.barrier());
    EXPECT_FALSE(channel.module->isVideoRunning());
    channel.send(startVideo(kWidth, kHeight).get());
    ASSERT_TRUE(channel.barrier());
    EXPECT_TRUE(channel.module->isVideoRunning());
    EXPECT_TRUE(channel.failures->codes().empty());
}

// Cache sizes from ClientInfo key 7: huge ones are clamped, 0 means no cache; a passive viewer
// gets no cursor messages at all.
TEST_F(VKPVideoServerXvfbTest, CursorCacheSizesAndPassiveViewer) {
    const struct {
        const char* name;
        int64_t slots;
        std::vector<int64_t> options;
        bool cursorMessages;
        int64_t firstSlot;
    } rows[] = {
        {"huge cache clamped", 1000000000, {}, true, 0},
        {"no cache", 0, {}, true, -1},
        {"passive viewer", 4, {4}, false, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Channel channel([](VKPServerParams* params) { params->disableOpenCL = true; });
        channel.acknowledgeAtOnce();
        channel.send(clientInfo({1}, row.slots, row.options).get());
        channel.send(startVideo(kWidth, kHeight).get());
        ASSERT_TRUE(channel.sink->waitFor([](const std::vector<Message>& all) { return frames(all) >= 1; }));
        ytest::runClient({"xsetroot", "-cursor_name", row.slots == 0 ? "hand1" : "hand2"});
        ASSERT_TRUE(channel.barrier());
        ASSERT_TRUE(channel.barrier());
        const std::vector<Message> images = ofType(channel.sink->messages(), 16);
        EXPECT_EQ(!images.empty(), row.cursorMessages);
        EXPECT_EQ(!ofType(channel.sink->messages(), 18).empty(), row.cursorMessages);
        if (!row.cursorMessages) {
            EXPECT_TRUE(ofType(channel.sink->messages(), 15).empty());
            EXPECT_TRUE(ofType(channel.sink->messages(), 17).empty());
            continue;
        }
        EXPECT_EQ(images[0].as<VKPVideoMessageNewCursorImage>()->cacheId, row.firstSlot);
        for (const Message& m : images) {
            EXPECT_LT(m.as<VKPVideoMessageNewCursorImage>()->cacheId, VKPVideoServer::kMaxCursorSlots);
            EXPECT_TRUE(m.as<VKPVideoMessageNewCursorImage>()->image);
        }
    }
}

// Root cursor shapes set with xsetroot reach the viewer against a 2-slot cache in least-recently-used
// order, the cursor sent at start counting as the first use: start (a), b, a again, c, b, a.
TEST_F(VKPVideoServerXvfbTest, RootCursorShapesFollowTheCacheSlots) {
    ASSERT_FALSE(ytest::runProcess({"xsetroot", "-cursor_name", "left_ptr"}).status);
    Channel channel([](VKPServerParams* params) { params->disableOpenCL = true; });
    channel.acknowledgeAtOnce();
    channel.send(clientInfo({1}, 2).get());
    channel.send(startVideo(kWidth, kHeight).get());
    auto cursorMessages = [](const std::vector<Message>& all) {
        std::vector<Message> cursor;
        for (const Message& m : all)
            if (m.type == 16 || m.type == 17)
                cursor.push_back(m);
        return cursor;
    };
    ASSERT_TRUE(channel.sink->waitFor([&](const std::vector<Message>& all) {
        return frames(all) >= 1 && !cursorMessages(all).empty();
    }));
    ASSERT_TRUE(channel.barrier());
    // The start's cursor goes into slot 0. A notice of the change made before the start may still
    // arrive after it (the process's connection was already open): it finds the same shape cached.
    const std::vector<Message> atStart = cursorMessages(channel.sink->messages());
    ASSERT_EQ(atStart[0].type, 16);
    EXPECT_EQ(atStart[0].as<VKPVideoMessageNewCursorImage>()->cacheId, 0);
    for (size_t i = 1; i < atStart.size(); ++i) {
        ASSERT_EQ(atStart[i].type, 17);
        EXPECT_EQ(atStart[i].as<VKPVideoMessageUseCachedCursor>()->cacheId, 0);
    }

    // Each row: the shape set, then the message it brings: a new image into a slot, or a slot reused.
    const struct {
        const char* shape;
        uint8_t type;
        int64_t slot;
    } steps[] = {
        {"hand2", 16, 1}, {"left_ptr", 17, 0}, {"xterm", 16, 1}, {"hand2", 16, 0}, {"left_ptr", 16, 1},
    };
    size_t expected = atStart.size();
    for (const auto& step : steps) {
        SCOPED_TRACE(step.shape);
        ASSERT_FALSE(ytest::runProcess({"xsetroot", "-cursor_name", step.shape}).status);
        ++expected;
        ASSERT_TRUE(channel.sink->waitFor(
            [&](const std::vector<Message>& all) { return cursorMessages(all).size() >= expected; }));
        const Message last = cursorMessages(channel.sink->messages()).back();
        ASSERT_EQ(last.type, step.type);
        if (auto* image = last.as<VKPVideoMessageNewCursorImage>()) {
            EXPECT_EQ(image->cacheId, step.slot);
            ASSERT_TRUE(image->image);
            EXPECT_GT(image->image->size().width, 0);
        } else {
            EXPECT_EQ(last.as<VKPVideoMessageUseCachedCursor>()->cacheId, step.slot);
        }
    }
    // Nothing more came than one message a change.
    ASSERT_TRUE(channel.barrier());
    EXPECT_EQ(cursorMessages(channel.sink->messages()).size(), expected);
}
