/*
 * Feeds PCM samples to the Opus encoder with processSample and drains the finished packets with
 * takeSample. PCM waits in the encoder's buffer until a full 20 ms is there, so one input may give
 * no packet, one or several. The tests cover which types and settings are accepted and when, how
 * packets are cut and timed, and whether ffmpeg recovers the tone from them. A call that succeeds
 * answers 0 and a refused one -1.
 */
#include "media/YOpusEncoder.h"

#include <gtest/gtest.h>

#include "foundation/YArray.h"
#include "media/YOpusDecoder.h"
#include "tests/media/BitmapTestSupport.h"
#include "tests/media/OggOpusTestSupport.h"
#include "tests/media/SoundTestSupport.h"
#include "tests/support/YTestChildProcess.h"
#include "tests/support/YTestEnvironment.h"

namespace {

// The check is EXPECT rather than ASSERT because a fatal gtest assertion cannot be used in a
// function that returns a value.
YSmartPtr<YOpusEncoder> stereoEncoder() {
    YSmartPtr<YOpusEncoder> encoder(new YOpusEncoder());
    EXPECT_EQ(encoder->setInputType(YMediaType::pcmType(2, 48000, 16)), 0);
    return encoder;
}

// Drains the transform until takeSample answers null, so the next call sees only packets made
// since this one.
std::vector<YSmartPtr<YMediaSample>> takeAll(YMediaTransform* transform) {
    std::vector<YSmartPtr<YMediaSample>> out;
    while (YSmartPtr<YMediaSample> s = transform->takeSample())
        out.push_back(s);
    return out;
}

TEST(YOpusEncoderTest, InputTypes) {
    struct Row {
        const char* name;
        YSmartPtr<YMediaType> type;
        YResult expected;
    };
    const Row rows[] = {
        {"stereo 48000", YMediaType::pcmType(2, 48000, 16), 0},
        {"mono 8000", YMediaType::pcmType(1, 8000, 16), 0},
        {"44100 is not an Opus rate", YMediaType::pcmType(2, 44100, 16), -1},
        {"3 channels", YMediaType::pcmType(3, 48000, 16), -1},
        {"8-bit", YMediaType::pcmType(2, 48000, 8), -1},
        {"32-bit", YMediaType::pcmType(2, 48000, 32), -1},
        {"opus", YMediaType::audioType(kYMediaTypeOpus), -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YOpusEncoder> encoder(new YOpusEncoder());
        EXPECT_EQ(encoder->setInputType(row.type), row.expected);
        // An output type exists exactly when the input type was accepted, because the encoder
        // derives it from the input.
        EXPECT_EQ(encoder->outputType() != nullptr, row.expected == 0);
    }
    // A refused type keeps the accepted one's state.
    YSmartPtr<YOpusEncoder> encoder = stereoEncoder();
    EXPECT_EQ(encoder->setInputType(YMediaType::pcmType(2, 44100, 16)), -1);
    EXPECT_EQ(encoder->outputType()->intAttribute(kYMediaTypeSampleRate), 48000);
    EXPECT_EQ(encoder->outputType()->subtype(), kYMediaTypeOpus);
    EXPECT_EQ(encoder->outputType()->intAttribute(kYMediaTypeChannels), 2);
}

// Order matters here: before an input type is set, the application is accepted while samples and a
// bitrate are refused. Once it is set, the bitrate goes through and the change of application is
// refused.
TEST(YOpusEncoderTest, OutputTypeAndControls) {
    YSmartPtr<YOpusEncoder> encoder(new YOpusEncoder());
    EXPECT_EQ(encoder->setOutputType(YMediaType::audioType(kYMediaTypeOpus)), 0);
    EXPECT_EQ(encoder->setOutputType(YMediaType::audioType(kYMediaTypeMP4A)), -1);
    // Accepting an output type does not by itself set one; outputType stays null until an input
    // type is accepted.
    EXPECT_EQ(encoder->outputType(), nullptr);
    YSmartPtr<YArray> bare = encoder->supportedOutputTypes();
    ASSERT_EQ(bare->count(), 1u);
    EXPECT_FALSE(yQuery<YMediaType>(bare->objectAtIndexNoRetain(0))->hasAttribute(kYMediaTypeSampleRate));
    EXPECT_EQ(encoder->processSample(pcmSample(toneFrames(1000, 48000, 2, 960), 2, 48000), 0), -1);
    EXPECT_EQ(encoder->setBitrate(64000), -1);
    EXPECT_EQ(encoder->setApplication(2048), 0);
    ASSERT_EQ(encoder->setInputType(YMediaType::pcmType(2, 48000, 16)), 0);
    EXPECT_EQ(encoder->setApplication(2049), -1);
    EXPECT_EQ(encoder->setBitrate(64000), 0);
    EXPECT_EQ(encoder->setComplexity(5), 0);
    EXPECT_EQ(encoder->setComplexity(99), -1);
}

// Packet times are those of their first PCM byte, whatever the input's piece size.
TEST(YOpusEncoderTest, PieceSizesAndTimes) {
    YSmartPtr<YOpusEncoder> encoder = stereoEncoder();
    std::vector<int16_t> tone = toneFrames(1000, 48000, 2, 48000);
    // Positions are in frames and the vector holds interleaved stereo, hence the factor 2. The
    // time is independent of the position, so a test can make it jump or pass -1 for no time.
    auto piece = [&](int64_t firstFrame, int64_t frames, double time) {
        std::vector<int16_t> part(tone.begin() + firstFrame * 2, tone.begin() + (firstFrame + frames) * 2);
        return pcmSample(part, 2, 48000, time);
    };
    // Two 10 ms pieces make one packet, stamped with the first piece's time.
    EXPECT_EQ(encoder->processSample(piece(0, 480, 1.0), 0), 0);
    // 480 frames are 10 ms, half a packet, so nothing may come out yet.
    EXPECT_TRUE(takeAll(encoder).empty());
    EXPECT_EQ(encoder->processSample(piece(480, 480, 1.01), 0), 0);
    std::vector<YSmartPtr<YMediaSample>> packets = takeAll(encoder);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_DOUBLE_EQ(packets[0]->time(), 1.0);
    EXPECT_EQ(packets[0]->mediaType()->subtype(), kYMediaTypeOpus);

    // 50 ms: two packets 20 ms apart and 10 ms left over for the next packet.
    EXPECT_EQ(encoder->processSample(piece(960, 2400, 2.0), 0), 0);
    packets = takeAll(encoder);
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_DOUBLE_EQ(packets[0]->time(), 2.0);
    EXPECT_NEAR(packets[1]->time(), 2.02, 1e-12);
    // 2400 frames less two packets of 960 leave 480 frames, and 480 * 2 channels * 2 bytes = 1920.
    // Those frames began 40 ms into the piece stamped 2.0, so the packet they start is due at 2.04
    // although the next piece says 2.05.
    EXPECT_EQ(encoder->bufferedBytes(), 1920u);
    EXPECT_EQ(encoder->processSample(piece(3360, 480, 2.05), 0), 0);
    packets = takeAll(encoder);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_NEAR(packets[0]->time(), 2.04, 1e-12);

    // Untimed input gives untimed packets.
    EXPECT_EQ(encoder->processSample(piece(3840, 960, -1), 0), 0);
    packets = takeAll(encoder);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0]->time(), -1);
}

