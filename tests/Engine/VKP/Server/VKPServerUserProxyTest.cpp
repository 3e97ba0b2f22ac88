/*
 * Tests both directions of the proxy between a viewer and an agent, without a real connection.
 * Calls on the R2U object must put exact bytes into a captured agent stream, register or remove
 * channel receivers on the agent's reader, and pass write failures to a recorder. The U2R object
 * gets agent bytes by direct dataReceived calls and hands them to the viewer's transport, where a
 * gated stream stands for a viewer that stops reading. Each test builds its own Proxy, so no
 * captured bytes or failure codes carry over.
 */
#include "Engine/VKP/Server/VKPServerUserProxy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "Engine/VKP/MMultichannelDest.h"
#include "Engine/VKP/MOutputStreamBufferInfo.h"
#include "Engine/VKP/VKPTransportDest.h"
#include "Engine/VKP/VKPTransportSrc.h"
#include "foundation/YData.h"
#include "foundation/YDictionary.h"
#include "foundation/YString.h"
#include "tests/Engine/VKP/Server/VKPViewerSupport.h"
#include "tests/Engine/VKP/VKPTransportTestSupport.h"

namespace {

using vkpTest::Bytes;
using vkpTest::CaptureOutputStream;

// Records the codes of an onFailure list.
Y_STATICS(FailureRecorder);
class FailureRecorder final : public YInherits<YObject, FailureRecorder_statics::typeNameVal> {
public:
    // Appends without a lock, so codes must be read only when no other thread can be reporting a
    // failure.
    void failed(YResultValue code) { codes.push_back(code.result()); }
    std::vector<YResult> codes;
};

// The service's side of one agent connection, its writes captured.
struct Proxy {
    // The readers, writer and stream come from the member initialisers, which run before this
    // body. The order inside matters too: r2u takes u2r as an argument, so u2r must exist first.
    // Only failures of r2u reach the recorder.
    Proxy() {
        u2r = YSmartPtr<VKPServerUserProxyU2R>(new VKPServerUserProxyU2R(agentReader.get(), viewerWriter.get()));
        r2u = YSmartPtr<VKPServerUserProxyR2U>(
            new VKPServerUserProxyR2U(viewerReader.get(), agentReader.get(), nullptr, agentOutput.get(), u2r.get()));
        r2u->onFailure().add(ySelector(recorder.get(), &FailureRecorder::failed));
    }
    YSmartPtr<VKPTransportSrc> viewerReader{new VKPTransportSrc(nullptr, nullptr, nullptr)};
    YSmartPtr<VKPTransportSrc> agentReader{new VKPTransportSrc(nullptr, nullptr, nullptr)};
    YSmartPtr<VKPTransportDest> viewerWriter{new VKPTransportDest};
    YSmartPtr<CaptureOutputStream> agentOutput{new CaptureOutputStream};
    YSmartPtr<FailureRecorder> recorder{new FailureRecorder};
    YSmartPtr<VKPServerUserProxyU2R> u2r;
    YSmartPtr<VKPServerUserProxyR2U> r2u;
};

Bytes text(const char* value) {
    // strlen leaves out the terminating zero, so "INPUT" gives 5 bytes.
    return Bytes(value, value + std::strlen(value));
}

TEST(VKPServerUserProxyR2U, WritesEveryPacketToTheAgentInOneWrite) {
    struct Row {
        const char* name;
        std::function<YResult(VKPServerUserProxyR2U*)> send;
        Bytes expected;
    };
    const Row rows[] = {
        {"open channel 3 with INPUT",
         [](VKPServerUserProxyR2U* r2u) {
             const Bytes tag = text("INPUT");
             return r2u->openChannel(3, YData::dataWithBytes(tag.data(), tag.size()).get());
         },
         {0x00, 0x00, 0x16, 0x32, 0x00, 0x07, 0x00, 0x06, 0x0A, 'I', 'N', 'P', 'U', 'T'}},
        {"close channel 3", [](VKPServerUserProxyR2U* r2u) { return r2u->closeChannel(3); },
         {0x00, 0x00, 0x0A, 0x34, 0x00, 0x01, 0x00, 0x06}},
        {"rate report", [](VKPServerUserProxyR2U* r2u) { return r2u->sendRateInfo(20000, 1000000, 0); },
         {0x04, 0x00, 0x0E, 0xC0, 0xB8, 0x02, 0x80, 0x89, 0x7A, 0x00}},
        {"ask-auth request without a dictionary",
         [](VKPServerUserProxyR2U* r2u) { return r2u->sendAskAuthRequest(2, nullptr); }, {0x05, 0x00, 0x04, 0x04, 0x00}},
        {"lock-screen answer", [](VKPServerUserProxyR2U* r2u) { return r2u->sendLockScreenAnswer(true, false, -1); },
         {0x0A, 0x00, 0x06, 0x01, 0x00, 0x01}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new proxy for each row, so the capture holds that row's packet alone and can be
        // compared whole.
        Proxy proxy;
        EXPECT_EQ(row.send(proxy.r2u.get()), 0);
        EXPECT_EQ(proxy.agentOutput->bytes(), row.expected);
        // Splitting a packet over two writes would leave the same bytes in the capture, so the
        // number of writes is checked separately.
        EXPECT_EQ(proxy.agentOutput->writes().size(), 1u);
    }
}

TEST(VKPServerUserProxyR2U, OpeningAChannelRoutesTheAgentsBytesOfItToTheUserSide) {
    Proxy proxy;
    const Bytes tag = text("ECHO");
    ASSERT_EQ(proxy.r2u->openChannel(7, YData::dataWithBytes(tag.data(), tag.size()).get()), 0);
    YSmartPtr<VKPTransportChannelInfo> info = proxy.agentReader->channelInfoForChannel(7);
    ASSERT_TRUE(info);
    // receiver() is compared as an interface pointer, so the proxy is cast to that base first; the
    // address of a base can differ from that of the whole object.
    EXPECT_EQ(info->receiver(), static_cast<MVKPTransportCallback*>(proxy.u2r.get()));
    ASSERT_EQ(proxy.r2u->closeChannel(7), 0);
    // Closing must also drop the registration, or the reader would go on routing channel 7 to the
    // proxy.
    EXPECT_FALSE(proxy.agentReader->channelInfoForChannel(7));
}

TEST(VKPServerUserProxyR2U, ChannelBytesAreOnePacketAndWriteFailuresOtherThanCancelAreReported) {
    Proxy proxy;
    const Bytes bytes(300, 0xAB);
    proxy.r2u->dataReceived(5, bytes.data(), bytes.size());
    // The header is these 4 bytes, so the whole capture must be 304 bytes long with the 300 of
    // payload.
    Bytes expected = {0x00, 0x0A, 0xD8, 0x04};
    expected.insert(expected.end(), bytes.begin(), bytes.end());
    EXPECT_EQ(proxy.agentOutput->bytes(), expected);
    EXPECT_TRUE(proxy.recorder->codes.empty());

    // The stream now fails with the cancel code, and the recorder must stay empty after the next
    // call.
    proxy.agentOutput->failWith(kYResultCancelled);
    proxy.r2u->dataReceived(5, bytes.data(), bytes.size());
    EXPECT_TRUE(proxy.recorder->codes.empty());
    proxy.agentOutput->failWith(kYResultConnectionReset);
    proxy.r2u->dataReceived(5, bytes.data(), bytes.size());
    // A control packet reports too; a command record only answers its code.
    EXPECT_EQ(proxy.r2u->sendRateInfo(1, 2, 3), kYResultConnectionReset);
    EXPECT_EQ(proxy.r2u->closeChannel(5), kYResultConnectionReset);
    // Three calls failed with the reset but only two codes arrive: one from dataReceived and one
    // from sendRateInfo. closeChannel returned its code and reported nothing.
    EXPECT_EQ(proxy.recorder->codes, (std::vector<YResult>{kYResultConnectionReset, kYResultConnectionReset}));
}

// A viewer that takes nothing holds the agent's bytes back: once the viewer's stream of the channel
// is over its limit, dataReceived (the agent reader's thread) waits, so the stream never holds more
// than the limit and one packet. When the viewer takes bytes again, every packet reaches it in order.
TEST(VKPServerUserProxyU2R, AFullViewerStreamHoldsTheAgentBack) {
    Proxy proxy;
    YSmartPtr<CaptureOutputStream> viewerOutput(new CaptureOutputStream(true));
    // The gate is closed before the stream is handed over, so nothing can reach the viewer early
    // and drain the buffer.
    viewerOutput->closeGate();
    proxy.viewerWriter->replaceOutputStream(viewerOutput, false);
    proxy.viewerWriter->startMultichannel();
    YSmartPtr<YOutputStream> stream = proxy.viewerWriter->multichannelDest()->streamForChannel(5);
    MOutputStreamBufferInfo* buffered = yQuery<MOutputStreamBufferInfo>(stream.get());
    ASSERT_TRUE(buffered);

    constexpr uint64_t kPacket = 65536;
    // The division rounds down and loses less than one packet, so the 16 extra packets put the
    // total more than 15 packets over the limit. The agent's side therefore cannot finish while
    // the gate is closed.
    constexpr uint64_t kPackets = VKPServerUserProxyU2R::kMaxViewerBuffered / kPacket + 16;
    std::atomic<uint64_t> delivered{0};
    std::atomic<uint64_t> mostBuffered{0};
    std::thread agentSide([&] {
        Bytes payload(kPacket);
        for (uint64_t i = 0; i < kPackets; ++i) {
            // Each packet is filled with its own number, which later proves the order. The number
            // wraps at 256, so packet 256 would carry 0 again.
            std::fill(payload.begin(), payload.end(), static_cast<uint8_t>(i));
            proxy.u2r->dataReceived(5, payload.data(), payload.size());
            // Only this thread stores the maximum, so the separate load and store cannot lose an
            // update.
            mostBuffered.store(std::max(mostBuffered.load(), buffered->bufferedBytes()));
            ++delivered;
        }
    });
    // With the viewer's writes held, the stream cannot drain: once it is over the limit the agent's
    // side stays blocked.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The deadline ends the poll even if the limit is never crossed; the first expectation below
    // then fails instead of the test hanging.
    while (buffered->bufferedBytes() <= VKPServerUserProxyU2R::kMaxViewerBuffered &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    // These are EXPECT and not ASSERT because a return here would destroy a thread that has not
    // been joined, which ends the process.
    EXPECT_GT(buffered->bufferedBytes(), VKPServerUserProxyU2R::kMaxViewerBuffered);
    EXPECT_LT(delivered.load(), kPackets);

    // The gate must open before the join, since the agent's thread is waiting for the buffer to
    // drain.
    viewerOutput->openGate();
    agentSide.join();
    // The packet that crosses the limit is still taken whole before the wait, hence the one packet
    // of slack.
    EXPECT_LE(mostBuffered.load(), VKPServerUserProxyU2R::kMaxViewerBuffered + kPacket);
    uint64_t total = 0;
    for (uint64_t i = 0; i < kPackets; ++i)
        total += 5 + kPacket;  // a 5-byte header a packet here
    // The join shows only that the proxy took the last packet; buffered bytes may still be on
    // their way to the viewer. The length to wait for is 65541 bytes for each packet.
    ASSERT_TRUE(viewerOutput->waitForLength(total));
    const std::vector<vkpTest::Packet> packets = vkpTest::parsePackets(viewerOutput->bytes());
    ASSERT_EQ(packets.size(), kPackets);
    for (uint64_t i = 0; i < kPackets; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(packets[i].channel, 5);
        EXPECT_TRUE(packets[i].payload == Bytes(kPacket, static_cast<uint8_t>(i)));
    }
    proxy.viewerWriter->stop();
}

TEST(VKPServerUserProxyR2U, PeerInformationIsABinaryPropertyList) {
    Proxy proxy;
    YSmartPtr<YMutableDictionary> info = YMutableDictionary::dictionary();
    info->setObjectForKey(YString::stringWithUTF8String("m1").get(), YString::stringWithUTF8String("targetMachineID").get());
    ASSERT_EQ(proxy.r2u->sendPeerInfo(info.get()), 0);
    const Bytes bytes = proxy.agentOutput->bytes();
    // At least 13 bytes also keeps the 8-byte slice below in range for an offset of up to 5, that
    // is, a length varint of up to 3 bytes.
    ASSERT_GT(bytes.size(), 12u);
    EXPECT_EQ(bytes[0], 12);
    EXPECT_EQ(bytes[1], 0);
    size_t offset = 2;
    int64_t length = 0;
    ASSERT_TRUE(vkpViewer::readVarint(bytes, &offset, &length));
    // The length must cover exactly the rest of the capture, so neither a cut-off list nor a
    // second packet goes unnoticed.
    EXPECT_EQ(offset + static_cast<size_t>(length), bytes.size());
    // A binary property list starts with these eight characters; an XML one would not.
    EXPECT_EQ(Bytes(bytes.begin() + static_cast<long>(offset), bytes.begin() + static_cast<long>(offset) + 8),
              text("bplist00"));
}

}  // namespace
