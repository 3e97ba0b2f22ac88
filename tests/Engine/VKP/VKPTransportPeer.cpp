// The transport's peer for a test viewer: runs a transport reader and writer on one accepted
// loopback TCP connection and echoes what it receives.
//
//   VKPTransportPeer --framing fixed|varint|multichannel [--priority CHANNEL=PRIORITY]...
//                    [--ack-every MICROSECONDS]
//
// Standard output: "PORT <n>" once listening on 127.0.0.1 (kernel-chosen port); when the peer has
// closed the connection, "RTT <microseconds>" (the multichannel writer's last measured round
// trip, -1 if none) and "RECEIVED <channel> <bytes>" for every channel that carried bytes (channel
// 0: the payload bytes of channel-zero commands), then exit 0. Any failure: "ERROR <code> <text>"
// on standard error, exit 1.
//
// Every channel-zero command goes back unchanged with sendRawCommand, in the connection's
// framing (multichannel mode carries fixed-framing records in channel 0). In multichannel mode
// the bytes of every other channel go back on the same channel, the writer asks for
// acknowledgements every --ack-every microseconds (500,000 by default), and the reader answers
// the peer's requests. Channels 1 to 65,535 are echoed.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Engine/VKP/MMultichannelDest.h"
#include "Engine/VKP/MStreamPriority.h"
#include "Engine/VKP/MVKPTransportCallback.h"
#include "Engine/VKP/VKPMultichannelWriter.h"
#include "Engine/VKP/VKPTransportDest.h"
#include "Engine/VKP/VKPTransportSrc.h"
#include "foundation/YOutputStream.h"
#include "foundation/YString.h"
#include "net/YSocket.h"
#include "net/YSocketAddress.h"
#include "net/YSocketInputStream.h"
#include "net/YSocketOutputStream.h"
#include "tests/Engine/VKP/VKPToolResultLatch.h"

namespace {

constexpr int64_t kDefaultAckInterval = 500000;
constexpr int64_t kLastEchoedChannel = 65535;

int fail(YResult code, const char* text) {
    std::fprintf(stderr, "ERROR %d %s\n", code, text);
    return 1;
}

struct Options {
    enum Framing { kFixed, kVarint, kMultichannel } framing = kFixed;
    std::vector<std::pair<int64_t, int32_t>> priorities;
    int64_t ackInterval = kDefaultAckInterval;
};

bool parseInteger(const char* text, int64_t* value) {
    char* end = nullptr;
    errno = 0;
    const long long parsed = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0')
        return false;
    *value = parsed;
    return true;
}

bool parseOptions(int argc, char** argv, Options* options) {
    bool haveFraming = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc)
            return false;
        const char* value = argv[++i];
        if (arg == "--framing") {
            const std::string framing = value;
            if (framing == "fixed")
                options->framing = Options::kFixed;
            else if (framing == "varint")
                options->framing = Options::kVarint;
            else if (framing == "multichannel")
                options->framing = Options::kMultichannel;
            else
                return false;
            haveFraming = true;
        } else if (arg == "--priority") {
            const char* equals = std::strchr(value, '=');
            if (!equals)
                return false;
            int64_t channel = 0;
            int64_t priority = 0;
            if (!parseInteger(std::string(value, equals).c_str(), &channel) || !parseInteger(equals + 1, &priority) ||
                channel < 0 || priority < INT32_MIN || priority > INT32_MAX)
                return false;
            options->priorities.emplace_back(channel, static_cast<int32_t>(priority));
        } else if (arg == "--ack-every") {
            if (!parseInteger(value, &options->ackInterval))
                return false;
        } else {
            return false;
        }
    }
    return haveFraming;
}

Y_STATICS(VKPTransportPeerEcho);

// The reader's delegates: echoes and counts, and wakes main when the reader ends.
class VKPTransportPeerEcho final
    : public YInheritsImplements1<YObject, MVKPTransportCallback, VKPTransportPeerEcho_statics::typeNameVal> {
public:
    explicit VKPTransportPeerEcho(VKPTransportDest* writer) : m_writer(writer) {}

    // Reader thread, reader mutex released.
    void command(int32_t command, const uint8_t* payload, uint64_t length) {
        count(0, length);
        const YResult result = m_writer->sendRawCommand(command, payload, length);
        if (result < 0)
            finish(result);
    }
    void dataReceived(int64_t channel, const uint8_t* bytes, uint64_t length) override {
        count(channel, length);
        YSmartPtr<MMultichannelDest> dest = m_writer->multichannelDest();
        YSmartPtr<YOutputStream> stream = dest ? dest->streamForChannel(channel) : nullptr;
        const YResult result = stream ? stream->write(bytes, length) : kYResultFail;
        if (result < 0)
            finish(result);
    }
    // Reader thread, reader mutex held.
    void finished(YResultValue code) { finish(code.result()); }

    YResult waitForEnd() { return m_end.wait(); }
    std::map<int64_t, uint64_t> counts() {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_counts;
    }

private:
    void count(int64_t channel, uint64_t length) {
        std::lock_guard<std::mutex> hold(m_mutex);
        if (length > 0)
            m_counts[channel] += length;
    }
    void finish(YResult result) { m_end.set(result); }

    YSmartPtr<VKPTransportDest> m_writer;
    std::mutex m_mutex;  // guards m_counts
    std::map<int64_t, uint64_t> m_counts;
    VKPToolResultLatch m_end;
};

