#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

// What the two translation units of the H.264 benchmark share (x264.h and OpenH264's headers
// declare enumerators of the same names, so neither sees the other's).

constexpr int kH264BenchWidth = 1920, kH264BenchHeight = 1080, kH264BenchFrames = 8;

// The frames of a scene as packed 4:2:0 planes (Y, U, V): 0 a photo scrolling up by 4 rows a
// frame, 1 a still desktop where a block of 1 % of the screen changes each frame, 2 a static
// screen.
std::vector<std::vector<uint8_t>> h264BenchFrames(int64_t scene);

// libx264 at ultrafast/zerolatency, one thread, constant QP 26 (the QP of ours and bare
// OpenH264), IDR every 120 frames; state.range(0) is the scene.
void BM_X264(benchmark::State& state);
