// The YVS encoder on 1080p frames beside TurboJPEG compressing the same pixels at 4:4:4 (quality 75
// for factor 8, the base tables halved; quality 97 for factor 1). Cases: a full change at level 9
// (one pass) and at level 0, a 144 x 144 block moving (1 % of the frame), refinement passes only,
// and a return to a screen already sent (cache hits). Content: ffmpeg's mandelbrot and testsrc2
// rendered to raw BGRA, and a synthetic desktop (solid areas, two-colour text).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Engine/VKP/Codecs/YVSEncoder/VKPYVSEncoder.h"
#include "Engine/VKP/Codecs/YVSEncoder/VKPYVSEncoder_Huffman.h"
#include "bench/Engine/VKP/Codecs/YVSEncoder/YVSBenchSupport.h"
#include "bench/YBenchRatioReporter.h"
#include "foundation/YDictionary.h"
#include "foundation/YLogger.h"
#include "foundation/YString.h"
#include "media/YMediaSample.h"
#include "media/YMediaSampleBuffer.h"
#include "media/YMediaType.h"
#include "media/YSampleInfoRects.h"
#include "tests/Engine/VKP/Codecs/YVSEncoder/YVSTestHuffmanTables.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr size_t kFrameBytes = size_t{kWidth} * kHeight * 4;
constexpr int kTiles = (kWidth / 8) * ((kHeight + 7) / 8);
constexpr int kBlock = 144;

// Frames wider by 8 pixels, so that shifted views give frames no tile of which repeats.
constexpr int kSourceWidth = kWidth + 8;

std::vector<uint8_t> desktop() {
    std::vector<uint8_t> frame(size_t{kSourceWidth} * kHeight * 4);
    auto fill = [&](int x0, int y0, int w, int h, uint32_t rgb) {
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x) {
                uint8_t* p = &frame[(size_t(y) * kSourceWidth + x) * 4];
                p[0] = uint8_t(rgb), p[1] = uint8_t(rgb >> 8), p[2] = uint8_t(rgb >> 16), p[3] = 255;
            }
    };
    fill(0, 0, kSourceWidth, kHeight, 0x2E3440);
    fill(0, 1040, kSourceWidth, 40, 0x202020);
    std::mt19937 random(7);
    const int windows[3][4] = {{80, 60, 900, 700}, {700, 200, 1000, 760}, {1300, 80, 560, 400}};
    for (const auto& w : windows) {
        fill(w[0], w[1], w[2], 28, 0x3B6EA8);
        fill(w[0], w[1] + 28, w[2], w[3] - 28, 0xFFFFFF);
        // Lines of text: glyph cells of black strokes on white.
        for (int y = w[1] + 40; y + 12 < w[1] + w[3]; y += 18)
            for (int x = w[0] + 10; x + 8 < w[0] + w[2]; x += 7)
                for (int gy = 0; gy < 10; ++gy)
                    for (int gx = 0; gx < 5; ++gx)
                        if (random() % 3 == 0)
                            fill(x + gx, y + gy, 1, 1, 0x000000);
    }
    return frame;
}

const char* const kContentNames[3] = {"mandelbrot", "testsrc2", "desktop"};

const std::vector<uint8_t>& source(int content) {
    static const std::vector<uint8_t> sources[3] = {yvsRenderWithFFmpeg("mandelbrot", kSourceWidth, kHeight), yvsRenderWithFFmpeg("testsrc2", kSourceWidth, kHeight),
                                                    desktop()};
    return sources[content];
}

// The 1920 x 1080 view of a source starting at column shift.
std::vector<uint8_t> view(int content, int shift) {
    std::vector<uint8_t> out(kFrameBytes);
    const uint8_t* in = source(content).data();
    for (int y = 0; y < kHeight; ++y)
        std::memcpy(&out[size_t(y) * kWidth * 4], in + (size_t(y) * kSourceWidth + shift) * 4, size_t{kWidth} * 4);
    return out;
}

YSmartPtr<YString> rectsKey() {
    static YSmartPtr<YString> key = YString::stringWithUTF8String("rects");
    return key;
}

