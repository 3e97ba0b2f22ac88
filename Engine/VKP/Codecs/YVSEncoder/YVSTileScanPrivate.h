#pragma once

#include <cstdint>

// What the encoder's classification scan finds in a tile's visible pixels (4-byte pixels: byte 0
// blue, 1 green, 2 red), in one pass: whether any pixel's colour differs from the previous frame's,
// the Adler-32 sums of the red bytes in scan order, and whether the tile has one colour, two (with
// the mask of the second) or more. Colours are (red << 16 | green << 8 | blue).
struct YVSTileScan {
    bool changed = false;               // a pixel differs from the previous frame's
    uint32_t a = 1, b = 0;              // Adler-32 sums of the red bytes, not yet reduced
    uint32_t colourA = 0, colourB = 0;  // the first pixel's; the first other one's
    int32_t colours = 1;                // 1, 2, or 3 for many
    uint8_t mask[8] = {};  // bit x of byte y: the pixel at column x, row y has colour B (while colours <= 2)
};

// The tile of columns x rows pixels (1 to 8 each) whose top-left pixel is at first, rows pitch bytes
// apart; before: the same place in the previous frame (rows beforePitch apart), or null when the
// tile is not compared; hashing: whether to find the sums; out: as constructed. Whole tiles go a
// pixel row per 256-bit register where the processor has AVX2.
void yvsScanTile(const uint8_t* first,
                 int64_t pitch,
                 const uint8_t* before,
                 int64_t beforePitch,
                 int32_t columns,
                 int32_t rows,
                 bool hashing,
                 YVSTileScan* out);

// The forms yvsScanTile chooses between, for tests: pixel by pixel (any size); whole tiles with
// SSE2; whole tiles with AVX2 (only where yvsHasAVX2()).
void yvsScanTilePlain(const uint8_t* first,
                      int64_t pitch,
                      const uint8_t* before,
                      int64_t beforePitch,
                      int32_t columns,
                      int32_t rows,
                      bool hashing,
                      YVSTileScan* out);
void yvsScanWholeTileSSE2(const uint8_t* first,
                          int64_t pitch,
                          const uint8_t* before,
                          int64_t beforePitch,
                          bool hashing,
                          YVSTileScan* out);
void yvsScanWholeTileAVX2(const uint8_t* first,
                          int64_t pitch,
                          const uint8_t* before,
                          int64_t beforePitch,
                          bool hashing,
                          YVSTileScan* out);
