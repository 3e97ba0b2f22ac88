// Codec choice with encoders that cannot run here: a "hardware" H.264 encoder that refuses or fails
// on demand, and an HEVC encoder. Both are registered at the head of the encoder chain of this
// binary only, and take part only while a test switches them on.
#include "Engine/VKP/Server/VideoServer/VKPVideoServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>

#include "VideoChannelTestSupport.h"
#include "foundation/YClassFactory.h"
#include "media/MEncoderControls.h"
#include "media/YMediaTransform.h"

using namespace vtest;

namespace {

// Switches and counters shared by the tests and both fake encoders. The factory creates the
// encoders, so a test has no pointer to them and steers them through this one global. The members
// are atomic because encoding runs on the video thread while the test reads the counts.
struct FakeControls {
    std::atomic<bool> h264{false};          // the H.264 fake answers as an encoder
    std::atomic<bool> h264Software{false};  // ... without a hardware face
    std::atomic<bool> hevc{false};
    std::atomic<int> refusals{0};           // hardware requests refused before one succeeds
    std::atomic<int> hardwareRequests{0};
    std::atomic<int> failAfter{-1};         // frames encoded before every further one fails
    std::atomic<int> encoded{0};
    // Must put back every member, since a count left over from an earlier test or table row would
    // shift the next one's expectations. The value -1 in failAfter means that encoding does not
    // fail; 0 would fail the first frame.
    void reset() {
        h264 = h264Software = hevc = false;
        refusals = hardwareRequests = encoded = 0;
        failAfter = -1;
    }
};
FakeControls gFake;

// The part both fakes share: the hardware request, the quality value and a queue between
// processSample and takeSample. It keeps no switches of its own and reads gFake at each call, so a
// change takes effect on encoders that already exist.
class FakeEncoderBase : public MHardwareCodecParams, public MEncoderQualityControl {
public:
    bool isHardware() override { return true; }
    [[nodiscard]] YResult setHardwareAcceleration(bool enabled) override {
        if (!enabled)
            return kYResultNotImplemented;  // a hardware-only encoder
        // The count goes up before the comparison. With refusals = 3, requests 1 to 3 are refused
        // and the fourth succeeds, as 4 > 3; with refusals = 0 the first one succeeds. Requests to
        // switch acceleration off return earlier and are not counted.
        return ++gFake.hardwareRequests > gFake.refusals ? kYResultOK : kYResultNotImplemented;
    }
    double quality() override { return m_quality; }
    void setQuality(double quality) override { m_quality = quality; }

protected:
    // One small output of the subtype per frame, or the failure the controls ask for.
    YResult encode(int32_t subtype) {
        // Holds the number of calls before this one, and failed calls count as well. With
        // failAfter = 2 the calls that see 0 and 1 succeed, and the one that sees 2 fails, as does
        // every later one until a reset.
        const int done = gFake.encoded++;
        if (gFake.failAfter >= 0 && done >= gFake.failAfter)
            return kYResultFail;
        // The payload is the same for every frame and does not depend on the screen. The tests
        // here look only at the encoder's name and the subtype and never decode it.
        const uint8_t frame[] = {0, 0, 0, 2, 0x09, 0xF0};
        m_outputs.push_back(
            YMediaSample::sampleWithBytes(YMediaType::videoType(subtype).get(), frame, sizeof frame, 0, nullptr, 0));
        return kYResultOK;
    }
    // Hands out the samples in the order they were encoded, one a call, and null once the queue is
    // empty. A failed encode queues nothing, so no output follows it.
    YSmartPtr<YMediaSample> nextOutput() {
        if (m_outputs.empty())
            return nullptr;
        YSmartPtr<YMediaSample> out = m_outputs.front();
        m_outputs.pop_front();
        return out;
    }