YSmartPtr<YMediaSample> sampleOver(YMediaSampleBuffer* buffer, const std::vector<YIntRect>& rects, double time) {
    YSmartPtr<YMutableMediaType> type = YMutableMediaType::videoType(kYMediaTypeRGBA);
    type->setIntAttribute(kYMediaTypeWidth, kWidth);
    type->setIntAttribute(kYMediaTypeHeight, kHeight);
    YSmartPtr<YMutableDictionary> attachments = YMutableDictionary::dictionary();
    if (!rects.empty()) {
        YSmartPtr<YSampleInfoRects> info = YSampleInfoRects::rects();
        for (const YIntRect& r : rects)
            info->dirtyRects()->append(r);
        attachments->setObjectForKey(info, rectsKey());
    }
    return YMediaSample::sampleWithBuffer(type, buffer, 0, attachments, time);
}

YSmartPtr<YMediaSampleBuffer> bufferOf(const std::vector<uint8_t>& pixels) {
    return YSmartPtr<YMediaSampleBuffer>(new YMediaSampleBuffer(pixels.data(), pixels.size()));
}

const std::vector<YIntRect> kWhole = {{0, 0, kWidth, kHeight}};

struct Run {
    YSmartPtr<VKPYVSEncoder> encoder;
    double time = 0;
    uint64_t lastBytes = 0;
    bool keepStream = false;
    std::vector<uint8_t> lastStream;  // of the last frame, with keepStream

    explicit Run(int32_t level, int32_t mode = 0) : encoder(new VKPYVSEncoder()) {
        encoder->setShouldUseOpenCL(false);
        encoder->setQualityMode(mode);
        encoder->setQualityLevel(level);
    }
    void frame(YMediaSampleBuffer* buffer, const std::vector<YIntRect>& rects) {
        YSmartPtr<YMediaSample> sample = sampleOver(buffer, rects, time += 1.0 / 30);
        yvsBenchCheck(encoder->processSample(sample, 0) == 0, "processSample");
        YSmartPtr<YMediaSample> out = encoder->takeSample();
        yvsBenchCheck(out != nullptr, "no output");
        lastBytes = out->buffer()->length();
        if (keepStream)
            lastStream.assign(out->buffer()->bytes(), out->buffer()->bytes() + lastBytes);
    }
};

// Every frame a full change: four shifted views, so that no frame finds the cache entries of the
// one before it (4 x 32,400 tiles pass through the 50,000 entries).
void BM_FullChange(benchmark::State& state, int content, int32_t level, int32_t mode) {
    std::vector<YSmartPtr<YMediaSampleBuffer>> buffers;
    for (int shift = 0; shift < 8; shift += 2)
        buffers.push_back(bufferOf(view(content, shift)));
    Run run(level, mode);
    size_t next = 0;
    // A new encoder's first frame also sets up its arrays and tables, as tjInitCompress does
    // before TurboJPEG's loop: one frame before the timed ones.
    run.frame(buffers[next++ % buffers.size()], kWhole);
    uint64_t bytes = 0, frames = 0;
    YVSBenchCPU cpu;
    for (auto _ : state) {
        run.frame(buffers[next++ % buffers.size()], kWhole);
        bytes += run.lastBytes;
        ++frames;
    }
    cpu.report(state);
    state.counters["bytes"] = double(bytes) / double(frames);
}

// A 144 x 144 block of the content moving 16 pixels a frame over the content's own background.
void BM_SmallChange(benchmark::State& state, int content) {
    const std::vector<uint8_t> base = view(content, 0);
    const std::vector<uint8_t> patch = view(content, 4);
    YSmartPtr<YMediaSampleBuffer> buffers[2] = {bufferOf(base), bufferOf(base)};
    Run run(9);
    run.frame(buffers[0], kWhole);
    auto position = [](uint64_t i) { return YIntRect{int64_t(16 * (i % 100)), int64_t(8 * (i % 110)), kBlock, kBlock}; };
    auto paint = [&](uint8_t* pixels, const YIntRect& r, const std::vector<uint8_t>& from) {
        for (int64_t y = r.y; y < r.y + r.height; ++y)
            std::memcpy(pixels + (y * kWidth + r.x) * 4, &from[size_t(y * kWidth + r.x) * 4], size_t(r.width) * 4);
    };
    uint64_t i = 1, bytes = 0, frames = 0;
    YVSBenchCPU cpu;
    for (auto _ : state) {
        // Buffer i % 2 held frame i - 2: put back its block, draw the new one.
        state.PauseTiming();
        cpu.pause();
        uint8_t* pixels = buffers[i % 2]->mutableBytes();
        if (i >= 2)
            paint(pixels, position(i - 2), base);
        paint(pixels, position(i), patch);
        const std::vector<YIntRect> rects = {position(i - 1), position(i)};
        cpu.resume();
        state.ResumeTiming();
        run.frame(buffers[i % 2], rects);
        bytes += run.lastBytes;
        ++frames;
        ++i;
    }
    cpu.report(state);
    state.counters["bytes"] = double(bytes) / double(frames);
}

