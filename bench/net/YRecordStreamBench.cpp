#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/YBenchCPU.h"
#include "bench/YBenchRatioReporter.h"
#include "foundation/YData.h"
#include "foundation/YDataInputStream.h"
#include "foundation/YDataOutputStream.h"
#include "foundation/YString.h"
#include "net/YCryptInputStream.h"
#include "net/YCryptOutputStream.h"
#include "net/YSocket.h"
#include "net/YSocketAddress.h"
#include "net/YSocketInputStream.h"
#include "tests/support/YTestChildProcess.h"

// Encrypted record streams in 16 KiB writes and reads, each beside OpenSSL's AES-128-CBC doing the
// same cipher work in the same binary: encode beside EVP encryption of the same number of 16400-byte
// records, decode beside EVP decryption of the very bytes our decoder reads (CBC decryption runs
// several times faster than encryption, so each side has its own peer). Ours and the peers run
// interleaved, five repetitions each; the main function prints our speed as a share of the peer's
// (goal: at least 0.70 for both), and the decoder's time beside the floor of one copy out of the
// source. The decoder's source here is a stream over memory, which lends its bytes, so it decrypts
// them in place. A second pair of rows, without a goal, feeds both from a loopback TCP connection,
// as the product's record streams are fed: there the kernel's copy is paid by both.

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

// The floor of a decoder that takes its source through YInputStream::read: the source copies the
// bytes out (here into a 32 KiB buffer, as it fills the decoder's ring), and EVP decrypts them from
// there in 16 KiB steps into the reader's buffer. No framing. Our decoder reads a lending source
// without that copy, so its time beside this one shows what the copy cost.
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

// --- fed by a socket, as the product's record streams are ---------------------------------------

// The far end of one loopback TCP connection: writes the whole wire (its first block included)
// once for every feed(), on a thread of its own. Both socket rows read from one of these.
class WireFeeder {
public:
    // Accepts one connection on `listener` (the reader connects after this).
    explicit WireFeeder(const ytest::LoopbackListener& listener)
        : m_thread([this, fd = listener.fd()] { run(fd); }) {}
    ~WireFeeder() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_condition.notify_all();
        m_thread.join();
    }
    void feed() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_pending;
        }
        m_condition.notify_all();
    }

private:
    void run(int listener) {
        const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        checkOrDie(connection >= 0, "accept");
        const uint8_t* bytes = static_cast<const uint8_t*>(wire()->bytes());
        const uint64_t length = wire()->length();
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_condition.wait(lock, [&] { return m_pending > 0 || m_stop; });
                if (m_pending == 0)
                    break;
                --m_pending;
            }
            for (uint64_t at = 0; at < length;) {
                const ssize_t n = send(connection, bytes + at, length - at, MSG_NOSIGNAL);
                checkOrDie(n > 0, "send");
                at += static_cast<uint64_t>(n);
            }
        }
        close(connection);
    }

    std::mutex m_mutex;
    std::condition_variable m_condition;
    uint64_t m_pending = 0;
    bool m_stop = false;
    std::thread m_thread;
};

// Our decoder over a socket input stream, in 16 KiB reads as above; a new decoder (a new chain) per
// iteration, over the one connection. The reader's CPU time per iteration is "cpu_ms".
void BM_SocketRecordStreamDecode(benchmark::State& state) {
    ytest::LoopbackListener listener;
    checkOrDie(listener.open(), "listen");
    WireFeeder feeder(listener);
    YSmartPtr<YSocket> socket = YSocket::tcpSocket(kYSocketAddressFamilyIPv4);
    YSmartPtr<YSocketEndpoint> endpoint =
        YSocketEndpoint::endpointWithHost(YString::constantString("127.0.0.1").get(), listener.port());
    checkOrDie(socket->connectWithTimeout(endpoint.get(), 10.0) == 0, "connect");
    YSmartPtr<YSocketInputStream> source = YSocketInputStream::inputStreamWithSocket(socket.get());
    std::vector<uint8_t> buffer(kWrite);
    uint64_t total = 0;
    YBenchThreadCPU cpu;
    for (auto _ : state) {
        feeder.feed();
        YSmartPtr<YCryptInputStream> reader = YCryptInputStream::streamWithSource(source.get());
        checkOrDie(reader->setKey(YData::dataWithBytes(kKey, sizeof kKey)) == 0, "key");
        for (uint64_t got = 0; got < kTotal;) {
            uint64_t count = 0;
            const YResult result = reader->read(buffer.data(), std::min(kWrite, kTotal - got), &count);
            got += count;
            if (result == kYResultWouldBlockRead)
                checkOrDie(reader->waitForData(60.0) == 0, "wait");
            else
                checkOrDie(result == 0, "socket decode");
        }
        total += kTotal;
    }
    cpu.report(state);
    checkOrDie(total == state.iterations() * kTotal &&
                   std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0xA5; }),
               "socket-decoded payload");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}
