/*
 * Feeds Opus packets to the decoder and checks the 16-bit PCM it gives back, first with a packet
 * from YOpusEncoder and then with packets that ffmpeg wrote to an Ogg file. An input type must be
 * accepted before any packet is; it also determines the output type. Each successful processSample
 * leaves a decoded sample for takeSample to collect. Since the codec is lossy, the longer test
 * fits a sine to the result instead of comparing samples.
 */
#include "media/YOpusDecoder.h"

#include <gtest/gtest.h>

#include "foundation/YArray.h"
#include "foundation/YString.h"
#include "media/YOpusEncoder.h"
#include "tests/media/BitmapTestSupport.h"
#include "tests/media/OggOpusTestSupport.h"
#include "tests/media/SoundTestSupport.h"
#include "tests/support/YTestChildProcess.h"
#include "tests/support/YTestEnvironment.h"

namespace {

YSmartPtr<YMediaType> opusType(int32_t channels, int32_t rate) {
    YSmartPtr<YMutableMediaType> type = YMutableMediaType::audioType(kYMediaTypeOpus);
    type->setIntAttribute(kYMediaTypeChannels, channels);
    type->setIntAttribute(kYMediaTypeSampleRate, rate);
    return type;
}

TEST(YOpusDecoderTest, InputTypesAndRefusedPackets) {
    YSmartPtr<YOpusDecoder> decoder(new YOpusDecoder());
    EXPECT_EQ(decoder->name()->UTF8String(), std::string("opus"));
    // The output type follows from the input type and cannot be chosen, not even with the format
    // the decoder produces anyway.
    EXPECT_EQ(decoder->setOutputType(YMediaType::pcmType(2, 48000, 16)), -7);
    uint8_t byte = 0;
    EXPECT_EQ(decoder->processSample(YMediaSample::sampleWithBytes(opusType(2, 48000), &byte, 1, 0, nullptr, 0), 0),
              -1);
    // Opus does not work at 44100 Hz. The refusals after this one cover three channels, a type
    // with neither channels nor rate, and a type that is not Opus.
    EXPECT_EQ(decoder->setInputType(opusType(2, 44100)), -1);
    EXPECT_EQ(decoder->setInputType(opusType(3, 48000)), -1);
    EXPECT_EQ(decoder->setInputType(YMediaType::audioType(kYMediaTypeOpus)), -1);
    EXPECT_EQ(decoder->setInputType(YMediaType::pcmType(2, 48000, 16)), -1);
    // None of the refused types may leave an output type behind.
    EXPECT_EQ(decoder->outputType(), nullptr);
    ASSERT_EQ(decoder->setInputType(opusType(2, 48000)), 0);
    EXPECT_EQ(decoder->outputType()->intAttribute(kYMediaTypeDepthBits), 16);

    // A good packet, then an empty and a corrupt one: the pending sample stays the good one.
    YSmartPtr<YOpusEncoder> encoder(new YOpusEncoder());
    ASSERT_EQ(encoder->setInputType(YMediaType::pcmType(2, 48000, 16)), 0);
    // 960 frames at 48000 Hz make one packet of 20 ms.
    ASSERT_EQ(encoder->processSample(pcmSample(toneFrames(1000, 48000, 2, 960), 2, 48000, 0.25), 0), 0);
    YSmartPtr<YMediaSample> packet = encoder->takeSample();
    ASSERT_TRUE(packet);
    ASSERT_EQ(decoder->processSample(packet, 0), 0);
    EXPECT_EQ(decoder->processSample(YMediaSample::sampleWithBytes(opusType(2, 48000), nullptr, 0, 0, nullptr, 1), 0),
              -1);
    const uint8_t corrupt[] = {0xFF, 0xFF, 0xFF};
    EXPECT_EQ(decoder->processSample(YMediaSample::sampleWithBytes(opusType(2, 48000), corrupt, 3, 0, nullptr, 1), 0),
              -1);
    YSmartPtr<YMediaSample> decoded = decoder->takeSample();
    ASSERT_TRUE(decoded);
    // 960 frames * 2 channels * 2 bytes = 3840. The time of 0.25 below also belongs to the good
    // packet, as the refused ones carried time 1.
    EXPECT_EQ(decoded->buffer()->length(), 3840u);
    EXPECT_DOUBLE_EQ(decoded->time(), 0.25);
    EXPECT_EQ(decoder->takeSample(), nullptr);
}

// Packets of ffmpeg's libopus encoder, out of its Ogg file, decode to the tone.
TEST(YOpusDecoderTest, DecodesFfmpegPackets) {
    if (!ytest::requirePeer(ytest::haveProgram("ffmpeg"), "ffmpeg"))
        return;
    ytest::TemporaryDirectory dir("c33-opusdec");
    ytest::ProcessResult r = ytest::runProcess({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                                "sine=frequency=1000:sample_rate=48000:duration=2", "-ac", "2",
                                                "-c:a", "libopus", "-frame_duration", "20", dir / "tone.ogg"});
    ASSERT_TRUE(r.ran);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::vector<uint8_t>> packets = oggPackets(readFileBytes(dir / "tone.ogg"));
    // Two seconds in 20 ms packets give about 100. More than 50 also ensures that the slice taken
    // further down lies inside the decoded data.
    ASSERT_GT(packets.size(), 50u);
    ASSERT_EQ(std::string(packets[0].begin(), packets[0].begin() + 8), "OpusHead");

    YSmartPtr<YOpusDecoder> decoder(new YOpusDecoder());
    ASSERT_EQ(decoder->setInputType(opusType(2, 48000)), 0);
    std::vector<int16_t> pcm;
    // The first two packets of an Ogg Opus stream are headers, not audio, so decoding starts at
    // index 2.
    for (size_t i = 2; i < packets.size(); ++i) {
        SCOPED_TRACE(i);
        YSmartPtr<YMediaSample> packet =
            YMediaSample::sampleWithBytes(opusType(2, 48000), packets[i].data(), packets[i].size(), 0, nullptr, -1);
        ASSERT_EQ(decoder->processSample(packet, 0), 0);
        YSmartPtr<YMediaSample> out = decoder->takeSample();
        ASSERT_TRUE(out);
        EXPECT_EQ(out->buffer()->length(), 3840u);
        std::vector<int16_t> values = sampleValues<int16_t>(out);
        pcm.insert(pcm.end(), values.begin(), values.end());
    }
    // Positions count interleaved values: skipping 9600 drops the first 100 ms, where the codec is
    // still settling, and the next 48000 are half a second of stereo.
    std::vector<int16_t> steady(pcm.begin() + 9600, pcm.begin() + 9600 + 48000);
    ToneFit fit = fitTone(steady, 2, 0, 1000, 48000);
    EXPECT_GT(fit.snr, 20);
    // ffmpeg's sine source is at 1/8 of full scale, spread over two channels (1/sqrt 2 each).
    EXPECT_NEAR(fit.amplitude, 4096 / std::sqrt(2.0), 300);
}

}  // namespace
