#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/YBenchRatioReporter.h"
#include "foundation/YData.h"
#include "foundation/YDataInputStream.h"
#include "foundation/YDataOutputStream.h"
#include "net/YCryptInputStream.h"
#include "net/YCryptOutputStream.h"

// Encrypted record streams in 16 KiB writes and reads, each beside OpenSSL's AES-128-CBC doing the
// same cipher work in the same binary: encode beside EVP encryption of the same number of 16400-byte
// records, decode beside EVP decryption of the very bytes our decoder reads (CBC decryption runs
// several times faster than encryption, so each side has its own peer). Ours and the peers run
// interleaved, five repetitions each; the main function prints our speed as a share of the peer's
// (goal: at least 0.70 for both), and the decoder's time beside the floor of one copy out of the
// source.

namespace {

constexpr uint64_t kWrite = 16384;
constexpr uint64_t kRecord = 16400;   // 2-byte length + 16384 bytes, rounded up to a block
constexpr uint64_t kTotal = 8 << 20;  // payload bytes per iteration
constexpr uint64_t kRecords = kTotal / kWrite;
constexpr uint8_t kKey[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
constexpr uint8_t kIV[16] = {};

void checkOrDie(bool ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "check failed: %s\n", what);
        std::abort();
    }
}

// An output stream that drops what it is given, so that only the encoding is measured.
Y_STATICS(YDiscardingOutputStream);

class YDiscardingOutputStream final
    : public YInherits<YOutputStream, YDiscardingOutputStream_statics::typeNameVal> {
public:
    YResult write(const void* bytes, uint64_t length) override {
        benchmark::DoNotOptimize(bytes);
        m_total += length;
        return 0;
    }
    uint64_t m_total = 0;
};

// The encoded stream of kTotal bytes of 0xA5, made once.
YMutableData* wire() {
    static YSmartPtr<YMutableData> bytes = [] {
        YSmartPtr<YMutableData> data = YMutableData::data();
        const std::vector<uint8_t> payload(kWrite, 0xA5);
        YSmartPtr<YCryptOutputStream> writer =
            YCryptOutputStream::streamWithDestination(YDataOutputStream::outputStreamToData(data).get());
        checkOrDie(writer->setKey(YData::dataWithBytes(kKey, sizeof kKey)) == 0, "key");
        for (uint64_t n = 0; n < kTotal; n += kWrite)
            checkOrDie(writer->write(payload.data(), payload.size()) == 0, "write");
        return data;
    }();
    return bytes.get();
}

void BM_RecordStreamEncode(benchmark::State& state) {
    const std::vector<uint8_t> payload(kWrite, 0x5A);
    YSmartPtr<YDiscardingOutputStream> sink(new YDiscardingOutputStream());
    YSmartPtr<YCryptOutputStream> stream = YCryptOutputStream::streamWithDestination(sink.get());
    checkOrDie(stream->setKey(YData::dataWithBytes(kKey, sizeof kKey)) == 0, "key");
    checkOrDie(stream->write(payload.data(), payload.size()) == 0, "first write");
    for (auto _ : state) {
        for (uint64_t n = 0; n < kTotal; n += kWrite)
            checkOrDie(stream->write(payload.data(), payload.size()) == 0, "write");
    }
    checkOrDie(sink->m_total == 16 + (state.iterations() * kRecords + 1) * kRecord, "encoded size");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}
BENCHMARK(BM_RecordStreamEncode)->Unit(benchmark::kMillisecond);

// EVP encryption of as many records as the encoder writes, one update per record, the cipher
// context kept across the iterations as the stream keeps its own.
void BM_OpenSSLEncrypt(benchmark::State& state) {
    std::vector<uint8_t> record(kRecord, 0x5A), out(kRecord + 16);
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    checkOrDie(EVP_EncryptInit_ex(context, EVP_aes_128_cbc(), nullptr, kKey, kIV) == 1, "encrypt init");
    EVP_CIPHER_CTX_set_padding(context, 0);
    uint64_t total = 0;
    for (auto _ : state) {
        for (uint64_t n = 0; n < kRecords; ++n) {
            int length = 0;
            checkOrDie(EVP_EncryptUpdate(context, out.data(), &length, record.data(), int(kRecord)) == 1,
                       "encrypt");
            total += static_cast<uint64_t>(length);
        }
    }
    EVP_CIPHER_CTX_free(context);
    checkOrDie(total == state.iterations() * kRecords * kRecord, "encrypted size");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}
BENCHMARK(BM_OpenSSLEncrypt)->Unit(benchmark::kMillisecond);

