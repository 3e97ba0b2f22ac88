/*
 * Drives the H.264 encoder with synthetic 4:2:0 pictures and judges the result by decoding it with
 * ffmpeg, by its NAL unit types or by comparing bytes. An input type has to be accepted first;
 * then each processSample call is followed by takeSample, which hands over the pending output. The
 * output type appears only once a frame has been encoded, and its extra data has to go ahead of
 * the frames to make a stream that can be decoded. The helpers share one plane layout:
 * planarSample joins the planes in the order that the offsets of planarType describe.
 */
#include "media/YOpenH264Encoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "foundation/YArray.h"
#include "foundation/YData.h"
#include "foundation/YString.h"
#include "media/YMediaSample.h"
#include "media/YMediaSampleBuffer.h"
#include "media/YMediaType.h"
#include "media/YMediaTypeConverter.h"
#include "tests/media/H264TestSupport.h"
#include "tests/support/YTestChildProcess.h"

namespace {

// A moving smooth pattern with sharp-edged boxes, as a screen would show, in 4:2:0 planes.
struct Picture {
    // Both dimensions are expected to be even, since each chroma plane is half as wide and half as
    // high. A 320x192 picture has 61440 luma bytes and 15360 bytes in each of u and v.
    int width, height;
    std::vector<uint8_t> y, u, v;
};

Picture pattern(int width, int height, int frame) {
    Picture p{width, height, std::vector<uint8_t>(size_t(width) * height),
              std::vector<uint8_t>(size_t(width / 2) * (height / 2)), std::vector<uint8_t>(size_t(width / 2) * (height / 2))};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The value stays between 48 and 208, so the cast to uint8_t cannot wrap. Each frame
            // shifts the wave by two pixels.
            double value = 128 + 80 * std::sin((x + 2 * frame) / 23.0) * std::cos(y / 31.0);
            // Boxes of 40x40 pixels lie on diagonals, one in five along a row: at the top, x from
            // 0 to 39 and again from 200 to 239. They stay in place while the wave moves, and 230
            // is above the highest value of the wave, so their edges remain sharp.
            if ((x / 40 + y / 40) % 5 == 0)
                value = 230;
            p.y[size_t(y) * width + x] = uint8_t(value);
        }
    for (int y = 0; y < height / 2; ++y)
        for (int x = 0; x < width / 2; ++x) {
            // Chroma does not depend on the frame number, so only luma changes over time.
            p.u[size_t(y) * (width / 2) + x] = uint8_t(128 + 40 * std::sin(x / 17.0));
            p.v[size_t(y) * (width / 2) + x] = uint8_t(128 + 40 * std::cos(y / 13.0));
        }
    return p;
}

YSmartPtr<YMutableMediaType> planarType(int width, int height) {
    YSmartPtr<YMutableMediaType> type = YMutableMediaType::videoType(kYMediaTypeYV12);
    // For 320x192, ySize is 61440 and cSize 15360, which puts U at 61440 and V at 76800. The rows
    // have no padding, so each pitch equals the width of its plane.
    const int ySize = width * height, cSize = ySize / 4;
    for (auto [key, value] : {std::pair{kYMediaTypeWidth, width}, {kYMediaTypeHeight, height}, {kYMediaTypeYOffset, 0},
                              {kYMediaTypeYPitch, width}, {kYMediaTypeUOffset, ySize}, {kYMediaTypeUPitch, width / 2},
                              {kYMediaTypeVOffset, ySize + cSize}, {kYMediaTypeVPitch, width / 2}})
        type->setIntAttribute(key, value);
    return type;
}

YSmartPtr<YMediaSample> planarSample(YMediaType* type, const Picture& p, double time) {
    // The order Y, U, V must match the offsets set in planarType; swapping the two chroma inserts
    // would exchange the colours without any error.
    std::vector<uint8_t> bytes(p.y);
    bytes.insert(bytes.end(), p.u.begin(), p.u.end());
    bytes.insert(bytes.end(), p.v.begin(), p.v.end());
    return YMediaSample::sampleWithBytes(type, bytes.data(), bytes.size(), 8, nullptr, time);
}

double psnr(const uint8_t* a, const uint8_t* b, size_t count) {
    double squared = 0;
    for (size_t i = 0; i < count; ++i)
        squared += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    // Equal inputs would divide by zero, so they get a fixed 99 instead. The limit of 38 dB used
    // below allows a mean squared error of about 10.3.
    return squared == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(count) / squared);
}

