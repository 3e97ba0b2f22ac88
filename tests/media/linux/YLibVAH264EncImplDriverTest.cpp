// The VA-API encoder through the real libva 2 and the tests' own VA driver (ytest_drv_video.so,
// every macroblock I_PCM), on an X11 VA display: what ffmpeg decodes is the frames we gave.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/YData.h"
#include "media/YLibVAH264EncImpl.h"
#include "media/YMediaSample.h"
#include "media/YMediaSampleBuffer.h"
#include "media/YMediaType.h"
#include "tests/media/MediaTestSupport.h"
#include "tests/support/YTestChildProcess.h"
#include "tests/support/YTestEnvironment.h"
#include "tests/support/YTestTemporaryDirectory.h"
#include "tests/support/YTestXServer.h"

namespace {

// Generated frames go through YLibVA2H264EncImpl one at a time, and the coded samples are gathered
// behind 32-bit lengths next to the output type's extra data. A Python child process turns that
// pair into a start-code stream, which ffmpeg either decodes for a byte comparison or traces
// header by header. The fixture starts the X server and points libva at the test driver before an
// encoder exists, because the driver is chosen from the environment when libva initialises. A
// stage that fails stops its test, so the later stages work on complete data.
constexpr int kW = 1920, kH = 1080;

// Planar Y, U, V of one frame (the byte order ffmpeg's yuv420p output has too).
std::string frame(int index) {
    // Luma takes 1920 * 1080 bytes and the two quarter-size chroma planes half as much again:
    // 3,110,400 bytes in all.
    std::string bytes(size_t(kW) * kH * 3 / 2, '\0');
    // Values stay within 16 to 235. Byte 1000 is 16 + 7001 % 220 = 197 in frame 0 and 16 + 7032 %
    // 220 = 228 in frame 1. The step of 31 per index makes the tests' frames differ at every byte,
    // so a repeated or swapped frame can't pass.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = char(16 + (i * 7 + i / 997 + size_t(index) * 31) % 220);
    return bytes;
}

// Keeps the low 32 bits, high byte first: 3840 (0x0F00) becomes 00 00 0F 00.
std::string bigEndian32(uint64_t value) {
    return {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
}

class YLibVAH264EncImplDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_server.startXvfb());
        m_server.exportDisplay();
        // The last argument replaces a value already set, so a driver chosen in the caller's
        // environment isn't loaded instead.
        setenv("LIBVA_DRIVER_NAME", "ytest", 1);
        setenv("LIBVA_DRIVERS_PATH", YK_TEST_VA_DRIVER_DIR, 1);
    }
    void TearDown() override {
        // The environment belongs to the whole process; left set, the variables would send later
        // users of libva to the test driver.
        unsetenv("LIBVA_DRIVER_NAME");
        unsetenv("LIBVA_DRIVERS_PATH");
    }

    // Encodes the frames with the profile code; the record and each sample behind its length.
    bool encode(int32_t profile, int frames, std::string* record, std::string* samples) {
        // On success the record is replaced, while the samples are appended to what the string
        // already holds, so callers pass an empty one. After false, neither is complete.
        YSmartPtr<YLibVA2H264EncImpl> encoder(new YLibVA2H264EncImpl());
        EXPECT_EQ(encoder->setProfile(profile, 0), 0);
        YSmartPtr<YMutableMediaType> type = packedPlanarType(kW, kH);
        if (encoder->setInputType(type.get()) != 0)
            return false;
        for (int i = 0; i < frames; ++i) {
            const std::string bytes = frame(i);
            // Time is in seconds at 30 frames a second: frame 3 is stamped 0.1.
            YSmartPtr<YMediaSample> sample =
                YMediaSample::sampleWithBytes(type.get(), bytes.data(), bytes.size(), 8, nullptr, i / 30.0);
            if (encoder->processSample(sample.get(), 0) != 0)
                return false;
            // One sample must come out for each one put in; an encoder that held a frame back
            // would fail here.
            YSmartPtr<YMediaSample> out = encoder->takeSample();
            if (!out)
                return false;
            const uint64_t length = out->buffer()->length();
            *samples += bigEndian32(length) + std::string(reinterpret_cast<const char*>(out->buffer()->bytes()), length);
        }
        YData* extra = yQuery<YData>(encoder->outputType()->attribute(kYMediaTypeExtraDataAVCC).get());
        if (!extra)
            return false;
        record->assign(static_cast<const char*>(extra->bytes()), extra->length());
        return true;
    }

    // The Annex B stream the viewer makes of the record and the samples.
    std::string annexB(const std::string& record, const std::string& samples) {
        ytest::TemporaryDirectory directory("m36-h264");
        const std::string recordPath = directory.write("record", record);
        const std::string samplesPath = directory.write("samples", samples);
        // With -c, sys.argv[0] is "-c" itself, so argv[1] is the directory to import from and
        // main() gets the rest: the option, the record path and the samples path.
        const std::string script =
            "import sys\n"
            "sys.path.insert(0, sys.argv[1])\n"
            "from viewer.h264 import main\n"
            "sys.exit(main(sys.argv[2:]))\n";
        ytest::ProcessResult result = ytest::runProcess({"/usr/bin/python3", "-c", script,
                                                         std::string(YK_TEST_PEERS_DIR) + "/..", "--extra-data",
                                                         recordPath, samplesPath},
                                                        {}, 60);
        // An ASSERT can't be used in a function that returns a value, so a failure is recorded
        // here and the output is returned all the same; the decoding test checks it for emptiness.
        EXPECT_TRUE(result.ran && result.status == 0) << result.err;
        return result.out;
    }

    ytest::XServer m_server;
};

