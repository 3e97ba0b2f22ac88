/*
 * Drives a transport writer against a capturing stream and compares the bytes it puts on the wire,
 * in fixed framing, varint framing and multichannel packets. A writer starts with fixed records;
 * switchToVarintFraming changes the record header, and startMultichannel independently wraps
 * records in channel 0 packets and makes control packets possible. Because output can leave on
 * another thread, the tests wait for an expected length before they stop the writer and compare.
 * The later tests cover where rate figures come from, how a failed multichannel writer reports
 * through the main run loop, and a socket that brings its own channels.
 */
#include "Engine/VKP/VKPTransportDest.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <functional>
#include <thread>
#include <vector>

#include "Engine/VKP/MMultichannelDest.h"
#include "Engine/VKP/MNetworkRateInfo.h"
#include "Engine/VKP/Protocol/VKP.h"
#include "Engine/VKP/VKPMultichannelWriter.h"
#include "Engine/VKP/VKPProxyRateInfo.h"
#include "foundation/YRunLoop.h"
#include "foundation/YString.h"
#include "net/YSocketOutputStream.h"
#include "tests/Engine/VKP/VKPFakeMultichannelSocket.h"
#include "tests/Engine/VKP/VKPTransportTestSupport.h"

namespace {

using namespace vkpTest;

// One send call and the exact bytes it must produce. The two flags are independent: with both set,
// varint records travel inside channel 0 packets.
struct WireRow {
    const char* name;
    bool varint;
    bool multichannel;
    std::function<YResult(VKPTransportDest*)> send;
    Bytes expected;
};

TEST(VKPTransportDest, WritesExactBytes) {
    // The hello built from (1, 4, 0) is the text "VKP001.004.000" plus a zero byte, 15 bytes in
    // all, hence the length 0x0F in its fixed header.
    const Bytes hello = {'V', 'K', 'P', '0', '0', '1', '.', '0', '0', '4', '.', '0', '0', '0', 0};
    // Fixed headers are a 16-bit command and a 16-bit length, low byte first. Varints are zigzag
    // coded, seven bits a byte with the low group first: 500000 becomes 1000000, sent as C0 84 3D,
    // and -8 becomes 15, sent as 0F. A varint record's length includes its command, so command 300
    // with "ab" is 2 + 2 = 4 bytes, sent as 08. The priority 9 is a plain byte, not a varint, and
    // an ack keeps just the low 32 bits of 0x100000005, which is 5.
    const WireRow rows[] = {
        {"greeting answer, fixed", false, false,
         [](VKPTransportDest* d) {
             VKPCmdHello record(1, 4, 0);
             return d->sendCommand(kVKPCommandHelloAnswer, &record);
         },
         concat({{0x01, 0x00, 0x0F, 0x00}, hello})},
        {"ping, varint", true, false, [](VKPTransportDest* d) { return d->sendCommand(kVKPCommandPing, nullptr); },
         {0x02, 0x7C}},
        {"raw command, varint", true, false,
         [](VKPTransportDest* d) { return d->sendRawCommand(300, "ab", 2); }, {0x08, 0xD8, 0x04, 'a', 'b'}},
        {"empty fixed record", false, false, [](VKPTransportDest* d) { return d->sendCommand(kVKPCommandPong, nullptr); },
         {0x3D, 0x00, 0x00, 0x00}},
        {"local SAS", false, true, [](VKPTransportDest* d) { return d->sendLocalSAS(); }, {0x08, 0x00, 0x00}},
        {"channel priority 5 -> 9", false, true, [](VKPTransportDest* d) { return d->sendChannelPriority(5, 9); },
         {0x07, 0x00, 0x04, 0x0A, 0x09}},
        {"ack request 500000", false, true, [](VKPTransportDest* d) { return d->sendAckRequest(500000); },
         {0x01, 0x00, 0x06, 0xC0, 0x84, 0x3D}},
        {"acks off", false, true, [](VKPTransportDest* d) { return d->sendAckRequest(-1); }, {0x01, 0x00, 0x02, 0x01}},
        {"lock screen request without text", false, true,
         [](VKPTransportDest* d) { return d->sendLockScreenRequest(true, nullptr); }, {0x09, 0x00, 0x02, 0x01}},
        {"lock screen request with text", false, true,
         [](VKPTransportDest* d) { return d->sendLockScreenRequest(false, YString::stringWithUTF8String("ok")); },
         {0x09, 0x00, 0x08, 0x00, 0x04, 'o', 'k'}},
        {"ack", false, true, [](VKPTransportDest* d) { return d->sendAck(0x100000005, 2, 3); },
         concat({{0x02, 0x00, 0x18}, le32s({5, 2, 3})})},
        {"net info request", false, true, [](VKPTransportDest* d) { return d->sendNetInfoRequest(1000000); },
         {0x03, 0x00, 0x06, 0x80, 0x89, 0x7A}},
        {"auth result", false, true, [](VKPTransportDest* d) { return d->sendAuthResult(-8); }, {0x06, 0x00, 0x02, 0x0F}},
        {"curtain mode query", false, true, [](VKPTransportDest* d) { return d->sendCurtainModeQuery(); },
         {0x0B, 0x00, 0x00}},
        {"command inside a channel 0 packet", true, true,
         [](VKPTransportDest* d) { return d->sendCommand(kVKPCommandPing, nullptr); }, {0x00, 0x00, 0x04, 0x02, 0x7C}},
    };
    for (const WireRow& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<CaptureOutputStream> output(new CaptureOutputStream);
        YSmartPtr<VKPTransportDest> dest(new VKPTransportDest);
        dest->replaceOutputStream(output, false);
        // The record framing is chosen before the packets start, so the first record sent is
        // already in the framing the row names.
        if (row.varint)
            dest->switchToVarintFraming();
        if (row.multichannel)
            dest->startMultichannel();
        EXPECT_EQ(row.send(dest), kYResultOK);
        // Waiting comes before stop, so the comparison does not depend on what stop does with
        // bytes that are still queued.
        ASSERT_TRUE(output->waitForLength(row.expected.size()));
        dest->stop();
        EXPECT_EQ(output->bytes(), row.expected);
    }
}

TEST(VKPTransportDest, ControlPacketsNeedTheOwnWriter) {
    YSmartPtr<CaptureOutputStream> output(new CaptureOutputStream);
    YSmartPtr<VKPTransportDest> dest(new VKPTransportDest);
    // Without an output stream there is nowhere to send, and the call reports that instead of
    // queueing the record.
    EXPECT_EQ(dest->sendCommand(kVKPCommandPing, nullptr), kYResultFail);
    dest->replaceOutputStream(output, false);
    // A stream alone is not enough for a control packet: it needs the multichannel writer that
    // startMultichannel creates.
    EXPECT_EQ(dest->sendLocalSAS(), kYResultFail);
    EXPECT_EQ(dest->multichannelDest().get(), nullptr);
    EXPECT_EQ(dest->networkRateInfo().get(), nullptr);
    dest->startMultichannel();
    ASSERT_NE(dest->multichannelWriter().get(), nullptr);
    // One object plays both roles here: the multichannel writer hands out the channel streams and
    // also supplies the rate figures. The casts select the matching base, so the pointers can be
    // compared.
    EXPECT_EQ(dest->networkRateInfo().get(), static_cast<MNetworkRateInfo*>(dest->multichannelWriter().get()));
    EXPECT_EQ(dest->multichannelDest().get(), static_cast<MMultichannelDest*>(dest->multichannelWriter().get()));
    dest->stop();
    // stop lets go of the writer, so a caller that needs it afterwards, for example to join it,
    // must take its own reference first.
    EXPECT_EQ(dest->multichannelWriter().get(), nullptr);
}

TEST(VKPTransportDest, RefusesWhatTheFixedFramingCannotCarry) {
    YSmartPtr<CaptureOutputStream> output(new CaptureOutputStream);
    YSmartPtr<VKPTransportDest> dest(new VKPTransportDest);
    dest->replaceOutputStream(output, false);
    // 65536 is one more than a 16-bit length can hold, so the same payload shows the refusal here
    // and the success after the framing changes.
    const Bytes big(65536, 1);
    EXPECT_EQ(dest->sendRawCommand(40, big.data(), big.size()), kYResultOverflow);
    // The command number has 16 bits in the fixed header as well; 70000 is refused as a bad
    // argument, whereas a payload that is too long is an overflow.
    EXPECT_EQ(dest->sendRawCommand(70000, nullptr, 0), kYResultInvalidArguments);
    EXPECT_EQ(dest->sendRawCommand(40, big.data(), 65535), kYResultOK);
    // The varint framing has no such limit.
    dest->switchToVarintFraming();
    EXPECT_EQ(dest->sendRawCommand(40, big.data(), big.size()), kYResultOK);
    // The sum holds just the two accepted records: a 4-byte header with 65535 bytes, then a 3-byte
    // length (65537, zigzag 131074), a 1-byte command and 65536 bytes. The refused calls add
    // nothing to it.
    ASSERT_TRUE(output->waitForLength(4 + 65535 + 3 + 1 + 65536));
    dest->stop();
}

// Answers queued just before the switch reach the wire first, in order, and the stream under the
// streaming buffer lives on for the multichannel writer.
TEST(VKPTransportDest, LeavingTheStreamingBufferFlushesItFirst) {
    YSmartPtr<CaptureOutputStream> output(new CaptureOutputStream);
    YSmartPtr<VKPTransportDest> dest(new VKPTransportDest);
    dest->replaceOutputStream(output, false);
    // With the gate closed the first write hangs inside the stream, so both answers are still
    // pending when the switch to multichannel begins.
    output->closeGate();
    VKPCmdEncryptionAnswer answer;
    ASSERT_EQ(dest->sendCommand(kVKPCommandEncryptionAnswer, &answer), kYResultOK);
    ASSERT_EQ(dest->sendCommand(kVKPCommandDispatcherAnswer, nullptr), kYResultOK);
    ASSERT_TRUE(output->waitForWritesStarted(1));
    // The gate has to open from another thread: startMultichannel flushes the old buffer on this
    // one, and that flush cannot finish while writes are held back.
    std::thread opener([&] { output->openGate(); });
    dest->startMultichannel();
    opener.join();
    // Retiring the streaming buffer must not cancel the stream below it, since the multichannel
    // writer goes on writing to that same stream.
    EXPECT_FALSE(output->isCancelled());
    ASSERT_EQ(dest->sendCommand(kVKPCommandPing, nullptr), kYResultOK);
    // The two answers are bare fixed records. The ping follows as a packet of type 0, channel 0
    // and length 4 (zigzag 08), and its content is still a fixed record because only the packets
    // were started, not the varint framing.
    const Bytes expected = concat({{0x07, 0x00, 0x05, 0x00, 0, 0, 0, 0, 0}, {0x09, 0x00, 0x00, 0x00},
                                   {0x00, 0x00, 0x08, 0x3E, 0x00, 0x00, 0x00}});
    ASSERT_TRUE(output->waitForLength(expected.size()));
    dest->stop();
    EXPECT_EQ(output->bytes(), expected);
}

TEST(VKPTransportDest, ProxyRateRecordsTheReportWithTheTime) {
    FakeClock clock;
    clock.set(777);
    YSmartPtr<CaptureOutputStream> output(new CaptureOutputStream);
    YSmartPtr<VKPTransportDest> dest(new VKPTransportDest);
    dest->setClock(clock.clock());
    dest->setProxyRateInfo(1, 2, 3);  // no proxy record: ignored
    // The true argument is what gives the writer a proxy rate record; the other tests pass false
    // and get no rate source from it.
    dest->replaceOutputStream(output, true);
    YSmartPtr<MNetworkRateInfo> rate = dest->networkRateInfo();
    ASSERT_NE(yQuery<VKPProxyRateInfo>(rate.get()), nullptr);
    // A time of 0 marks a record that has had no report yet, and confirms that the earlier call
    // left nothing behind.
    EXPECT_EQ(rate->networkRateInfo().time, 0);
    dest->setProxyRateInfo(25000, 1 << 20, 4096);
    const YNetworkRate figures = rate->networkRateInfo();
    EXPECT_EQ(figures.roundTripTime, 25000);
    EXPECT_EQ(figures.rate, 1 << 20);
    EXPECT_EQ(figures.bufferedBytes, 4096);
    EXPECT_EQ(figures.time, 777);
    // The proxy record stays the source after multichannel starts.
    dest->startMultichannel();
    EXPECT_EQ(dest->networkRateInfo().get(), rate.get());
    dest->stop();
}

Y_STATICS(FailureTarget);
// Collects failure codes without a lock, which works because the delegate is run by the main run
// loop on the same thread that reads the codes.
class FailureTarget final : public YInherits<YObject, FailureTarget_statics::typeNameVal> {
public:
    void failed(YResultValue code) { codes.push_back(code); }
    std::vector<YResult> codes;
};

// A transport writer whose own multichannel writer failed on its first packet (-106): its thread
// has ended and its report is queued for the main run loop, this thread's.
YSmartPtr<VKPTransportDest> destWithFailedWriter(FailureTarget* target) {
    YSmartPtr<CaptureOutputStream> output(new CaptureOutputStream);
    output->failWith(kYResultConnectionReset);
    YSmartPtr<VKPTransportDest> dest(new VKPTransportDest);
    dest->addFailureDelegate(ySelector(target, &FailureTarget::failed));
    dest->replaceOutputStream(output, false);
    dest->startMultichannel();
    // The send succeeds although the stream is set to fail: the packet is only queued here, and
    // the error turns up later on the writer's thread.
    EXPECT_EQ(dest->sendCommand(kVKPCommandPing, nullptr), kYResultOK);
    // Once join returns, the failure has happened and its report is queued, so callers can decide
    // what happens before the run loop delivers it.
    dest->multichannelWriter()->join();
    return dest;
}

TEST(VKPTransportDest, OwnWriterFailureReachesOnFailureOnTheMainRunLoop) {
    YSmartPtr<FailureTarget> target(new FailureTarget);
    YSmartPtr<VKPTransportDest> dest = destWithFailedWriter(target);
    YSmartPtr<YRunLoop> mainLoop = YRunLoop::mainRunLoop();
    // Each turn runs the loop for up to 0.05 s, so a report that never comes ends the wait after
    // about 5 s and fails the comparison below.
    for (int i = 0; i < 100 && target->codes.empty(); ++i)
        (void)mainLoop->runWithTimeout(0.05);
    EXPECT_EQ(target->codes, std::vector<YResult>({kYResultConnectionReset}));
    dest->removeFailureDelegatesWithTarget(target);
    dest->stop();
}

// The writer's failure is on its way to the main run loop when the transport writer goes: the
// queued report finds it gone and does nothing (it held the relay, not the writer).
TEST(VKPTransportDest, FailureReportQueuedWhenTheWriterGoesIsDropped) {
    YSmartPtr<FailureTarget> target(new FailureTarget);
    // The writer's last reference goes with the end of this statement.
    (void)destWithFailedWriter(target);

    // Performed after the report, which was queued first.
    YSmartPtr<FailureTarget> marker(new FailureTarget);
    // A call that must not happen cannot be waited for. The marker is queued behind the report, so
    // once it has run, the report has had its turn and an empty target proves that it was dropped.
    yThreadSelector(marker.get(), &FailureTarget::failed, nullptr)->perform(YResultValue(kYResultOK));
    YSmartPtr<YRunLoop> mainLoop = YRunLoop::mainRunLoop();
    for (int i = 0; i < 100 && marker->codes.empty(); ++i)
        (void)mainLoop->runWithTimeout(0.05);
    ASSERT_EQ(marker->codes.size(), 1u);
    EXPECT_TRUE(target->codes.empty());
}

// On a socket that multiplexes channels itself, commands go to its channel 0 and channel streams
// are its own; there is no multichannel writer of ours and so no control packet.
TEST(VKPTransportDest, NativeSocketCarriesCommandsOnItsChannelZero) {
    // fds[0] goes to the fake socket; the test keeps fds[1] as the remote end and closes it
    // itself.
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    YSmartPtr<VKPFakeMultichannelSocket> socket(new VKPFakeMultichannelSocket(fds[0]));
    YSmartPtr<VKPTransportDest> dest(new VKPTransportDest);
    dest->replaceOutputStream(YSocketOutputStream::outputStreamWithSocket(socket), false);
    EXPECT_EQ(dest->multichannelDest().get(), static_cast<MMultichannelDest*>(socket.get()));
    // The figures come from the socket itself; 1234 is what the fake reports.
    EXPECT_EQ(dest->networkRateInfo()->networkRateInfo().roundTripTime, 1234);

    ASSERT_EQ(dest->sendCommand(kVKPCommandPing, nullptr), kYResultOK);
    // Seven bytes are three of frame header and the four of a fixed ping record. The same three
    // explain the 6 for "abc" and the 5 for the varint ping.
    EXPECT_EQ(receiveExactly(fds[1], 7), fakeFrame(0, {0x3E, 0x00, 0x00, 0x00}));
    dest->startMultichannel();
    // startMultichannel finds a socket that already has channels and creates no writer of its own,
    // which is why the control packet below is refused.
    EXPECT_EQ(dest->multichannelWriter().get(), nullptr);
    EXPECT_EQ(dest->sendLocalSAS(), kYResultFail);
    ASSERT_EQ(dest->multichannelDest()->streamForChannel(3)->write("abc", 3), kYResultOK);
    EXPECT_EQ(receiveExactly(fds[1], 6), fakeFrame(3, {'a', 'b', 'c'}));
    dest->switchToVarintFraming();
    ASSERT_EQ(dest->sendCommand(kVKPCommandPing, nullptr), kYResultOK);
    EXPECT_EQ(receiveExactly(fds[1], 5), fakeFrame(0, {0x02, 0x7C}));
    // An acknowledgement without an own writer is ignored.
    const Bytes ack = le32s({1, 2, 3});
    dest->handleAck(ack.data());
    dest->stop();
    ::close(fds[1]);
}

}  // namespace
