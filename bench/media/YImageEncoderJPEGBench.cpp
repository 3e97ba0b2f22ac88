// The JPEG encoder on a 1080p frame at quality 0.7, BGRA32 and RGB565, beside TurboJPEG's
// tjCompress2 with the accurate DCT (the same bytes; its default fast DCT is other work), on the
// BGRA32 frame and on the RGB565 frame widened to BGRX beforehand (the pixels the encoder's
// RGB565 path hands libjpeg). Once outside the timed loop, each of our encodings is checked to
// give TurboJPEG's bytes for the same pixels, and its output buffer reported (at most twice the
// final size). The repetitions of all four interleave.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include <turbojpeg.h>

#include "bench/YBenchCPU.h"
#include "bench/YBenchRatioReporter.h"
#include "foundation/YData.h"
#include "media/YBitmap.h"
#include "media/YImageEncoderJPEG.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

const std::vector<uint8_t>& frame() {
    static const std::vector<uint8_t> pixels = [] {
        std::vector<uint8_t> p(size_t{4} * kWidth * kHeight);
        std::mt19937 rng(9);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                uint8_t* q = p.data() + 4 * (size_t(y) * kWidth + x);
                // Squares of 96 pixels, of which one in four is noisy. The noise goes into blue
                // and red only; green stays a ramp with stripes.
                const bool noisy = (x / 96 + y / 96) % 4 == 0;
                q[0] = noisy ? uint8_t(rng()) : uint8_t(x / 8);
                // y / 5 reaches 215 and x & 16 adds 0 or 16 in vertical stripes 16 pixels wide, so
                // the sum stays at 231 or less and does not wrap.
                q[1] = uint8_t(y / 5 + (x & 16));
                q[2] = noisy ? uint8_t(rng()) : uint8_t(x + y);
                q[3] = 255;
            }
        return p;
    }();
    return pixels;
}

std::vector<uint8_t> frame565() {
    const std::vector<uint8_t>& bgra = frame();
    std::vector<uint8_t> out(size_t{2} * kWidth * kHeight);
    for (size_t i = 0; i < size_t{kWidth} * kHeight; ++i) {
        const uint8_t* p = bgra.data() + 4 * i;
        // Red takes the top five bits, green six and blue the low five. B, G, R = 255, 128, 8
        // gives 1 << 11 | 32 << 5 | 31 = 0x0C1F.
        const uint16_t v = uint16_t((p[2] >> 3) << 11 | (p[1] >> 2) << 5 | p[0] >> 3);
        // The low byte goes first, whatever the machine's byte order, and widened565 reads it back
        // the same way.
        out[2 * i] = uint8_t(v), out[2 * i + 1] = uint8_t(v >> 8);
    }
    return out;
}

// The RGB565 frame as the BGRX bytes the encoder widens it to.
std::vector<uint8_t> widened565() {
    const std::vector<uint8_t> narrow = frame565();
    std::vector<uint8_t> out(size_t{4} * kWidth * kHeight);
    for (size_t i = 0; i < size_t{kWidth} * kHeight; ++i) {
        const uint16_t v = uint16_t(narrow[2 * i] | narrow[2 * i + 1] << 8);
        const uint32_t r = v >> 11, g = v >> 5 & 63, b = v & 31;
        uint8_t* p = out.data() + 4 * i;
        // The top bits are repeated in the freed low bits so that full scale stays full: 31
        // becomes 248 | 7 = 255. 0x0C1F comes back as B, G, R = 255, 130, 8. The byte check needs
        // exactly this rounding, since other widened pixels could give another JPEG.
        p[0] = uint8_t(b << 3 | b >> 2), p[1] = uint8_t(g << 2 | g >> 4), p[2] = uint8_t(r << 3 | r >> 2),
        p[3] = 255;
    }
    return out;
}

// TurboJPEG's compression of BGRX pixels at quality 70 with the accurate DCT.
class TurboJPEG {
public:
    TurboJPEG() : m_handle(tjInitCompress()) {}
    ~TurboJPEG() {
        // The buffer was allocated by TurboJPEG, so tjFree has to release it.
        tjFree(m_jpeg);
        tjDestroy(m_handle);
    }
    // A copy would own the same handle and buffer, and both destructors would release them.
    TurboJPEG(const TurboJPEG&) = delete;
    TurboJPEG& operator=(const TurboJPEG&) = delete;

    // The first call passes a null buffer, which makes TurboJPEG allocate one; later calls hand
    // the same one back and let it grow. A pointer from bytes() is therefore good only until the
    // next call.
    bool compress(const std::vector<uint8_t>& pixels) {
        return tjCompress2(m_handle, pixels.data(), kWidth, 4 * kWidth, kHeight, TJPF_BGRX, &m_jpeg, &m_size,
                           TJSAMP_420, 70, TJFLAG_ACCURATEDCT) == 0;
    }
    const unsigned char* bytes() const { return m_jpeg; }
    unsigned long size() const { return m_size; }

private:
    tjhandle m_handle;
    unsigned char* m_jpeg = nullptr;
    unsigned long m_size = 0;
};

