#pragma once

// What the YVS benchmarks share: frames rendered by ffmpeg and TurboJPEG as the peer.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <turbojpeg.h>

#include "bench/YBenchCPU.h"

inline void yvsBenchCheck(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "YVS benchmark: %s\n", what);
        std::exit(1);
    }
}

// The calling thread's CPU time over a benchmark's timed parts, as the counter "cpu_ms" per
// iteration: pause() and resume() go beside state.PauseTiming() and state.ResumeTiming(), and
// report() right after the loop.
class YVSBenchCPU {
public:
    YVSBenchCPU() : m_start(now()) {}
    void pause() { m_total += now() - m_start; }
    void resume() { m_start = now(); }
    void report(benchmark::State& state) {
        pause();
        if (state.iterations() > 0)
            state.counters["cpu_ms"] = m_total * 1e3 / static_cast<double>(state.iterations());
    }

private:
    static double now() { return yBenchCPUSeconds(CLOCK_THREAD_CPUTIME_ID); }

    double m_start;
    double m_total = 0;
};

// One frame of a lavfi source as raw BGRA, width x height.
inline std::vector<uint8_t> yvsRenderWithFFmpeg(const char* source, int width, int height) {
    const std::string command = std::string("/usr/bin/ffmpeg -nostdin -loglevel error -f lavfi -i ") + source +
                                "=size=" + std::to_string(width) + "x" + std::to_string(height) +
                                " -frames:v 1 -pix_fmt bgra -f rawvideo -";
    FILE* pipe = popen(command.c_str(), "r");
    yvsBenchCheck(pipe != nullptr, "ffmpeg did not start");
    std::vector<uint8_t> frame(size_t(width) * height * 4);
    const size_t got = std::fread(frame.data(), 1, frame.size(), pipe);
    yvsBenchCheck(pclose(pipe) == 0 && got == frame.size(), "ffmpeg did not render the frame");
    return frame;
}

// tjCompress2 of BGRX pixels at 4:4:4 in the timed loop; the JPEG size as the "bytes" counter and
// the CPU time as "cpu_ms".
inline void yvsBenchTurboJPEG(benchmark::State& state, const uint8_t* pixels, int width, int height, int quality) {
    tjhandle handle = tjInitCompress();
    yvsBenchCheck(handle != nullptr, "tjInitCompress");
    unsigned char* out = tjAlloc(static_cast<int>(tjBufSize(width, height, TJSAMP_444)));
    unsigned long size = 0;
    auto compress = [&] {
        size = tjBufSize(width, height, TJSAMP_444);
        return tjCompress2(handle, pixels, width, width * 4, height, TJPF_BGRX, &out, &size, TJSAMP_444, quality,
                           TJFLAG_NOREALLOC);
    };
    yvsBenchCheck(compress() == 0 && size > 0, "tjCompress2");
    YVSBenchCPU cpu;
    for (auto _ : state)
        benchmark::DoNotOptimize(compress());
    cpu.report(state);
    state.counters["bytes"] = static_cast<double>(size);
    tjFree(out);
    tjDestroy(handle);
}
