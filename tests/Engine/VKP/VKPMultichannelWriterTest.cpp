#include "Engine/VKP/VKPMultichannelWriter.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Engine/VKP/Protocol/VKP.h"
#include "Engine/VKP/VKPMultichannelDest.h"
#include "Engine/VKP/VKPTransportDest.h"
#include "foundation/YSelector.h"
#include "net/YSocketOutputStream.h"
#include "net/YSocketPosix.h"
#include "tests/Engine/VKP/VKPTransportTestSupport.h"
#include "tests/support/YTestChildProcess.h"

namespace {

using namespace vkpTest;

// Polls the condition (yielding between) for at most 10 s; whether it came true.
bool waitUntil(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// A started writer on a fake clock that keeps its send history.
YSmartPtr<VKPMultichannelWriter> startHistoryWriter(const YSmartPtr<CaptureOutputStream>& output,
                                                    FakeClock* clock) {
    YSmartPtr<VKPMultichannelWriter> writer(new VKPMultichannelWriter(output));
    writer->setClock(clock->clock());
    writer->setSendHistoryEnabled(true);
    writer->start();
    return writer;
}

struct StreamSetup {
    int64_t channel;
    int32_t priority;
    uint64_t bytes;
};

struct ScheduleRow {
    const char* name;
    std::vector<StreamSetup> streams;   // in creation order
    std::vector<Bytes> controlPackets;  // queued before the data
    // (type, channel, payload length) of every packet on the wire, in order.
    std::vector<std::tuple<uint8_t, int64_t, uint64_t>> expected;
};

// Everything is queued before the thread starts, so its first pass sees it all at once. Straight
// onto a socket, where packets of one stream may share a write, the packets are the same.
TEST(VKPMultichannelWriter, SchedulesByPriorityThenCreationOrder) {
    const Bytes sas = {0x08, 0x00, 0x00};
    const ScheduleRow rows[] = {
        {"priority 9 before 5 created earlier", {{1, 5, 100}, {2, 9, 100}}, {}, {{0, 2, 100}, {0, 1, 100}}},
        {"earlier normal stream drains first",
         {{1, 5, 70000}, {2, 5, 10}},
         {},
         {{0, 1, 65536}, {0, 1, 4464}, {0, 2, 10}}},
        {"100000 bytes are two packets", {{2, 5, 100000}}, {}, {{0, 2, 65536}, {0, 2, 34464}}},
        {"high streams take turns",
         {{1, 9, 70000}, {2, 5, 5}, {3, 10, 70000}},
         {},
         {{0, 1, 65536}, {0, 3, 65536}, {0, 1, 4464}, {0, 3, 4464}, {0, 2, 5}}},
        {"priority 8 is normal", {{1, 8, 10}, {2, 9, 10}}, {}, {{0, 2, 10}, {0, 1, 10}}},
        {"control packets go ahead of data", {{1, 5, 10}}, {sas, sas}, {{8, 0, 0}, {8, 0, 0}, {0, 1, 10}}},
    };
    for (const bool socketLike : {false, true})
        for (const ScheduleRow& row : rows) {
            SCOPED_TRACE(std::string(row.name) + (socketLike ? ", onto a socket" : ""));
            YSmartPtr<CaptureOutputStream> output(new CaptureOutputStream(socketLike));
            YSmartPtr<VKPMultichannelWriter> writer(new VKPMultichannelWriter(output));
            uint64_t total = 0;
            for (const StreamSetup& setup : row.streams) {
                YSmartPtr<VKPMultichannelDest> stream = writer->channelStream(setup.channel);
                stream->setPriority(setup.priority);
                ASSERT_EQ(stream->write(Bytes(setup.bytes, static_cast<uint8_t>(setup.channel)).data(),
                                        setup.bytes),
                          kYResultOK);
            }
            for (const Bytes& control : row.controlPackets)
                ASSERT_EQ(writer->appendControlPacket(control.data(), control.size()), kYResultOK);
            for (const Bytes& control : row.controlPackets)
                total += control.size();
            for (const auto& [type, channel, length] : row.expected)
                total += type == 0 ? packet(0, channel, Bytes(length)).size() : 0;
            writer->start();
            ASSERT_TRUE(output->waitForLength(total));
            writer->cancel();
            writer->join();

            const std::vector<Packet> packets = parsePackets(output->bytes());
            ASSERT_EQ(packets.size(), row.expected.size());
            for (size_t i = 0; i < packets.size(); ++i) {
                SCOPED_TRACE(i);
                EXPECT_EQ(packets[i].type, std::get<0>(row.expected[i]));
                EXPECT_EQ(packets[i].channel, std::get<1>(row.expected[i]));
                EXPECT_EQ(packets[i].payload.size(), std::get<2>(row.expected[i]));
                if (packets[i].type == 0) {
                    EXPECT_EQ(packets[i].payload,
                              Bytes(packets[i].payload.size(), static_cast<uint8_t>(packets[i].channel)));
                }
            }
            EXPECT_EQ(writer->bufferedBytes(), 0u);
        }
}

// Straight onto a socket, a normal stream's queued bytes leave as packets of at most 65,536 bytes,
// up to four a write, also where a packet's payload lies in two of the channel's blocks; each packet has its
// own history entry.
TEST(VKPMultichannelWriter, PacketsOfOneStreamShareWritesOntoASocket) {
    YSmartPtr<CaptureOutputStream> output(new CaptureOutputStream(true));
    FakeClock clock;
    YSmartPtr<VKPMultichannelWriter> writer = startHistoryWriter(output, &clock);
    YSmartPtr<VKPMultichannelDest> stream = writer->channelStream(1);
    Bytes sent;
    uint64_t total = 0;
    // 100,000 bytes drained first leave the next byte 31,072 bytes before the end of a storage
    // block, so that the next 120,000 cross into another block inside their first packet. The last
    // two runs are four packets and a tail: one of the longest tail that still joins their write,
    // one a byte longer, which follows in a write of its own.
    const uint64_t fourPackets = 4 * VKPMultichannelWriter::kMaxDataPayload;
    const uint64_t tail = VKPMultichannelWriter::kMaxTailPayload;
    for (uint64_t length : {uint64_t{100000}, uint64_t{120000}, uint64_t{300000}, fourPackets + tail,
                            fourPackets + tail + 1}) {
        Bytes bytes(length);
        for (uint64_t i = 0; i < length; ++i)
            bytes[i] = static_cast<uint8_t>(sent.size() + i * 13 + (i >> 12));
        ASSERT_EQ(stream->write(bytes.data(), bytes.size()), kYResultOK);
        sent.insert(sent.end(), bytes.begin(), bytes.end());
        for (uint64_t left = length; left > 0; left -= std::min<uint64_t>(left, 65536))
            total += packet(0, 1, Bytes(std::min<uint64_t>(left, 65536))).size();
        ASSERT_TRUE(output->waitForLength(total));
        // Written is not yet consumed: the next bytes go in once the stream has given these up and
        // the writer has counted them.
        ASSERT_TRUE(waitUntil([&] {
            return stream->bufferedBytes() == 0 &&
                   writer->totalWritten() == static_cast<int64_t>(sent.size());
        }));
    }
    writer->cancel();
    writer->join();
    const std::vector<Packet> packets = parsePackets(output->bytes());
    const std::vector<uint64_t> lengths = {65536, 34464, 65536, 54464, 65536, 65536, 65536, 65536, 37856,
                                           65536, 65536, 65536, 65536, tail,  65536, 65536, 65536, 65536,
                                           tail + 1};
    ASSERT_EQ(packets.size(), lengths.size());
    Bytes received;
    for (size_t i = 0; i < packets.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(packets[i].channel, 1);
        EXPECT_EQ(packets[i].payload.size(), lengths[i]);
        received.insert(received.end(), packets[i].payload.begin(), packets[i].payload.end());
    }
    EXPECT_TRUE(received == sent);
    // One write per drained run, and two for five packets whose last is longer than a tail.
    EXPECT_EQ(output->writes().size(), 7u);
    EXPECT_EQ(writer->historyCount(), packets.size());
    EXPECT_EQ(writer->totalWritten(), static_cast<int64_t>(sent.size()));
}

// `size` bytes of a pattern that differs from one 64 KiB packet to the next.
Bytes bulkPattern(uint64_t size) {
    Bytes bytes(size);
    for (uint64_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + (i >> 16));
    return bytes;
}

// Opens the gate with room for everything and checks the wire: the bulk of channel 1 in whole
// 64 KiB packets, its bytes intact, with the 10-byte channel-2 packet at index `urgentAt`.
void expectBulkThenUrgent(CaptureOutputStream* output, VKPMultichannelWriter* writer, const Bytes& bulkBytes,
                          size_t urgentAt) {
    const uint64_t bulk = bulkBytes.size();
    output->setRoom(1 << 20);
    output->openGate();
    const uint64_t packetCount = (bulk + 65535) / 65536 + 1;
    ASSERT_TRUE(output->waitForLength(bulk + 10 + (packetCount - 2) * 5 + 4 + 3));
    ASSERT_TRUE(waitUntil([&] { return writer->historyCount() == packetCount && writer->bufferedBytes() == 0; }));
    writer->cancel();
    writer->join();

    const std::vector<Packet> packets = parsePackets(output->bytes());
    ASSERT_EQ(packets.size(), packetCount);
    Bytes received;
    for (size_t i = 0; i < packets.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(packets[i].channel, i == urgentAt ? 2 : 1);
        if (packets[i].channel == 1) {
            EXPECT_EQ(packets[i].payload.size(), std::min<uint64_t>(65536, bulk - received.size()));
            received.insert(received.end(), packets[i].payload.begin(), packets[i].payload.end());
        }
    }
    EXPECT_TRUE(received == bulkBytes);
    EXPECT_EQ(writer->totalWritten(), static_cast<int64_t>(bulk + 10));
}

// A shared write that the socket takes only part of: the packet it stopped in goes out whole, then
// the writer chooses again, so a high-priority write that came while the socket was full goes next
// instead of behind the rest of the shared write. The room is what the socket takes at once; the
// write that then waits for more is held at the gate until the high-priority bytes are queued.
TEST(VKPMultichannelWriter, AHighPriorityWriteGoesAheadOfWhatAFullSocketDidNotTake) {
    struct Row {
        const char* name;
        uint64_t room;
        size_t urgentAt;  // index of the high-priority packet on the wire
    };
    const Row rows[] = {
        {"no room: the first packet goes whole", 0, 1},
        {"room ends inside the second packet, which goes whole", 100000, 2},
        {"room ends between packets: the next goes whole", 65541, 2},
    };
    constexpr uint64_t kBulk = 400000;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<CaptureOutputStream> output(new CaptureOutputStream(true));
        output->setRoom(row.room);
        FakeClock clock;
        YSmartPtr<VKPMultichannelWriter> writer(new VKPMultichannelWriter(output));
        writer->setClock(clock.clock());
        writer->setSendHistoryEnabled(true);
        YSmartPtr<VKPMultichannelDest> bulk = writer->channelStream(1);
        YSmartPtr<VKPMultichannelDest> urgent = writer->channelStream(2);
        urgent->setPriority(9);
        const Bytes bulkBytes = bulkPattern(kBulk);
        ASSERT_EQ(bulk->write(bulkBytes.data(), bulkBytes.size()), kYResultOK);
        output->closeGate();
        writer->start();
        ASSERT_TRUE(output->waitForWritesStarted(1));
        ASSERT_EQ(urgent->write(Bytes(10, 2).data(), 10), kYResultOK);
        ASSERT_NO_FATAL_FAILURE(expectBulkThenUrgent(output.get(), writer.get(), bulkBytes, row.urgentAt));
    }
}

TEST(VKPMultichannelWriter, ControlPacketQueuedWhileDrainingFollowsTheNextDataPacket) {
    YSmartPtr<CaptureOutputStream> output(new CaptureOutputStream);
    YSmartPtr<VKPMultichannelWriter> writer(new VKPMultichannelWriter(output));
    YSmartPtr<VKPMultichannelDest> stream = writer->channelStream(1);
    ASSERT_EQ(stream->write(Bytes(200000, 1).data(), 200000), kYResultOK);
    output->closeGate();
    writer->start();
    ASSERT_TRUE(output->waitForWritesStarted(1));
    const Bytes sas = {0x08, 0x00, 0x00};
    ASSERT_EQ(writer->appendControlPacket(sas.data(), sas.size()), kYResultOK);
    output->openGate();
    // Three full packets with 5-byte headers, the rest with a 4-byte one, and the control packet.
    ASSERT_TRUE(output->waitForLength(200000 + 3 * 5 + 4 + 3));
    writer->cancel();
    writer->join();

    const std::vector<Packet> packets = parsePackets(output->bytes());
    ASSERT_EQ(packets.size(), 5u);
    EXPECT_EQ(packets[0].type, 0);
    EXPECT_EQ(packets[1].type, 8);
    EXPECT_EQ(packets[2].type, 0);
    EXPECT_EQ(packets[4].payload.size(), 200000u - 3 * 65536u);
    // The control packet is a write of its own, between the data packets.
    EXPECT_EQ(output->writes()[1], 3u);
}

TEST(VKPMultichannelWriter, RefusesWhatItCannotSend) {
    YSmartPtr<CaptureOutputStream> output(new CaptureOutputStream);
    YSmartPtr<VKPMultichannelWriter> writer(new VKPMultichannelWriter(output));
    EXPECT_EQ(writer->sendTimedMessage(1, "x", 1, 1.0), kYResultFail);

    Bytes big = {0x0C, 0x00};
    appendVarint(&big, 8189);
    big.resize(big.size() + 8189);
    ASSERT_EQ(big.size(), 8193u);
    EXPECT_EQ(writer->appendControlPacket(big.data(), big.size()), kYResultOverflow);
    big.resize(8192 - 1);
    EXPECT_EQ(writer->appendControlPacket(big.data(), big.size()), kYResultInvalidArguments);
    const Bytes twoPackets = {0x08, 0x00, 0x00, 0x08, 0x00, 0x00};
    EXPECT_EQ(writer->appendControlPacket(twoPackets.data(), twoPackets.size()), kYResultInvalidArguments);

    YSmartPtr<YOutputStream> stream = writer->streamForChannel(3);
    EXPECT_EQ(writer->streamForChannel(3).get(), stream.get());
    writer->cancel();
    EXPECT_EQ(stream->write("x", 1), kYResultCancelled);
    EXPECT_EQ(writer->channelStream(4)->write("x", 1), kYResultCancelled);
}

// A module that stops cancels its channel's stream; the channel may open again later.
TEST(VKPMultichannelWriter, AChannelOpenedAgainGetsANewStreamBehindTheOldBytes) {
    YSmartPtr<CaptureOutputStream> output(new CaptureOutputStream);
    YSmartPtr<VKPMultichannelWriter> writer(new VKPMultichannelWriter(output));
    YSmartPtr<YOutputStream> first = writer->streamForChannel(3);
    ASSERT_EQ(first->write("old", 3), kYResultOK);
    first->cancel();
    YSmartPtr<YOutputStream> second = writer->streamForChannel(3);
    ASSERT_NE(second.get(), first.get());
    EXPECT_EQ(writer->streamForChannel(3).get(), second.get());
    ASSERT_EQ(second->write("new", 3), kYResultOK);
    writer->start();
    ASSERT_TRUE(output->waitForLength(2 * (3 + 3)));
    writer->cancel();
    writer->join();
    const std::vector<Packet> packets = parsePackets(output->bytes());
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].channel, 3);
    EXPECT_EQ(packets[0].payload, Bytes({'o', 'l', 'd'}));
    EXPECT_EQ(packets[1].channel, 3);
    EXPECT_EQ(packets[1].payload, Bytes({'n', 'e', 'w'}));
    // Once the writer is cancelled, every stream stays cancelled.
    EXPECT_EQ(writer->streamForChannel(3).get(), second.get());
}