// Passes only: level 0 after a full change, until every tile is complete, then again.
void BM_Refinement(benchmark::State& state, int content) {
    YSmartPtr<YMediaSampleBuffer> buffers[2] = {bufferOf(view(content, 0)), bufferOf(view(content, 2))};
    Run run(0);
    int which = 0;
    const std::vector<YIntRect> none;
    uint64_t bytes = 0, frames = 0;
    YVSBenchCPU cpu;
    for (auto _ : state) {
        if (!run.encoder->frameChanged()) {
            state.PauseTiming();
            cpu.pause();
            run.frame(buffers[which ^= 1], kWhole);
            cpu.resume();
            state.ResumeTiming();
        }
        run.frame(buffers[which], none);
        bytes += run.lastBytes;
        ++frames;
    }
    cpu.report(state);
    state.counters["bytes"] = double(bytes) / double(frames);
}

// The bits of one frame's stream by kind of tile code, read as the viewer reads it (default
// tables, region records, skip runs); the frame header, region records and end record are in none.
struct StreamTally {
    uint64_t hitTiles = 0, hitBits = 0;      // type 8: the tile found in the cache
    uint64_t codedTiles = 0, codedBits = 0;  // any other code of one tile (simple tiles, DCT passes)
    uint64_t skipCodes = 0, skipBits = 0;    // skip runs
};

class StreamWalker {
public:
    explicit StreamWalker(const uint8_t* bytes, size_t length) : m_bytes(bytes), m_length(length) {}

    // The tally of one frame of the 1080p grid; sent holds every tile's count of zig-zag positions
    // received, kept by the caller from frame to frame (continuations start there).
    StreamTally walk(std::vector<uint8_t>* sent) {
        StreamTally tally;
        m_bit = 0;
        yvsBenchCheck(read(1) == 0, "tables in the stream");
        const bool factor = read(1);
        read(1);
        if (factor)
            read(6);
        for (uint32_t record; (record = read(2)) != 2;) {
            yvsBenchCheck(record == 0, "record type");
            const uint32_t tx0 = read(13), ty0 = read(13), w = read(16), h = read(16);
            const int32_t budget = static_cast<int32_t>(read(6)) + 1;
            const uint32_t across = (w + 7) / 8, down = (h + 7) / 8;
            uint64_t skip = 0;
            for (uint32_t ty = ty0; ty < ty0 + down; ++ty)
                for (uint32_t tx = tx0; tx < tx0 + across; ++tx) {
                    if (skip > 0) {
                        --skip;
                        continue;
                    }
                    const size_t start = m_bit;
                    uint8_t& tileSent = (*sent)[size_t{ty} * (kWidth / 8) + tx];
                    const uint32_t type = read(4);
                    const int32_t payloadBits[5] = {0, 0, 24, 64, 112};
                    if (type <= 4) {
                        read(payloadBits[type]);
                        tileSent = 64;
                    } else if (type == 7) {
                        pass(budget, &tileSent);
                    } else if (type == 8) {
                        read(16);
                        tileSent = 64;  // level 9: every entry holds all positions
                    } else if (type == 10) {
                        skip = read(16) - 1;
                    } else {
                        yvsBenchCheck(false, "tile type");
                    }
                    const uint64_t bits = m_bit - start;
                    if (type == 8) {
                        ++tally.hitTiles;
                        tally.hitBits += bits;
                    } else if (type == 10) {
                        ++tally.skipCodes;
                        tally.skipBits += bits;
                    } else {
                        ++tally.codedTiles;
                        tally.codedBits += bits;
                    }
                }
        }
        yvsBenchCheck(m_length == (m_bit + 32) / 8, "stream length differs from what was read");
        return tally;
    }

private:
    uint32_t read(int32_t n) {
        uint32_t v = 0;
        for (int32_t i = 0; i < n; ++i, ++m_bit) {
            yvsBenchCheck(m_bit / 8 < m_length, "stream ends early");
            v = v << 1 | ((m_bytes[m_bit / 8] >> (7 - m_bit % 8)) & 1);
        }
        return v;
    }
    int32_t symbol(const YVSTestHuffmanTable& t) {
        const int32_t s = t.symbol([this] { return read(1); });
        yvsBenchCheck(s >= 0, "no Huffman code");
        return s < 0 ? 0 : s;
    }
    void pass(int32_t budget, uint8_t* sent) {
        const bool first = read(1);
        read(1);
        const int32_t from = first ? 0 : *sent, end = std::min(from + budget, 64);
        for (int32_t c = 0; c < 3; ++c) {
            const int32_t table = c == 0 ? 0 : 1;
            if (first)
                read(symbol(m_tables.dc[table]));
            for (int32_t k = first ? 1 : from; k < end;) {
                const int32_t s = symbol(m_tables.ac[table]);
                if (s == 0)
                    break;
                k += s == 0xF0 ? 16 : (s >> 4) + 1;
                read(s & 15);
            }
        }
        *sent = static_cast<uint8_t>(end);
    }

