#include "foundation/YZLibHelper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/YData.h"
#include "tests/foundation/YZLibTestSupport.h"

using namespace yzlibtest;

namespace {

// Python compresses each payload in each format; inflateData must give it back whole.
TEST(YZLibHelperTest, InflateDataReadsPythonsOutputInEveryFormat) {
    yfiletest::TemporaryDirectory dir;
    ASSERT_TRUE(dir.valid());
    const std::vector<Payload> cases = payloads();
    std::vector<PythonJob> jobs;
    for (size_t p = 0; p < cases.size(); ++p) {
        writeBytes(dir / ("payload" + std::to_string(p)), cases[p].bytes);
        for (const Format& format : kFormats) {
            jobs.push_back({"compress", std::to_string(pythonWindowBits(format.code)),
                            dir / ("payload" + std::to_string(p)),
                            dir / ("theirs" + std::to_string(p) + "-" + std::to_string(format.code))});
        }
    }
    ASSERT_TRUE(runPythonJobs(dir / "jobs", jobs));
    for (size_t p = 0; p < cases.size(); ++p) {
        for (const Format& format : kFormats) {
            SCOPED_TRACE(std::string(format.name) + ", " + cases[p].name);
            const Bytes theirs =
                readBytes(dir / ("theirs" + std::to_string(p) + "-" + std::to_string(format.code)));
            YResult result = 1;
            YSmartPtr<YMutableData> inflated =
                YZLibHelper::inflateData(dataOf(theirs), format.code, kYZLibDefaultOutputLimit, &result);
            ASSERT_TRUE(inflated);
            EXPECT_EQ(result, 0);
            EXPECT_TRUE(bytesOf(inflated) == cases[p].bytes) << "length " << inflated->length();
        }
    }
}

// Raw deflate has no trailer that keeps input unread, so all input can be consumed while output
// is still held inside zlib; those bytes must be drained, whatever the chunk boundaries.
TEST(YZLibHelperTest, InflateDataDrainsRawDeflateOutputHeldAfterTheLastInputByte) {
    yfiletest::TemporaryDirectory dir;
    ASSERT_TRUE(dir.valid());
    const size_t sizes[] = {65535, 65536, 65537, 3 * 65536 + 100};
    std::vector<PythonJob> jobs;
    for (size_t n : sizes) {
        writeBytes(dir / ("zeros" + std::to_string(n)), Bytes(n, 0));
        jobs.push_back(
            {"compress", "-15", dir / ("zeros" + std::to_string(n)), dir / ("raw" + std::to_string(n))});
    }
    ASSERT_TRUE(runPythonJobs(dir / "jobs", jobs));
    for (size_t n : sizes) {
        SCOPED_TRACE(n);
        YResult result = 1;
        YSmartPtr<YMutableData> inflated =
            YZLibHelper::inflateData(dataOf(readBytes(dir / ("raw" + std::to_string(n)))), kYZLibFormatRaw,
                                     kYZLibDefaultOutputLimit, &result);
        EXPECT_EQ(result, 0);
        EXPECT_TRUE(bytesOf(inflated) == Bytes(n, 0)) << "length " << inflated->length();
    }
}

// A gzip member of 1 GiB of zeros in about 1 MiB: inflation stops at the limit with -4 and holds
// exactly the limit, instead of allocating the gigabyte.
TEST(YZLibHelperTest, InflateDataStopsADecompressionBombAtTheLimit) {
    ASSERT_FALSE(gzipBomb().empty());
    YSmartPtr<YData> bomb = dataOf(gzipBomb());
    ASSERT_LT(bomb->length(), 2u << 20);

    struct Row {
        const char* name;
        uint64_t limit;
    };
    const Row rows[] = {{"default limit", kYZLibDefaultOutputLimit}, {"1 MiB", 1 << 20}, {"zero", 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YResult result = 0;
        YSmartPtr<YMutableData> inflated =
            YZLibHelper::inflateData(bomb, kYZLibFormatGZip, row.limit, &result);
        EXPECT_EQ(result, kYResultOverflow);
        ASSERT_EQ(inflated->length(), row.limit);
        EXPECT_LE(inflated->capacity(), 2 * row.limit + 65536 + 1);
        const uint8_t* bytes = inflated->mutableBytes();
        EXPECT_TRUE(row.limit == 0 || (bytes[0] == 0 && bytes[row.limit - 1] == 0));
    }
}

// The limit is a maximum, not a trap: output of exactly the limit succeeds, one byte more fails.
TEST(YZLibHelperTest, InflateDataLimitIsInclusive) {
    const Bytes payload = textBytes(100000);
    const Bytes compressed = compressWithOurs(payload, kYZLibFormatZLib);
    struct Row {
        const char* name;
        uint64_t limit;
        YResult expected;
        uint64_t length;
    };
    const Row rows[] = {
        {"exactly the output", 100000, 0, 100000},
        {"one below", 99999, kYResultOverflow, 99999},
        {"unlimited", UINT64_MAX, 0, 100000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YResult result = 1;
        YSmartPtr<YMutableData> inflated =
            YZLibHelper::inflateData(dataOf(compressed), kYZLibFormatZLib, row.limit, &result);
        EXPECT_EQ(result, row.expected);
        ASSERT_EQ(inflated->length(), row.length);
        EXPECT_EQ(memcmp(inflated->bytes(), payload.data(), row.length), 0);
    }
}

// Input that is cut short, damaged or not compressed at all answers an error and a data object
// (never null) holding at most what came before the fault.
TEST(YZLibHelperTest, InflateDataAnswersErrorsForTruncatedAndCorruptInput) {
    const Bytes payload = textBytes(50000);
    const Bytes gzip = compressWithOurs(payload, kYZLibFormatGZip);
    auto cut = [&](size_t n) { return Bytes(gzip.begin(), gzip.begin() + n); };
    auto flipped = [&](size_t at) {
        Bytes bytes = gzip;
        bytes[at] ^= 0x55;
        return bytes;
    };
    struct Row {
        const char* name;
        Bytes input;
        YResult expected;
    };
    const Row rows[] = {
        {"empty input", {}, kYResultZlibBufError},
        {"half a header", cut(5), kYResultZlibBufError},
        {"cut in the body", cut(gzip.size() / 2), kYResultZlibBufError},
        {"trailer missing", cut(gzip.size() - 8), kYResultZlibBufError},
        {"size missing", cut(gzip.size() - 2), kYResultZlibBufError},
        {"bad magic", flipped(0), kYResultZlibError},
        {"bad CRC", flipped(gzip.size() - 6), kYResultZlibError},
        {"bad size", flipped(gzip.size() - 3), kYResultZlibError},
        {"not compressed", textBytes(300), kYResultZlibError},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YResult result = 0;
        YSmartPtr<YMutableData> inflated =
            YZLibHelper::inflateData(dataOf(row.input), kYZLibFormatGZip, kYZLibDefaultOutputLimit, &result);
        ASSERT_TRUE(inflated);
        EXPECT_EQ(result, row.expected);
        EXPECT_LE(inflated->length(), payload.size());
        EXPECT_EQ(memcmp(inflated->bytes(), payload.data(), inflated->length()), 0);
    }
    // The call without a result slot, as the system's users make it.
    EXPECT_EQ(YZLibHelper::inflateData(dataOf(textBytes(300)), kYZLibFormatZLib)->length(), 0u);
    EXPECT_EQ(YZLibHelper::inflateData(nullptr, kYZLibFormatZLib)->length(), 0u);
}

// The piecewise calls with the smallest possible steps: one output byte per call each way. The
// references must move exactly past what zlib consumed and produced.
TEST(YZLibHelperTest, PiecewiseCallsAdvanceTheCallersPointersAndCounts) {
    const Bytes payload = textBytes(3000);
    YSmartPtr<YZLibHelper> deflater = YZLibHelper::helper();
    Bytes compressed;
    const uint8_t* in = payload.data();
    uint32_t inCount = static_cast<uint32_t>(payload.size());
    YResult result = 0;
    while (inCount > 0) {
        uint8_t byte = 0;
        uint8_t* out = &byte;
        uint32_t outCount = 1;
        result =
            deflater->compressBufferPart(&in, &inCount, out, outCount, kYZLibNoFlush, kYZLibFormatZLib, 9);
        ASSERT_EQ(result, 0);
        ASSERT_EQ(out - &byte, 1 - static_cast<int>(outCount));
        ASSERT_EQ(static_cast<uint64_t>(in - payload.data()), payload.size() - inCount);
        compressed.insert(compressed.end(), &byte, out);
    }
    do {
        uint8_t byte = 0;
        uint8_t* out = &byte;
        uint32_t outCount = 1;
        result =
            deflater->compressBufferPart(nullptr, nullptr, out, outCount, kYZLibFinish, kYZLibFormatZLib, 9);
        ASSERT_TRUE(result == 0 || result == kYResultEndOfStream) << result;
        compressed.insert(compressed.end(), &byte, out);
    } while (result != kYResultEndOfStream);
    ASSERT_GE(compressed.size(), 2u);
    EXPECT_EQ(compressed[0], 0x78);
    EXPECT_EQ(compressed[1], 0xDA);

    YSmartPtr<YZLibHelper> inflater = YZLibHelper::helper();
    Bytes inflated;
    in = compressed.data();
    inCount = static_cast<uint32_t>(compressed.size());
    result = 0;
    for (int calls = 0; result != kYResultEndOfStream; ++calls) {
        ASSERT_LT(calls, 100000);
        uint8_t byte = 0;
        uint8_t* out = &byte;
        uint32_t outCount = 1;
        result = inflater->decompressBufferPart(in, inCount, out, outCount, false, kYZLibFormatZLib);
        ASSERT_TRUE(result == 0 || result == kYResultEndOfStream) << result;
        ASSERT_EQ(static_cast<uint64_t>(in - compressed.data()), compressed.size() - inCount);
        inflated.insert(inflated.end(), &byte, out);
    }
    EXPECT_EQ(inCount, 0u);
    EXPECT_TRUE(inflated == payload);

    // An ended state keeps answering the end.
    uint8_t byte = 0;
    uint8_t* out = &byte;
    uint32_t outCount = 1;
    const uint8_t* none = nullptr;
    uint32_t noneCount = 0;
    EXPECT_EQ(inflater->decompressBufferPart(none, noneCount, out, outCount, false, kYZLibFormatZLib),
              kYResultEndOfStream);
}

// A deflate state that fails to start is not retried: every later call fails as well.
// One-shot inflate of a zlib-wrapped buffer from Python: a whole stream that fits is a success
// (it ends in the one call), a stream larger than the room gives what fits, anything not zlib's
// wrapping fails.
TEST(YZLibHelperTest, DecompressBufferInflatesAZlibBufferInOneCall) {
    yfiletest::TemporaryDirectory dir;
    ASSERT_TRUE(dir.valid());
    const Bytes payload = textBytes(5000);
    writeBytes(dir / "payload", payload);
    ASSERT_TRUE(runPythonJobs(dir / "jobs", {{"compress", "15", dir / "payload", dir / "zlib"},
                                             {"compress", "-15", dir / "payload", dir / "raw"},
                                             {"gzip", "", dir / "payload", dir / "gzip"}}));
    const Bytes zlib = readBytes(dir / "zlib");
    Bytes corrupt = zlib;
    corrupt[corrupt.size() / 2] ^= 0xFF;
    struct Row {
        const char* name;
        Bytes input;
        uint32_t room;
        YResult expected;
        size_t produced;
    };
    const Row rows[] = {
        {"whole stream, room to spare", zlib, 8000, kYResultOK, payload.size()},
        {"whole stream, exact room", zlib, static_cast<uint32_t>(payload.size()), kYResultOK, payload.size()},
        {"room for a part", zlib, 1000, kYResultOK, 1000},
        {"first half of the stream", Bytes(zlib.begin(), zlib.begin() + static_cast<long>(zlib.size() / 2)), 8000,
         kYResultOK, 0},
        {"raw deflate", readBytes(dir / "raw"), 8000, kYResultZlibError, 0},
        {"gzip", readBytes(dir / "gzip"), 8000, kYResultZlibError, 0},
        {"corrupt", corrupt, 8000, kYResultZlibError, 0},
        {"nothing", {}, 8000, kYResultZlibError, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bytes out(row.room + 1, 0xEE);
        uint32_t length = row.room;
        EXPECT_EQ(YZLibHelper::decompressBuffer(row.input.data(), static_cast<uint32_t>(row.input.size()),
                                                out.data(), &length),
                  row.expected);
        if (row.expected != kYResultOK)
            continue;
        if (row.produced > 0) {
            EXPECT_EQ(length, row.produced);
        } else {
            // Half a stream gives what its blocks hold so far.
            EXPECT_LT(length, payload.size());
        }
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + length, payload.begin()));
        EXPECT_EQ(out[row.room], 0xEE);  // nothing beyond the room
    }
}

TEST(YZLibHelperTest, FailedDeflateInitialisationIsNotRetried) {
    YSmartPtr<YZLibHelper> helper = YZLibHelper::helper();
    const uint8_t input[4] = {1, 2, 3, 4};
    for (int call = 0; call < 2; ++call) {
        SCOPED_TRACE(call);
        const uint8_t* in = input;
        uint32_t inCount = sizeof input;
        uint8_t output[64];
        uint8_t* out = output;
        uint32_t outCount = sizeof output;
        // Level 42 is outside zlib's range on the first call; a valid level later changes nothing.
        EXPECT_EQ(helper->compressBufferPart(&in, &inCount, out, outCount, kYZLibFinish, kYZLibFormatGZip,
                                             call == 0 ? 42 : 9),
                  kYResultZlibError);
    }
}

TEST(YZLibHelperTest, FormatCodesMapToWindowBits) {
    EXPECT_EQ(YZLibHelper::windowBitsForFormat(kYZLibFormatRaw), -15);
    EXPECT_EQ(YZLibHelper::windowBitsForFormat(kYZLibFormatZLib), 15);
    EXPECT_EQ(YZLibHelper::windowBitsForFormat(kYZLibFormatGZip), 31);
    EXPECT_EQ(YZLibHelper::windowBitsForFormat(7), 15);
    EXPECT_EQ(YZLibHelper::windowBitsForFormat(-1), 15);
}

}  // namespace
