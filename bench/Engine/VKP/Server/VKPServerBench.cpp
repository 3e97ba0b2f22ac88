// Handshakes per second of the protocol server over loopback TCP (hello, offer, second exchange
// with method 5, result), driven by a C++ viewer in this binary, beside the two modular
// exponentiations the server must make for one exchange (the challenge's g^x and the agreement's
// y^x, 1024-bit constant-time exponent, the RFC 2409 prime) as plain OpenSSL BN_mod_exp calls timed
// in the same run. An untargeted row times the server's own arithmetic of one exchange (exponent
// drawn from the system's random source, challenge, agreement and key) for comparison, and a bare
// server of one thread in blocking calls doing the same round trips with the least work shows the
// floor of a login on this machine, against the pair and against ours (no target). A paired
// row runs a login and the plain pair in each iteration and compares their CPU times, so that both
// meet the same load.
//
// The viewer is a load generator: it uses one short (160-bit) exponent whose public value is
// computed once, and a Montgomery context of its own, so that its arithmetic per login (one
// 160-bit exponentiation for the shared secret) is a small part of each handshake and the ratio
// shows the server's cost around its exponentiations (threads, framing, records, owner round trip).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "Engine/VKP/Protocol/VKP.h"
#include "Engine/VKP/Server/VKPServer.h"
#include "Engine/VKP/Server/VKPServerAuthCredentials.h"
#include "Engine/VKP/Server/VKPServerAuthDH.h"
#include "Engine/VKP/Server/VKPServerParams.h"
#include "bench/YBenchCPU.h"
#include "bench/YBenchRatioReporter.h"
#include "foundation/YArray.h"
#include "foundation/YNumber.h"
#include "foundation/YRunLoop.h"
#include "net/YSocket.h"
#include "net/YSocketAddress.h"
#include "net/YSocketInputStream.h"
#include "net/YSocketOutputStream.h"
#include "tests/Engine/VKP/Server/VKPServerSet.h"
#include "tests/Engine/VKP/Server/VKPViewerSupport.h"

namespace {

using vkpViewer::Bytes;

// CPU seconds of the calling thread or of the whole process.
Y_STATICS(BenchOwner);

// Accepts every access code at once, on the reader thread, and releases finished servers.
class BenchOwner final : public YInherits<YObject, BenchOwner_statics::typeNameVal> {
public:
    void intent(YSmartPtr<VKPServer> server) { server->sendAuthMethods(kYResultOK, nullptr); }
    void credentials(YSmartPtr<VKPServer> server, YSmartPtr<VKPServerAuthCredentials> credentials) {
        server->completeAuth(credentials->password ? kYResultOK : kYResultNoPermission, nullptr, false);
    }
    void finished(YSmartPtr<VKPServer> server, YResultValue) { servers.release(server); }

    vkpServerTest::ServerSet servers;
};

// The server side: a listener, an accepting thread and the owner's run loop.
class Host {
public:
    Host() : m_loop(YRunLoop::newRunLoop()), m_owner(new BenchOwner) {
        YSmartPtr<YRunLoop> loop = m_loop;
        m_loopThread = std::thread([loop] { (void)loop->run(); });
        m_listener = YServerSocket::serverSocketWithEndpoint(
            YSocketEndpoint::endpointWithAddress(YSocketAddress::loopbackIPv4Address().get(), 0).get(), true);
        if (!m_listener || m_listener->listen(64) < 0)
            return;
        m_port = m_listener->localEndpoint()->port();
        m_acceptThread = std::thread([this] { acceptLoop(); });
    }
    ~Host() {
        m_stopping = true;
        if (m_acceptThread.joinable())
            m_acceptThread.join();
        m_owner->servers.stopAll();
        m_loop->stop();
        m_loopThread.join();
    }
    int32_t port() const { return m_port; }

private:
    void acceptLoop() {
        while (!m_stopping) {
            YSmartPtr<YSocket> socket;
            if (m_listener->acceptWithTimeout(&socket, 0.1) != kYResultOK || !socket)
                continue;
            (void)socket->setNoDelay();
            YSmartPtr<VKPServerParams> params(new VKPServerParams);
            params->authMethods =
                YArray::arrayWithObject(YNumber::numberWithInt(kVKPAuthMethodAccessCode).get());
            params->authenticationRequired = true;
            YSmartPtr<VKPServer> server(
                new VKPServer(m_loop.get(), YSocketInputStream::inputStreamWithSocket(socket.get()).get(),
                              YSocketOutputStream::outputStreamWithSocket(socket.get()).get(), socket.get(),
                              params.get(), kVKPServerModeService));
            server->didReceiveIntent().add(ySelector(m_owner.get(), &BenchOwner::intent));
            server->didReceiveCredentials().add(ySelector(m_owner.get(), &BenchOwner::credentials));
            server->didFinish().add(yThreadSelector(m_owner.get(), &BenchOwner::finished, m_loop.get()));
            m_owner->servers.keep(server);
            server->start();
        }
    }