// ffmpeg's own Opus decoder (not libopus) finds the tone in our packets.
TEST(YOpusEncoderTest, FfmpegDecodesTheTone) {
    if (!ytest::requirePeer(ytest::haveProgram("ffmpeg"), "ffmpeg"))
        return;
    YSmartPtr<YOpusEncoder> encoder = stereoEncoder();
    std::vector<int16_t> tone = toneFrames(1000, 48000, 2, 48000 * 2);
    ASSERT_EQ(encoder->processSample(pcmSample(tone, 2, 48000, 0), 0), 0);
    std::vector<std::vector<uint8_t>> packets;
    for (YSmartPtr<YMediaSample>& s : takeAll(encoder))
        packets.emplace_back(s->buffer()->bytes(), s->buffer()->bytes() + s->buffer()->length());
    // 96000 frames / 960 per packet = 100, with no remainder left in the buffer.
    ASSERT_EQ(packets.size(), 100u);
    ytest::TemporaryDirectory dir("c33-opus");
    std::vector<uint8_t> file = oggOpusFile(packets, 2);
    writeFileBytes(dir / "tone.ogg", file.data(), file.size());
    // The codec option stands before -i, so it picks the decoder of the input; after -i it would
    // name an encoder for the output. Raw 16-bit stereo comes back on standard output.
    ytest::ProcessResult r = ytest::runProcess({"ffmpeg", "-v", "error", "-c:a", "opus", "-i", dir / "tone.ogg", "-f",
                                                "s16le", "-ac", "2", "-ar", "48000", "pipe:"});
    ASSERT_TRUE(r.ran);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<int16_t> decoded(r.out.size() / 2);
    std::memcpy(decoded.data(), r.out.data(), decoded.size() * 2);
    ASSERT_GT(decoded.size(), 48000u * 2);
    // 9600 values are 4800 stereo frames, so the fit skips the first 0.1 s, where the codec is
    // still settling, and then covers one second.
    std::vector<int16_t> steady(decoded.begin() + 9600, decoded.begin() + 9600 + 48000 * 2);
    ToneFit fit = fitTone(steady, 2, 0, 1000, 48000);
    EXPECT_GT(fit.snr, 20);
    EXPECT_NEAR(fit.amplitude, 16000, 3200);
}

}  // namespace
