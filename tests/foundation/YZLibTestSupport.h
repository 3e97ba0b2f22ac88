#pragma once

// Shared by the compression tests: sample payloads, our compressor and decompressor driven to the
// end, and the real peers (Python's zlib and gzip modules, the gzip command) run over files.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/YData.h"
#include "foundation/YDataOutputStream.h"
#include "foundation/YGUnZipStream.h"
#include "foundation/YGZipStream.h"
#include "foundation/YZLibHelper.h"
#include "tests/foundation/YFileTestSupport.h"
#include "tests/foundation/YStreamTestSupport.h"

namespace yzlibtest {

using Bytes = std::vector<uint8_t>;

// Bytes from a fixed-seed xorshift generator: incompressible.
inline Bytes randomBytes(size_t n, uint32_t seed = 0x9e3779b9u) {
    Bytes bytes(n);
    uint32_t x = seed;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[i] = static_cast<uint8_t>(x);
    }
    return bytes;
}

// Text-like bytes: words with numbers, compressible but not trivially.
inline Bytes textBytes(size_t n) {
    static const char* const kWords[] = {"remote ", "desktop ", "session ", "frame ", "cursor ",
                                         "key ",    "update\n", "pixel ",   "codec ", "stream "};
    Bytes bytes;
    bytes.reserve(n + 32);
    for (uint32_t i = 0; bytes.size() < n; ++i) {
        const std::string word = kWords[(i * 7 + i / 13) % 10] + std::to_string(i % 1000) + " ";
        bytes.insert(bytes.end(), word.begin(), word.end());
    }
    bytes.resize(n);
    return bytes;
}

inline Bytes bytesOf(YData* data) {
    const uint8_t* p = static_cast<const uint8_t*>(data->bytes());
    return Bytes(p, p + data->length());
}

inline YSmartPtr<YData> dataOf(const Bytes& bytes) {
    return YData::dataWithBytes(bytes.data(), bytes.size());
}

// Our compressor: the payload written to a YGZipStream in pieces of `piece` bytes, then finish.
inline Bytes compressWithOurs(const Bytes& payload, int32_t format, size_t piece = 7777) {
    YSmartPtr<YMutableData> sink = YMutableData::data();
    YSmartPtr<YGZipStream> stream = YGZipStream::streamWithFormat(format);
    EXPECT_EQ(stream->setDestinationStream(YDataOutputStream::outputStreamToData(sink)), 0);
    for (size_t offset = 0; offset < payload.size(); offset += piece) {
        const size_t n = payload.size() - offset < piece ? payload.size() - offset : piece;
        EXPECT_EQ(stream->write(payload.data() + offset, n), 0);
    }
    EXPECT_EQ(stream->finish(), 0);
    return bytesOf(sink);
}

struct Decoded {
    YResult result;  // -103 for a complete stream, else the failing read's code
    Bytes bytes;
};

// Our decompressor: reads `stream` to its end in reads of `readSize` bytes, waiting whenever a
// read answers -102 (the scripted sources let a wait pass without sleeping).
inline Decoded readToEnd(YGUnZipStream* stream, size_t readSize) {
    Decoded decoded{kYResultOK, {}};
    Bytes buffer(readSize);
    int idleRounds = 0;
    for (;;) {
        uint64_t count = 0;
        const YResult result = stream->read(buffer.data(), readSize, &count);
        if (result != kYResultEndOfStream && result != kYResultWouldBlockRead)
            decoded.bytes.insert(decoded.bytes.end(), buffer.begin(), buffer.begin() + count);
        if (result == kYResultWouldBlockRead) {
            EXPECT_EQ(count, 0u) << "nothing decoded is -102";
            const YResult waited = stream->waitForData(1.0);
            if (waited < 0 || ++idleRounds > 100) {
                decoded.result = waited < 0 ? waited : kYResultTimeout;
                return decoded;
            }
            continue;
        }
        idleRounds = 0;
        if (result < 0) {
            decoded.result = result;
            return decoded;
        }
    }
}

// Decodes `compressed` through a YGUnZipStream over a scripted source that hands it over in
// `chunk`-byte pieces with empty reads between them.
inline Decoded decodeWithOurs(const Bytes& compressed,
                              int32_t format,
                              size_t chunk = 4096,
                              size_t readSize = 16384,
                              int32_t contentLength = -1) {
    YSmartPtr<ytest::YScriptedInputStream> source = ytest::YScriptedInputStream::chunked(compressed, chunk);
    YSmartPtr<YGUnZipStream> stream = YGUnZipStream::streamWithFormat(format);
    EXPECT_EQ(stream->setSourceStream(source), 0);
    stream->setContentLength(contentLength);
    return readToEnd(stream, readSize);
}