    YSmartPtr<YRunLoop> m_loop;
    std::thread m_loopThread;
    YSmartPtr<BenchOwner> m_owner;
    YSmartPtr<YServerSocket> m_listener;
    std::thread m_acceptThread;
    std::atomic<bool> m_stopping{false};
    int32_t m_port = 0;
};

struct MontgomeryFree {
    void operator()(BN_MONT_CTX* context) const { BN_MONT_CTX_free(context); }
};

bool sendAll(int fd, const Bytes& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// The next record the peer sent, read in blocks of up to 4 KiB; false when the connection ends first.
bool receiveRecord(int fd, vkpViewer::RecordReader* reader, vkpViewer::Record* record) {
    uint8_t buffer[4096];
    while (!reader->next(record)) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        reader->feed(buffer, static_cast<size_t>(n));
    }
    return true;
}

// The viewer: one connection, one login; false on any deviation.
class Viewer {
public:
    Viewer()
        : m_prime(vkpViewer::rfc2409Prime()),
          m_exponent(BN_new()),
          m_context(BN_CTX_new()),
          m_montgomery(BN_MONT_CTX_new()) {
        // A fixed short exponent: its public value is computed once.
        uint8_t exponent[20];
        for (size_t i = 0; i < sizeof exponent; ++i)
            exponent[i] = static_cast<uint8_t>(0x5A ^ (i * 37));
        vkpViewer::BigNumber generator(BN_new());
        vkpViewer::BigNumber publicValue(BN_new());
        m_ready = m_prime && m_exponent && m_context && m_montgomery && generator && publicValue &&
                  BN_bin2bn(exponent, sizeof exponent, m_exponent.get()) &&
                  BN_MONT_CTX_set(m_montgomery.get(), m_prime.get(), m_context.get()) &&
                  BN_set_word(generator.get(), 2) &&
                  BN_mod_exp_mont(publicValue.get(), generator.get(), m_exponent.get(), m_prime.get(),
                                  m_context.get(), m_montgomery.get());
        if (m_ready) {
            m_primeBytes = vkpViewer::numberBytes(m_prime.get(), 128);
            m_publicValue = vkpViewer::numberBytes(publicValue.get(), 128);
        }
    }

    bool login(int32_t port) {
        if (!m_ready)
            return false;
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0)
            return false;
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && run(fd);
        ::close(fd);
        return ok;
    }

    // The viewer's public value, for the exponentiations' row: a real viewer's y.
    const Bytes& publicValue() const { return m_publicValue; }

    // Keeps the server's records of the following logins in `records` (null: stops keeping them).
    void keepRecords(std::vector<vkpViewer::Record>* records) { m_kept = records; }

private:
    bool run(int fd) {
        vkpViewer::RecordReader reader(1);
        vkpViewer::Record record;
        if (!sendAll(fd, vkpViewer::record(false, kVKPCommandHello, vkpViewer::helloPayload(2, 0, 0))) ||
            !receive(fd, &reader, &record) || record.command != kVKPCommandHelloAnswer)
            return false;
        if (!sendAll(fd, vkpViewer::record(true, kVKPCommandIntent, vkpViewer::bytesField({101}))) ||
            !receive(fd, &reader, &record) || record.command != kVKPCommandAuthMethods)
            return false;
        if (!sendAll(fd, vkpViewer::record(true, kVKPCommandAuthChoice, {kVKPAuthMethodAccessCode})) ||
            !receive(fd, &reader, &record) || record.command != kVKPCommandDHChallenge)
            return false;
        vkpViewer::Exchange exchange;
        if (!exchange.parseChallenge(record.payload) || !agree(&exchange))
            return false;
        const Bytes body = exchange.body2({}, vkpViewer::textBytes("123456"));
        if (!sendAll(fd,
                     vkpViewer::record(true, kVKPCommandDHResponse2, vkpViewer::response2Payload(body))) ||
            !receive(fd, &reader, &record) || record.command != kVKPCommandAuthResult)
            return false;
        return record.payload.size() == 70 && record.payload[0] == 0;
    }