    double m_quality = 0.5;
    std::deque<YSmartPtr<YMediaSample>> m_outputs;
};

Y_STATICS(FakeHardwareH264);

// An H.264 encoder whose abilities depend on gFake. YVideoEncoder and the interface bases each
// bring their own object methods, so the using lines and the forwarding overrides below settle on
// those of YVideoEncoder, which leaves one reference count for the whole object.
class FakeHardwareH264 final : public YInherits<YVideoEncoder, FakeHardwareH264_statics::typeNameVal>,
                               public MH264EncoderParams,
                               public FakeEncoderBase {
public:
    using YVideoEncoder::release;
    using YVideoEncoder::retain;
    const char* className() const override { return FakeHardwareH264_statics::typeNameVal; }
    YObject* object() override { return YVideoEncoder::object(); }
    void deleteThis() override { YVideoEncoder::deleteThis(); }
    // Decides what the fake appears to be. Its own type and whatever YVideoEncoder answers are
    // available at all times, so the factory can create it even when it is switched off; the
    // encoder interfaces come after the switches. Each interface is cast from this first, because
    // with several bases their addresses differ and a plain this would be the wrong pointer.
    void* queryClass(const char* typeName) override {
        if (typeName == FakeHardwareH264_statics::typeNameVal)
            return this;
        if (void* p = YVideoEncoder::queryClass(typeName))
            return p;
        // While switched off, the fake does not own up to H.264 parameters, so a search for an
        // H.264 encoder passes over it and finds the next one in the chain.
        if (!gFake.h264)
            return nullptr;
        if (void* p = yInterfaceQuery<MH264EncoderParams>(static_cast<MH264EncoderParams*>(this), typeName))
            return p;
        if (void* p = yInterfaceQuery<MEncoderQualityControl>(static_cast<MEncoderQualityControl*>(this), typeName))
            return p;
        // Hides only the hardware interface. The H.264 and quality interfaces were answered above,
        // so the fake then passes for a software encoder.
        if (gFake.h264Software)
            return nullptr;
        return yInterfaceQuery<MHardwareCodecParams>(static_cast<MHardwareCodecParams*>(this), typeName);
    }
    YSmartPtr<YString> name() override { return YString::stringWithUTF8String("fake hw h264"); }
    [[nodiscard]] YResult setInputType(YMediaType* type) override { return type ? kYResultOK : kYResultFail; }
    // The input sample is ignored: one call gives one queued output or a failure, which makes
    // gFake.encoded a count of the frames offered.
    [[nodiscard]] YResult processSample(YMediaSample*, uint32_t) override { return encode(kYMediaTypeH264); }
    YSmartPtr<YMediaSample> takeSample() override { return nextOutput(); }
    YIntSize maxSize() override { return {1920, 1080}; }
    // The tests ask for 1280 x 720, which is 80 x 45 = 3600 macroblocks, so neither this limit nor
    // maxSize makes the video smaller.
    int64_t maxMacroblocks() override { return 8192; }
    [[nodiscard]] YResult profile(int32_t*, int32_t*) override { return kYResultNotImplemented; }
    [[nodiscard]] YResult setProfile(int32_t, int32_t) override { return kYResultOK; }
    [[nodiscard]] YResult setKeyframeInterval(int32_t) override { return kYResultOK; }
    [[nodiscard]] YResult keyframeInterval(int32_t* out) override { *out = 0; return kYResultOK; }
    [[nodiscard]] YResult keyframeDuration(double*) override { return kYResultNotImplemented; }

};

Y_STATICS(FakeHardwareHEVC);

// The HEVC counterpart, built the same way on FakeEncoderBase. It shares the request, refusal and
// failure counters with the H.264 fake, so a test that switches on both cannot tell from the
// counters which of them was called.
class FakeHardwareHEVC final : public YInherits<YVideoEncoder, FakeHardwareHEVC_statics::typeNameVal>,
                               public MHEVCEncoderParams,
                               public FakeEncoderBase {
public:
    using YVideoEncoder::release;
    using YVideoEncoder::retain;
    const char* className() const override { return FakeHardwareHEVC_statics::typeNameVal; }
    YObject* object() override { return YVideoEncoder::object(); }
    void deleteThis() override { YVideoEncoder::deleteThis(); }
    void* queryClass(const char* typeName) override {
        if (typeName == FakeHardwareHEVC_statics::typeNameVal)
            return this;
        if (void* p = YVideoEncoder::queryClass(typeName))
            return p;
        // One switch covers everything here. Unlike the H.264 fake it has no software variant, so
        // the hardware interface is there whenever HEVC is.
        if (!gFake.hevc)
            return nullptr;
        if (void* p = yInterfaceQuery<MHEVCEncoderParams>(static_cast<MHEVCEncoderParams*>(this), typeName))
            return p;
        if (void* p = yInterfaceQuery<MEncoderQualityControl>(static_cast<MEncoderQualityControl*>(this), typeName))
            return p;
        return yInterfaceQuery<MHardwareCodecParams>(static_cast<MHardwareCodecParams*>(this), typeName);
    }
    YSmartPtr<YString> name() override { return YString::stringWithUTF8String("fake hw hevc"); }
    YResult reserved0() override { return kYResultOK; }  // usable
    [[nodiscard]] YResult setInputType(YMediaType* type) override { return type ? kYResultOK : kYResultFail; }
    [[nodiscard]] YResult processSample(YMediaSample*, uint32_t) override { return encode(kYMediaTypeHEVC); }
    YSmartPtr<YMediaSample> takeSample() override { return nextOutput(); }
    YIntSize maxSize() override { return {4096, 2160}; }
    int64_t maxMacroblocks() override { return 0; }
    // Writes through both pointers without checking them, so a caller must pass two valid ones.
    [[nodiscard]] YResult profile(int32_t* p, int32_t* l) override {
        *p = 1;
        *l = 0;
        return kYResultOK;
    }
    [[nodiscard]] YResult setProfile(int32_t, int32_t) override { return kYResultOK; }
    [[nodiscard]] YResult setKeyframeInterval(int32_t) override { return kYResultOK; }
    [[nodiscard]] YResult keyframeInterval(int32_t*) override { return kYResultNotImplemented; }
    [[nodiscard]] YResult keyframeDuration(double*) override { return kYResultNotImplemented; }

};

// At the head of the chain, so that the fakes come before the software encoder.
[[maybe_unused]] const bool gRegistered = [] {
    // Runs as the initialiser of a global, before main and so before any test opens a channel. The
    // registration lasts for the whole process; from then on only the switches in gFake decide
    // whether a fake takes part.
    YSmartPtr<YClassFactory> registry = YClassFactory::shared();
    registry->registerImplementation(FakeHardwareH264_statics::typeNameVal, YVideoEncoder_statics::typeNameVal,
                                     yClassCreator<FakeHardwareH264>, 0);
    registry->registerImplementation(FakeHardwareHEVC_statics::typeNameVal, YVideoEncoder_statics::typeNameVal,
                                     yClassCreator<FakeHardwareHEVC>, 0);
    return true;
}();

// Keeps gFake from leaking between tests that run in one process, by resetting it on both sides of
// each test. The tests set their switches after SetUp and before they open a Channel.
class VKPVideoServerFakesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes before the Xvfb check so that the controls are at their defaults even when the
        // test is skipped.
        gFake.reset();
        if (!processXvfb())
            GTEST_SKIP() << "Xvfb did not start";
    }
    void TearDown() override { gFake.reset(); }
};

