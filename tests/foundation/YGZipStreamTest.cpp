// The compression streams: YGZipStream (compressing output) and YGUnZipStream (decompressing
// input), against Python's zlib and gzip modules and the gzip command.
#include "foundation/YGZipStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/YDataInputStream.h"
#include "foundation/YGUnZipStream.h"
#include "tests/foundation/YZLibTestSupport.h"

using namespace yzlibtest;

namespace {

// An input stream over bytes that records what it was asked for. waitForData answers at once.
Y_STATICS(YRecordingInputStream);

class YRecordingInputStream : public YInherits<YInputStream, YRecordingInputStream_statics::typeNameVal> {
public:
    using YInputStream::waitForData;

    explicit YRecordingInputStream(Bytes bytes) : m_bytes(std::move(bytes)) {}

    YResult waitForData(double) override {
        ++m_waits;
        return m_position < m_bytes.size() ? kYResultOK : kYResultEndOfStream;
    }
    YResult read(void* destination, uint64_t maxLength, uint64_t* outCount) override {
        ++m_reads;
        m_largestAsk = std::max(m_largestAsk, maxLength);
        const uint64_t n = std::min<uint64_t>(maxLength, m_bytes.size() - m_position);
        if (n > 0)
            memcpy(destination, m_bytes.data() + m_position, n);
        m_position += n;
        if (outCount)
            *outCount = n;
        return n == 0 ? kYResultEndOfStream : kYResultOK;
    }
    YSmartPtr<MRunLoopSource> runLoopSource() override {
        return YSmartPtr<MRunLoopSource>(static_cast<MRunLoopSourcePoll*>(this));
    }

