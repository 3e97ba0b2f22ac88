#pragma once

// BGRA frames for the YVS encoder tests: solid areas, noise and glyph-like text.
#include <cstdint>
#include <random>
#include <vector>

struct YVSTestImage {
    int32_t width, height;
    std::vector<uint8_t> bgra;

    YVSTestImage(int32_t w, int32_t h, uint32_t rgb = 0) : width(w), height(h), bgra(static_cast<size_t>(w) * h * 4) {
        fill(0, 0, w, h, rgb);
    }
    void set(int32_t x, int32_t y, uint32_t rgb) {
        uint8_t* p = &bgra[(static_cast<size_t>(y) * width + x) * 4];
        p[0] = static_cast<uint8_t>(rgb);
        p[1] = static_cast<uint8_t>(rgb >> 8);
        p[2] = static_cast<uint8_t>(rgb >> 16);
        p[3] = 0xFF;
    }
    // The rectangle's part inside the frame.
    void fill(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t rgb) {
        for (int32_t j = y; j < y + h && j < height; ++j)
            for (int32_t i = x; i < x + w && i < width; ++i)
                set(i, j, rgb);
    }
    void noise(uint32_t seed) { noise(0, 0, width, height, seed); }
    void noise(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t seed) {
        std::mt19937 rng(seed);
        for (int32_t j = y; j < y + h && j < height; ++j)
            for (int32_t i = x; i < x + w && i < width; ++i)
                set(i, j, rng() & 0xFFFFFF);
    }
    // Strokes of one colour on another: two-colour tiles, black and white ones among them.
    void text(uint32_t ink, uint32_t paper, uint32_t seed) {
        fill(0, 0, width, height, paper);
        std::mt19937 rng(seed);
        for (int32_t y = 2; y + 7 < height; y += 11)
            for (int32_t x = 1; x + 5 < width; x += 6) {
                const uint32_t glyph = rng();
                for (int32_t k = 0; k < 20; ++k)
                    if (glyph >> k & 1)
                        set(x + k % 4, y + k / 4, ink);
            }
    }
};