// Times our encoder on pixels in the given format, then checks the result against the peer. bgrx
// must hold the same picture as the peer is to see it, or the check fails. pixels is taken by
// value, so the bitmap has a buffer of its own for the whole run.
void encodeLoop(benchmark::State& state,
                int32_t format,
                std::vector<uint8_t> pixels,
                const std::vector<uint8_t>& bgrx) {
    const int64_t bytesPerRow = kWidth * yBitmapBytesPerPixel(format);
    YSmartPtr<YBitmapGeneric> bitmap = YBitmapGeneric::bitmapWithBytes(format, kWidth, kHeight, bytesPerRow, false, pixels.data(), false);
    // No quality is set here, so the byte check also depends on the encoder's default matching the
    // peer's 70.
    YSmartPtr<YImageEncoderJPEG> encoder(new YImageEncoderJPEG());
    // One output object serves all iterations. The check needs each encode to replace the earlier
    // content, because the length must be that of a single JPEG.
    YSmartPtr<YMutableData> output = YMutableData::data();
    YBenchThreadCPU cpu;
    for (auto _ : state) {
        if (encoder->encode(bitmap.get(), output.get()) != kYResultOK)
            state.SkipWithError("encode failed");
        benchmark::DoNotOptimize(output->bytes());
    }
    cpu.report(state);
    state.counters["bytes"] = double(output->length());
    state.counters["capacity/size"] = double(output->capacity()) / double(output->length());
    TurboJPEG peer;
    // The sizes are compared before memcmp, which keeps it from reading past the shorter buffer.
    if (!peer.compress(bgrx) || peer.size() != output->length() ||
        std::memcmp(peer.bytes(), output->bytes(), peer.size()) != 0)
        state.SkipWithError("not TurboJPEG's bytes for the same pixels");
}

void turboJPEGLoop(benchmark::State& state, const std::vector<uint8_t>& pixels) {
    // One handle and one output buffer last for all iterations, as the encoder and its output do
    // in encodeLoop.
    TurboJPEG peer;
    YBenchThreadCPU cpu;
    for (auto _ : state) {
        if (!peer.compress(pixels))
            state.SkipWithError("tjCompress2 failed");
        benchmark::DoNotOptimize(peer.bytes());
    }
    cpu.report(state);
    state.counters["bytes"] = double(peer.size());
}

void BM_EncodeBGRA32(benchmark::State& state) {
    // The same bytes serve both sides, because BGRX has the layout of BGRA32 with the fourth byte
    // ignored.
    encodeLoop(state, YBitmapFormatBGRA32, frame(), frame());
}

void BM_EncodeRGB565(benchmark::State& state) {
    // The library may call this function several times, for repetitions and to find the iteration
    // count; static keeps the widening to the first call.
    static const std::vector<uint8_t> widened = widened565();
    encodeLoop(state, YBitmapFormatRGB565, frame565(), widened);
}

void BM_TurboJPEG(benchmark::State& state) {
    turboJPEGLoop(state, frame());
}

void BM_TurboJPEGWidened565(benchmark::State& state) {
    static const std::vector<uint8_t> widened = widened565();
    turboJPEGLoop(state, widened);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("BM_EncodeBGRA32", BM_EncodeBGRA32)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_EncodeRGB565", BM_EncodeRGB565)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_TurboJPEG", BM_TurboJPEG)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_TurboJPEGWidened565", BM_TurboJPEGWidened565)
        ->Unit(benchmark::kMillisecond);
    YBenchRatioReporter reporter("time ratio");
    if (!reporter.run(argc, argv))
        return 1;
    reporter.printRatio("1080p at 0.7, BGRA32 / TurboJPEG", "BM_EncodeBGRA32", "BM_TurboJPEG");
    reporter.printCounterRatio("1080p at 0.7, CPU time, BGRA32 / TurboJPEG", "cpu_ms", "BM_EncodeBGRA32",
                               "BM_TurboJPEG", "at most 1.05");
    // This peer compresses the original frame, whose pixels differ from the RGB565 ones. The last
    // ratio uses the widened pixels, so there both sides compress the same picture.
    reporter.printRatio("1080p at 0.7, RGB565 / TurboJPEG", "BM_EncodeRGB565", "BM_TurboJPEG");
    reporter.printCounterRatio("1080p at 0.7, CPU time, RGB565 / TurboJPEG", "cpu_ms", "BM_EncodeRGB565",
                               "BM_TurboJPEG", "at most 1.15");
    reporter.printCounterRatio("1080p at 0.7, CPU time, RGB565 / TurboJPEG on the same pixels widened",
                               "cpu_ms", "BM_EncodeRGB565", "BM_TurboJPEGWidened565", "at most 1.15");
    benchmark::Shutdown();
    return 0;
}