    Bytes m_bytes;
    uint64_t m_position = 0;
    uint64_t m_largestAsk = 0;
    int m_reads = 0;
    int m_waits = 0;
};

YSmartPtr<YGUnZipStream> unzipOver(YInputStream* source, int32_t format, int32_t contentLength = -1) {
    YSmartPtr<YGUnZipStream> stream = YGUnZipStream::streamWithFormat(format);
    EXPECT_EQ(stream->setSourceStream(source), 0);
    stream->setContentLength(contentLength);
    return stream;
}

// ---- compressing

// What we compress, in every format and size, Python's zlib (and for gzip, Python's gzip module and
// the gzip command) reads back exactly, with nothing after the stream's end.
TEST(YGZipStreamTest, PeersReadWhatWeCompress) {
    yfiletest::TemporaryDirectory dir;
    ASSERT_TRUE(dir.valid());
    ASSERT_TRUE(yfiletest::commandExists("gzip")) << "gzip is installed by scripts/install-deps.sh";
    const std::vector<Payload> cases = payloads();
    std::vector<PythonJob> jobs;
    for (size_t p = 0; p < cases.size(); ++p) {
        for (const Format& format : kFormats) {
            const std::string name = std::to_string(p) + "-" + std::to_string(format.code);
            writeBytes(dir / ("ours" + name), compressWithOurs(cases[p].bytes, format.code));
            jobs.push_back({"decompress", std::to_string(pythonWindowBits(format.code)),
                            dir / ("ours" + name), dir / ("zlib" + name)});
            if (format.code == kYZLibFormatGZip)
                jobs.push_back({"gunzip", "", dir / ("ours" + name), dir / ("gzip" + name)});
        }
    }
    ASSERT_TRUE(runPythonJobs(dir / "jobs", jobs));
    for (size_t p = 0; p < cases.size(); ++p) {
        for (const Format& format : kFormats) {
            SCOPED_TRACE(std::string(format.name) + ", " + cases[p].name);
            const std::string name = std::to_string(p) + "-" + std::to_string(format.code);
            EXPECT_TRUE(readBytes(dir / ("zlib" + name)) == cases[p].bytes) << "Python's zlib";
            if (format.code != kYZLibFormatGZip)
                continue;
            EXPECT_TRUE(readBytes(dir / ("gzip" + name)) == cases[p].bytes) << "Python's gzip";
            const std::string command = "gzip -dc < " + yfiletest::shellQuote(dir / ("ours" + name)) + " > " +
                                        yfiletest::shellQuote(dir / "command");
            ASSERT_EQ(system(command.c_str()), 0);
            EXPECT_TRUE(readBytes(dir / "command") == cases[p].bytes) << "the gzip command";
        }
    }
}

TEST(YGZipStreamTest, HeadersTrailersAndTheEmptyStream) {
    struct Row {
        const char* name;
        int32_t format;
        Bytes expectedEmpty;  // the whole compressed form of no input
        Bytes prefix;         // how a non-empty stream begins
    };
    const Row rows[] = {
        {"raw deflate: one empty final block, no header or trailer", kYZLibFormatRaw, {0x03, 0x00}, {}},
        {"zlib at level 9", kYZLibFormatZLib, {0x78, 0xDA, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}, {0x78, 0xDA}},
        {"any other code is zlib", 5, {0x78, 0xDA, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}, {0x78, 0xDA}},
        {"gzip", kYZLibFormatGZip, {}, {0x1F, 0x8B, 0x08}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Bytes empty = compressWithOurs({}, row.format);
        if (row.format == kYZLibFormatGZip) {
            // 10-byte header, the empty final block, CRC 0 and size 0.
            ASSERT_EQ(empty.size(), 20u);
            EXPECT_EQ(empty[0], 0x1F);
            EXPECT_EQ(empty[1], 0x8B);
            EXPECT_TRUE(Bytes(empty.end() - 10, empty.end()) == Bytes({0x03, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}));
        } else {
            EXPECT_TRUE(empty == row.expectedEmpty);
        }
        const Bytes full = compressWithOurs(textBytes(5000), row.format);
        ASSERT_GE(full.size(), row.prefix.size());
        EXPECT_TRUE(Bytes(full.begin(), full.begin() + row.prefix.size()) == row.prefix);
        if (row.format == kYZLibFormatRaw) {
            EXPECT_FALSE(full[0] == 0x78 || (full[0] == 0x1F && full[1] == 0x8B));
        }
    }
}

TEST(YGZipStreamTest, WritesThatCannotBeCompressedFail) {
    const uint8_t byte = 1;
    {
        SCOPED_TRACE("length 0");
        YSmartPtr<YMutableData> sink = YMutableData::data();
        YSmartPtr<YGZipStream> stream = YGZipStream::streamWithFormat(kYZLibFormatGZip);
        ASSERT_EQ(stream->setDestinationStream(YDataOutputStream::outputStreamToData(sink)), 0);
        EXPECT_EQ(stream->write(&byte, 0), kYResultFail);
        // Nothing was started by it: the stream is still a valid empty gzip stream.
        EXPECT_EQ(stream->finish(), 0);
        EXPECT_EQ(sink->length(), 20u);
    }
    {
        SCOPED_TRACE("no destination");
        YSmartPtr<YGZipStream> stream = YGZipStream::streamWithFormat(kYZLibFormatGZip);
        EXPECT_EQ(stream->write(&byte, 1), kYResultFail);
        EXPECT_EQ(stream->finish(), kYResultFail);
    }
    {
        SCOPED_TRACE("after finish");
        YSmartPtr<YMutableData> sink = YMutableData::data();
        YSmartPtr<YGZipStream> stream = YGZipStream::streamWithFormat(kYZLibFormatGZip);
        ASSERT_EQ(stream->setDestinationStream(YDataOutputStream::outputStreamToData(sink)), 0);
        ASSERT_EQ(stream->write(&byte, 1), 0);
        ASSERT_EQ(stream->finish(), 0);
        const uint64_t finished = sink->length();
        EXPECT_EQ(stream->finish(), 0) << "a second finish has nothing left to write";
        EXPECT_EQ(stream->write(&byte, 1), kYResultZlibError);
        EXPECT_EQ(sink->length(), finished);
        EXPECT_TRUE(decodeWithOurs(bytesOf(sink), kYZLibFormatGZip).bytes == Bytes({1}));
    }
}

// A failing destination ends the write at once with its code; the bytes it took stay taken, and
// no further destination write is tried.
TEST(YGZipStreamTest, DestinationFailureIsPassedOnAtOnce) {
    struct Row {
        const char* name;
        int64_t failAfter;
        size_t taken;
    };
    const Row rows[] = {{"first write", 0, 0}, {"inside the third write", 300, 300}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<ytest::YTrickleOutputStream> destination(new ytest::YTrickleOutputStream(1 << 20));
        destination->m_failAfter = row.failAfter;
        destination->m_failCode = kYResultConnectionReset;
        YSmartPtr<YGZipStream> stream = YGZipStream::streamWithFormat(kYZLibFormatGZip);
        ASSERT_EQ(stream->setDestinationStream(destination), 0);
        const Bytes payload = randomBytes(1 << 20);
        EXPECT_EQ(stream->write(payload.data(), payload.size()), kYResultConnectionReset);
        EXPECT_EQ(destination->m_taken.size(), row.taken);
        // Every destination write got at most 128 bytes; the failing one is the last attempt.
        EXPECT_EQ(destination->m_parts, static_cast<int>((row.taken + 127) / 128) + 1);
    }
}

// ---- decompressing

// Python's zlib in every format, Python's gzip module and the gzip command (whose header carries
// the file name) in every size: our stream reads each back whole and then answers the end.
TEST(YGUnZipStreamTest, ReadsWhatPeersCompress) {
    yfiletest::TemporaryDirectory dir;
    ASSERT_TRUE(dir.valid());
    ASSERT_TRUE(yfiletest::commandExists("gzip")) << "gzip is installed by scripts/install-deps.sh";
    const std::vector<Payload> cases = payloads();
    std::vector<PythonJob> jobs;
    for (size_t p = 0; p < cases.size(); ++p) {
        const std::string payloadPath = dir / ("payload" + std::to_string(p));
        writeBytes(payloadPath, cases[p].bytes);
        for (const Format& format : kFormats) {
            jobs.push_back({"compress", std::to_string(pythonWindowBits(format.code)), payloadPath,
                            dir / ("zlib" + std::to_string(p) + "-" + std::to_string(format.code))});
        }
        jobs.push_back({"gzip", "", payloadPath, dir / ("gzip" + std::to_string(p))});
    }
    ASSERT_TRUE(runPythonJobs(dir / "jobs", jobs));
    for (size_t p = 0; p < cases.size(); ++p) {
        for (const Format& format : kFormats) {
            SCOPED_TRACE(std::string("python zlib, ") + format.name + ", " + cases[p].name);
            const Decoded decoded = decodeWithOurs(
                readBytes(dir / ("zlib" + std::to_string(p) + "-" + std::to_string(format.code))),
                format.code);
            EXPECT_EQ(decoded.result, kYResultEndOfStream);
            EXPECT_TRUE(decoded.bytes == cases[p].bytes) << "length " << decoded.bytes.size();
        }
        {
            SCOPED_TRACE(std::string("python gzip, ") + cases[p].name);
            const Decoded decoded =
                decodeWithOurs(readBytes(dir / ("gzip" + std::to_string(p))), kYZLibFormatGZip);
            EXPECT_EQ(decoded.result, kYResultEndOfStream);
            EXPECT_TRUE(decoded.bytes == cases[p].bytes);
        }
        {
            SCOPED_TRACE(std::string("gzip command, ") + cases[p].name);
            const std::string command = "gzip -9 -c " +
                                        yfiletest::shellQuote(dir / ("payload" + std::to_string(p))) + " > " +
                                        yfiletest::shellQuote(dir / "command.gz");
            ASSERT_EQ(system(command.c_str()), 0);
            const Bytes gzip = readBytes(dir / "command.gz");
            ASSERT_TRUE(gzip.size() > 3 && (gzip[3] & 0x08)) << "the header names the file";
            const Decoded decoded = decodeWithOurs(gzip, kYZLibFormatGZip);
            EXPECT_EQ(decoded.result, kYResultEndOfStream);
            EXPECT_TRUE(decoded.bytes == cases[p].bytes);
        }
    }
}

// One stream cut at many source chunk sizes (with empty and zero-count reads between chunks) and
// read in many read sizes, the 2048-byte fetch boundary included.
TEST(YGUnZipStreamTest, DecodesAtEveryChunkAndReadSize) {
    const Bytes payload = textBytes(60000);
    const Bytes gzip = compressWithOurs(payload, kYZLibFormatGZip);
    for (size_t chunk : {1, 2, 7, 100, 2047, 2048, 2049, 65536}) {
        for (size_t readSize : {1, 13, 4096}) {
            SCOPED_TRACE("chunk " + std::to_string(chunk) + ", read " + std::to_string(readSize));
            const Decoded decoded = decodeWithOurs(gzip, kYZLibFormatGZip, chunk, readSize);
            EXPECT_EQ(decoded.result, kYResultEndOfStream);
            EXPECT_TRUE(decoded.bytes == payload);
        }
    }
}

// With a known content length the stream never asks its source for more than that, nor more than
// 2048 bytes at a time, so what follows the body on the connection stays unread.
TEST(YGUnZipStreamTest, ContentLengthBoundsTheSourceReads) {
    const Bytes payload = textBytes(20000);
    Bytes body = compressWithOurs(payload, kYZLibFormatGZip);
    const size_t bodyLength = body.size();
    const Bytes next = textBytes(5000);
    body.insert(body.end(), next.begin(), next.end());
    {
        SCOPED_TRACE("the whole body announced");
        YSmartPtr<YRecordingInputStream> source(new YRecordingInputStream(body));
        YSmartPtr<YGUnZipStream> stream =
            unzipOver(source, kYZLibFormatGZip, static_cast<int32_t>(bodyLength));
        const Decoded decoded = readToEnd(stream, 1000);
        EXPECT_EQ(decoded.result, kYResultEndOfStream);
        EXPECT_TRUE(decoded.bytes == payload);
        EXPECT_EQ(source->m_position, bodyLength);
        EXPECT_LE(source->m_largestAsk, YGUnZipStream::kFetchSize);
    }
    {
        SCOPED_TRACE("10 bytes announced");
        YSmartPtr<YRecordingInputStream> source(new YRecordingInputStream(body));
        YSmartPtr<YGUnZipStream> stream = unzipOver(source, kYZLibFormatGZip, 10);
        const Decoded decoded = readToEnd(stream, 1000);
        EXPECT_EQ(decoded.result, kYResultFail) << "10 bytes are only the header";
        EXPECT_EQ(source->m_position, 10u);
        EXPECT_LE(source->m_largestAsk, 10u);
    }
}

// After the end every read answers -103 at once, leaving the out count alone, and reads nothing
// more from the source.
TEST(YGUnZipStreamTest, EndIsFinal) {
    const Bytes payload = textBytes(3000);
    YSmartPtr<YRecordingInputStream> source(
        new YRecordingInputStream(compressWithOurs(payload, kYZLibFormatZLib)));
    YSmartPtr<YGUnZipStream> stream = unzipOver(source, kYZLibFormatZLib);
    const Decoded decoded = readToEnd(stream, 4096);
    ASSERT_EQ(decoded.result, kYResultEndOfStream);
    ASSERT_TRUE(decoded.bytes == payload);
    const int reads = source->m_reads;
    uint8_t buffer[16];
    uint64_t count = 777;
    EXPECT_EQ(stream->read(buffer, sizeof buffer, &count), kYResultEndOfStream);
    EXPECT_EQ(count, 777u);
    stream->setContentLength(-1);
    EXPECT_EQ(stream->read(buffer, sizeof buffer, &count), kYResultEndOfStream) << "still ended";
    EXPECT_EQ(source->m_reads, reads);
    EXPECT_EQ(stream->waitForData(0.0), 0) << "the end is reported by the read";
}

// A body cut short, with the length unknown (the source ends) or announced (all of it read), or
// damaged, ends in an error, never in -103 as if it were complete. What came before the fault is
// delivered, and the error stays.
TEST(YGUnZipStreamTest, TruncatedAndCorruptInputAnswerErrors) {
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
        {"half a header", cut(5), kYResultFail},
        {"cut in the body", cut(gzip.size() / 2), kYResultFail},
        {"trailer missing", cut(gzip.size() - 8), kYResultFail},
        {"one byte missing", cut(gzip.size() - 1), kYResultFail},
        {"bad magic", flipped(0), kYResultZlibError},
        {"bad CRC", flipped(gzip.size() - 6), kYResultZlibError},
        {"bad size", flipped(gzip.size() - 3), kYResultZlibError},
        {"not compressed", textBytes(3000), kYResultZlibError},
    };
    for (const Row& row : rows) {
        for (bool announced : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (announced ? ", length announced" : ", source ends"));
            const Decoded decoded = decodeWithOurs(row.input, kYZLibFormatGZip, 1000, 4096,
                                                   announced ? static_cast<int32_t>(row.input.size()) : -1);
            EXPECT_EQ(decoded.result, row.expected);
            ASSERT_LE(decoded.bytes.size(), payload.size());
            EXPECT_TRUE(std::equal(decoded.bytes.begin(), decoded.bytes.end(), payload.begin()));
        }
    }
    // The error stays.
    YSmartPtr<YGUnZipStream> stream =
        unzipOver(ytest::YScriptedInputStream::chunked(cut(100), 50), kYZLibFormatGZip);
    EXPECT_EQ(readToEnd(stream, 4096).result, kYResultFail);
    uint8_t buffer[16];
    uint64_t count = 777;
    EXPECT_EQ(stream->read(buffer, sizeof buffer, &count), kYResultFail);
    EXPECT_EQ(count, 0u);
}