    // Exchange::agree with the fixed exponent: only the shared secret and the key are computed.
    bool agree(vkpViewer::Exchange* exchange) {
        if (exchange->generator != 2 || exchange->prime != m_primeBytes)
            return false;
        vkpViewer::BigNumber server(
            BN_bin2bn(exchange->serverPublic.data(), static_cast<int>(exchange->serverPublic.size()), nullptr));
        vkpViewer::BigNumber shared(BN_new());
        if (!server || !shared ||
            !BN_mod_exp_mont(shared.get(), server.get(), m_exponent.get(), m_prime.get(), m_context.get(),
                             m_montgomery.get()))
            return false;
        exchange->publicValue = m_publicValue;
        exchange->secret = vkpViewer::numberBytes(shared.get(), BN_num_bytes(shared.get()));
        Bytes material = exchange->secret;
        material.resize(128, 0);
        unsigned int length = 0;
        return EVP_Digest(material.data(), material.size(), exchange->key, &length, EVP_md5(), nullptr) == 1;
    }

    bool receive(int fd, vkpViewer::RecordReader* reader, vkpViewer::Record* record) {
        if (!receiveRecord(fd, reader, record))
            return false;
        if (m_kept)
            m_kept->push_back(*record);
        return true;
    }

    vkpViewer::BigNumber m_prime;
    vkpViewer::BigNumber m_exponent;
    std::unique_ptr<BN_CTX, vkpViewer::BNCtxFree> m_context;
    std::unique_ptr<BN_MONT_CTX, MontgomeryFree> m_montgomery;
    bool m_ready = false;
    Bytes m_primeBytes;
    Bytes m_publicValue;
    std::vector<vkpViewer::Record>* m_kept = nullptr;
};

// Back-to-back logins to `host`. The server's CPU is the process's less the viewer's (this thread):
// for ours its accepting, reader and writer threads and the owner's run loop.
template <class Server>
void timeLogins(benchmark::State& state, Server& host) {
    Viewer viewer;
    if (host.port() <= 0 || !viewer.login(host.port())) {
        state.SkipWithError("no login");
        return;
    }
    const double process = yBenchCPUSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const double viewerThread = yBenchCPUSeconds(CLOCK_THREAD_CPUTIME_ID);
    for (auto _ : state) {
        if (!viewer.login(host.port())) {
            state.SkipWithError("login failed");
            return;
        }
    }
    const double viewerSeconds = yBenchCPUSeconds(CLOCK_THREAD_CPUTIME_ID) - viewerThread;
    const double serverSeconds = yBenchCPUSeconds(CLOCK_PROCESS_CPUTIME_ID) - process - viewerSeconds;
    state.counters["server_cpu_ms"] = serverSeconds * 1e3 / static_cast<double>(state.iterations());
    state.counters["viewer_cpu_ms"] = viewerSeconds * 1e3 / static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations());
}

void BM_Handshake(benchmark::State& state) {
    Host host;
    timeLogins(state, host);
}
BENCHMARK(BM_Handshake)->Unit(benchmark::kMillisecond)->UseRealTime();

// The two exponentiations of one exchange as plain OpenSSL calls: g^x and y^x modulo the RFC 2409
// prime, x a 1024-bit exponent flagged constant-time as the server's is, y a viewer's public value;
// one BN_CTX for all runs. check() tells whether the last run was right: y = g^v for the viewer's
// exponent v, so y^x must equal (g^x)^v.
class ModExpPair {
public:
    explicit ModExpPair(const Bytes& viewerPublic)
        : m_prime(vkpViewer::rfc2409Prime()),
          m_exponent(BN_secure_new()),
          m_generator(BN_new()),
          m_peer(BN_bin2bn(viewerPublic.data(), static_cast<int>(viewerPublic.size()), nullptr)),
          m_publicValue(BN_new()),
          m_secret(BN_secure_new()),
          m_context(BN_CTX_secure_new()) {
        uint8_t random[128];
        m_ready = !viewerPublic.empty() && m_prime && m_exponent && m_generator && m_peer && m_publicValue &&
                  m_secret && m_context && RAND_bytes(random, sizeof random) == 1 &&
                  BN_bin2bn(random, sizeof random, m_exponent.get()) && BN_set_word(m_generator.get(), 2);
        OPENSSL_cleanse(random, sizeof random);
        if (m_ready)
            BN_set_flags(m_exponent.get(), BN_FLG_CONSTTIME);
    }
    bool ready() const { return m_ready; }