TEST(YOpenH264EncoderTest, FramesDecodeWithFfmpegForBothOutputTypes) {
    constexpr int kWidth = 320, kHeight = 192, kFrames = 6;
    for (int32_t subtype : {kYMediaTypeH264, kYMediaTypeAVCC}) {
        SCOPED_TRACE(subtype);
        YSmartPtr<YOpenH264Encoder> encoder(new YOpenH264Encoder());
        ASSERT_EQ(encoder->setOutputType(YMediaType::videoType(subtype)), 0);
        YSmartPtr<YMutableMediaType> type = planarType(kWidth, kHeight);
        ASSERT_EQ(encoder->setInputType(type.get()), 0);
        // Accepting the input type is not enough to make an output type; the first frame does
        // that.
        EXPECT_FALSE(encoder->outputType());
        std::string stream;
        std::vector<Picture> pictures;
        for (int frame = 0; frame < kFrames; ++frame) {
            pictures.push_back(pattern(kWidth, kHeight, frame));
            ASSERT_EQ(encoder->processSample(planarSample(type.get(), pictures.back(), frame / 60.0).get(), 0), 0);
            YSmartPtr<YMediaSample> out = encoder->takeSample();
            ASSERT_TRUE(out);
            // Taking the sample empties the encoder, so a second call must give null.
            EXPECT_FALSE(encoder->takeSample());
            EXPECT_DOUBLE_EQ(out->time(), frame / 60.0);
            if (frame == 0) {
                YMediaType* outType = encoder->outputType().get();
                ASSERT_TRUE(outType);
                EXPECT_EQ(outType->subtype(), subtype);
                EXPECT_EQ(outType->intAttribute(kYMediaTypeWidth), kWidth);
                // The parameter sets go in front once, before the first frame, since the decoder
                // needs them to read any slice.
                stream = extraData(outType);
                ASSERT_GE(stream.size(), 8u);
                // The explicit length is needed because the string begins with zero bytes and
                // would otherwise be empty.
                EXPECT_EQ(stream.substr(0, 4), std::string("\0\0\0\1", 4));
                // The NAL header follows the four-byte start code, and its low five bits hold the
                // unit type.
                EXPECT_EQ(stream[4] & 0x1F, 7);  // SPS first
            }
            stream += annexB(out.get(), nullptr);
        }
        ytest::ProcessResult decoded = decodeWithFfmpeg(stream);
        ASSERT_TRUE(decoded.ran);
        ASSERT_EQ(decoded.status, 0) << decoded.err;
        // A 4:2:0 frame takes one and a half bytes per pixel, here 92160. The total is asserted
        // before the loop below, which reads each frame at a multiple of this size.
        const size_t frameBytes = size_t(kWidth) * kHeight * 3 / 2;
        ASSERT_EQ(decoded.out.size(), frameBytes * kFrames);
        // Only the luma plane of each decoded frame is compared with its source picture.
        for (int frame = 0; frame < kFrames; ++frame)
            EXPECT_GE(psnr(reinterpret_cast<const uint8_t*>(decoded.out.data()) + frame * frameBytes,
                           pictures[size_t(frame)].y.data(), size_t(kWidth) * kHeight),
                      38.0)
                << frame;
    }
}

TEST(YOpenH264EncoderTest, KeyFrameRequestsAndThePeriod) {
    constexpr int kWidth = 160, kHeight = 96;
    YSmartPtr<YOpenH264Encoder> encoder(new YOpenH264Encoder());
    YSmartPtr<YMutableMediaType> type = planarType(kWidth, kHeight);
    ASSERT_EQ(encoder->setInputType(type.get()), 0);
    std::vector<int> idrFrames;
    // 245 frames are enough to tell two ways of counting apart: a period of 120 that ignored
    // requests would put key frames at 120 and 240.
    for (int frame = 0; frame < 245; ++frame) {
        // A flag value of 1 asks for a key frame.
        const uint32_t flags = frame == 50 ? 1 : 0;
        ASSERT_EQ(encoder->processSample(planarSample(type.get(), pattern(kWidth, kHeight, frame), frame / 60.0).get(), flags), 0);
        YSmartPtr<YMediaSample> out = encoder->takeSample();
        ASSERT_TRUE(out);
        std::vector<int> types;
        annexB(out.get(), &types);
        // Unit type 5 is a slice of an IDR picture, 7 is an SPS and 8 is a PPS.
        if (std::find(types.begin(), types.end(), 5) != types.end()) {
            idrFrames.push_back(frame);
            // Parameter sets come as units of their own ahead of each IDR slice.
            ASSERT_GE(types.size(), 3u);
            EXPECT_EQ(types[0], 7);
            EXPECT_EQ(types[1], 8);
        }
    }
    // The request at frame 50 restarts the period, so the next IDR comes at 50 + 120 = 170 and the
    // one after it would be at 290, past the end.
    EXPECT_EQ(idrFrames, (std::vector<int>{0, 50, 170}));
}

