// Every tile of a 1080p frame through colour conversion, DCT, quantisation (factor 8) and one full
// Huffman pass (budget 64), beside TurboJPEG compressing the same pixels (4:4:4, quality 75: the
// base tables halved, the strength of factor 8). Frames: ffmpeg's mandelbrot and testsrc2 rendered
// to raw BGRA, and noise.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "Engine/VKP/Codecs/YVSEncoder/VKPYVSEncoder_Huffman.h"
#include "Engine/VKP/Codecs/YVSEncoder/YVSBlockKernels.h"
#include "Engine/VKP/Codecs/YVSEncoder/YVSBlockKernelsPrivate.h"
#include "Engine/VKP/Codecs/YVSEncoder/YVSFrameWriter.h"
#include "bench/Engine/VKP/Codecs/YVSEncoder/YVSBenchSupport.h"
#include "bench/YBenchRatioReporter.h"
#include "foundation/YBitStream.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr size_t kFrameBytes = size_t{kWidth} * kHeight * 4;

const std::vector<uint8_t>& frame(int index) {
    static const std::vector<uint8_t> frames[3] = {
        yvsRenderWithFFmpeg("mandelbrot", kWidth, kHeight),
        yvsRenderWithFFmpeg("testsrc2", kWidth, kHeight),
        [] {
            std::vector<uint8_t> noise(kFrameBytes);
            std::mt19937 random(1080);
            for (size_t i = 0; i < noise.size(); i += 4) {
                const uint32_t v = random();
                noise[i] = static_cast<uint8_t>(v);
                noise[i + 1] = static_cast<uint8_t>(v >> 8);
                noise[i + 2] = static_cast<uint8_t>(v >> 16);
                noise[i + 3] = 255;
            }
            return noise;
        }(),
    };
    return frames[index];
}

const char* const kFrameNames[3] = {"mandelbrot", "testsrc2", "noise"};

// One full pass over every tile; the frame's bytes.
uint64_t encodeFrame(const YVSBlockKernels& kernels, const uint8_t* pixels, const YVSQuantTables& tables, YVSHuffTables* huff) {
    YSmartPtr<YBitStreamWriter> bits = YBitStreamWriter::writer();
    YVSFrameWriter writer(bits);
    yvsBenchCheck(writer.writeHeader(nullptr, nullptr, nullptr, 8, false) >= 0, "header");
    yvsBenchCheck(writer.writeRegion(0, 0, kWidth, kHeight, 64) >= 0, "region");
    int16_t blocks[3][64];
    const uint8_t* rows[8];
    for (int ty = 0; ty < kHeight / 8; ++ty)
        for (int tx = 0; tx < kWidth / 8; ++tx) {
            for (int r = 0; r < 8; ++r)
                rows[r] = pixels + (size_t(ty) * 8 + r) * kWidth * 4 + size_t(tx) * 32;
            yvsTransformTile(kernels, rows, 8, 8, tables, blocks);
            int32_t sent = 0;
            if (writer.writeDCTPass(true, false, blocks, 64, &sent, huff) < 0)
                return 0;
        }
    yvsBenchCheck(writer.writeEnd() >= 0, "end");
    return bits->length();
}

void BM_YVS(benchmark::State& state, int index, const YVSBlockKernels* kernels) {
    const uint8_t* pixels = frame(index).data();
    YVSQuantTables tables;
    tables.setQuantFactor(8);
    YVSHuffTables huff;
    huff.setDefaults();
    // Checked once outside the timed loop: both kernel sets give the same stream.
    const uint64_t bytes = encodeFrame(*kernels, pixels, tables, &huff);
    yvsBenchCheck(bytes > 0 && bytes == encodeFrame(YVSBlockKernels::scalar(), pixels, tables, &huff), "stream differs");
    YVSBenchCPU cpu;
    for (auto _ : state)
        benchmark::DoNotOptimize(encodeFrame(*kernels, pixels, tables, &huff));
    cpu.report(state);
    state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_TurboJPEG(benchmark::State& state, int index) {
    yvsBenchTurboJPEG(state, frame(index).data(), kWidth, kHeight, 75);
}

std::string name(const char* what, int index) {
    return std::string(what) + "/" + kFrameNames[index];
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 0; i < 3; ++i) {
        benchmark::RegisterBenchmark(name("BM_YVS_SSE2", i).c_str(), BM_YVS, i, &YVSBlockKernels::sse2())
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(name("BM_YVS_C", i).c_str(), BM_YVS, i, &YVSBlockKernels::scalar())
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(name("BM_TurboJPEG", i).c_str(), BM_TurboJPEG, i)->Unit(benchmark::kMillisecond);
    }
    // Ours and TurboJPEG repeated in random order, so that load elsewhere falls on both.
    YBenchRatioReporter reporter("time ratio");
    if (!reporter.run(argc, argv))
        return 1;
    for (int i = 0; i < 3; ++i) {
        const std::string label = std::string(kFrameNames[i]) + ", ours (SSE2) / TurboJPEG";
        reporter.printRatio(label.c_str(), name("BM_YVS_SSE2", i), name("BM_TurboJPEG", i));
        reporter.printCounterRatio((label + ", CPU time").c_str(), "cpu_ms", name("BM_YVS_SSE2", i),
                                   name("BM_TurboJPEG", i), "at most 1.0");
        reporter.printRatio((std::string(kFrameNames[i]) + ", scalar / SSE2").c_str(), name("BM_YVS_C", i),
                            name("BM_YVS_SSE2", i));
    }
    // The "SSE2" set takes whole tiles through the 256-bit form where the processor has AVX2.
    std::printf("whole tiles of the SSE2 set: %s\n", yvsHasAVX2() ? "AVX2 form" : "SSE2 form");
    benchmark::Shutdown();
    return 0;
}