// Picks the frames out of all messages and keeps their order. The result holds plain pointers that
// keep nothing alive, so use it only while the channel that received the messages exists.
std::vector<VKPVideoMessageFrameData*> frameData(const std::vector<Message>& all) {
    std::vector<VKPVideoMessageFrameData*> out;
    for (const Message& m : all)
        if (VKPVideoMessageFrameData* frame = m.as<VKPVideoMessageFrameData>())
            out.push_back(frame);
    return out;
}

// A frame without an encoder name gives an empty string, which matches none of the names the tests
// look for.
std::string encoderOf(VKPVideoMessageFrameData* frame) {
    return frame->encoderName ? frame->encoderName->UTF8String() : "";
}

// Waits for a frame from the named encoder; the frames seen.
bool waitForEncoder(Channel& channel, const std::string& name) {
    // The condition looks at all messages received so far, so a matching frame that came earlier
    // satisfies it at once. It can show that an encoder was used, but not that it is still the
    // current one.
    return channel.sink->waitFor([&](const std::vector<Message>& all) {
        for (VKPVideoMessageFrameData* frame : frameData(all))
            if (encoderOf(frame) == name)
                return true;
        return false;
    });
}

}  // namespace

TEST_F(VKPVideoServerFakesTest, ServerInfoOffersHardwareAndHEVC) {
    // Both switches are set before the channel opens, because ServerInfo is its first message and
    // already lists what the encoders offer.
    gFake.h264 = true;
    gFake.hevc = true;
    Channel channel;
    ASSERT_TRUE(channel.barrier());
    VKPVideoMessageServerInfo* info = channel.sink->messages()[0].as<VKPVideoMessageServerInfo>();
    ASSERT_TRUE(info);
    // Compared with the handshake against the software encoder alone, which gives 2, 1 and 2, 3,
    // 4, the fakes add 5 to the formats, and 0 and 5 at the front of the features.
    EXPECT_EQ(info->formats, (std::vector<int64_t>{2, 5, 1}));
    EXPECT_EQ(info->features, (std::vector<int64_t>{0, 5, 2, 3, 4}));
}