// A body without a single byte is an empty stream, whether its length 0 was announced or the
// source simply ends.
TEST(YGUnZipStreamTest, EmptyBodyIsAnEmptyStream) {
    for (int32_t length : {0, -1}) {
        SCOPED_TRACE(length);
        YSmartPtr<YRecordingInputStream> source(new YRecordingInputStream({}));
        YSmartPtr<YGUnZipStream> stream = unzipOver(source, kYZLibFormatGZip, length);
        uint8_t buffer[16];
        uint64_t count = 0;
        EXPECT_EQ(stream->read(buffer, sizeof buffer, &count), kYResultEndOfStream);
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(source->m_largestAsk, length == 0 ? 0u : YGUnZipStream::kFetchSize);
    }
}

// A read that could decode nothing yet answers -102 (so that readFully waits instead of spinning);
// one that decoded something answers 0 with it.
TEST(YGUnZipStreamTest, NothingDecodedYetIsWouldBlock) {
    const Bytes payload = textBytes(10000);
    const Bytes gzip = compressWithOurs(payload, kYZLibFormatGZip);
    YSmartPtr<ytest::YScriptedInputStream> source(new ytest::YScriptedInputStream());
    source->addData(gzip.data(), 5);
    source->addStep(ytest::ReadStep::kWouldBlock);
    source->addData(gzip.data() + 5, gzip.size() - 5);
    source->addStep(ytest::ReadStep::kEnd);
    YSmartPtr<YGUnZipStream> stream = unzipOver(source, kYZLibFormatGZip);
    Bytes buffer(payload.size());
    uint64_t count = 777;
    EXPECT_EQ(stream->read(buffer.data(), buffer.size(), &count), kYResultWouldBlockRead);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(stream->readFully(buffer.data(), buffer.size(), &count), 0);
    EXPECT_EQ(count, payload.size());
    EXPECT_TRUE(buffer == payload);
}