// The encoder writes each frame into the buffer of the one before when nothing else holds it, and
// into a new one otherwise: a held output keeps its bytes, and both roads give the same bytes.
// Jumps of the pattern and a key-frame request make the frames' sizes go up and down, so a reused
// buffer shrinks and grows.
TEST(YOpenH264EncoderTest, HeldOutputsKeepTheirBytesAndReusedBuffersGiveTheSame) {
    constexpr int kWidth = 320, kHeight = 192, kFrames = 8;
    YSmartPtr<YMutableMediaType> type = planarType(kWidth, kHeight);
    std::vector<std::string> released, held;
    std::vector<YSmartPtr<YMediaSample>> kept;
    // The first pass lets go of each output before the next frame is encoded, and the second keeps
    // them all. Each pass has its own encoder, so both start from the same state.
    for (bool hold : {false, true}) {
        SCOPED_TRACE(hold);
        YSmartPtr<YOpenH264Encoder> encoder(new YOpenH264Encoder());
        ASSERT_EQ(encoder->setInputType(type.get()), 0);
        for (int frame = 0; frame < kFrames; ++frame) {
            // The pattern numbers run 0, 1, 2, 120, 4, 5, 240, 7, so the picture jumps at every
            // third frame.
            const Picture p = pattern(kWidth, kHeight, frame % 3 ? frame : 40 * frame);
            ASSERT_EQ(encoder->processSample(planarSample(type.get(), p, frame / 60.0).get(), frame == 5 ? 1 : 0), 0);
            YSmartPtr<YMediaSample> out = encoder->takeSample();
            ASSERT_TRUE(out);
            // The bytes are copied out at once, because in the first pass the next frame may
            // overwrite this buffer.
            const std::string bytes(reinterpret_cast<const char*>(out->buffer()->bytes()), out->buffer()->length());
            (hold ? held : released).push_back(bytes);
            if (hold)
                kept.push_back(out);
        }
    }
    ASSERT_EQ(released, held);
    // The held samples are read again after all frames are done and must still match the copies
    // taken at the time. Neighbours must also have different buffers, or one would have been
    // overwritten.
    for (size_t i = 0; i < kept.size(); ++i) {
        SCOPED_TRACE(i);
        YMediaSampleBuffer* buffer = kept[i]->buffer();
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer->bytes()), buffer->length()), held[i]);
        if (i) {
            EXPECT_NE(buffer, kept[i - 1]->buffer());
        }
    }
    // Without at least one larger and one smaller frame the test would not reach both cases of
    // reuse, so that is checked too.
    bool grew = false, shrank = false;
    for (size_t i = 1; i < held.size(); ++i) {
        grew = grew || held[i].size() > held[i - 1].size();
        shrank = shrank || held[i].size() < held[i - 1].size();
    }
    EXPECT_TRUE(grew && shrank);
}

TEST(YOpenH264EncoderTest, QualitySetsTheSliceQP) {
    constexpr int kWidth = 160, kHeight = 96;
    YSmartPtr<YOpenH264Encoder> encoder(new YOpenH264Encoder());
    ASSERT_EQ(encoder->setOutputType(YMediaType::videoType(kYMediaTypeH264)), 0);
    YSmartPtr<YMutableMediaType> type = planarType(kWidth, kHeight);
    ASSERT_EQ(encoder->setInputType(type.get()), 0);
    EXPECT_DOUBLE_EQ(encoder->quality(), 0.5);
    // The outcome of setQuality is read through lastQualityResult, so the value is set here even
    // though it equals the default.
    encoder->setQuality(0.5);
    EXPECT_EQ(encoder->lastQualityResult(), 0);
    std::string stream;
    for (int frame = 0; frame < 2; ++frame) {
        ASSERT_EQ(encoder->processSample(planarSample(type.get(), pattern(kWidth, kHeight, frame), frame).get(), 0), 0);
        // The extra data can only be read after the first processSample, so it is fetched inside
        // the loop and placed before that frame's units.
        if (frame == 0)
            stream = extraData(encoder->outputType().get());
        stream += annexB(encoder->takeSample().get(), nullptr);
    }
    // The trace_headers filter prints the parsed header fields to the error output, which is
    // searched below.
    ytest::ProcessResult trace = ytest::runProcess(
        {"ffmpeg", "-v", "trace", "-f", "h264", "-i", "pipe:", "-c:v", "copy", "-bsf:v", "trace_headers", "-f", "null", "-"},
        stream, 60);
    ASSERT_TRUE(trace.ran);
    // QP = 26 + pic_init_qp_minus26 + slice_qp_delta.
    auto valueAfter = [&](const std::string& name) {
        // The search takes the first match, so slice_qp_delta is that of the first slice printed.
        const size_t at = trace.err.find(name);
        EXPECT_NE(at, std::string::npos) << name;
        // A missing name gives 1000, which makes the sum below fail instead of parsing unrelated
        // text.
        if (at == std::string::npos)
            return 1000;
        const size_t eq = trace.err.find('=', at);
        return std::stoi(trace.err.substr(eq + 1));
    };
    // The expected QP of 25 means that the two coded fields add up to -1.
    EXPECT_EQ(26 + valueAfter("pic_init_qp_minus26") + valueAfter("slice_qp_delta"), 25);
}