    bool run() {
        const bool ok =
            BN_mod_exp(m_publicValue.get(), m_generator.get(), m_exponent.get(), m_prime.get(), m_context.get()) &&
            BN_mod_exp(m_secret.get(), m_peer.get(), m_exponent.get(), m_prime.get(), m_context.get());
        benchmark::DoNotOptimize(m_secret.get());
        return ok;
    }

    bool check() {
        // The viewer's exponent again (see Viewer), for (g^x)^v.
        uint8_t viewerExponent[20];
        for (size_t i = 0; i < sizeof viewerExponent; ++i)
            viewerExponent[i] = static_cast<uint8_t>(0x5A ^ (i * 37));
        vkpViewer::BigNumber v(BN_bin2bn(viewerExponent, sizeof viewerExponent, nullptr));
        vkpViewer::BigNumber check(BN_new());
        return v && check &&
               BN_mod_exp(check.get(), m_publicValue.get(), v.get(), m_prime.get(), m_context.get()) &&
               BN_cmp(check.get(), m_secret.get()) == 0;
    }

private:
    vkpViewer::BigNumber m_prime;
    vkpViewer::BigNumber m_exponent;
    vkpViewer::BigNumber m_generator;
    vkpViewer::BigNumber m_peer;
    vkpViewer::BigNumber m_publicValue;
    vkpViewer::BigNumber m_secret;
    std::unique_ptr<BN_CTX, vkpViewer::BNCtxFree> m_context;
    bool m_ready = false;
};