// The peer closing the connection, whichever way the socket reports it.
bool isPeerClose(YResult result) {
    return result == kYResultEndOfStream || result == kYResultConnectionReset || result == -109;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parseOptions(argc, argv, &options))
        return fail(kYResultInvalidArguments,
                    "usage: VKPTransportPeer --framing fixed|varint|multichannel [--priority CHANNEL=PRIORITY]... "
                    "[--ack-every MICROSECONDS]");

    YSmartPtr<YSocketEndpoint> endpoint =
        YSocketEndpoint::endpointWithHost(YString::constantString("127.0.0.1").get(), 0);
    YSmartPtr<YServerSocket> server = endpoint ? YServerSocket::serverSocketWithEndpoint(endpoint, true) : nullptr;
    if (!server)
        return fail(kYResultFail, "cannot bind 127.0.0.1");
    YResult result = server->listen(1);
    if (result < 0)
        return fail(result, "listen failed");
    YSmartPtr<YSocketEndpoint> local = server->localEndpoint();
    if (!local)
        return fail(kYResultFail, "no local endpoint");
    std::printf("PORT %d\n", local->port());
    std::fflush(stdout);

    YSmartPtr<YSocket> socket;
    result = server->acceptWithTimeout(&socket, -1.0);
    server->cancel();
    if (result < 0)
        return fail(result, "accept failed");
    (void)socket->setNoDelay();

    YSmartPtr<VKPTransportDest> writer(new VKPTransportDest);
    writer->replaceOutputStream(YSocketOutputStream::outputStreamWithSocket(socket), false);
    YSmartPtr<VKPTransportSrc> reader(new VKPTransportSrc(writer, nullptr, nullptr));
    YSmartPtr<VKPTransportPeerEcho> echo(new VKPTransportPeerEcho(writer));
    reader->onCommand().add(ySelector(echo.get(), &VKPTransportPeerEcho::command));
    reader->onFinished().add(ySelector(echo.get(), &VKPTransportPeerEcho::finished));
    if (options.framing == Options::kVarint) {
        writer->switchToVarintFraming();
        reader->switchToVarintFraming();
    }
    if (options.framing == Options::kMultichannel) {
        writer->startMultichannel();
        reader->startMultichannel();
        YSmartPtr<MMultichannelDest> dest = writer->multichannelDest();
        for (const auto& [channel, priority] : options.priorities) {
            YSmartPtr<YOutputStream> stream = dest->streamForChannel(channel);
            if (MStreamPriority* prioritized = yQuery<MStreamPriority>(stream.get()))
                prioritized->setPriority(priority);
        }
        for (int64_t channel = 1; channel <= kLastEchoedChannel; ++channel)
            reader->addChannelHandler(channel, echo, nullptr);
        result = writer->sendAckRequest(options.ackInterval);
        if (result < 0)
            return fail(result, "ack request failed");
    }
    reader->replaceInputStream(YSocketInputStream::inputStreamWithSocket(socket));
    reader->start();

    result = echo->waitForEnd();
    YSmartPtr<VKPMultichannelWriter> multichannel = writer->multichannelWriter();
    const int64_t roundTrip =
        multichannel && multichannel->hasRoundTripTime() ? multichannel->networkRateInfo().roundTripTime : -1;
    reader->stop();
    writer->stop();
    reader->join();
    if (multichannel)
        multichannel->join();
    if (!isPeerClose(result))
        return fail(result, resultName(result));

    std::printf("RTT %lld\n", static_cast<long long>(roundTrip));
    for (const auto& [channel, bytes] : echo->counts())
        std::printf("RECEIVED %lld %llu\n", static_cast<long long>(channel), static_cast<unsigned long long>(bytes));
    std::fflush(stdout);
    return 0;
}