TEST(YOpenH264EncoderTest, InputTypesRatesAndRefusals) {
    YSmartPtr<YOpenH264Encoder> encoder(new YOpenH264Encoder());
    EXPECT_EQ(encoder->name()->UTF8String(), std::string("h264 sw"));
    YSmartPtr<YArray> outputs = encoder->supportedOutputTypes();
    ASSERT_EQ(outputs->count(), 2u);
    EXPECT_EQ(yQuery<YMediaType>(outputs->objectAtIndexNoRetain(0))->subtype(), kYMediaTypeH264);
    EXPECT_EQ(encoder->setOutputType(YMediaType::videoType(kYMediaTypeYVS)), -1);
    // Hardware is refused with a code of its own, -7, while asking for software succeeds.
    EXPECT_EQ(encoder->setHardwareAcceleration(true), -7);
    EXPECT_EQ(encoder->setHardwareAcceleration(false), 0);
    EXPECT_FALSE(encoder->isHardware());

    // No accepted type: nothing to encode with.
    YSmartPtr<YMutableMediaType> small = planarType(64, 64);
    EXPECT_EQ(encoder->processSample(planarSample(small.get(), pattern(64, 64, 0), 0).get(), 0), -1);
    EXPECT_EQ(encoder->setInputType(YMediaType::videoType(kYMediaTypeYV12)), -1);  // no size
    EXPECT_EQ(encoder->setInputType(YMediaType::videoType(kYMediaTypeRGBA)), -1);

    // Semi-planar 1080p: chroma buffers of a quarter frame each.
    YSmartPtr<YMutableMediaType> nv12 = YMutableMediaType::videoType(kYMediaTypeNV12);
    // The two chroma components are interleaved, so a chroma row is as long as a luma row and the
    // pitch is 1920 for both.
    for (auto [key, value] : {std::pair{kYMediaTypeWidth, 1920}, {kYMediaTypeHeight, 1080}, {kYMediaTypeYPitch, 1920},
                              {kYMediaTypeUVOffset, 1920 * 1080}, {kYMediaTypeUVPitch, 1920}})
        nv12->setIntAttribute(key, value);
    ASSERT_EQ(encoder->setInputType(nv12.get()), 0);
    // 960 * 540 = 518400 bytes for each chroma component.
    EXPECT_EQ(encoder->chromaBufferSize(), 518400u);
    // The planes fill exactly 1920 * 1080 * 3 / 2 = 3110400 bytes, so the sample below that is one
    // byte shorter is already too small.
    std::vector<uint8_t> frame(1920 * 1080 * 3 / 2, 100);
    ASSERT_EQ(encoder->processSample(YMediaSample::sampleWithBytes(nv12.get(), frame.data(), frame.size(), 0, nullptr, 0).get(), 0), 0);
    EXPECT_TRUE(encoder->takeSample());
    // A buffer shorter than its planes, and a frame of another size, are refused.
    EXPECT_EQ(encoder->processSample(
                  YMediaSample::sampleWithBytes(nv12.get(), frame.data(), frame.size() - 1, 0, nullptr, 0).get(), 0),
              -1);
    EXPECT_EQ(encoder->processSample(planarSample(small.get(), pattern(64, 64, 0), 0).get(), 0), -1);

    ASSERT_EQ(encoder->setBitrate(250000), 0);
    EXPECT_EQ(encoder->bitrate(), 250000);
    EXPECT_EQ(encoder->setBitrate(-5), -1);
}

}  // namespace