BENCHMARK(BM_SocketRecordStreamDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

// The minimal peer over the same kind of connection: blocking receives of up to 32 KiB (what our
// decoder's ring asks of its socket), EVP decryption of the whole blocks received, every byte of
// the wire from a zero IV as our decoder does, the cut block carried to the next receive. The last
// output is checked against EVP's decryption of the whole wire after the loop.
void BM_SocketOpenSSLDecrypt(benchmark::State& state) {
    constexpr uint64_t kReceive = 32768;
    ytest::LoopbackListener listener;
    checkOrDie(listener.open(), "listen");
    WireFeeder feeder(listener);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(listener.port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    checkOrDie(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "connect");
    const uint64_t length = wire()->length();
    std::vector<uint8_t> in(kReceive + 16), out(kReceive + 16);
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    uint64_t total = 0, lastAt = 0, lastLength = 0;
    YBenchThreadCPU cpu;
    for (auto _ : state) {
        feeder.feed();
        checkOrDie(EVP_DecryptInit_ex(context, EVP_aes_128_cbc(), nullptr, kKey, kIV) == 1, "decrypt init");
        EVP_CIPHER_CTX_set_padding(context, 0);
        uint64_t held = 0;
        for (uint64_t got = 0, decrypted = 0; decrypted < length;) {
            const ssize_t n = recv(fd, in.data() + held, std::min(kReceive, length - got), 0);
            checkOrDie(n > 0, "receive");
            got += static_cast<uint64_t>(n);
            held += static_cast<uint64_t>(n);
            const uint64_t whole = held / 16 * 16;
            if (whole > 0) {
                lastAt = decrypted;
                lastLength = decryptStep(context, out.data(), in.data(), whole);
                decrypted += lastLength;
                memmove(in.data(), in.data() + whole, held - whole);
                held -= whole;
            }
        }
        total += length;
    }
    cpu.report(state);
    close(fd);
    // The expected plaintext: all of the wire decrypted in one go.
    std::vector<uint8_t> expected(length);
    checkOrDie(EVP_DecryptInit_ex(context, EVP_aes_128_cbc(), nullptr, kKey, kIV) == 1, "decrypt init");
    EVP_CIPHER_CTX_set_padding(context, 0);
    checkOrDie(
        decryptStep(context, expected.data(), static_cast<const uint8_t*>(wire()->bytes()), length) == length,
        "expected plaintext");
    EVP_CIPHER_CTX_free(context);
    checkOrDie(total == state.iterations() * length && lastAt + lastLength == length &&
                   memcmp(out.data(), expected.data() + lastAt, lastLength) == 0,
               "socket-decrypted bytes");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}
BENCHMARK(BM_SocketOpenSSLDecrypt)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    YBenchRatioReporter reporter("ours / OpenSSL EVP");
    if (!reporter.run(argc, argv))
        return 1;
    reporter.printSpeedShare("encode", "BM_RecordStreamEncode", "BM_OpenSSLEncrypt", 0.70);
    reporter.printSpeedShare("decode", "BM_RecordStreamDecode", "BM_OpenSSLDecrypt", 0.70);
    reporter.printSpeedShare("one-copy floor of decoding", "BM_OneCopyFloor", "BM_OpenSSLDecrypt", 0.70);
    reporter.printRatio("decode time beside its one-copy floor", "BM_RecordStreamDecode", "BM_OneCopyFloor");
    reporter.printRatio("decode fed by a socket, time (no target)", "BM_SocketRecordStreamDecode/real_time",
                        "BM_SocketOpenSSLDecrypt/real_time");
    reporter.printCounterRatio("reader CPU per iteration, fed by a socket", "cpu_ms",
                               "BM_SocketRecordStreamDecode/real_time", "BM_SocketOpenSSLDecrypt/real_time",
                               "none");
    benchmark::Shutdown();
    return 0;
}
