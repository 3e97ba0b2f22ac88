#include "media/YPCMConverter.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "foundation/YArray.h"
#include "tests/media/BitmapTestSupport.h"
#include "tests/media/SoundTestSupport.h"
#include "tests/support/YTestLogging.h"

namespace {

YSmartPtr<YPCMConverter> converter(int32_t channels, int32_t rate, int32_t depth, int32_t outRate, int32_t outDepth) {
    YSmartPtr<YPCMConverter> c(new YPCMConverter());
    EXPECT_EQ(c->setInputType(YMediaType::pcmType(channels, rate, depth)), 0);
    EXPECT_EQ(c->setOutputType(YMediaType::pcmType(2, outRate, outDepth)), 0);
    return c;
}

std::string typeList(YArray* types) {
    std::string text;
    for (uint64_t i = 0; types && i < types->count(); ++i) {
        YMediaType* t = yQuery<YMediaType>(types->objectAtIndexNoRetain(i));
        text += "(" + std::to_string(t->intAttribute(kYMediaTypeChannels)) + "," +
                std::to_string(t->intAttribute(kYMediaTypeSampleRate)) + "," +
                std::to_string(t->intAttribute(kYMediaTypeDepthBits)) + ")";
    }
    return text;
}

TEST(YPCMConverterTest, OffersStereoTypesInOrder) {
    YSmartPtr<YPCMConverter> c(new YPCMConverter());
    EXPECT_EQ(c->supportedOutputTypes(), nullptr);
    ASSERT_EQ(c->setInputType(YMediaType::pcmType(6, 48000, 16)), 0);
    EXPECT_EQ(typeList(c->supportedOutputTypes()),
              "(2,48000,16)(2,48000,32)(2,44100,16)(2,44100,32)(2,96000,16)(2,96000,32)");
    ASSERT_EQ(c->setInputType(YMediaType::pcmType(2, 48000, 16)), 0);
    EXPECT_EQ(typeList(c->supportedOutputTypes()), "(2,48000,32)(2,44100,16)(2,44100,32)(2,96000,16)(2,96000,32)");
    // An unknown rate keeps only the same-rate types.
    ASSERT_EQ(c->setInputType(YMediaType::pcmType(2, 22050, 32)), 0);
    EXPECT_EQ(typeList(c->supportedOutputTypes()), "(2,22050,16)");
    // The input's own format is not offered, nor a type that is not in the list.
    EXPECT_EQ(c->setOutputType(YMediaType::pcmType(2, 22050, 32)), -1);
    EXPECT_EQ(c->setOutputType(YMediaType::pcmType(1, 22050, 16)), -1);
    EXPECT_EQ(c->setOutputType(YMediaType::pcmType(2, 22050, 16)), 0);
}

TEST(YPCMConverterTest, RefusedInputTypesChangeNothing) {
    ytest::LogCapture log;
    YSmartPtr<YPCMConverter> c(new YPCMConverter());
    ASSERT_EQ(c->setInputType(YMediaType::pcmType(6, 44100, 32)), 0);
    const std::string before = typeList(c->supportedOutputTypes());
    struct Row {
        const char* name;
        YSmartPtr<YMediaType> type;
    };
    Row rows[] = {
        {"mono", YMediaType::pcmType(1, 48000, 16)},
        {"24-bit", YMediaType::pcmType(2, 48000, 24)},
        {"8-bit", YMediaType::pcmType(2, 48000, 8)},
        {"not pcm", YMediaType::audioType(kYMediaTypeOpus)},
        {"null", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(c->setInputType(row.type), -1);
        EXPECT_EQ(typeList(c->supportedOutputTypes()), before);
    }
    EXPECT_EQ(log.count("unsupported type:"), 5);
}

TEST(YPCMConverterTest, UpsamplingCarriesTheLastFrameAsAnchor) {
    YSmartPtr<YPCMConverter> c = converter(2, 48000, 16, 96000, 16);
    EXPECT_EQ(sampleValues<int16_t>(c->convertSample(pcmSample<int16_t>({0, 0, 100, -100}, 2, 48000))),
              (std::vector<int16_t>{0, 0, 50, -50, 100, -100}));
    EXPECT_TRUE(c->carryIsAnchor());
    EXPECT_EQ(sampleValues<int16_t>(c->convertSample(pcmSample<int16_t>({200, -200}, 2, 48000))),
              (std::vector<int16_t>{150, -150, 200, -200}));
}

TEST(YPCMConverterTest, DownsamplingBlockCountsAndTimes) {
    YSmartPtr<YPCMConverter> c = converter(2, 48000, 16, 44100, 16);
    EXPECT_EQ(c->taps().size(), 135u);
    std::vector<int16_t> block = toneFrames(1000, 48000, 2, 960);
    YSmartPtr<YMediaSample> first = c->convertSample(pcmSample(block, 2, 48000, 5.0));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->buffer()->length(), 880u * 4);
    EXPECT_EQ(c->carriedFrames(), 174u);
    EXPECT_FALSE(c->carryIsAnchor());
    EXPECT_DOUBLE_EQ(first->time(), 5.0);
    for (int i = 1; i <= 3; ++i) {
        YSmartPtr<YMediaSample> next = c->convertSample(pcmSample(block, 2, 48000, 5.0 + 0.02 * i));
        ASSERT_TRUE(next);
        EXPECT_EQ(next->buffer()->length(), 882u * 4);
        EXPECT_EQ(c->carriedFrames(), 174u);
        if (i == 1) {
            EXPECT_NEAR(next->time(), 5.02 - (0.02 - 880.0 / 44100), 1e-12);
        }
    }
    // An untimed input gives time 0 and leaves the drift alone.
    double drift = c->timeDrift();
    YSmartPtr<YMediaSample> untimed = c->convertSample(pcmSample(block, 2, 48000));
    ASSERT_TRUE(untimed);
    EXPECT_EQ(untimed->time(), 0);
    EXPECT_EQ(c->timeDrift(), drift);
}

TEST(YPCMConverterTest, DepthConversionAndChannelReduction) {
    YSmartPtr<YPCMConverter> down = converter(2, 48000, 32, 48000, 16);
    EXPECT_EQ(sampleValues<int16_t>(down->convertSample(pcmSample<int32_t>({0x7FFF0000, -65536}, 2, 48000))),
              (std::vector<int16_t>{0x7FFF, -1}));
    YSmartPtr<YPCMConverter> up = converter(2, 48000, 16, 48000, 32);
    EXPECT_EQ(sampleValues<int32_t>(up->convertSample(pcmSample<int16_t>({-1, 1}, 2, 48000))),
              (std::vector<int32_t>{-1, 0x00010001}));
    // Six channels keep their first two, untouched, and the time.
    YSmartPtr<YPCMConverter> mix = converter(6, 48000, 16, 48000, 16);
    YSmartPtr<YMediaSample> mixed = mix->convertSample(pcmSample<int16_t>({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 6,
                                                                           48000, 0.5));
    EXPECT_EQ(sampleValues<int16_t>(mixed), (std::vector<int16_t>{1, 2, 7, 8}));
    EXPECT_DOUBLE_EQ(mixed->time(), 0.5);
}

TEST(YPCMConverterTest, InputWithoutWholeFrameGivesNoSample) {
    for (int32_t outRate : {48000, 44100, 96000}) {
        SCOPED_TRACE(outRate);
        YSmartPtr<YPCMConverter> c = converter(6, 48000, 16, outRate, 32);
        EXPECT_EQ(c->convertSample(pcmSample<int16_t>({1, 2, 3, 4, 5}, 6, 48000)), nullptr);
        EXPECT_EQ(c->convertSample(pcmSample<int16_t>({}, 6, 48000)), nullptr);
        EXPECT_EQ(c->carriedFrames(), 0u);
    }
}

// 269 taps over M = 2: each output waits until its taps are inside the stream, so nothing is read
// past the interpolated frames (ASan watches the scratch buffers), and over many blocks the
// output keeps pace with half the input.
TEST(YPCMConverterTest, LongFilterKeepsItsHistory) {
    YSmartPtr<YPCMConverter> c = converter(2, 96000, 16, 48000, 16);
    EXPECT_EQ(c->taps().size(), 269u);
    uint64_t in = 0;
    uint64_t out = 0;
    std::vector<int16_t> all;
    for (int64_t frames : {1, 7, 100, 1920, 1920, 3, 1920, 1920, 1920, 1920}) {
        std::vector<int16_t> block = toneFrames(1000, 96000, 2, frames, 16000, int64_t(in));
        in += uint64_t(frames);
        YSmartPtr<YMediaSample> s = c->convertSample(pcmSample(block, 2, 96000));
        std::vector<int16_t> values = sampleValues<int16_t>(s);
        out += values.size() / 2;
        all.insert(all.end(), values.begin(), values.end());
        EXPECT_LE(c->carriedFrames(), 269u + 2u);
    }
    EXPECT_GE(out, in / 2 - 135);
    EXPECT_LE(out, in / 2);
    // The kept history makes one continuous tone.
    std::vector<int16_t> steady(all.begin() + 400, all.end());
    EXPECT_GT(fitTone(steady, 2, 0, 1000, 48000).snr, 60);
}

TEST(YPCMConverterTest, ToneQualityBetween48000And44100) {
    struct Row {
        int32_t from;
        int32_t to;
    };
    for (Row row : {Row{48000, 44100}, Row{44100, 48000}}) {
        SCOPED_TRACE(std::to_string(row.from) + " -> " + std::to_string(row.to));
        YSmartPtr<YPCMConverter> c = converter(2, row.from, 16, row.to, 16);
        std::vector<int16_t> out;
        const int64_t block = row.from / 50;
        for (int64_t i = 0; i < 50; ++i) {
            std::vector<int16_t> in = toneFrames(1000, row.from, 2, block, 16000, i * block);
            std::vector<int16_t> values = sampleValues<int16_t>(c->convertSample(pcmSample(in, 2, row.from)));
            out.insert(out.end(), values.begin(), values.end());
        }
        // Past the filter's start-up.
        std::vector<int16_t> steady(out.begin() + 1000, out.end());
        ToneFit fit = fitTone(steady, 2, 1, 1000, row.to);
        EXPECT_GE(fit.snr, 60);
        EXPECT_NEAR(fit.amplitude, 16000, 160);
    }
}

// Feeds the same noisy tone of `amplitude` (1 is full scale; above it the tone is clipped), cut
// into `blocks`, through the Python model (which builds the whole interpolated stream) and
// through the converter with each kernel, for the six rate pairs and both depths, and compares
// the output bit for bit.
void expectMatchesModel(const std::vector<int64_t>& blocks, const std::vector<bool>& kernels, double amplitude) {
    struct Row {
        int32_t from;
        int32_t to;
    };
    const Row rows[] = {{44100, 48000}, {44100, 96000}, {48000, 44100},
                        {48000, 96000}, {96000, 44100}, {96000, 48000}};
    std::string blockList;
    int64_t totalFrames = 0;
    for (int64_t b : blocks) {
        blockList += (blockList.empty() ? "" : ",") + std::to_string(b);
        totalFrames += b;
    }
    ytest::TemporaryDirectory dir("c33-pcm");
    std::mt19937 rng(33);
    for (const Row& row : rows) {
        for (int32_t depth : {16, 32}) {
            SCOPED_TRACE(std::to_string(row.from) + " -> " + std::to_string(row.to) + " depth " +
                         std::to_string(depth));
            std::vector<int32_t> wide(size_t(totalFrames * 2));
            double scale = depth == 16 ? 32767 : 2147483647.0;
            for (size_t i = 0; i < wide.size(); ++i) {
                double v = amplitude * std::sin(double(i / 2) * 0.07) + 0.1 * (double(rng() % 2001) / 1000 - 1);
                wide[i] = int32_t(std::clamp(v * scale, -scale - 1, scale));
            }
            std::vector<uint8_t> bytes;
            if (depth == 16) {
                std::vector<int16_t> narrow(wide.begin(), wide.end());
                bytes.assign(reinterpret_cast<uint8_t*>(narrow.data()),
                             reinterpret_cast<uint8_t*>(narrow.data()) + narrow.size() * 2);
            } else {
                bytes.assign(reinterpret_cast<uint8_t*>(wide.data()),
                             reinterpret_cast<uint8_t*>(wide.data()) + wide.size() * 4);
            }
            writeFileBytes(dir / "in", bytes.data(), bytes.size());
            std::string args = std::to_string(row.from) + " " + std::to_string(row.to) + " " + std::to_string(depth) +
                               " " + quoted(dir / "in") + " " + quoted(dir / "out") + " " + blockList;
            ASSERT_TRUE(runPythonPeer("pcm_converter_model.py", args));
            std::vector<uint8_t> expected = readFileBytes(dir / "out");

            for (bool vectorised : kernels) {
                SCOPED_TRACE(vectorised ? "vector kernel" : "scalar kernel");
                YSmartPtr<YPCMConverter> c = converter(2, row.from, depth, row.to, depth);
                c->setVectorised(vectorised);
                std::vector<uint8_t> actual;
                size_t offset = 0;
                const size_t frameBytes = size_t(depth / 8 * 2);
                for (int64_t b : blocks) {
                    YSmartPtr<YMediaSample> in = YMediaSample::sampleWithBytes(
                        YMediaType::pcmType(2, row.from, depth), bytes.data() + offset, uint64_t(b) * frameBytes, 0,
                        nullptr, -1);
                    offset += size_t(b) * frameBytes;
                    YSmartPtr<YMediaSample> out = c->convertSample(in);
                    int32_t count = out ? int32_t(out->buffer()->length() / frameBytes) : 0;
                    const uint8_t* p = reinterpret_cast<const uint8_t*>(&count);
                    actual.insert(actual.end(), p, p + 4);
                    if (out)
                        actual.insert(actual.end(), out->buffer()->bytes(),
                                      out->buffer()->bytes() + out->buffer()->length());
                }
                ASSERT_EQ(actual.size(), expected.size());
                EXPECT_TRUE(actual == expected);
            }
        }
    }
}

// Bit for bit against the Python model over blocks of odd sizes, so that the carry is sometimes an
// anchor and sometimes a run of frames. A loud tone with noise, reaching close to both ends of
// the range.
TEST(YPCMConverterTest, MatchesReferenceModel) {
    if (!ytest::requirePeer(haveNumpy(), "python3 with numpy"))
        return;
    expectMatchesModel({441, 1, 960, 147, 160, 333, 1000}, {true}, 0.9);
}

// The outputs of one phase are filtered in batches: long blocks give several batches a phase and a
// short last one, short blocks a single output a phase. The scalar loop, which processors without
// the SIMD kernel run, must give the same bits. The tone is clipped: runs of frames on both ends of
// the range, where the interpolation is clamped.
TEST(YPCMConverterTest, MatchesReferenceModelAcrossBatchesAndKernels) {
    if (!ytest::requirePeer(haveNumpy(), "python3 with numpy"))
        return;
    expectMatchesModel({4800, 1, 2000, 7, 1281, 960, 2}, {true, false}, 1.3);
}

}  // namespace