// Waiting: at once while decoded output is pending or the stream ended or failed; otherwise the
// source's wait, whose end is turned into "read now" so that the read can tell a truncated stream.
TEST(YGUnZipStreamTest, WaitingAsksTheSourceOnlyWhenInputIsNeeded) {
    const Bytes payload = textBytes(10000);
    YSmartPtr<YRecordingInputStream> source(
        new YRecordingInputStream(compressWithOurs(payload, kYZLibFormatGZip)));
    YSmartPtr<YGUnZipStream> stream = unzipOver(source, kYZLibFormatGZip);
    EXPECT_EQ(stream->waitForData(0.0), 0);
    EXPECT_EQ(source->m_waits, 1);
    uint8_t byte = 0;
    uint64_t count = 0;
    ASSERT_EQ(stream->read(&byte, 1, &count), 0);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(stream->waitForData(0.0), 0);
    EXPECT_EQ(source->m_waits, 1) << "output is pending: no need to ask the source";

    YSmartPtr<YRecordingInputStream> cutSource(new YRecordingInputStream(textBytes(0)));
    cutSource->m_bytes = compressWithOurs(payload, kYZLibFormatGZip);
    cutSource->m_bytes.resize(cutSource->m_bytes.size() - 4);
    YSmartPtr<YGUnZipStream> cutStream = unzipOver(cutSource, kYZLibFormatGZip);
    EXPECT_EQ(readToEnd(cutStream, 4096).result, kYResultFail);

    EXPECT_TRUE(stream->runLoopSource().get() == static_cast<MRunLoopSource*>(source.get()));
    stream->cancel();
    EXPECT_EQ(stream->waitForData(0.0), kYResultCancelled);
}