void BM_ModExpPair(benchmark::State& state) {
    Viewer viewer;
    ModExpPair pair(viewer.publicValue());
    if (!pair.ready()) {
        state.SkipWithError("set-up failed");
        return;
    }
    const double start = yBenchCPUSeconds(CLOCK_THREAD_CPUTIME_ID);
    for (auto _ : state) {
        if (!pair.run()) {
            state.SkipWithError("BN_mod_exp failed");
            return;
        }
    }
    state.counters["server_cpu_ms"] =
        (yBenchCPUSeconds(CLOCK_THREAD_CPUTIME_ID) - start) * 1e3 / static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations());
    if (!pair.check())
        state.SkipWithError("the exponentiations disagree");
}
BENCHMARK(BM_ModExpPair)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor of a login on this machine, for comparison with our server (no target): a server of
// one thread in blocking calls, on the same kind of socket, doing the same four round trips with
// the least work a server of this exchange can do. It answers the hello, the intent and the result
// with the bytes our server sent in a recorded login; it makes the challenge with a fresh exponent
// (OpenSSL's private generator, flagged constant-time) and g^x, and on the response checks
// 2 <= y <= p - 2, makes y^x, the key (MD5 of the secret zero-padded to 128 bytes), decrypts the
// body and compares the access code. Both exponentiations are plain BN_mod_exp calls, as in the
// pair's row. No framework, no other thread, no owner.
class BareHost {
public:
    // `answers`: our server's records of one login (hello answer, methods, challenge, result).
    explicit BareHost(const std::vector<vkpViewer::Record>& answers)
        : m_prime(vkpViewer::rfc2409Prime()),
          m_maximum(BN_new()),
          m_generator(BN_new()),
          m_context(BN_CTX_secure_new()) {
        if (answers.size() != 4 || !m_prime || !m_maximum || !m_generator || !m_context ||
            !BN_set_word(m_generator.get(), 2) || !BN_copy(m_maximum.get(), m_prime.get()) ||
            !BN_sub_word(m_maximum.get(), 2))
            return;
        m_helloAnswer = vkpViewer::record(false, answers[0].command, answers[0].payload);
        m_methods = vkpViewer::record(true, answers[1].command, answers[1].payload);
        m_result = vkpViewer::record(true, answers[3].command, answers[3].payload);
        m_primeBytes = vkpViewer::numberBytes(m_prime.get(), 128);
        m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listener < 0 || bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(m_listener, 64) != 0 ||
            getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~BareHost() {
        if (m_listener >= 0)
            shutdown(m_listener, SHUT_RDWR);  // ends the blocking accept
        if (m_thread.joinable())
            m_thread.join();
        if (m_listener >= 0)
            ::close(m_listener);
    }
    int32_t port() const { return m_port; }

private:
    void serve() {
        for (;;) {
            const int fd = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            const int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            (void)login(fd);  // the viewer sees a refusal: no result comes
            ::close(fd);
        }
    }

    bool login(int fd) {
        vkpViewer::RecordReader reader(1);
        vkpViewer::Record record;
        if (!receiveRecord(fd, &reader, &record) || record.command != kVKPCommandHello ||
            !sendAll(fd, m_helloAnswer) || !receiveRecord(fd, &reader, &record) ||
            record.command != kVKPCommandIntent || !sendAll(fd, m_methods) ||
            !receiveRecord(fd, &reader, &record) || record.command != kVKPCommandAuthChoice)
            return false;
        uint8_t random[128];
        vkpViewer::BigNumber exponent(BN_secure_new());
        vkpViewer::BigNumber publicValue(BN_new());
        if (!exponent || !publicValue || RAND_priv_bytes(random, sizeof random) != 1 ||
            !BN_bin2bn(random, sizeof random, exponent.get()))
            return false;
        OPENSSL_cleanse(random, sizeof random);
        BN_set_flags(exponent.get(), BN_FLG_CONSTTIME);
        if (!BN_mod_exp(publicValue.get(), m_generator.get(), exponent.get(), m_prime.get(), m_context.get()))
            return false;
        Bytes challenge = {2, 0, 128, 0};
        challenge.insert(challenge.end(), m_primeBytes.begin(), m_primeBytes.end());
        const Bytes mine = vkpViewer::numberBytes(publicValue.get(), 128);
        challenge.insert(challenge.end(), mine.begin(), mine.end());
        if (!sendAll(fd, vkpViewer::record(true, kVKPCommandDHChallenge, challenge)) ||
            !receiveRecord(fd, &reader, &record) || record.command != kVKPCommandDHResponse2)
            return false;
        // The body: whole 128-byte blocks of ciphertext, then the viewer's public value.
        size_t offset = 0;
        int64_t length = 0;
        if (!vkpViewer::readVarint(record.payload, &offset, &length) ||
            static_cast<uint64_t>(length) != record.payload.size() - offset || length < 256 || length % 128 != 0)
            return false;
        const uint8_t* body = record.payload.data() + offset;
        const size_t cipherLength = static_cast<size_t>(length) - 128;
        vkpViewer::BigNumber peer(BN_bin2bn(body + cipherLength, 128, nullptr));
        vkpViewer::BigNumber shared(BN_secure_new());
        if (!peer || !shared || BN_cmp(peer.get(), BN_value_one()) <= 0 || BN_cmp(peer.get(), m_maximum.get()) > 0 ||
            !BN_mod_exp(shared.get(), peer.get(), exponent.get(), m_prime.get(), m_context.get()))
            return false;
        uint8_t material[128] = {};
        uint8_t key[16];
        unsigned int keyLength = 0;
        Bytes plaintext(cipherLength);
        int written = 0;
        EVP_CIPHER_CTX* cipher = EVP_CIPHER_CTX_new();
        const bool decrypted =
            BN_bn2bin(shared.get(), material) > 0 &&
            EVP_Digest(material, sizeof material, key, &keyLength, EVP_md5(), nullptr) == 1 && cipher &&
            EVP_DecryptInit_ex(cipher, EVP_aes_128_ecb(), nullptr, key, nullptr) == 1 &&
            EVP_CIPHER_CTX_set_padding(cipher, 0) == 1 &&
            EVP_DecryptUpdate(cipher, plaintext.data(), &written, body, static_cast<int>(cipherLength)) == 1 &&
            static_cast<size_t>(written) == cipherLength;
        EVP_CIPHER_CTX_free(cipher);
        OPENSSL_cleanse(material, sizeof material);
        OPENSSL_cleanse(key, sizeof key);
        // Two length-prefixed fields: the user (empty here) and the access code.
        int64_t firstLength = 0, secondLength = 0;
        size_t field = 0;
        static const char kCode[] = "123456";
        const bool matched =
            decrypted && vkpViewer::readVarint(plaintext, &field, &firstLength) && firstLength >= 0 &&
            static_cast<uint64_t>(firstLength) <= plaintext.size() - field &&
            (field += static_cast<size_t>(firstLength), vkpViewer::readVarint(plaintext, &field, &secondLength)) &&
            secondLength == static_cast<int64_t>(sizeof kCode - 1) &&
            static_cast<uint64_t>(secondLength) <= plaintext.size() - field &&
            CRYPTO_memcmp(plaintext.data() + field, kCode, sizeof kCode - 1) == 0;
        OPENSSL_cleanse(plaintext.data(), plaintext.size());
        return matched && sendAll(fd, m_result);
    }

    vkpViewer::BigNumber m_prime;
    vkpViewer::BigNumber m_maximum;
    vkpViewer::BigNumber m_generator;
    std::unique_ptr<BN_CTX, vkpViewer::BNCtxFree> m_context;
    Bytes m_helloAnswer, m_methods, m_result, m_primeBytes;
    int m_listener = -1;
    int32_t m_port = 0;
    std::thread m_thread;
};

// Our server's records of one login, for the bare server to answer with.
std::vector<vkpViewer::Record> recordedAnswers() {
    static const std::vector<vkpViewer::Record> answers = [] {
        std::vector<vkpViewer::Record> records;
        Host host;
        Viewer viewer;
        viewer.keepRecords(&records);
        if (host.port() <= 0 || !viewer.login(host.port()))
            records.clear();
        return records;
    }();
    return answers;
}

void BM_BareHandshake(benchmark::State& state) {
    BareHost host(recordedAnswers());
    timeLogins(state, host);
}
BENCHMARK(BM_BareHandshake)->Unit(benchmark::kMillisecond)->UseRealTime();

// One login and one plain pair in every iteration, taking turns at going first, so that both sides
// meet the same load: on a shared machine the pair's own CPU time moves by a third from one
// benchmark to the next, which the comparison of the separate rows above reads as the server's.
// The server's CPU is the process's over the whole loop less this thread's (the viewer and the
// pair), so a server's teardown that runs on while the pair does is counted; the pair's CPU is this
// thread's during its turns. CPU only: with the pair between two logins the server's threads sit
// idle for its length, so a login's wake-ups find them cold, and its wall time is then one lone
// login's latency rather than the rate of back-to-back logins that the row above measures.
template <class Server>
void handshakeBesidePair(benchmark::State& state, Server& host) {
    Viewer viewer;
    ModExpPair pair(viewer.publicValue());
    if (host.port() <= 0 || !pair.ready() || !viewer.login(host.port())) {
        state.SkipWithError("no login");
        return;
    }
    double pairCPU = 0;
    bool loginFirst = true;
    const double process = yBenchCPUSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const double thread = yBenchCPUSeconds(CLOCK_THREAD_CPUTIME_ID);
    for (auto _ : state) {
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == loginFirst) {
                if (!viewer.login(host.port())) {
                    state.SkipWithError("login failed");
                    return;
                }
            } else {
                const double cpu = yBenchCPUSeconds(CLOCK_THREAD_CPUTIME_ID);
                if (!pair.run()) {
                    state.SkipWithError("BN_mod_exp failed");
                    return;
                }
                pairCPU += yBenchCPUSeconds(CLOCK_THREAD_CPUTIME_ID) - cpu;
            }
        }
        loginFirst = !loginFirst;
    }
    const double threadSeconds = yBenchCPUSeconds(CLOCK_THREAD_CPUTIME_ID) - thread;
    const double serverSeconds = yBenchCPUSeconds(CLOCK_PROCESS_CPUTIME_ID) - process - threadSeconds;
    const double iterations = static_cast<double>(state.iterations());
    state.counters["server_cpu_ms"] = serverSeconds * 1e3 / iterations;
    state.counters["pair_cpu_ms"] = pairCPU * 1e3 / iterations;
    if (!pair.check())
        state.SkipWithError("the exponentiations disagree");
}
void BM_HandshakeBesidePair(benchmark::State& state) {
    Host host;
    handshakeBesidePair(state, host);
}
BENCHMARK(BM_HandshakeBesidePair)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same with the bare server.
void BM_BareHandshakeBesidePair(benchmark::State& state) {
    BareHost host(recordedAnswers());
    handshakeBesidePair(state, host);
}
BENCHMARK(BM_BareHandshakeBesidePair)->Unit(benchmark::kMillisecond)->UseRealTime();

