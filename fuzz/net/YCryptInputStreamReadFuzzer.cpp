// Reads the input (after two bytes choosing the source's chunk size and the caller's buffer size,
// both raised for long inputs) as one direction of an encrypted record stream under a fixed key,
// fed in chunks with empty reads between them. The reader must end with the end of the stream,
// never deliver more than it was given, and never report more than the caller's buffer. A reader
// over the same bytes in memory, which it decrypts in place, must deliver exactly the same. What
// was decoded is written again by a record writer and read back by another reader, both kept for
// the whole run, and must decode to the same bytes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/YData.h"
#include "foundation/YDataInputStream.h"
#include "foundation/YDataOutputStream.h"
#include "fuzz/YFuzzChunkedInputStream.h"
#include "fuzz/YFuzzKeptData.h"
#include "net/YCryptInputStream.h"
#include "net/YCryptOutputStream.h"

namespace {

constexpr size_t kMaxReads = 256;
// The largest caller buffer: what the second input byte can choose, and what a long input raises it
// to (its length over kMaxReads).
constexpr size_t kMaxBuffer = 70000;
constexpr uint8_t kKey[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

void check(bool condition) {
    if (!condition)
        abort();
}

// Bytes a reader delivered, read straight into storage that grows as needed and is kept from
// input to input: neither a buffer nor the result is allocated or cleared again per input.
struct Delivered {
    std::vector<uint8_t> storage;
    size_t size = 0;

    bool operator==(const Delivered& other) const {
        return size == other.size && std::equal(begin(), end(), other.begin());
    }
    const uint8_t* begin() const { return storage.data(); }
    const uint8_t* end() const { return storage.data() + size; }
};

// Everything the reader delivers until it stops, in reads of at most bufferSize bytes; the
// stopping code.
YResult readAll(YCryptInputStream* reader, size_t bufferSize, Delivered* out) {
    out->size = 0;
    for (int rounds = 0;; ++rounds) {
        check(rounds < 1 << 24);
        if (out->storage.size() < out->size + bufferSize)
            out->storage.resize(std::max(out->size + bufferSize, 2 * out->storage.size()));
        uint64_t count = 0;
        const YResult result = reader->read(out->storage.data() + out->size, bufferSize, &count);
        check(count <= bufferSize);
        out->size += count;
        if (result == 0)
            check(count > 0);
        else if (result != kYResultWouldBlockRead)
            return result;
    }
}

YData* fixedKey() {
    static YData* key = YData::dataWithBytes(kKey, sizeof kKey).detach();
    return key;
}

// A writer onto the end of wire and a reader, keyed, made once and kept.
YCryptOutputStream* keptWriter(YMutableData* wire) {
    YCryptOutputStream* writer =
        YCryptOutputStream::streamWithDestination(YDataOutputStream::outputStreamToData(wire).get()).detach();
    check(writer->setKey(fixedKey()) == 0);
    return writer;
}

YCryptInputStream* keptReader(YInputStream* source) {
    YCryptInputStream* reader = YCryptInputStream::streamWithSource(source).detach();
    check(reader->setKey(fixedKey()) == 0);
    return reader;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    const uint8_t* body = data + 2;
    const size_t length = size - 2;
    // At most about kMaxReads source pieces and caller reads whatever the input's length: cuts of
    // a few bytes for short inputs, and runs that stay fast for long ones.
    const size_t least = length / kMaxReads;
    const size_t chunk = std::max(1 + (size_t{data[0]} * 131) % 40000, least);
    const size_t bufferSize = std::min(std::max(1 + (size_t{data[1]} * 257) % kMaxBuffer, least), kMaxBuffer);

    YSmartPtr<YFuzzChunkedInputStream> source(new YFuzzChunkedInputStream(body, length, chunk));
    YSmartPtr<YCryptInputStream> reader = YCryptInputStream::streamWithSource(source.get());
    check(reader->setKey(fixedKey()) == 0);
    static Delivered decoded;
    check(readAll(reader.get(), bufferSize, &decoded) == kYResultEndOfStream);
    // Every payload byte comes out of a block of the input, after the random first block.
    check(decoded.size + 16 <= length || decoded.size == 0);

    // The same bytes lent in place by a stream over memory, read in the largest buffers (the caller's
    // small reads are the same code on both ways; what differs is how the source's bytes are taken).
    YSmartPtr<YCryptInputStream> inPlace =
        YCryptInputStream::streamWithSource(YDataInputStream::inputStreamWithBytes(body, length).get());
    check(inPlace->setKey(fixedKey()) == 0);
    static Delivered lent;
    check(readAll(inPlace.get(), kMaxBuffer, &lent) == kYResultEndOfStream);
    check(lent == decoded);

    // What it decoded is written again and read back by one writer and one reader kept for the
    // whole process: one direction that runs on from input to input, as a connection's does from
    // write to write. Every input's records are read back whole, so both chains stay in step and
    // the reader waits for a record's first block at the start of every input, as a fresh one
    // does after its random first block. Making them (and their cipher contexts, the writer's
    // record buffer and the reader's ring) anew for every input cost more than the decoding.
    static YMutableData* wire = yFuzzKeptData();
    static YCryptOutputStream* writer = keptWriter(wire);
    static YDataInputStream* wireSource = YDataInputStream::inputStreamWithData(wire).detach();
    static YCryptInputStream* again = keptReader(wireSource);
    wire->setLength(0);
    check(wireSource->seek(0) == 0);
    check(writer->write(decoded.begin(), decoded.size) == 0);
    static Delivered redecoded;
    check(readAll(again, 65536, &redecoded) == kYResultEndOfStream);
    check(redecoded == decoded);
    return 0;
}
