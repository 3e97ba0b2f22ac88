// Encodes raw frames with VKPYVSEncoder, for the viewer's decoder tests.
//
// Standard input, per frame:
//   FRAME <width> <height> <time-seconds> <rect-count> [<x> <y> <w> <h>]...\n
//   width * height * 4 bytes: rows top to bottom, pixels byte 0 blue, 1 green, 2 red, 3 unused
// A rect-count of 0 sends the frame without a "rects" attachment (nothing changed). Sizes are 1 to
// 8192; the encoder keeps the first frame's size. Between frames, a line
//   MODE <0|1>\n
// sets the quality mode from the next frame on.
//
// Standard output, per output sample: its length as 4 bytes big-endian, then the YVS stream. A frame
// that yields no sample (a first frame without rectangles) writes nothing.
//
// Options: --level N (0 to 9, default 5), --mode 0|1 (default 0), --cache on|off (default on),
// --report (one line per frame on standard error: "frame <index> <bytes> <frameChanged 0|1>").
// Exit status 0 at the end of input, 1 on bad input or an encoder failure (message on standard
// error), 2 on bad options. The log is not written.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Engine/VKP/Codecs/YVSEncoder/VKPYVSEncoder.h"
#include "foundation/YDictionary.h"
#include "foundation/YLogger.h"
#include "foundation/YString.h"
#include "media/YMediaSample.h"
#include "media/YMediaSampleBuffer.h"
#include "media/YMediaType.h"
#include "media/YSampleInfoRects.h"

namespace {

constexpr int64_t kMaxSize = 8192;
constexpr int64_t kMaxRects = 100000;

int usage() {
    std::fprintf(stderr, "usage: VKPYVSEncodeTool [--level 0-9] [--mode 0|1] [--cache on|off] [--report]\n");
    return 2;
}

int fail(const char* message, int64_t frame) {
    std::fprintf(stderr, "VKPYVSEncodeTool: frame %lld: %s\n", static_cast<long long>(frame), message);
    return 1;
}

// One header line without its newline; false at the end of input or for a line above the cap.
bool readLine(std::string* line) {
    line->clear();
    for (int c; (c = std::getchar()) != EOF;) {
        if (c == '\n')
            return true;
        if (line->size() > 64 * kMaxRects)
            return false;
        line->push_back(static_cast<char>(c));
    }
    return !line->empty();
}

bool parseInt(const char*& p, int64_t lo, int64_t hi, int64_t* out) {
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(p, &end, 10);
    if (end == p || errno || v < lo || v > hi)
        return false;
    p = end;
    *out = v;
    return true;
}

bool writeAll(const void* bytes, size_t length) {
    return std::fwrite(bytes, 1, length, stdout) == length;
}

}  // namespace

int main(int argc, char** argv) {
    int32_t level = 5, mode = 0;
    bool cache = true, report = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == "--level" && value && std::strlen(value) == 1 && value[0] >= '0' && value[0] <= '9') {
            level = value[0] - '0';
        } else if (arg == "--mode" && value && (std::string(value) == "0" || std::string(value) == "1")) {
            mode = value[0] - '0';
        } else if (arg == "--cache" && value && (std::string(value) == "on" || std::string(value) == "off")) {
            cache = std::string(value) == "on";
        } else if (arg == "--report") {
            report = true;
            continue;
        } else {
            return usage();
        }
        ++i;
    }

    // Standard output carries the samples: the console log stays off.
    YLogger::sharedLogger()->setConsoleOutput(nullptr);
    YSmartPtr<VKPYVSEncoder> encoder(new VKPYVSEncoder());
    encoder->setShouldUseOpenCL(false);
    encoder->setQualityMode(mode);
    encoder->setQualityLevel(level);
    encoder->setCacheAllowed(cache);
    YSmartPtr<YString> rectsKey = YString::stringWithUTF8String("rects");

    std::string line;
    std::vector<uint8_t> pixels;
    for (int64_t frame = 0; readLine(&line); ++frame) {
        if (line == "MODE 0" || line == "MODE 1") {
            encoder->setQualityMode(line[5] - '0');
            --frame;
            continue;
        }
        if (line.compare(0, 6, "FRAME ") != 0)
            return fail("expected a FRAME line", frame);
        const char* p = line.c_str() + 6;
        int64_t width = 0, height = 0, count = 0;
        if (!parseInt(p, 1, kMaxSize, &width) || !parseInt(p, 1, kMaxSize, &height))
            return fail("bad size", frame);
        char* end = nullptr;
        const double time = std::strtod(p, &end);
        if (end == p)
            return fail("bad time", frame);
        p = end;
        if (!parseInt(p, 0, kMaxRects, &count))
            return fail("bad rectangle count", frame);
        YSmartPtr<YSampleInfoRects> rects = count ? YSampleInfoRects::rects() : nullptr;
        for (int64_t i = 0; i < count; ++i) {
            int64_t v[4];
            for (int64_t& field : v)
                if (!parseInt(p, -(int64_t(1) << 40), int64_t(1) << 40, &field))
                    return fail("bad rectangle", frame);
            rects->dirtyRects()->append({v[0], v[1], v[2], v[3]});
        }

        pixels.resize(static_cast<size_t>(width * height * 4));
        if (std::fread(pixels.data(), 1, pixels.size(), stdin) != pixels.size())
            return fail("pixels cut short", frame);
        YSmartPtr<YMutableMediaType> type = YMutableMediaType::videoType(kYMediaTypeRGBA);
        type->setIntAttribute(kYMediaTypeWidth, static_cast<int32_t>(width));
        type->setIntAttribute(kYMediaTypeHeight, static_cast<int32_t>(height));
        type->setInt64Attribute(kYMediaTypePitch, width * 4);
        YSmartPtr<YMutableDictionary> attachments = YMutableDictionary::dictionary();
        if (rects)
            attachments->setObjectForKey(rects, rectsKey);
        YSmartPtr<YMediaSample> sample =
            YMediaSample::sampleWithBytes(type, pixels.data(), pixels.size(), 0, attachments, time);

        const YResult result = encoder->processSample(sample, 0);
        if (result < 0) {
            const std::string message = "encoder answered " + std::to_string(result);
            return fail(message.c_str(), frame);
        }
        YSmartPtr<YMediaSample> out = encoder->takeSample();
        const uint64_t length = out ? out->buffer()->length() : 0;
        if (out) {
            const uint8_t prefix[4] = {static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16),
                                       static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
            if (!writeAll(prefix, 4) || !writeAll(out->buffer()->bytes(), length) || std::fflush(stdout) != 0)
                return fail("cannot write the output", frame);
        }
        if (report)
            std::fprintf(stderr, "frame %lld %llu %d\n", static_cast<long long>(frame),
                         static_cast<unsigned long long>(length), encoder->frameChanged() ? 1 : 0);
    }
    if (!std::feof(stdin))
        return fail("header line too long", -1);
    return 0;
}