Y_STATICS(FailureRecorder);
class FailureRecorder final : public YInherits<YObject, FailureRecorder_statics::typeNameVal> {
public:
    void failed(YResultValue code) {
        std::lock_guard<std::mutex> hold(mutex);
        codes.push_back(code);
        changed.notify_all();
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<YResult> codes;
};

TEST(VKPMultichannelWriter, WriteErrorEndsTheThreadAndReachesTheFailureList) {
    YSmartPtr<CaptureOutputStream> output(new CaptureOutputStream);
    output->failWith(kYResultConnectionReset);
    YSmartPtr<VKPMultichannelWriter> writer(new VKPMultichannelWriter(output));
    YSmartPtr<FailureRecorder> recorder(new FailureRecorder);
    writer->addFailureDelegate(ySelector(recorder.get(), &FailureRecorder::failed));
    writer->start();
    ASSERT_EQ(writer->streamForChannel(1)->write("abc", 3), kYResultOK);
    writer->join();
    {
        std::lock_guard<std::mutex> hold(recorder->mutex);
        EXPECT_EQ(recorder->codes, std::vector<YResult>({kYResultConnectionReset}));
    }
    writer->removeFailureDelegatesWithTarget(recorder);
    writer->cancel();
}

// --- acknowledgements ---------------------------------------------------------------------------

struct Ack {
    uint32_t bytes, receiveTime, sendTime;
    int64_t arrival;    // local clock when it arrives
    int64_t roundTrip;  // expected afterwards
    int64_t rate;
    uint64_t history;
};

struct AckRow {
    const char* name;
    std::vector<std::pair<uint64_t, int64_t>> sends;  // payload bytes, local clock at the send
    std::vector<Ack> acks;
};

// Writes each packet with the clock set to its time, waiting until its history entry is there.
void sendWithHistory(VKPMultichannelWriter* writer,
                     FakeClock* clock,
                     const std::vector<std::pair<uint64_t, int64_t>>& sends) {
    YSmartPtr<VKPMultichannelDest> stream = writer->channelStream(1);
    for (const auto& [length, time] : sends) {
        const uint64_t before = writer->historyCount();
        clock->set(time);
        ASSERT_EQ(stream->write(Bytes(length, 0).data(), length), kYResultOK);
        for (int i = 0; i < 10000 && writer->historyCount() == before; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(writer->historyCount(), before + 1);
    }
}

TEST(VKPMultichannelWriter, AcknowledgementsGiveRoundTripAndRate) {
    const AckRow rows[] = {
        {"exact match sets the round trip less the peer's hold",
         {{1000, 1000}, {1000, 2000}},
         {{1000, 500, 700, 11000, 9800, 0, 1}}},
        {"between two entries: misflight drops only the older",
         {{1000, 1000}, {1000, 2000}},
         {{1500, 500, 700, 11000, 0, 0, 1}}},
        {"beyond every entry: misflight drops all", {{1000, 1000}}, {{5000, 500, 700, 11000, 0, 0, 0}}},
        {"an unchanged count changes nothing",
         {{1000, 1000}, {1000, 2000}},
         {{1000, 100, 200, 5000, 3900, 0, 1}, {1000, 900, 900, 9000, 3900, 0, 1}}},
        {"rate from the second acknowledgement, then smoothed",
         {{1000, 1000}, {1000, 2000}, {1000, 3000}},
         {{1000, 0, 10, 4000, 2990, 0, 2},
          {2000, 1000000, 1000000, 5000, 3000, 1000, 1},
          {3000, 1500000, 1500000, 7000, 4000, 1100, 0}}},
        {"zero elapsed peer time keeps the rate",
         {{1000, 1000}, {1000, 2000}},
         {{1000, 7, 7, 3000, 2000, 0, 1}, {2000, 7, 7, 4000, 2000, 0, 0}}},
        {"peer clock wraps",
         {{512, 1000}, {512, 2000}},
         {{512, 0xFFFFFF00u, 0xFFFFFF00u, 3000, 2000, 0, 1}, {1024, 0x100, 0x100, 4000, 2000, 1000000, 0}}},
        {"send time below receive time wraps too", {{100, 1000}}, {{100, 0xFFFFFFFFu, 5, 2000, 994, 0, 0}}},
        {"a negative round trip counts as 0", {{100, 1000}}, {{100, 0, 50000, 2000, 0, 0, 0}}},
        {"empty history", {}, {{100, 0, 0, 2000, 0, 0, 0}}},
    };
    for (const AckRow& row : rows) {
        SCOPED_TRACE(row.name);
        FakeClock clock;
        YSmartPtr<CaptureOutputStream> output(new CaptureOutputStream);
        YSmartPtr<VKPMultichannelWriter> writer = startHistoryWriter(output, &clock);
        sendWithHistory(writer, &clock, row.sends);
        for (size_t i = 0; i < row.acks.size(); ++i) {
            SCOPED_TRACE(i);
            const Ack& ack = row.acks[i];
            clock.set(ack.arrival);
            const Bytes bytes = le32s({ack.bytes, ack.receiveTime, ack.sendTime});
            writer->handleAck(bytes.data());
            const YNetworkRate rate = writer->networkRateInfo();
            EXPECT_EQ(rate.roundTripTime, ack.roundTrip);
            EXPECT_EQ(rate.rate, ack.rate);
            EXPECT_EQ(rate.time, ack.arrival);
            EXPECT_EQ(writer->historyCount(), ack.history);
        }
        writer->cancel();
        writer->join();
    }
}

// The peer's byte count wraps at 2^32: counts keep growing through the wrap.
TEST(VKPMultichannelWriter, PeerByteCountWrapKeepsTheTotal) {
    FakeClock clock;
    YSmartPtr<CaptureOutputStream> output(new CaptureOutputStream);
    YSmartPtr<VKPMultichannelWriter> writer(new VKPMultichannelWriter(output));
    writer->setClock(clock.clock());
    const Bytes first = le32s({0xFFFFFF00u, 1000, 1000});
    writer->handleAck(first.data());
    const Bytes second = le32s({0x100u, 1000 + 1000000, 1000 + 1000000});
    writer->handleAck(second.data());
    // 512 bytes in one second of the peer's clock, not four gigabytes backwards.
    EXPECT_EQ(writer->networkRateInfo().rate, 512);
    // Nothing was written here: the 2^32 + 256 acknowledged bytes leave -(2^32 + 256) in flight.
    EXPECT_EQ(writer->bytesInFlight(), static_cast<uint32_t>(-256));
}

TEST(VKPMultichannelWriter, SendHistoryKeepsTheNewestEntries) {
    FakeClock clock;
    YSmartPtr<CaptureOutputStream> output(new CaptureOutputStream);
    YSmartPtr<VKPMultichannelWriter> writer = startHistoryWriter(output, &clock);
    YSmartPtr<VKPMultichannelDest> stream = writer->channelStream(1);
    const uint64_t packets = VKPMultichannelWriter::kMaxHistoryEntries + 10;
    // One byte at a time, each after the previous packet went out: one packet each.
    for (uint64_t i = 0; i < packets; ++i) {
        ASSERT_EQ(stream->write("x", 1), kYResultOK);
        ASSERT_TRUE(output->waitForWrites(i + 1));
    }
    // The total counts the last packet in the same step that adds its entry.
    for (int i = 0; i < 10000 && writer->bytesInFlight() < packets; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(writer->historyCount(), VKPMultichannelWriter::kMaxHistoryEntries);
    // The first packets' entries are gone: acknowledging them is a misflight that keeps the rest.
    const Bytes early = le32s({5, 0, 0});
    writer->handleAck(early.data());
    EXPECT_EQ(writer->networkRateInfo().roundTripTime, 0);
    EXPECT_EQ(writer->historyCount(), VKPMultichannelWriter::kMaxHistoryEntries);
    const Bytes last = le32s({static_cast<uint32_t>(packets), 0, 0});
    clock.set(5000);
    writer->handleAck(last.data());
    EXPECT_EQ(writer->historyCount(), 0u);
    EXPECT_EQ(writer->networkRateInfo().roundTripTime, 4000);
    writer->cancel();
    writer->join();
}

TEST(VKPMultichannelWriter, BufferedBytesAndDrainWait) {
    YSmartPtr<CaptureOutputStream> output(new CaptureOutputStream);
    YSmartPtr<VKPMultichannelWriter> writer(new VKPMultichannelWriter(output));
    YSmartPtr<VKPMultichannelDest> stream = writer->channelStream(2);
    ASSERT_EQ(stream->write(Bytes(1000).data(), 1000), kYResultOK);
    ASSERT_EQ(stream->writeRaw("raw", 3), kYResultOK);
    EXPECT_EQ(stream->bufferedBytes(), 1003u);
    EXPECT_EQ(writer->bufferedBytes(), 1003u);
    // Below the threshold it returns at once.
    stream->waitUntilBufferedBelow(2000, 60000000);
    writer->start();
    ASSERT_TRUE(output->waitForLength(3 + 1000 + 4));
    // Raw bytes go out unframed, ahead of the data.
    const Bytes wire = output->bytes();
    EXPECT_EQ(Bytes(wire.begin(), wire.begin() + 3), Bytes({'r', 'a', 'w'}));
    EXPECT_EQ(parsePackets(Bytes(wire.begin() + 3, wire.end())).size(), 1u);
    // A packet's bytes leave the stream once its write has returned: after the thread has ended.
    writer->cancel();
    writer->join();
    EXPECT_EQ(writer->bufferedBytes(), 0u);
}

// The unsent low-water mark of a descriptor; 0 when it was never set.
int unsentLowWater(int fd) {
    int value = -1;
    socklen_t length = sizeof value;
    if (getsockopt(fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &value, &length) != 0)
        return -1;
    return value;
}

// A write that finds the thread asleep goes out on the producer's own thread, before the write
// returns: the same packets, shared writes and history as the thread's.
TEST(VKPMultichannelWriter, AWriteFindingTheThreadAsleepGoesOutOnTheProducersThread) {
    YSmartPtr<CaptureOutputStream> output(new CaptureOutputStream(true));
    output->setRoom(1 << 24);
    FakeClock clock;
    YSmartPtr<VKPMultichannelWriter> writer = startHistoryWriter(output, &clock);
    YSmartPtr<VKPMultichannelDest> stream = writer->channelStream(1);
    ASSERT_TRUE(waitUntil([&] { return writer->isThreadIdle(); }));
    // The most a direct pass takes on: four packets and a tail, one shared write.
    Bytes bytes(VKPMultichannelWriter::kDirectPassMaxBytes);
    for (uint64_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 31 + (i >> 10));
    // As a channel module writes a message: its length, its head, its body.
    const YWritePiece pieces[3] = {{bytes.data(), 3}, {bytes.data() + 3, 20}, {bytes.data() + 23, bytes.size() - 23}};
    ASSERT_EQ(stream->writeGather(pieces, 3), kYResultOK);
    // Nothing waits for the thread: it is all out and counted already, sent from the producer's
    // bytes where they lay, without a block of the stream's.
    EXPECT_EQ(writer->directPassCount(), 1u);
    EXPECT_EQ(stream->bufferedBytes(), 0u);
    EXPECT_EQ(stream->blockCount() + stream->spareBlockCount(), 0u);
    EXPECT_EQ(writer->totalWritten(), static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(writer->historyCount(), 5u);
    EXPECT_EQ(output->writes(), std::vector<uint64_t>({4 * (65536 + 5) + 4096 + 4}));
    const std::vector<Packet> packets = parsePackets(output->bytes());
    Bytes received;
    for (const Packet& packet : packets)
        received.insert(received.end(), packet.payload.begin(), packet.payload.end());
    EXPECT_TRUE(received == bytes);
    writer->cancel();
    writer->join();
}

// A backlog larger than one shared write stays the thread's, however idle it was: the producer's
// write returns without sending, and the thread sends it all.
TEST(VKPMultichannelWriter, ABacklogLargerThanOneSharedWriteIsTheThreads) {
    YSmartPtr<CaptureOutputStream> output(new CaptureOutputStream(true));
    output->setRoom(1 << 24);
    FakeClock clock;
    YSmartPtr<VKPMultichannelWriter> writer = startHistoryWriter(output, &clock);
    YSmartPtr<VKPMultichannelDest> stream = writer->channelStream(1);
    ASSERT_TRUE(waitUntil([&] { return writer->isThreadIdle(); }));
    const Bytes bytes(VKPMultichannelWriter::kDirectPassMaxBytes + 1, 7);
    ASSERT_EQ(stream->write(bytes.data(), bytes.size()), kYResultOK);
    EXPECT_EQ(writer->directPassCount(), 0u);
    ASSERT_TRUE(waitUntil([&] { return writer->totalWritten() == static_cast<int64_t>(bytes.size()); }));
    EXPECT_EQ(writer->directPassCount(), 0u);
    writer->cancel();
    writer->join();
}

// A direct pass never waits for the socket: where it takes only part, the producer's write
// returns and the thread writes the rest of the packet it stopped in (whatever the cut: in a
// header, in a payload, between packets, nothing taken at all), then chooses again, so a
// high-priority write queued meanwhile goes right after that packet. The thread's writes are held
// at the gate until the high-priority bytes are queued. The pass sent from the producer's own
// memory, which the producer overwrites as soon as its write returns: what the thread sends
// must be the stream's copy of it. A gathered write (a message's head, then its body) is cut in
// its first packet, which spans both pieces.
TEST(VKPMultichannelWriter, ADirectPassLeavesWhatTheSocketDidNotTakeToTheThread) {
    struct Row {
        const char* name;
        uint64_t room;
        size_t urgentAt;  // index of the high-priority packet on the wire
        std::vector<uint64_t> heads;  // the lengths of the write's pieces before its body
    };
    const Row rows[] = {
        {"no room: the thread sends the first packet", 0, 1, {}},
        {"cut inside the first header", 2, 1, {}},
        {"cut inside the first payload", 1000, 1, {}},
        {"cut between the first two packets", 65541, 2, {}},
        {"cut inside the second payload", 100000, 2, {}},
        {"head and body, cut inside the first header", 2, 1, {25}},
        {"head and body, cut inside the head", 10, 1, {25}},
        {"head and body, cut inside the first payload's body", 1000, 1, {25}},
        {"head and body, cut between the first two packets", 65541, 2, {25}},
        {"length, head and body, cut inside the head", 12, 1, {3, 20}},
        {"length, head and body, cut inside the body", 1000, 1, {3, 20}},
        {"long head pieces, cut inside the first payload", 1000, 1, {40, 40, 40}},
    };
    constexpr uint64_t kBulk = 4 * 65536;  // at most what a direct pass takes on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<CaptureOutputStream> output(new CaptureOutputStream(true));
        output->setRoom(row.room);
        FakeClock clock;
        YSmartPtr<VKPMultichannelWriter> writer = startHistoryWriter(output, &clock);
        YSmartPtr<VKPMultichannelDest> bulk = writer->channelStream(1);
        YSmartPtr<VKPMultichannelDest> urgent = writer->channelStream(2);
        urgent->setPriority(9);
        const Bytes bulkBytes = bulkPattern(kBulk);
        Bytes producers = bulkBytes;
        ASSERT_TRUE(waitUntil([&] { return writer->isThreadIdle(); }));
        output->closeGate();
        std::vector<YWritePiece> pieces;
        uint64_t at = 0;
        for (uint64_t head : row.heads) {
            pieces.push_back({producers.data() + at, head});
            at += head;
        }
        pieces.push_back({producers.data() + at, kBulk - at});
        ASSERT_EQ(bulk->writeGather(pieces.data(), pieces.size()), kYResultOK);
        std::fill(producers.begin(), producers.end(), 0xee);
        EXPECT_EQ(writer->directPassCount(), row.room == 0 ? 0u : 1u);
        ASSERT_TRUE(output->waitForWritesStarted(1));
        ASSERT_EQ(urgent->write(Bytes(10, 2).data(), 10), kYResultOK);
        ASSERT_NO_FATAL_FAILURE(expectBulkThenUrgent(output.get(), writer.get(), bulkBytes, row.urgentAt));
    }
}

// Control packets and raw bytes stay the thread's: a direct pass that meets them hands the pass
// over, and they go out in the thread's order (control packets ahead of the data).
TEST(VKPMultichannelWriter, ADirectPassLeavesControlPacketsToTheThread) {
    YSmartPtr<CaptureOutputStream> output(new CaptureOutputStream(true));
    output->setRoom(1 << 24);
    YSmartPtr<VKPMultichannelWriter> writer(new VKPMultichannelWriter(output));
    writer->start();
    YSmartPtr<VKPMultichannelDest> stream = writer->channelStream(1);
    ASSERT_TRUE(waitUntil([&] { return writer->isThreadIdle(); }));
    output->closeGate();
    const Bytes sas = {0x08, 0x00, 0x00};
    ASSERT_EQ(writer->appendControlPacket(sas.data(), sas.size()), kYResultOK);
    ASSERT_TRUE(output->waitForWritesStarted(1));
    ASSERT_EQ(stream->write(Bytes(100, 1).data(), 100), kYResultOK);
    output->openGate();
    ASSERT_TRUE(output->waitForLength(3 + 100 + 4));
    writer->cancel();
    writer->join();
    const std::vector<Packet> packets = parsePackets(output->bytes());
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].type, 8);
    EXPECT_EQ(packets[1].channel, 1);
    EXPECT_EQ(packets[1].payload, Bytes(100, 1));
}

// Producers on several threads race the writer's thread and one another onto a Unix socket that a
// slow reader drains, so direct passes, hand-overs of partly written packets and the thread's own
// passes mix. Every channel's bytes arrive whole and in order, in whole packets.
TEST(VKPMultichannelWriter, ProducersRacingTheThreadKeepEveryChannelWhole) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    const int small = 32768;
    ASSERT_EQ(setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    YSmartPtr<YSocketPosix> local = YSocketPosix::socketWithAcceptedDescriptor(fds[0], nullptr, 0);
    YSmartPtr<VKPMultichannelWriter> writer(
        new VKPMultichannelWriter(YSocketOutputStream::outputStreamWithSocket(local)));
    writer->start();
    constexpr int kProducers = 4;
    constexpr int kWrites = 300;
    std::vector<Bytes> sent(kProducers);
    uint64_t total = 0;
    for (int p = 0; p < kProducers; ++p) {
        for (int w = 0; w < kWrites; ++w) {
            // Lengths from a few bytes to past a packet, so that writes share and cut packets.
            const uint64_t length = 1 + static_cast<uint64_t>((w * 7919 + p * 104729) % (p == 0 ? 150000 : 3000));
            for (uint64_t i = 0; i < length; ++i)
                sent[p].push_back(static_cast<uint8_t>(p * 61 + w * 13 + i));
        }
        total += sent[p].size();
    }
    Bytes wire;
    std::thread reader([&] {
        uint8_t chunk[7000];
        for (;;) {
            const ssize_t got = ::recv(fds[1], chunk, sizeof chunk, 0);
            if (got <= 0)
                break;
            wire.insert(wire.end(), chunk, chunk + got);
            if ((wire.size() / sizeof chunk) % 16 == 0)
                std::this_thread::yield();
        }
    });
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            YSmartPtr<VKPMultichannelDest> stream = writer->channelStream(p + 1);
            if (p == 1)
                stream->setPriority(9);
            uint64_t at = 0;
            for (int w = 0; w < kWrites; ++w) {
                const uint64_t length =
                    1 + static_cast<uint64_t>((w * 7919 + p * 104729) % (p == 0 ? 150000 : 3000));
                EXPECT_EQ(stream->write(sent[p].data() + at, length), kYResultOK);
                at += length;
                if (w % 50 == 0)
                    (void)waitUntil([&] { return writer->isThreadIdle() || stream->bufferedBytes() == 0; });
            }
        });
    }
    for (std::thread& producer : producers)
        producer.join();
    EXPECT_TRUE(waitUntil([&] { return writer->totalWritten() == static_cast<int64_t>(total); }));
    writer->cancel();
    local->cancel();
    writer->join();
    ::shutdown(fds[1], SHUT_RDWR);
    reader.join();
    ::close(fds[1]);
    EXPECT_GT(writer->directPassCount(), 0u);

    std::vector<Bytes> received(kProducers);
    for (const Packet& packet : parsePackets(wire)) {
        ASSERT_EQ(packet.type, 0);
        ASSERT_GE(packet.channel, 1);
        ASSERT_LE(packet.channel, kProducers);
        ASSERT_LE(packet.payload.size(), 65536u);
        Bytes& into = received[static_cast<size_t>(packet.channel - 1)];
        into.insert(into.end(), packet.payload.begin(), packet.payload.end());
    }
    for (int p = 0; p < kProducers; ++p) {
        SCOPED_TRACE(p);
        EXPECT_TRUE(received[p] == sent[p]);
    }
}