// I_PCM carries the samples unchanged, so the test asks for equal bytes and not just for a close
// picture.
TEST_F(YLibVAH264EncImplDriverTest, ConstrainedBaselineDecodesToTheSourceFrames) {
    if (!ytest::requirePeer(ytest::haveProgram("ffmpeg"), "ffmpeg"))
        return;
    std::string record, samples;
    ASSERT_TRUE(encode(1, 4, &record, &samples));
    ASSERT_GT(record.size(), 8u);
    // Byte 1 of an avcC record is the profile indication; 66 is Baseline.
    EXPECT_EQ(uint8_t(record[1]), 66);
    const std::string stream = annexB(record, samples);
    ASSERT_FALSE(stream.empty());
    ytest::ProcessResult decoded = ytest::runProcess(
        {"ffmpeg", "-v", "error", "-f", "h264", "-i", "pipe:", "-f", "rawvideo", "-pix_fmt", "yuv420p", "pipe:"}, stream,
        120);
    ASSERT_TRUE(decoded.ran);
    ASSERT_EQ(decoded.status, 0) << decoded.err;
    const size_t frameBytes = size_t(kW) * kH * 3 / 2;
    // 1080 isn't a multiple of 16, so H.264 codes 68 macroblock rows, or 1088 lines. The exact
    // size of 12,441,600 bytes shows that the stream's cropping removes the 8 extra lines of each
    // frame.
    ASSERT_EQ(decoded.out.size(), 4 * frameBytes);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of picture data.
        EXPECT_TRUE(decoded.out.compare(size_t(i) * frameBytes, frameBytes, frame(i)) == 0);
    }
}

TEST_F(YLibVAH264EncImplDriverTest, MainAndHighHeadersReadBackFromTheDriversStream) {
    if (!ytest::requirePeer(ytest::haveProgram("ffmpeg"), "ffmpeg"))
        return;
    for (auto [code, profileIdc] : {std::pair{2, 77}, {4, 100}}) {
        SCOPED_TRACE(profileIdc);
        std::string record, samples;
        ASSERT_TRUE(encode(code, 2, &record, &samples));
        // The stream is copied, not decoded: the headers announce CABAC while the driver writes
        // CAVLC slice data, so only the headers can be read back. The trace goes to stderr, hence
        // the searches in err.
        ytest::ProcessResult trace =
            ytest::runProcess({"ffmpeg", "-loglevel", "trace", "-f", "h264", "-i", "pipe:", "-c", "copy", "-bsf:v",
                               "trace_headers", "-f", "null", "-"},
                              annexB(record, samples), 60);
        ASSERT_TRUE(trace.ran);
        EXPECT_EQ(trace.err.find("Failed to read unit"), std::string::npos);
        // The searched text includes the trace's column padding, so the number of spaces matters.
        EXPECT_NE(trace.err.find("profile_idc                                          " +
                                 std::string(profileIdc == 77 ? "01001101 = 77" : "01100100 = 100")),
                  std::string::npos);
        EXPECT_NE(trace.err.find("entropy_coding_mode_flag                                    1 = 1"), std::string::npos);
        EXPECT_NE(trace.err.find("frame_crop_bottom_offset"), std::string::npos);
        // The P slice's header: frame_num 1 with a CABAC init index.
        EXPECT_NE(trace.err.find("cabac_init_idc"), std::string::npos);
    }
}

}  // namespace