// Mode 0 tries HEVC first; a request that lists only H.264 gets the hardware H.264 encoder.
TEST_F(VKPVideoServerFakesTest, SmoothVideoPrefersHEVCThenHardwareH264) {
    gFake.h264 = true;
    gFake.hevc = true;
    {
        Channel channel;
        channel.acknowledgeAtOnce();
        channel.send(clientInfo({5, 2, 1}).get());
        channel.send(startVideo(1280, 720, 0).get());
        ASSERT_TRUE(waitForEncoder(channel, "fake hw hevc"));
        // Checks the very first frame, so HEVC was chosen from the start and not after another
        // encoder had been tried.
        EXPECT_EQ(frameData(channel.sink->messages())[0]->subtype, uint32_t(kYMediaTypeHEVC));
    }
    {
        // A second channel, opened after the scope above has closed the first. Its ClientInfo
        // still lists HEVC, so only the shorter list in StartVideo can lead to H.264.
        Channel channel;
        channel.acknowledgeAtOnce();
        channel.send(clientInfo({5, 2, 1}).get());
        YSmartPtr<VKPVideoMessageStartVideo> start = startVideo(1280, 720, 0);
        start->formats = {2};
        channel.send(start.get());
        ASSERT_TRUE(waitForEncoder(channel, "fake hw h264"));
        EXPECT_TRUE(channel.failures->codes().empty());
    }
}