// The server's own arithmetic of one exchange, for comparison with the plain pair (no target):
// the exponent from the system's random source, the challenge and the agreement with its key.
void BM_ServerExchangeArithmetic(benchmark::State& state) {
    vkpViewer::Exchange viewer;
    {
        YSmartPtr<VKPServerAuthDH2> exchange = VKPServerAuthDH2::create();
        VKPCmdDHChallenge challenge;
        if (!exchange || exchange->challenge(&challenge) < 0) {
            state.SkipWithError("no challenge");
            return;
        }
        viewer.prime.assign(
            static_cast<const uint8_t*>(challenge.prime->bytes()),
            static_cast<const uint8_t*>(challenge.prime->bytes()) + challenge.prime->length());
        viewer.serverPublic.assign(
            static_cast<const uint8_t*>(challenge.publicValue->bytes()),
            static_cast<const uint8_t*>(challenge.publicValue->bytes()) + challenge.publicValue->length());
        viewer.generator = challenge.generator;
        viewer.agree();
    }
    const double start = yBenchCPUSeconds(CLOCK_THREAD_CPUTIME_ID);
    for (auto _ : state) {
        VKPServerAuthDHKeys keys;
        VKPCmdDHChallenge challenge;
        uint8_t key[VKPServerAuthDHKeys::kAgreedKeyLength];
        if (keys.generate() < 0 || keys.challenge(&challenge) < 0 ||
            keys.agree(viewer.publicValue.data(), key) < 0) {
            state.SkipWithError("exchange failed");
            return;
        }
        benchmark::DoNotOptimize(key);
    }
    state.counters["server_cpu_ms"] =
        (yBenchCPUSeconds(CLOCK_THREAD_CPUTIME_ID) - start) * 1e3 / static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ServerExchangeArithmetic)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    YBenchRatioReporter reporter("ours / two BN_mod_exp");
    if (!reporter.run(argc, argv))
        return 1;
    reporter.printRatio("second exchange, method 5, loopback", "BM_Handshake/real_time", "BM_ModExpPair/real_time");
    // CPU time moves much less with the machine's load than wall-clock time.
    reporter.printCounterRatio("server CPU per handshake", "server_cpu_ms", "BM_Handshake/real_time",
                               "BM_ModExpPair/real_time", "1.5");
    reporter.printCounterRatio("server's exchange arithmetic, CPU", "server_cpu_ms",
                               "BM_ServerExchangeArithmetic/real_time", "BM_ModExpPair/real_time", "none");
    reporter.printPairedRatio("paired, server CPU per handshake", "BM_HandshakeBesidePair/real_time",
                              "server_cpu_ms", "pair_cpu_ms", "1.5");
    // The floor on this machine: the bare one-thread server against the pair, and ours against it.
    reporter.setRatioName("bare server / two BN_mod_exp");
    reporter.printRatio("bare one-thread server, loopback", "BM_BareHandshake/real_time",
                        "BM_ModExpPair/real_time");
    reporter.printCounterRatio("bare one-thread server, server CPU", "server_cpu_ms", "BM_BareHandshake/real_time",
                               "BM_ModExpPair/real_time", "none");
    reporter.printPairedRatio("bare one-thread server, paired, server CPU", "BM_BareHandshakeBesidePair/real_time",
                              "server_cpu_ms", "pair_cpu_ms", nullptr);
    reporter.setRatioName("ours / bare server");
    reporter.printRatio("second exchange, method 5, loopback", "BM_Handshake/real_time", "BM_BareHandshake/real_time");
    reporter.printCounterRatio("server CPU per handshake", "server_cpu_ms", "BM_Handshake/real_time",
                               "BM_BareHandshake/real_time", "none");
    benchmark::Shutdown();
    return 0;
}
