/*
 * Decodes HTTP chunked bodies and checks the data, the code the stream ends with and how much of
 * the source was consumed. The bytes come from memory, from a trickling source that blocks before
 * each piece it hands out, from a Python writer's captured output and from a live socket. The
 * shared drain helper gathers the data up to the first failure into a Decoded, so payload and
 * ending can be compared together. Tests that also look at the source's position or read count
 * keep the source in a variable beside the decoder.
 */
#include "modules/HTTPProto/YHTTPChunkedInputStream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/YDataInputStream.h"
#include "foundation/YFileHandle.h"
#include "foundation/YFileInputStream.h"
#include "modules/HTTPProto/YHTTPMessage.h"
#include "tests/modules/HTTPProto/YHTTPTestSupport.h"
#include "tests/support/YTestEnvironment.h"

namespace {

using namespace yhttptest;

Y_STATICS(YChunkTestTrickleStream);

// A source that hands out at most `piece` bytes per read and answers -102 before every piece, so
// the decoder sees every split of the framing; it records the largest read asked for.
class YChunkTestTrickleStream final
    : public YInherits<YInputStream, YChunkTestTrickleStream_statics::typeNameVal> {
public:
    YChunkTestTrickleStream(std::string bytes, uint64_t piece) : m_bytes(std::move(bytes)), m_piece(piece) {}
    using YInputStream::waitForData;
    YResult waitForData(double) override { return 0; }
    YResult read(void* destination, uint64_t maxLength, uint64_t* outCount) override {
        // Counts blocked calls and calls at the end too, so a delivered piece costs two.
        m_reads++;
        if (m_position == m_bytes.size()) {
            if (outCount)
                *outCount = 0;
            return kYResultEndOfStream;
        }
        // Starting from false, the first call flips this to true and blocks, the second flips it
        // back and delivers. A blocked call returns before destination, position and outCount are
        // touched, so the caller must not use the count then.
        m_blockNext = !m_blockNext;
        if (m_blockNext)
            return kYResultWouldBlockRead;
        // The smallest of the three limits wins: with piece 5, a request for 3 and 10 bytes left,
        // 3 are copied. The end was handled above, so at least 1 byte remains here.
        uint64_t n = std::min<uint64_t>({m_piece, maxLength, m_bytes.size() - m_position});
        memcpy(destination, m_bytes.data() + m_position, n);
        m_position += n;
        if (outCount)
            *outCount = n;
        return 0;
    }
    size_t position() const { return m_position; }
    uint64_t reads() const { return m_reads; }

private:
    std::string m_bytes;
    uint64_t m_piece;
    size_t m_position = 0;
    bool m_blockNext = false;
    uint64_t m_reads = 0;
};

struct Decoded {
    std::string data;
    YResult end = 0;  // the first failure, -103 for a clean end
};

// Reads until a failure, with the given buffer size; -102 is retried (bounded).
Decoded drain(YHTTPChunkedInputStream* stream, uint64_t bufferSize) {
    Decoded out;
    std::vector<uint8_t> buffer(bufferSize);
    // The bound turns a decoder that neither delivers nor fails into a test failure instead of a
    // hang. A result of 0 with count 0 is legal and just uses up a round.
    for (int rounds = 0; rounds < 10000000; ++rounds) {
        uint64_t count = 0;
        YResult result = stream->read(buffer.data(), bufferSize, &count);
        if (result == kYResultWouldBlockRead)
            continue;
        // The count is ignored on a failure, so bytes decoded ahead of an error must have come
        // from an earlier read that returned 0.
        if (result < 0) {
            out.end = result;
            return out;
        }
        out.data.append(reinterpret_cast<const char*>(buffer.data()), count);
    }
    ADD_FAILURE() << "decoder made no progress";
    return out;
}

Decoded decodeFromMemory(const std::string& bytes, uint64_t bufferSize) {
    YSmartPtr<YDataInputStream> source = YDataInputStream::inputStreamWithBytes(bytes.data(), bytes.size());
    YSmartPtr<YHTTPChunkedInputStream> stream = YHTTPChunkedInputStream::streamWithSource(source);
    return drain(stream, bufferSize);
}

// The chunked coding of pieces as Python's http.client writes a request body with
// encode_chunked, captured from its socket.
std::string pythonChunked(const std::vector<std::string>& pieces) {
    // Pieces go to the script as hex, one per line, because they hold arbitrary bytes including
    // newlines. The byte 0x41 becomes the digits 4 and 1.
    std::string hexPieces;
    for (const std::string& piece : pieces) {
        static const char* digits = "0123456789abcdef";
        // The unsigned type matters: a signed char holding 0x80 or more would give a negative
        // index into digits.
        for (unsigned char c : piece) {
            hexPieces += digits[c >> 4];
            hexPieces += digits[c & 15];
        }
        hexPieces += '\n';
    }
    ProcessResult result = runPython(ytest::peerScript("http_chunked_writer.py"),
                                     hexPieces);
    EXPECT_TRUE(result.ran && result.status == 0) << result.err;
    std::string bytes;
    // The output is hex too, two digits a byte, so "0d0a" becomes CR LF. The i + 1 bound leaves
    // out a single trailing character such as a newline, on which stoi would throw.
    for (size_t i = 0; i + 1 < result.out.size(); i += 2)
        bytes += static_cast<char>(std::stoi(result.out.substr(i, 2), nullptr, 16));
    return bytes;
}

// The index alone fixes length and content: piece(1) has 1 + 977 = 978 bytes starting 31, 38, 45,
// and piece(6) has 1 + 5862 % 5000 = 863. Adding 1 keeps a piece from being empty, which matters
// because a chunk of size zero ends a chunked body.
std::string piece(int i) {
    std::string text(static_cast<size_t>(1 + (i * 977) % 5000), '\0');
    for (size_t k = 0; k < text.size(); ++k)
        text[k] = static_cast<char>((i * 31 + k * 7) & 0xff);
    return text;
}

// Each row is decoded twelve times: with three buffer sizes, each from memory and from three
// trickle sizes. Neither data nor ending may depend on how the bytes are split. Sizes are hex, so
// 1a announces the 26 letters, and 7fffffffffffffff is 2^63-1, the last size accepted before
// overflow.
TEST(YHTTPChunkedInputStreamTest, FramingTable) {
    const std::string hello26 = "abcdefghijklmnopqrstuvwxyz";
    struct Row {
        const char* name;
        std::string input;
        std::string data;
        // A body that stops before its closing empty line ends with kYResultIncomplete: "a"
        // announces ten bytes, and the row that brings only five hands those out first.
        YResult end;
    } rows[] = {
        {"one chunk", "1a\r\n" + hello26 + "\r\n0\r\n\r\n", hello26, kYResultEndOfStream},
        {"upper-case size with blank and extension", "1A ;x=1\r\n" + hello26 + "\r\n0\r\n\r\n", hello26,
         kYResultEndOfStream},
        {"only the last chunk", "0\r\n\r\n", "", kYResultEndOfStream},
        {"leading zeros", "00000000000000000000005\r\nhello\r\n0\r\n\r\n", "hello", kYResultEndOfStream},
        {"bare LF size lines", "5\nhello\r\n3\n, w\r\n0\n\n", "hello, w", kYResultEndOfStream},
        {"trailer fields skipped", "5\r\nhello\r\n0\r\nX-Sum: 1\r\nY: 2\r\n\r\n", "hello",
         kYResultEndOfStream},
        {"trailer with bare LF", "5\r\nhello\r\n0\nX: 1\n\n", "hello", kYResultEndOfStream},
        // Decoded bytes are handed out before the framing error.
        {"missing CRLF after data", "5\r\nhelloX\r\n", "hello", kYResultFail},
        {"CR without LF after data", "5\r\nhello\rX", "hello", kYResultFail},
        {"size line without digits", "\r\n", "", kYResultFail},
        {"stray byte in size", "5x\r\nhello\r\n0\r\n\r\n", "", kYResultFail},
        {"CR then no LF in size line", "5\rhello", "", kYResultFail},
        {"largest size accepted, body cut", "7fffffffffffffff\r\nab", "ab", kYResultIncomplete},
        {"size over 2^63-1", "8000000000000000\r\n", "", kYResultOverflow},
        {"size over 64 bits", "1000000000000000000000\r\n", "", kYResultOverflow},
        {"over-long size line", "5;" + std::string(20000, 'e') + "\r\nhello\r\n0\r\n\r\n", "",
         kYResultHTTPLineTooLong},
        {"over-long trailer line", "0\r\nX: " + std::string(20000, 'v') + "\r\n\r\n", "",
         kYResultHTTPLineTooLong},
        {"trailer section too long",
         "0\r\n" +
             [] {
                 // A hundred lines of 9 + 1000 + 2 = 1011 bytes make about 101 kB. Each line is
                 // short enough by itself, so it is the total length of the trailer that is
                 // refused, with kYResultFail instead of the line code.
                 std::string t;
                 for (int i = 0; i < 100; ++i)
                     t += "X-Field: " + std::string(1000, 'v') + "\r\n";
                 return t;
             }() +
             "\r\n",
         "", kYResultFail},
        {"empty body", "", "", kYResultIncomplete},
        {"cut inside the data", "a\r\n01234", "01234", kYResultIncomplete},
        {"cut before the last chunk", "5\r\nhello\r\n", "hello", kYResultIncomplete},
        {"cut inside the trailer", "5\r\nhello\r\n0\r\nX: 1\r\n", "hello", kYResultIncomplete},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // One byte spreads a chunk such as hello over five reads; 4096 has room for any decoded
        // body of the table at once.
        for (uint64_t bufferSize : {1ull, 3ull, 4096ull}) {
            SCOPED_TRACE(bufferSize);
            Decoded memory = decodeFromMemory(row.input, bufferSize);
            EXPECT_EQ(memory.data, row.data);
            EXPECT_EQ(memory.end, row.end);
            for (uint64_t piece : {1ull, 2ull, 5ull}) {
                YSmartPtr<YChunkTestTrickleStream> source(new YChunkTestTrickleStream(row.input, piece));
                YSmartPtr<YHTTPChunkedInputStream> stream = YHTTPChunkedInputStream::streamWithSource(source);
                Decoded trickled = drain(stream, bufferSize);
                EXPECT_EQ(trickled.data, row.data) << "piece " << piece;
                EXPECT_EQ(trickled.end, row.end) << "piece " << piece;
            }
        }
    }
}

// The last chunk is found by a read that still returns 0 with count 0; the end code follows from
// the next read on.
TEST(YHTTPChunkedInputStreamTest, EndAndZeroLengthReads) {
    const std::string body = "0\r\n\r\n";
    YSmartPtr<YDataInputStream> source = YDataInputStream::inputStreamWithBytes(body.data(), body.size());
    YSmartPtr<YHTTPChunkedInputStream> stream = YHTTPChunkedInputStream::streamWithSource(source);
    uint8_t buffer[8];
    uint64_t count = 99;
    EXPECT_EQ(stream->read(buffer, 0, &count), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(source->position(), 0u);  // a zero-length read takes nothing
    count = 99;
    EXPECT_EQ(stream->read(buffer, sizeof buffer, &count), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(stream->isAtEnd());
    EXPECT_EQ(stream->waitForData(0.0), 0);
    EXPECT_EQ(stream->read(buffer, sizeof buffer, &count), kYResultEndOfStream);
    EXPECT_EQ(stream->read(buffer, sizeof buffer, &count), kYResultEndOfStream);
}

// The bytes zz stand where the next size line should start. The buffer has room for far more than
// hello, yet the first read gives those five bytes and 0, and the error comes with the reads after
// it.
TEST(YHTTPChunkedInputStreamTest, FramingErrorIsStickyAfterDataIsHandedOut) {
    const std::string body = "5\r\nhello\r\nzz";
    YSmartPtr<YDataInputStream> source = YDataInputStream::inputStreamWithBytes(body.data(), body.size());
    YSmartPtr<YHTTPChunkedInputStream> stream = YHTTPChunkedInputStream::streamWithSource(source);
    char buffer[64];
    uint64_t count = 0;
    ASSERT_EQ(stream->read(buffer, sizeof buffer, &count), 0);
    EXPECT_EQ(std::string(buffer, count), "hello");
    EXPECT_EQ(stream->read(buffer, sizeof buffer, &count), kYResultFail);
    EXPECT_EQ(stream->read(buffer, sizeof buffer, &count), kYResultFail);
    EXPECT_EQ(stream->waitForData(0.0), 0);  // so a waiting reader gets to see the error
}

// The source blocks, gives the three bytes 3 CR LF, then blocks again. The first read can answer
// would-block because nothing was taken; the second has consumed a size line, so it answers 0 and
// must overwrite the marker 7 with a count of 0.
TEST(YHTTPChunkedInputStreamTest, WouldBlockAfterFramingBytesGivesZero) {
    // Only framing bytes arrive in the first call: 0 with count 0, then the data follows.
    YSmartPtr<YChunkTestTrickleStream> source(new YChunkTestTrickleStream("3\r\nabc\r\n0\r\n\r\n", 3));
    YSmartPtr<YHTTPChunkedInputStream> stream = YHTTPChunkedInputStream::streamWithSource(source);
    char buffer[16];
    uint64_t count = 7;
    EXPECT_EQ(stream->read(buffer, sizeof buffer, &count), kYResultWouldBlockRead);  // nothing taken yet
    EXPECT_EQ(stream->read(buffer, sizeof buffer, &count), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(stream->state(), YHTTPChunkedInputStream::kChunkData);
    Decoded rest = drain(stream, sizeof buffer);
    EXPECT_EQ(rest.data, "abc");
    EXPECT_EQ(rest.end, kYResultEndOfStream);
}

// The body as Python writes it, followed by the next message's bytes: decoded whole by every
// buffer size, never a byte of what follows taken, and every cut of it is an error, not an end.
TEST(YHTTPChunkedInputStreamTest, PythonProducedBodyCutAtEveryByte) {
    std::vector<std::string> pieces;
    std::string expected;
    for (int i = 1; i <= 12; ++i) {
        pieces.push_back(piece(i));
        expected += pieces.back();
    }
    const std::string body = pythonChunked(pieces);
    ASSERT_GT(body.size(), expected.size());
    const std::string next = "HTTP/1.1 200 OK\r\n\r\n";
    const std::string stream = body + next;

    for (uint64_t bufferSize : {1ull, 100ull, 4096ull, 65536ull}) {
        SCOPED_TRACE(bufferSize);
        YSmartPtr<YDataInputStream> source =
            YDataInputStream::inputStreamWithBytes(stream.data(), stream.size());
        YSmartPtr<YHTTPChunkedInputStream> chunked = YHTTPChunkedInputStream::streamWithSource(source);
        Decoded decoded = drain(chunked, bufferSize);
        EXPECT_EQ(decoded.end, kYResultEndOfStream);
        EXPECT_TRUE(decoded.data == expected);
        // Stopping exactly at the end of the body leaves the next response's head in the source
        // for whoever reads the connection afterwards.
        EXPECT_EQ(source->position(), body.size());
        EXPECT_EQ(chunked->bytesRead(), expected.size());
    }
    // Reads are blocks, not bytes: far fewer source reads than body bytes.
    {
        // The piece size exceeds the whole input, so a delivery is limited only by what the
        // decoder asks for, and reads() reflects the size of its requests.
        YSmartPtr<YChunkTestTrickleStream> source(new YChunkTestTrickleStream(stream, 1 << 20));
        YSmartPtr<YHTTPChunkedInputStream> chunked = YHTTPChunkedInputStream::streamWithSource(source);
        Decoded decoded = drain(chunked, 1 << 16);
        EXPECT_EQ(decoded.end, kYResultEndOfStream);
        EXPECT_EQ(source->position(), body.size());
        // The twelve pieces hold 31218 bytes, which puts this limit above 1560 calls, blocked ones
        // included; taking single bytes would need over 60000.
        EXPECT_LT(source->reads(), body.size() / 20);
    }
    // Every cut of a body of small chunks (so that cuts land in framing as often as in data).
    std::vector<std::string> small;
    std::string smallExpected;
    for (int i = 1; i <= 40; ++i) {
        small.push_back(piece(i).substr(0, static_cast<size_t>(1 + (i * 13) % 40)));
        smallExpected += small.back();
    }
    const std::string smallBody = pythonChunked(small);
    ASSERT_EQ(decodeFromMemory(smallBody, 1000).data, smallExpected);
    // Starts with empty input and stops one byte short of the whole body, so no cut is a complete
    // message.
    for (size_t cut = 0; cut < smallBody.size(); ++cut) {
        Decoded decoded = decodeFromMemory(smallBody.substr(0, cut), 7);
        // The second condition demands that whatever was decoded is a prefix of the expected data.
        if (decoded.end != kYResultIncomplete ||
            smallExpected.compare(0, decoded.data.size(), decoded.data) != 0) {
            ADD_FAILURE() << "cut at " << cut << " ended with " << decoded.end << " after "
                          << decoded.data.size() << " bytes";
            break;
        }
    }
}

// A real peer over a loopback socket: Python's http.client sends a POST with a chunked body, one
// chunk per piece as its iterator yields them; the body is decoded from the socket through a
// waiting reader.
TEST(YHTTPChunkedInputStreamTest, DecodesBodyFromPythonClientOverSocket) {
    Fd listener(socket(AF_INET, SOCK_STREAM, 0));
    ASSERT_TRUE(listener);
    sockaddr_in address = {};
    // The port stays 0 from the initializer, so the kernel picks a free one and getsockname reads
    // it back.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener.get(), 1), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int port = ntohs(address.sin_port);

    ServerProcess client;
    ASSERT_TRUE(client.start({kPython, ytest::peerScript("http_chunked_client.py"),
                              std::to_string(port)}));
    // Bounds the wait to ten seconds; accept alone would block for ever if the client never
    // connected.
    pollfd ready = {listener.get(), POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, 10000), 1);
    int accepted = accept(listener.get(), nullptr, nullptr);
    ASSERT_GE(accepted, 0);

    // The request head, byte by byte, so nothing of the body is taken.
    std::string head;
    double deadline = secondsNow() + 10;
    // The size test comes first because head.size() - 4 would wrap around on a shorter head and
    // compare would throw.
    while (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0) {
        pollfd fd = {accepted, POLLIN, 0};
        ASSERT_EQ(poll(&fd, 1, remainingMilliseconds(deadline)), 1);
        char c;
        ASSERT_EQ(::read(accepted, &c, 1), 1);
        head += c;
    }
    EXPECT_NE(head.find("Transfer-Encoding: chunked"), std::string::npos) << head;

    YSmartPtr<YFileHandle> handle = YFileHandle::fileHandleWithFileDescriptor(accepted, true);
    YSmartPtr<YFileInputStream> socketStream = YFileInputStream::inputStreamWithFileHandle(handle);
    ASSERT_TRUE(socketStream);
    YSmartPtr<YHTTPChunkedInputStream> chunked = YHTTPChunkedInputStream::streamWithSource(socketStream);
    std::string expected;
    // The script is given nothing but the port, so the forty pieces it sends must follow the same
    // formula; a change to piece() has to be made there too.
    for (int i = 1; i <= 40; ++i)
        expected += piece(i);

    std::string data;
    YResult result = 0;
    char buffer[1500];
    while (true) {
        // Each wait is bounded at ten seconds. A successful wait can still be followed by a
        // would-block or by 0 bytes, for instance when only framing has arrived, so both just
        // loop.
        YResult wait = chunked->waitForData(10.0);
        ASSERT_EQ(wait, 0) << "wait ended with " << wait;
        uint64_t count = 0;
        result = chunked->read(buffer, sizeof buffer, &count);
        if (result == kYResultWouldBlockRead)
            continue;
        if (result < 0)
            break;
        data.append(buffer, count);
    }
    EXPECT_EQ(result, kYResultEndOfStream);
    EXPECT_EQ(data.size(), expected.size());
    EXPECT_TRUE(data == expected);
    EXPECT_EQ(client.readLine(10), "sent");
}

}  // namespace
