// The VA-API encoder's own work beside what it stands on:
// - the start-code conversion of a full coded buffer (3,264,000 bytes, the size for 1920 by 1088)
//   beside a bare memchr scan for the byte 01 over the same buffer;
// - the upload of a 1080p YV12 frame into the derived NV12 image of a stand-in driver beside bare
//   libyuv I420ToNV12 between the same buffers;
// - a whole processSample on the stand-in driver beside the upload alone (the rest is the
//   encoder's bookkeeping: parameter buffers, headers, the coded copy and its conversion).
// The last two pairs run side by side in every iteration of one benchmark (yBenchPairedLoop).
#include <benchmark/benchmark.h>

#include <libyuv/convert_from.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "bench/YBenchCPU.h"
#include "bench/YBenchPairedLoop.h"
#include "bench/YBenchRatioReporter.h"
#include "media/YLibVAH264Enc.h"
#include "media/YLibVAH264EncImpl.h"
#include "media/YMediaSample.h"
#include "media/YMediaSampleBuffer.h"
#include "media/YMediaType.h"
#include "tests/media/MediaTestSupport.h"
#include "tests/support/YTestXServer.h"

namespace {

constexpr size_t kCodedBufferBytes = 1920 * 1088 * 400 / 256;

// An SPS, a PPS and one slice filling the rest with random bytes carrying emulation prevention,
// so that the only 4-byte start codes are the three at `starts`.
struct CodedFrame {
    std::vector<uint8_t> bytes;
    std::vector<size_t> starts;
};

const CodedFrame& codedFrame() {
    static const CodedFrame frame = [] {
        CodedFrame f;
        std::mt19937 random(7);
        auto unit = [&](uint8_t header, size_t length) {
            f.starts.push_back(f.bytes.size());
            f.bytes.insert(f.bytes.end(), {0, 0, 0, 1, header});
            int zeros = 0;
            while (f.bytes.size() < f.starts.back() + 5 + length) {
                uint8_t b = uint8_t(random());
                if (zeros >= 2 && b <= 3) {
                    f.bytes.push_back(3);
                    zeros = 0;
                }
                f.bytes.push_back(b);
                zeros = b == 0 ? zeros + 1 : 0;
            }
        };
        unit(0x67, 10);
        unit(0x68, 4);
        unit(0x65, kCodedBufferBytes - f.bytes.size() - 5);
        f.bytes.resize(kCodedBufferBytes);
        return f;
    }();
    return frame;
}

void BM_Ours_AnnexBToLengthPrefixed(benchmark::State& state) {
    const CodedFrame& source = codedFrame();
    std::vector<uint8_t> bytes = source.bytes;
    const YBenchThreadCPU cpu;
    for (auto _ : state) {
        // The conversion overwrites the start codes: put them back (12 bytes).
        for (size_t at : source.starts)
            std::memcpy(bytes.data() + at, source.bytes.data() + at, 4);
        if (YLibVAH264Enc::annexBToLengthPrefixed(bytes.data(), bytes.size()) != 0) {
            state.SkipWithError("conversion refused");
            return;
        }
        benchmark::DoNotOptimize(bytes.data());
    }
    cpu.report(state);
    // Checked once, outside the timed loop: three units whose lengths add up to the buffer.
    size_t at = 0, units = 0;
    while (at + 4 <= bytes.size()) {
        at += 4 + (size_t(bytes[at]) << 24 | size_t(bytes[at + 1]) << 16 | size_t(bytes[at + 2]) << 8 | bytes[at + 3]);
        ++units;
    }
    if (at != bytes.size() || units != 3)
        state.SkipWithError("wrong lengths");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

void BM_Memchr_Scan(benchmark::State& state) {
    const std::vector<uint8_t>& bytes = codedFrame().bytes;
    const YBenchThreadCPU cpu;
    for (auto _ : state) {
        size_t ones = 0;
        const uint8_t* p = bytes.data();
        const uint8_t* end = p + bytes.size();
        while ((p = static_cast<const uint8_t*>(std::memchr(p, 1, size_t(end - p)))) != nullptr) {
            ++ones;
            ++p;
        }
        benchmark::DoNotOptimize(ones);
    }
    cpu.report(state);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

BENCHMARK(BM_Ours_AnnexBToLengthPrefixed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memchr_Scan)->Unit(benchmark::kMillisecond);

// A stand-in driver with one NV12 image and a small coded frame; every other call succeeds.
constexpr int kW = 1920, kH = 1080, kCodedH = 1088, kPitch = 2048;
std::vector<uint8_t> gImage(size_t(kPitch) * kCodedH * 3 / 2);
const uint8_t kCoded[] = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x21, 0xA0};
VACodedBufferSegment gSegment;
int gDisplay;
constexpr uint32_t kImageBuffer = 900, kFirstCoded = 1000;

YLibVA2::Functions standInDriver() {
    YLibVA2::Functions f{};
    auto& c = f.core;
    c.vaInitialize = [](VADisplay, int* major, int* minor) -> VAStatus {
        *major = 1;
        *minor = 17;
        return 0;
    };
    c.vaMaxNumEntrypoints = [](VADisplay) -> int { return 1; };
    c.vaQueryConfigEntrypoints = [](VADisplay, VAProfile, VAEntrypoint* list, int* count) -> VAStatus {
        list[0] = VAEntrypointEncSlice;
        *count = 1;
        return 0;
    };
    c.vaGetConfigAttributes = [](VADisplay, VAProfile, VAEntrypoint, VAConfigAttrib* list, int count) -> VAStatus {
        for (int i = 0; i < count; ++i)
            list[i].value = i == 0 ? 1 : i == 5 ? 0x4 : i == 10 ? 0x7 : VA_ATTRIB_NOT_SUPPORTED;
        return 0;
    };
    c.vaCreateConfig = [](VADisplay, VAProfile, VAEntrypoint, VAConfigAttrib*, int, VAConfigID* id) -> VAStatus {
        *id = 1;
        return 0;
    };
    c.vaCreateSurfaces = [](VADisplay, unsigned, unsigned, unsigned, VASurfaceID* s, unsigned n, VASurfaceAttrib*,
                            unsigned) -> VAStatus {
        for (unsigned i = 0; i < n; ++i)
            s[i] = 10 + i;
        return 0;
    };
    c.vaCreateContext = [](VADisplay, VAConfigID, int, int, int, VASurfaceID*, int, VAContextID* id) -> VAStatus {
        *id = 2;
        return 0;
    };
    c.vaCreateBuffer = [](VADisplay, VAContextID, VABufferType type, unsigned, unsigned, void*,
                          VABufferID* id) -> VAStatus {
        static uint32_t next = kFirstCoded;
        *id = type == VAEncCodedBufferType ? next++ % 4 + kFirstCoded : 2000;
        return 0;
    };
    c.vaDestroySurfaces = [](VADisplay, VASurfaceID*, int) -> VAStatus { return 0; };
    c.vaDestroyBuffer = [](VADisplay, VABufferID) -> VAStatus { return 0; };
    c.vaDestroyContext = [](VADisplay, VAContextID) -> VAStatus { return 0; };
    c.vaDestroyConfig = [](VADisplay, VAConfigID) -> VAStatus { return 0; };
    c.vaTerminate = [](VADisplay) -> VAStatus { return 0; };
    c.vaDeriveImage = [](VADisplay, VASurfaceID, VAImage* image) -> VAStatus {
        std::memset(image, 0, sizeof(*image));
        image->format.fourcc = VA_FOURCC_NV12;
        image->buf = kImageBuffer;
        image->num_planes = 2;
        image->pitches[0] = image->pitches[1] = kPitch;
        image->offsets[1] = kPitch * kCodedH;
        return 0;
    };
    c.vaMapBuffer = [](VADisplay, VABufferID id, void** data) -> VAStatus {
        static std::vector<uint8_t> misc(64);
        if (id == kImageBuffer) {
            *data = gImage.data();
        } else if (id >= kFirstCoded && id < kFirstCoded + 4) {
            gSegment = {};
            gSegment.size = sizeof(kCoded);
            gSegment.buf = const_cast<uint8_t*>(kCoded);
            *data = &gSegment;
        } else {
            *data = misc.data();
        }
        return 0;
    };
    c.vaUnmapBuffer = [](VADisplay, VABufferID) -> VAStatus { return 0; };
    c.vaDestroyImage = [](VADisplay, VAImageID) -> VAStatus { return 0; };
    c.vaRenderPicture = [](VADisplay, VAContextID, VABufferID*, int) -> VAStatus { return 0; };
    c.vaBeginPicture = [](VADisplay, VAContextID, VASurfaceID) -> VAStatus { return 0; };
    c.vaEndPicture = [](VADisplay, VAContextID) -> VAStatus { return 0; };
    c.vaSyncSurface = [](VADisplay, VASurfaceID) -> VAStatus { return 0; };
    f.x11.vaGetDisplay = [](Display*) -> VADisplay { return &gDisplay; };
    return f;
}

std::vector<uint8_t> frameBytes() {
    std::vector<uint8_t> bytes(size_t(kW) * kH * 3 / 2);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i * 7 + i / 1021);
    return bytes;
}

// The encoder with its upload reachable.
Y_STATICS(BenchEncoder);
class BenchEncoder final : public YInherits<YLibVAH264EncT<YLibVA2>, BenchEncoder_statics::typeNameVal> {
public:
    using YLibVAH264EncT<YLibVA2>::uploadFrame;
};

YSmartPtr<BenchEncoder> standInEncoder(YMediaType* type) {
    YSmartPtr<BenchEncoder> encoder(new BenchEncoder());
    encoder->setLibrary(YSmartPtr<YLibVA2>(new YLibVA2(standInDriver())));
    if (encoder->setInputType(type) != 0)
        return nullptr;
    return encoder;
}

// One 1080p frame and an encoder set up for it on the stand-in driver, shared by every side below:
// each reads the same source pages at the same address and writes the same image, so that where
// the allocator put a side's buffers is no difference between the sides. main builds it before any
// benchmark runs, which touches its pages outside every timed loop.
struct EncoderFixture {
    YSmartPtr<YMutableMediaType> type = packedPlanarType(kW, kH);
    std::vector<uint8_t> bytes = frameBytes();
    YSmartPtr<YMediaSample> sample =
        YMediaSample::sampleWithBytes(type.get(), bytes.data(), bytes.size(), 8, nullptr, 0);
    YSmartPtr<BenchEncoder> encoder = standInEncoder(type.get());
};
EncoderFixture* gFixture;

// Our upload against bare I420ToNV12 of the fixture's planes into the same image.
void BM_Upload_Against_I420ToNV12(benchmark::State& state) {
    EncoderFixture& f = *gFixture;
    if (!f.encoder) {
        state.SkipWithError("set-up");
        return;
    }
    const uint8_t* bytes = f.sample->buffer()->bytes();
    yBenchPairedLoop(
        state, "upload", [&] { return f.encoder->uploadFrame(f.sample.get(), 10) == 0; },
        [&] {
            libyuv::I420ToNV12(bytes, kW, bytes + kW * kH, kW / 2, bytes + kW * kH * 5 / 4, kW / 2, gImage.data(),
                               kPitch, gImage.data() + kPitch * kCodedH, kPitch, kW, kH);
            benchmark::DoNotOptimize(gImage.data());
            return true;
        });
    // Checked once, outside the timed loop: both sides write the same bytes, so the one checked is
    // spoilt first and written again by our upload alone.
    if (state.error_occurred())
        return;
    uint8_t& chroma = gImage[size_t(kPitch) * kCodedH + 1];
    const uint8_t expected = f.bytes[size_t(kW) * kH * 5 / 4];
    chroma = uint8_t(~expected);
    if (f.encoder->uploadFrame(f.sample.get(), 10) != 0 || chroma != expected)
        state.SkipWithError("wrong chroma");
}

// A whole processSample (and taking its sample) against the upload alone, on the same encoder.
void BM_ProcessSample_Against_Upload(benchmark::State& state) {
    EncoderFixture& f = *gFixture;
    if (!f.encoder) {
        state.SkipWithError("set-up");
        return;
    }
    yBenchPairedLoop(
        state, "processSample",
        [&] { return f.encoder->processSample(f.sample.get(), 0) == 0 && f.encoder->takeSample(); },
        [&] {
            const bool ok = f.encoder->uploadFrame(f.sample.get(), 10) == 0;
            benchmark::DoNotOptimize(gImage.data());
            return ok;
        });
}

BENCHMARK(BM_Upload_Against_I420ToNV12)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProcessSample_Against_Upload)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    (void)codedFrame();
    // The encoder's VA display is an X11 one: a private Xvfb for the run.
    ytest::XServer server;
    if (!server.startXvfb({"-screen", "0", "640x480x24"}))
        return 1;
    server.exportDisplay();
    // Its encoder's display is on that server: it goes before the server does.
    const std::unique_ptr<EncoderFixture> fixture = std::make_unique<EncoderFixture>();
    gFixture = fixture.get();
    YBenchRatioReporter reporter("time ratio");
    if (!reporter.run(argc, argv))
        return 1;
    // Wall-clock ratios, then the same on the benchmark thread's CPU time, which load elsewhere on
    // the machine moves much less (each side's work stays on that thread).
    reporter.printRatio("3.26 MB coded buffer, start codes to lengths / memchr for 01 (target 1.2)",
                        "BM_Ours_AnnexBToLengthPrefixed", "BM_Memchr_Scan");
    reporter.printPairedRatio("1080p upload into the NV12 image / bare I420ToNV12 (target 1.05)",
                              "BM_Upload_Against_I420ToNV12", "ours_ms", "theirs_ms", nullptr);
    reporter.printPairedRatio("1080p processSample / upload alone (target under 1.05)",
                              "BM_ProcessSample_Against_Upload", "ours_ms", "theirs_ms", nullptr);
    reporter.printCounterRatio("3.26 MB coded buffer, CPU time, start codes to lengths / memchr for 01", "cpu_ms",
                               "BM_Ours_AnnexBToLengthPrefixed", "BM_Memchr_Scan", "at most 1.2");
    reporter.printPairedRatio("1080p upload, CPU time, into the NV12 image / bare I420ToNV12",
                              "BM_Upload_Against_I420ToNV12", "ours_cpu_ms", "theirs_cpu_ms", "at most 1.05");
    reporter.printPairedRatio("1080p, CPU time, processSample / upload alone", "BM_ProcessSample_Against_Upload",
                              "ours_cpu_ms", "theirs_cpu_ms", "under 1.05");
    benchmark::Shutdown();
    return 0;
}