void BM_RecordStreamDecode(benchmark::State& state) {
    YMutableData* encoded = wire();
    std::vector<uint8_t> buffer(kWrite);
    uint64_t total = 0;
    for (auto _ : state) {
        YSmartPtr<YCryptInputStream> reader =
            YCryptInputStream::streamWithSource(YDataInputStream::inputStreamWithData(encoded).get());
        checkOrDie(reader->setKey(YData::dataWithBytes(kKey, sizeof kKey)) == 0, "key");
        for (;;) {
            uint64_t count = 0;
            const YResult result = reader->read(buffer.data(), buffer.size(), &count);
            total += count;
            if (result != 0)
                break;
        }
    }
    checkOrDie(total == state.iterations() * kTotal &&
                   std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0xA5; }),
               "decoded payload");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}
BENCHMARK(BM_RecordStreamDecode)->Unit(benchmark::kMillisecond);

// One EVP decryption step of n bytes; answers the bytes written.
uint64_t decryptStep(EVP_CIPHER_CTX* context, uint8_t* out, const uint8_t* in, uint64_t n) {
    int length = 0;
    checkOrDie(EVP_DecryptUpdate(context, out, &length, in, int(n)) == 1, "decrypt");
    return static_cast<uint64_t>(length);
}

// Times decryptAll(context, records), which decrypts the records of the wire (all of it after its
// first block, which serves as the IV) and answers the bytes written; checks that this was every
// record byte.
template <class DecryptAll>
void timeRecordDecryption(benchmark::State& state, DecryptAll&& decryptAll) {
    YMutableData* encoded = wire();
    checkOrDie(encoded->length() == 16 + kRecords * kRecord, "wire size");
    const uint8_t* first = static_cast<const uint8_t*>(encoded->bytes());
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    uint64_t total = 0;
    for (auto _ : state) {
        checkOrDie(EVP_DecryptInit_ex(context, EVP_aes_128_cbc(), nullptr, kKey, first) == 1, "decrypt init");
        EVP_CIPHER_CTX_set_padding(context, 0);
        total += decryptAll(context, first + 16);
    }
    EVP_CIPHER_CTX_free(context);
    checkOrDie(total == state.iterations() * kRecords * kRecord, "decrypted size");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}

// EVP decryption of the bytes the decoder reads (its records, the leading IV block apart), one
// update per record.
void BM_OpenSSLDecrypt(benchmark::State& state) {
    std::vector<uint8_t> out(kRecord + 16);
    timeRecordDecryption(state, [&](EVP_CIPHER_CTX* context, const uint8_t* records) {
        uint64_t written = 0;
        for (uint64_t n = 0; n < kRecords; ++n)
            written += decryptStep(context, out.data(), records + n * kRecord, kRecord);
        return written;
    });
}
BENCHMARK(BM_OpenSSLDecrypt)->Unit(benchmark::kMillisecond);

// The floor of any decoder that takes its source through YInputStream::read: the source copies the
// bytes out (here into a 32 KiB buffer, as it fills the decoder's ring), and EVP decrypts them from
// there in 16 KiB steps into the reader's buffer. No framing, so the decoder's time beside this one
// is what its records cost beyond the copy; the copy is why its share of the peer stays below 1.
void BM_OneCopyFloor(benchmark::State& state) {
    constexpr uint64_t kFill = 32768;
    constexpr uint64_t kStep = 16384;
    std::vector<uint8_t> staging(kFill), out(kWrite + 16);
    timeRecordDecryption(state, [&](EVP_CIPHER_CTX* context, const uint8_t* records) {
        uint64_t written = 0;
        for (uint64_t at = 0; at < kRecords * kRecord; at += kFill) {
            const uint64_t filled = std::min(kFill, kRecords * kRecord - at);
            memcpy(staging.data(), records + at, filled);
            for (uint64_t step = 0; step < filled; step += kStep)
                written += decryptStep(context, out.data() + 14, staging.data() + step,
                                       std::min(kStep, filled - step));
        }
        return written;
    });
}
BENCHMARK(BM_OneCopyFloor)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    YBenchRatioReporter reporter("ours / OpenSSL EVP");
    if (!reporter.run(argc, argv))
        return 1;
    reporter.printSpeedShare("encode", "BM_RecordStreamEncode", "BM_OpenSSLEncrypt", 0.70);
    reporter.printSpeedShare("decode", "BM_RecordStreamDecode", "BM_OpenSSLDecrypt", 0.70);
    reporter.printSpeedShare("one-copy floor of decoding", "BM_OneCopyFloor", "BM_OpenSSLDecrypt", 0.70);
    reporter.printRatio("decode time beside its one-copy floor", "BM_RecordStreamDecode", "BM_OneCopyFloor");
    benchmark::Shutdown();
    return 0;
}