    const uint8_t* m_bytes;
    size_t m_length;
    size_t m_bit = 0;
    YVSTestDefaultTables m_tables;
};

// A return to a screen already sent: the content, then a plain screen (simple tiles, no cache
// entries), then the content again, found in the cache tile by tile.
void BM_Return(benchmark::State& state, int content) {
    YSmartPtr<YMediaSampleBuffer> screen = bufferOf(view(content, 0));
    std::vector<uint8_t> plainPixels(kFrameBytes, 0x40);
    YSmartPtr<YMediaSampleBuffer> plain = bufferOf(plainPixels);
    Run run(9);
    run.frame(screen, kWhole);
    uint64_t bytes = 0, frames = 0;
    YVSBenchCPU cpu;
    for (auto _ : state) {
        state.PauseTiming();
        cpu.pause();
        run.frame(plain, kWhole);
        cpu.resume();
        state.ResumeTiming();
        run.frame(screen, kWhole);
        bytes += run.lastBytes;
        ++frames;
    }
    cpu.report(state);
    state.counters["bytes"] = double(bytes) / double(frames);
    state.counters["bytes/tile"] = double(bytes) / double(frames) / kTiles;
    // The last return's stream by kind of tile code, read outside the timed frames: the tiles found
    // in the cache (type 8) apart from the tiles coded directly (simple tiles, DCT passes of tiles
    // the cache did not hold) and the skip runs.
    run.keepStream = true;
    run.frame(plain, kWhole);
    run.frame(screen, kWhole);
    std::vector<uint8_t> sent(kTiles, 0);
    const StreamTally tally = StreamWalker(run.lastStream.data(), run.lastStream.size()).walk(&sent);
    state.counters["hit tiles"] = double(tally.hitTiles);
    state.counters["bytes/hit tile"] =
        tally.hitTiles ? double(tally.hitBits) / 8 / double(tally.hitTiles) : 0;
    state.counters["coded tiles"] = double(tally.codedTiles);
    state.counters["bytes/coded tile"] =
        tally.codedTiles ? double(tally.codedBits) / 8 / double(tally.codedTiles) : 0;
}

void BM_TurboJPEG(benchmark::State& state, int content, int quality) {
    const std::vector<uint8_t> pixels = view(content, 0);
    yvsBenchTurboJPEG(state, pixels.data(), kWidth, kHeight, quality);
}

// Resident bytes of this process (VmRSS).
double residentBytes() {
    FILE* status = std::fopen("/proc/self/status", "r");
    char line[256];
    double kib = 0;
    while (status && std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmRSS: %lf kB", &kib) == 1)
            break;
    if (status)
        std::fclose(status);
    return kib * 1024;
}

// What a new encoder adds to the resident memory by the time six full changes of different frames
// have passed through its cache (every entry written, most more than once), in a process that has
// run no encoder before.
double residentGrowth() {
    std::vector<YSmartPtr<YMediaSampleBuffer>> buffers;
    for (int shift = 0; shift < 8; shift += 2)
        buffers.push_back(bufferOf(view(0, shift)));
    const double before = residentBytes();
    Run run(9);
    for (int i = 0; i < 6; ++i)
        run.frame(buffers[static_cast<size_t>(i) % buffers.size()], kWhole);
    return residentBytes() - before;
}

std::string name(const char* what, int content) {
    return std::string(what) + "/" + kContentNames[content];
}

}  // namespace