// The hardware search runs four times (the encoder may need a moment) before the software one.
TEST_F(VKPVideoServerFakesTest, HardwareSearches) {
    // The second row makes the same four requests as the first, but all are refused, and the
    // software encoder takes over. In the third row option 2 rules hardware out, so the fake is
    // not asked even once although it would agree.
    const struct {
        const char* name;
        int refusals;
        std::vector<int64_t> options;
        int expectedRequests;
        const char* expectedEncoder;
    } rows[] = {
        {"ready at the fourth search", 3, {}, 4, "fake hw h264"},
        {"never ready", 1000, {}, 4, "h264 sw"},
        {"viewer refuses hardware", 0, {2}, 0, "h264 sw"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row needs its request count to start at 0. The channel of the row before is already
        // destroyed here, so its video no longer touches the counters.
        gFake.reset();
        gFake.h264 = true;
        gFake.refusals = row.refusals;
        Channel channel;
        channel.acknowledgeAtOnce();
        channel.send(clientInfo({2, 1}, 0, row.options).get());
        channel.send(startVideo(1280, 720, 0).get());
        ASSERT_TRUE(waitForEncoder(channel, row.expectedEncoder));
        // Read only after a frame from the expected encoder has arrived, when the search is over
        // and the count has settled.
        EXPECT_EQ(gFake.hardwareRequests.load(), row.expectedRequests);
        EXPECT_TRUE(channel.failures->codes().empty());
    }
}

// A hardware encoder failing mid-stream hands over to the software encoder without a report, and
// a later ClientInfo does not bring hardware back.
TEST_F(VKPVideoServerFakesTest, HardwareFailureRestartsInSoftware) {
    gFake.h264 = true;
    // Two frames succeed and the third call fails, which is the moment of the hand-over.
    gFake.failAfter = 2;
    Channel channel;
    channel.acknowledgeAtOnce();
    channel.send(clientInfo({2, 1}).get());
    channel.send(startVideo(1280, 720, 0).get());
    ASSERT_TRUE(waitForEncoder(channel, "fake hw h264"));
    // New frames come with screen changes.
    bool software = false;
    // Tries up to nine different pictures, because one repaint may bring only another hardware
    // frame or the failing one.
    for (int seed = 1; seed < 10 && !software; ++seed) {
        paint(seed);
        software = channel.sink->waitFor([&](const std::vector<Message>& all) {
            for (VKPVideoMessageFrameData* frame : frameData(all))
                if (encoderOf(frame) == "h264 sw")
                    return true;
            return false;
        }, 3);
    }
    ASSERT_TRUE(software);
    std::vector<VKPVideoMessageFrameData*> all = frameData(channel.sink->messages());
    // Counts the hardware frames at the head of the list. Exactly two are expected, matching
    // failAfter, and everything after them must be software, so a switch back to hardware would
    // show up as a wrong name in the loop below.
    size_t hardware = 0;
    while (hardware < all.size() && encoderOf(all[hardware]) == "fake hw h264")
        ++hardware;
    EXPECT_EQ(hardware, 2u);
    for (size_t i = hardware; i < all.size(); ++i)
        EXPECT_EQ(encoderOf(all[i]), "h264 sw");
    EXPECT_TRUE(channel.failures->codes().empty());

    // A snapshot, since the first start has already made requests. The count must not move when
    // the viewer sends ClientInfo and StartVideo again, and the barrier lets the module handle
    // both before the comparison.
    const int requests = gFake.hardwareRequests;
    channel.send(clientInfo({2, 1}).get());
    channel.send(startVideo(1280, 720, 0).get());
    ASSERT_TRUE(channel.barrier());
    EXPECT_EQ(gFake.hardwareRequests.load(), requests);
}

// An encoder that fails on every frame is restarted three times, then the failure is reported once.
TEST_F(VKPVideoServerFakesTest, RestartsAreBounded) {
    gFake.h264 = true;
    // Makes the fake count as a software encoder, and option 2 in the ClientInfo below rules out
    // hardware too. The failure therefore cannot be answered by moving from hardware to software,
    // which leaves only the restarts.
    gFake.h264Software = true;
    gFake.failAfter = 0;
    Channel channel;
    channel.send(clientInfo({2}, 0, {2}).get());
    channel.send(startVideo(1280, 720, 0).get());
    // The report comes from the video thread after its last message: polled.
    for (int i = 0; i < 600 && channel.failures->codes().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The loop above waits at most 600 x 50 ms = 30 s. Comparing the whole list also proves that
    // the intermediate failures were not reported.
    EXPECT_EQ(channel.failures->codes(), (std::vector<YResult>{-10110}));
    EXPECT_EQ(gFake.encoded.load(), 4);  // the first run and three restarts
    // The fake fails before it queues an output, so no run had a frame to send.
    EXPECT_TRUE(frameData(channel.sink->messages()).empty());
    EXPECT_FALSE(channel.module->isVideoRunning());
}