// Python's zlib window bits for our format codes.
inline int pythonWindowBits(int32_t format) {
    return format == kYZLibFormatRaw ? -15 : format == kYZLibFormatGZip ? 31 : 15;
}

// Runs a Python program with the arguments; true when it exits with 0.
inline bool runPython(const std::string& program, const std::vector<std::string>& arguments) {
    std::string command = "python3 -c ";
    command += yfiletest::shellQuote(program);
    for (const std::string& argument : arguments) {
        command += ' ';
        command += yfiletest::shellQuote(argument);
    }
    return system(command.c_str()) == 0;
}

inline void writeBytes(const std::string& path, const Bytes& bytes) {
    yfiletest::writeFile(path, std::string(bytes.begin(), bytes.end()));
}

inline Bytes readBytes(const std::string& path) {
    const std::string contents = yfiletest::readFile(path);
    return Bytes(contents.begin(), contents.end());
}

// One Python run for many conversions (Python takes long to start): each job reads the file
// `source`, converts it and writes `target`.
//   compress   <window bits>  Python's zlib at level 9
//   decompress <window bits>  Python's zlib; fails unless the stream ends with nothing after it
//   gzip, gunzip              Python's gzip module
struct PythonJob {
    std::string operation;
    std::string windowBits;
    std::string source;
    std::string target;
};

inline const char* kPythonJobs =
    "import sys, zlib, gzip\n"
    "for line in open(sys.argv[1], encoding='utf-8'):\n"
    "    op, bits, source, target = line.rstrip('\\n').split('\\t')\n"
    "    data = open(source, 'rb').read()\n"
    "    if op == 'compress':\n"
    "        c = zlib.compressobj(9, zlib.DEFLATED, int(bits))\n"
    "        out = c.compress(data) + c.flush()\n"
    "    elif op == 'decompress':\n"
    "        d = zlib.decompressobj(int(bits))\n"
    "        out = d.decompress(data) + d.flush()\n"
    "        assert d.eof and not d.unused_data, source\n"
    "    elif op == 'gzip':\n"
    "        out = gzip.compress(data)\n"
    "    else:\n"
    "        out = gzip.decompress(data)\n"
    "    open(target, 'wb').write(out)\n";

// Runs the jobs in one Python process; true when every one succeeded.
inline bool runPythonJobs(const std::string& jobsPath, const std::vector<PythonJob>& jobs) {
    std::string lines;
    for (const PythonJob& job : jobs)
        lines += job.operation + "\t" + job.windowBits + "\t" + job.source + "\t" + job.target + "\n";
    yfiletest::writeFile(jobsPath, lines);
    return runPython(kPythonJobs, {jobsPath});
}

// A valid gzip member of 1 GiB of zeros in about 1 MiB, written to `path`: one 1 MiB block of
// zeros, compressed once after a full flush (which byte-aligns and resets the window, so every
// further block compresses to the same bytes), repeated 1024 times, with the CRC and size of the
// whole.
inline const char* kPythonGZipBomb =
    "import sys, zlib, struct\n"
    "z = bytes(1 << 20)\n"
    "c = zlib.compressobj(9, zlib.DEFLATED, -15)\n"
    "block = c.compress(z) + c.flush(zlib.Z_FULL_FLUSH)\n"
    "assert block == c.compress(z) + c.flush(zlib.Z_FULL_FLUSH)\n"
    "tail = c.flush(zlib.Z_FINISH)\n"
    "crc = 0\n"
    "for _ in range(1024):\n"
    "    crc = zlib.crc32(z, crc)\n"
    "header = bytes([0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3])\n"
    "open(sys.argv[1], 'wb').write(header + block * 1024 + tail + struct.pack('<II', crc, 1 << 30))\n";

// The bomb above, made once per process (Python takes long to start); empty when Python failed.
inline const Bytes& gzipBomb() {
    static const Bytes bomb = [] {
        yfiletest::TemporaryDirectory dir;
        if (!dir.valid() || !runPython(kPythonGZipBomb, {dir / "bomb.gz"}))
            return Bytes();
        return readBytes(dir / "bomb.gz");
    }();
    return bomb;
}

// The payloads every format is tried on: empty, one byte, compressible and incompressible.
struct Payload {
    const char* name;
    Bytes bytes;
};

inline std::vector<Payload> payloads() {
    return {
        {"empty", {}},
        {"one byte", {0x42}},
        {"1 MiB text", textBytes(1 << 20)},
        {"1 MiB random", randomBytes(1 << 20)},
    };
}

struct Format {
    const char* name;
    int32_t code;
};

inline const Format kFormats[] = {
    {"raw deflate", kYZLibFormatRaw},
    {"zlib", kYZLibFormatZLib},
    {"gzip", kYZLibFormatGZip},
};

}  // namespace yzlibtest