// The writer limits the kernel's unsent bytes on its own TCP connection only: not on the peer's
// end, not before the transport writer starts multichannel, and a Unix socket is left alone and
// still carries the packets.
TEST(VKPMultichannelWriter, LimitsUnsentBytesOnlyOnItsTCPConnection) {
    ytest::LoopbackListener listener;
    ASSERT_TRUE(listener.open());
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(listener.port()));
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const int server = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(server, 0);
    YSmartPtr<YSocketPosix> socket = YSocketPosix::socketWithAcceptedDescriptor(client, nullptr, 0);

    YSmartPtr<VKPTransportDest> dest(new VKPTransportDest);
    dest->replaceOutputStream(YSocketOutputStream::outputStreamWithSocket(socket), false);
    ASSERT_EQ(dest->sendCommand(kVKPCommandPing, nullptr), kYResultOK);
    EXPECT_EQ(unsentLowWater(client), 0) << "framed commands keep the socket's default";
    dest->startMultichannel();
    ASSERT_TRUE(dest->multichannelWriter());
    EXPECT_EQ(unsentLowWater(client), VKPMultichannelWriter::kUnsentLowWater);
    EXPECT_EQ(unsentLowWater(server), 0) << "the peer's end is not ours to set";
    dest->stop();
    socket->cancel();
    ::close(server);

    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    YSmartPtr<YSocketPosix> local = YSocketPosix::socketWithAcceptedDescriptor(fds[0], nullptr, 0);
    YSmartPtr<VKPMultichannelWriter> writer(
        new VKPMultichannelWriter(YSocketOutputStream::outputStreamWithSocket(local)));
    writer->start();
    ASSERT_EQ(writer->channelStream(3)->write("abc", 3), kYResultOK);
    Bytes wire(6);
    ASSERT_EQ(::recv(fds[1], wire.data(), wire.size(), MSG_WAITALL), 6);
    EXPECT_EQ(wire, Bytes({0x00, 0x06, 0x06, 'a', 'b', 'c'}));  // zigzag channel 3, length 3
    writer->cancel();
    local->cancel();
    writer->join();
    ::close(fds[1]);
}

}  // namespace
