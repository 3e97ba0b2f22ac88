/*
 * Times encoding and decoding of one fixed list of int64 values through the byte buffer classes
 * and through plain functions over a std::vector. Both codecs write zigzag varints, seven bits to
 * a byte with the lowest group first, so their output can be compared byte for byte. The two
 * buffer-class benchmarks check their results once before timing starts and abort on a difference,
 * so a wrong codec yields no numbers.
 */
#include "foundation/Common/YWriteByteBuffer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "foundation/Common/YReadByteBuffer.h"

// Varint writing and reading, each beside a plain std::vector peer doing the same zigzag coding, so
// the ratio shows. The argument is the number of values per message: 200 small values stay in the
// inline buffer, 100000 spill to the heap.

namespace {

// Used instead of assert because the argument often holds the call under test, which an NDEBUG
// build would drop along with the check.
void checkOrDie(bool ok) {
    if (!ok)
        std::abort();
}

// A mix of widths, like message fields: mostly small counts and lengths, some 32- and 64-bit values.
std::vector<int64_t> sampleValues(size_t count) {
    std::vector<int64_t> values(count);
    // The seed is fixed, so each benchmark sees the same values. It must not be zero, since these
    // xorshift steps turn zero into zero.
    uint64_t state = 0x243F6A8885A308D3ull;
    for (size_t i = 0; i < count; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        switch (i % 4) {
            case 0:
                values[i] = static_cast<int64_t>(state % 64);
                break;
            case 1:
                // Gives -10000 to 9999. Zigzag maps -10000 to 19999, which is above 16383 and so
                // takes three bytes.
                values[i] = static_cast<int64_t>(state % 20000) - 10000;
                break;
            case 2:
                values[i] = static_cast<int32_t>(state);
                break;
            default:
                values[i] = static_cast<int64_t>(state);
                break;
        }
    }
    return values;
}

void peerWrite(std::vector<uint8_t>& out, int64_t v) {
    // Zigzag keeps small negatives short: 0, -1, 1, -2 become 0, 1, 2, 3. v >> 63 is all ones for
    // a negative v, and the left shift is done unsigned so that it cannot overflow.
    uint64_t u = (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63);
    while (u > 0x7F) {
        // The high bit says that more bytes follow. For v = 150, u is 300, which gives 0xAC here
        // and 0x02 as the last byte.
        out.push_back(static_cast<uint8_t>((u & 0x7F) | 0x80));
        u >>= 7;
    }
    out.push_back(static_cast<uint8_t>(u));
}

// Unchecked beyond the end of the buffer: the peer is the lower bound, not a safe reader.
const uint8_t* peerRead(const uint8_t* p, int64_t* v) {
    uint64_t u = 0;
    int shift = 0;
    while (*p & 0x80) {
        // The cast comes before the shift because shift passes 31 for long values. 0xAC 0x02 gives
        // 0x2C | 2 << 7 = 300, and undoing the zigzag gives 150.
        u |= static_cast<uint64_t>(*p++ & 0x7F) << shift;
        shift += 7;
    }
    u |= static_cast<uint64_t>(*p++) << shift;
    *v = static_cast<int64_t>((u >> 1) ^ (0 - (u & 1)));
    return p;
}

void BM_YWriteByteBufferWriteVarint(benchmark::State& state) {
    const std::vector<int64_t> values = sampleValues(static_cast<size_t>(state.range(0)));
    uint64_t length = 0;
    {
        YWriteByteBuffer writer;
        for (int64_t v : values)
            checkOrDie(writer.writeVarint(v) == kYResultOK);
        std::vector<uint8_t> peer;
        for (int64_t v : values)
            peerWrite(peer, v);
        length = writer.length();
        checkOrDie(length == peer.size() && std::equal(peer.begin(), peer.end(), writer.bytes()));
    }
    for (auto _ : state) {
        // A fresh writer in each iteration puts its creation and growth into the time, as the
        // peer's new vector does.
        YSmartPtr<YWriteByteBuffer> writer = YWriteByteBuffer::writeByteBuffer();
        for (int64_t v : values)
            benchmark::DoNotOptimize(writer->writeVarint(v));
        benchmark::DoNotOptimize(writer->bytes());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * values.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * length));
}
BENCHMARK(BM_YWriteByteBufferWriteVarint)->Arg(200)->Arg(100000);

void BM_VectorWriteVarint(benchmark::State& state) {
    const std::vector<int64_t> values = sampleValues(static_cast<size_t>(state.range(0)));
    uint64_t length = 0;
    for (auto _ : state) {
        std::vector<uint8_t> out;
        for (int64_t v : values)
            peerWrite(out, v);
        length = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * values.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * length));
}
BENCHMARK(BM_VectorWriteVarint)->Arg(200)->Arg(100000);

void BM_YReadByteBufferReadVarint(benchmark::State& state) {
    const std::vector<int64_t> values = sampleValues(static_cast<size_t>(state.range(0)));
    YSmartPtr<YWriteByteBuffer> writer = YWriteByteBuffer::writeByteBuffer();
    for (int64_t v : values)
        checkOrDie(writer->writeVarint(v) == kYResultOK);
    {
        YReadByteBuffer reader(writer->bytes(), writer->length());
        for (int64_t expected : values) {
            int64_t v = 0;
            checkOrDie(reader.readVarint(&v) == kYResultOK && v == expected);
        }
        checkOrDie(reader.remaining() == 0);
    }
    for (auto _ : state) {
        YReadByteBuffer reader(writer->bytes(), writer->length());
        int64_t v = 0;
        // The loop ends at the first read that is not OK, the one at the end of the data. The
        // check above has shown that the values use up the whole buffer.
        while (reader.readVarint(&v) == kYResultOK)
            benchmark::DoNotOptimize(v);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * values.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * writer->length()));
}
BENCHMARK(BM_YReadByteBufferReadVarint)->Arg(200)->Arg(100000);

void BM_UncheckedReadVarint(benchmark::State& state) {
    const std::vector<int64_t> values = sampleValues(static_cast<size_t>(state.range(0)));
    std::vector<uint8_t> bytes;
    for (int64_t v : values)
        peerWrite(bytes, v);
    for (auto _ : state) {
        const uint8_t* p = bytes.data();
        const uint8_t* end = p + bytes.size();
        int64_t v = 0;
        // peerWrite appended only whole varints, so p lands exactly on end.
        while (p < end) {
            p = peerRead(p, &v);
            benchmark::DoNotOptimize(v);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * values.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_UncheckedReadVarint)->Arg(200)->Arg(100000);

}  // namespace