int main(int argc, char** argv) {
    YLogger::sharedLogger()->setConsoleOutput(nullptr);
    // Before any benchmark: memory that earlier encoders gave back would be taken again unseen.
    const double resident = residentGrowth();
    for (int c = 0; c < 3; ++c) {
        benchmark::RegisterBenchmark(name("BM_YVS_FullChange_L9", c).c_str(), BM_FullChange, c, 9, 0)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(name("BM_YVS_FullChange_Mode1", c).c_str(), BM_FullChange, c, 9, 1)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(name("BM_YVS_FullChange_L0", c).c_str(), BM_FullChange, c, 0, 0)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(name("BM_YVS_SmallChange", c).c_str(), BM_SmallChange, c)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(name("BM_YVS_Refinement", c).c_str(), BM_Refinement, c)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(name("BM_YVS_Return", c).c_str(), BM_Return, c)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(name("BM_TurboJPEG_Q75", c).c_str(), BM_TurboJPEG, c, 75)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(name("BM_TurboJPEG_Q97", c).c_str(), BM_TurboJPEG, c, 97)
            ->Unit(benchmark::kMillisecond);
    }
    // Ours and TurboJPEG repeated in random order, so that load elsewhere falls on both.
    YBenchRatioReporter reporter("time ratio");
    if (!reporter.run(argc, argv))
        return 1;
    // Each as the time ratio and the ratio of CPU times.
    auto print = [&](const std::string& label, const std::string& ours, const std::string& theirs,
                     const char* target) {
        reporter.printRatio(label.c_str(), ours, theirs);
        reporter.printCounterRatio((label + ", CPU time").c_str(), "cpu_ms", ours, theirs, target);
    };
    for (int c = 0; c < 3; ++c) {
        const std::string label = kContentNames[c];
        print(label + ", full change level 9 / TurboJPEG Q75", name("BM_YVS_FullChange_L9", c),
              name("BM_TurboJPEG_Q75", c),
              c == 0   ? "at most 1.0"
              : c == 2 ? "at most 0.3"
                       : "none");
        print(label + ", full change mode 1 / TurboJPEG Q97", name("BM_YVS_FullChange_Mode1", c),
              name("BM_TurboJPEG_Q97", c), "none");
        print(label + ", full change level 0 / TurboJPEG Q75", name("BM_YVS_FullChange_L0", c),
              name("BM_TurboJPEG_Q75", c), "none");
        print(label + ", 1 % change / full change level 9", name("BM_YVS_SmallChange", c),
              name("BM_YVS_FullChange_L9", c), "at most 0.03");
        print(label + ", refinement pass / TurboJPEG Q75", name("BM_YVS_Refinement", c),
              name("BM_TurboJPEG_Q75", c), "none");
        print(label + ", return to a screen / TurboJPEG Q75", name("BM_YVS_Return", c),
              name("BM_TurboJPEG_Q75", c), "none");
        // Bytes a tile of the returning frame: over all its tiles, and over the tiles found in the
        // cache alone (the others are coded directly: simple tiles, tiles the cache did not hold).
        const std::string returning = name("BM_YVS_Return", c);
        const double all = reporter.counterMedian(returning, "bytes/tile");
        if (all >= 0)
            std::printf(
                "%s, return to a screen: %.2f bytes a tile over all %d tiles; %.2f bytes a cache-hit "
                "tile over the %.0f found in the cache (target at most 3), %.2f a tile over the "
                "%.0f coded directly\n",
                label.c_str(), all, kTiles, reporter.counterMedian(returning, "bytes/hit tile"),
                reporter.counterMedian(returning, "hit tiles"),
                reporter.counterMedian(returning, "bytes/coded tile"),
                reporter.counterMedian(returning, "coded tiles"));
    }
    std::printf(
        "encoder memory at 1080p: tiles %zu bytes, cache entries %zu bytes; resident after full changes: "
        "%.1f MB\n",
        sizeof(YVSTileState) * kTiles,
        (sizeof(YVSCacheEntry) + sizeof(YVSCacheCoefficients)) * VKPYVSEncoder::kCacheEntries,
        resident / 1e6);
    benchmark::Shutdown();
    return 0;
}
