#pragma once

// Bitmaps of the graphics tests: exact-size wrappers (no spare rows or padding, so that an
// overrun reaches AddressSanitizer), file helpers and the Python oracles.

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "media/YBitmap.h"
#include "tests/support/YTestEnvironment.h"
#include "tests/support/YTestTemporaryDirectory.h"

// A bitmap over a vector of exactly width x height pixels.
struct WrappedBitmap {
    std::vector<uint8_t> pixels;
    YSmartPtr<YBitmapGeneric> bitmap;

    WrappedBitmap(int32_t format, int64_t width, int64_t height, uint8_t fill = 0)
        : pixels(static_cast<size_t>(width * height * yBitmapBytesPerPixel(format)), fill) {
        bitmap = YBitmapGeneric::bitmapWithBytes(format, width, height, width * yBitmapBytesPerPixel(format), false,
                                                 pixels.data(), false);
    }
    int64_t bytesPerPixel() const { return yBitmapBytesPerPixel(bitmap->format()); }
    uint8_t* pixel(int64_t x, int64_t y) { return pixels.data() + (y * bitmap->size().width + x) * bytesPerPixel(); }
    void randomize(uint32_t seed) {
        std::mt19937 rng(seed);
        for (uint8_t& b : pixels)
            b = static_cast<uint8_t>(rng());
    }
};

inline std::vector<uint8_t> readFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFileBytes(const std::string& path, const void* bytes, size_t length) {
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(length));
}

// The text in single quotes, for a shell command line (built by appending: GCC 12 warns falsely
// of an overflow on chains of operator+).
inline std::string quoted(const std::string& text) {
    std::string q;
    q.reserve(text.size() + 2);
    q += '\'';
    q += text;
    q += '\'';
    return q;
}

// Runs /usr/bin/python3 with a script of tests/peers and its arguments; true when it exits 0.
inline bool runPythonPeer(const std::string& script, const std::string& arguments) {
    std::string command = "/usr/bin/python3 ";
    command += quoted(ytest::peerScript(script));
    command += ' ';
    command += arguments;
    return std::system(command.c_str()) == 0;
}

inline bool haveNumpy() {
    return std::system("/usr/bin/python3 -c 'import numpy' 2>/dev/null") == 0;
}