// A gzip member of 1 GiB of zeros in about 1 MiB: the stream stops at its output limit with -4
// after delivering exactly the limit, and stays stopped; a stream that ends exactly at its limit
// is complete.
TEST(YGUnZipStreamTest, OutputLimitStopsADecompressionBomb) {
    ASSERT_FALSE(gzipBomb().empty());
    YSmartPtr<YData> bomb = dataOf(gzipBomb());
    struct Row {
        const char* name;
        uint64_t limit;
    };
    const Row rows[] = {{"default limit", 0}, {"1 MiB + 1", (1 << 20) + 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YGUnZipStream> stream =
            unzipOver(YDataInputStream::inputStreamWithData(bomb), kYZLibFormatGZip);
        const uint64_t limit = row.limit ? row.limit : kYZLibDefaultOutputLimit;
        if (row.limit)
            stream->setOutputLimit(row.limit);
        Bytes buffer(1 << 20);
        uint64_t total = 0;
        YResult result = 0;
        while (result == 0) {
            uint64_t count = 0;
            result = stream->read(buffer.data(), buffer.size(), &count);
            total += count;
            ASSERT_TRUE(
                std::all_of(buffer.begin(), buffer.begin() + count, [](uint8_t b) { return b == 0; }));
        }
        EXPECT_EQ(result, kYResultOverflow);
        EXPECT_EQ(total, limit);
        uint64_t count = 777;
        EXPECT_EQ(stream->read(buffer.data(), buffer.size(), &count), kYResultOverflow);
        EXPECT_EQ(count, 0u);
    }

    const Bytes payload = textBytes(100000);
    const Bytes zlib = compressWithOurs(payload, kYZLibFormatZLib);
    for (uint64_t limit : {uint64_t{100000}, uint64_t{99999}}) {
        SCOPED_TRACE(limit);
        YSmartPtr<YGUnZipStream> stream =
            unzipOver(ytest::YScriptedInputStream::chunked(zlib, 3000), kYZLibFormatZLib);
        stream->setOutputLimit(limit);
        const Decoded decoded = readToEnd(stream, 7000);
        EXPECT_EQ(decoded.result, limit == payload.size() ? kYResultEndOfStream : kYResultOverflow);
        EXPECT_EQ(decoded.bytes.size(), limit);
    }
}

TEST(YGZipStreamTest, TypeQueries) {
    YSmartPtr<YGZipStream> zip = YGZipStream::streamWithFormat(kYZLibFormatGZip);
    EXPECT_NE(yQuery<YOutputStream>(zip.get()), nullptr);
    EXPECT_NE(yQuery<YStream>(zip.get()), nullptr);
    EXPECT_NE(yQuery<MCancellable>(zip.get()), nullptr);
    EXPECT_EQ(yQuery<YInputStream>(zip.get()), nullptr);
    YSmartPtr<YGUnZipStream> unzip = YGUnZipStream::streamWithFormat(kYZLibFormatGZip);
    EXPECT_NE(yQuery<YInputStream>(unzip.get()), nullptr);
    EXPECT_NE(yQuery<MRunLoopSourcePoll>(unzip.get()), nullptr);
    EXPECT_NE(yQuery<MRunLoopSource>(unzip.get()), nullptr);
    EXPECT_NE(yQuery<MCancellable>(unzip.get()), nullptr);
    EXPECT_STREQ(unzip->className(), "YGUnZipStream");
}

}  // namespace
