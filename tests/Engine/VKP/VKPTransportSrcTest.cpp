/*
 * Feeds byte streams to a transport reader and checks what its delegates and channel handlers
 * receive, in which order, and with which code it ends. The first half calls readStep on the
 * test's own thread over scripted input, so read sizes, time-outs and clock values are exact; the
 * second half runs the reader's thread over socket pairs to exercise stop, drop, pause and resume.
 * EventLog turns each event into a line of text, and its hooks change the reader's mode from
 * inside a delegate, as the protocol needs: the bytes right behind a switching command are already
 * in the new framing.
 */
#include "Engine/VKP/VKPTransportSrc.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Engine/VKP/MVKPTransportCallback.h"
#include "Engine/VKP/VKPMultichannelWriter.h"
#include "Engine/VKP/VKPTransportDest.h"
#include "foundation/YData.h"
#include "foundation/YDictionary.h"
#include "foundation/YNumber.h"
#include "foundation/YPropertyListWriter.h"
#include "foundation/YString.h"
#include "net/YSocketInputStream.h"
#include "net/YSocketOutputStream.h"
#include "net/YSocketPosix.h"
#include "tests/Engine/VKP/VKPFakeMultichannelSocket.h"
#include "tests/Engine/VKP/VKPTransportTestSupport.h"

namespace {

using namespace vkpTest;

Y_STATICS(EventLog);

// Every event of a reader as one line, in order; hooks run on command numbers.
class EventLog final : public YInheritsImplements1<YObject, MVKPTransportCallback, EventLog_statics::typeNameVal> {
public:
    // Registers for the reader's events but not for channel data: dataReceived is called only for
    // channels that a test adds with addChannelHandler.
    void attach(VKPTransportSrc* reader) {
        m_reader = reader;
        reader->onCommand().add(ySelector(this, &EventLog::command));
        reader->onFinished().add(ySelector(this, &EventLog::finished));
        reader->onNetInfoRequest().add(ySelector(this, &EventLog::netInfo));
        reader->onAskAuthRequest().add(ySelector(this, &EventLog::askAuth));
        reader->onAuthResult().add(ySelector(this, &EventLog::authResult));
        reader->onChannelPriority().add(ySelector(this, &EventLog::priority));
        reader->onLocalSAS().add(ySelector(this, &EventLog::localSAS));
        reader->onLockScreenRequest().add(ySelector(this, &EventLog::lockRequest));
        reader->onLockScreenAnswer().add(ySelector(this, &EventLog::lockAnswer));
        reader->onCurtainModeQuery().add(ySelector(this, &EventLog::curtain));
        reader->onPeerInfo().add(ySelector(this, &EventLog::peerInfo));
        reader->onRecordedChannelOpen().add(ySelector(this, &EventLog::recordedOpen));
        reader->onRecordedChannelClose().add(ySelector(this, &EventLog::recordedClose));
        reader->onRecordedMarker().add(ySelector(this, &EventLog::marker));
        reader->onRecordedEnd().add(ySelector(this, &EventLog::end));
    }

    // The hook runs before the line is visible, so a test that waits for the line sees what the
    // hook did.
    void command(int32_t command, const uint8_t* payload, uint64_t length) {
        // The hook runs with m_mutex free, so it may call back into the reader or take its time
        // without blocking a test that reads the lines.
        if (onCommandHook)
            onCommandHook(command);
        add("cmd " + std::to_string(command) + " " + hexText(payload, length));
    }
    void dataReceived(int64_t channel, const uint8_t* bytes, uint64_t length) override {
        // Runs of one channel are joined: how they are cut depends on the reads.
        std::lock_guard<std::mutex> hold(m_mutex);
        // The space at the end of the prefix keeps channels apart: "data 3 " does not match a line
        // of channel 30. Two deliveries of 0102 and 03 on channel 3 become "data 3 010203", but an
        // event in between starts a new line.
        const std::string prefix = "data " + std::to_string(channel) + " ";
        if (!m_lines.empty() && m_lines.back().rfind(prefix, 0) == 0)
            m_lines.back() += hexText(bytes, length);
        else
            m_lines.push_back(prefix + hexText(bytes, length));
        m_changed.notify_all();
    }
    // The reader's thread reports its end here; tests that call readStep themselves get the code
    // as a return value and see no such line.
    void finished(YResultValue code) { add("finished " + std::to_string(code.result())); }
    void netInfo(int64_t interval) { add("netinfo " + std::to_string(interval)); }
    void askAuth(int64_t method, YSmartPtr<YDictionary> dictionary) {
        add("askauth " + std::to_string(method) + (dictionary ? " dict" : " null"));
    }
    void authResult(int64_t result) { add("authresult " + std::to_string(result)); }
    void priority(int64_t channel, int32_t priority) {
        add("priority " + std::to_string(channel) + " " + std::to_string(priority));
    }
    void localSAS() { add("sas"); }
    void lockRequest(bool flag, YSmartPtr<YString> text) {
        add(std::string("lock ") + (flag ? "1 " : "0 ") + (text ? text->UTF8String() : "null"));
    }
    void lockAnswer(bool a, bool b, int64_t value) {
        add(std::string("lockanswer ") + (a ? "1 " : "0 ") + (b ? "1 " : "0 ") + std::to_string(value));
    }
    void curtain() { add("curtain"); }
    void peerInfo(YSmartPtr<YDictionary>) { add("peerinfo"); }
    // The parameters are logged as hex, so the bytes "VID" show up as 564944.
    void recordedOpen(int64_t channel, YSmartPtr<YData> parameters) {
        add("open " + std::to_string(channel) + " " +
            hexText(static_cast<const uint8_t*>(parameters->bytes()), parameters->length()));
    }
    void recordedClose(int64_t channel) { add("close " + std::to_string(channel)); }
    void marker() { add("marker"); }
    void end() {
        add("end");
        if (onEndHook)
            onEndHook();
    }

    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_lines;
    }
    // Waits at most 10 s for `count` lines.
    bool waitForLines(size_t count) {
        std::unique_lock<std::mutex> hold(m_mutex);
        // The count is tested under the mutex before any wait, so lines added before the call are
        // not missed. Joined data counts as one line however many deliveries it took.
        return m_changed.wait_for(hold, std::chrono::seconds(10), [&] { return m_lines.size() >= count; });
    }

    // Set both hooks before reading starts, or at least before the event that runs them: the
    // thread that delivers events reads them without a lock.
    std::function<void(int32_t)> onCommandHook;
    std::function<void()> onEndHook;

private:
    void add(std::string line) {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_lines.push_back(std::move(line));
        m_changed.notify_all();
    }

    VKPTransportSrc* m_reader = nullptr;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_lines;
};

// A small valid property list, {"k": 1}, for the packets that carry a dictionary. The bytes are
// copied out because the data object goes away on return.
Bytes dictionaryPlist() {
    YSmartPtr<YMutableDictionary> dictionary = YMutableDictionary::dictionary();
    dictionary->setObjectForKey(YNumber::numberWithInt(1), YString::constantString("k"));
    YSmartPtr<YMutableData> plist = YPropertyListWriter::dataWithPropertyList(dictionary);
    const uint8_t* p = static_cast<const uint8_t*>(plist->bytes());
    return Bytes(p, p + plist->length());
}

// The coding is zigzag, so small negative numbers stay short: -8 is the single byte 0F and -1 is
// 01.
Bytes varintBytes(int64_t value) {
    Bytes out;
    appendVarint(&out, value);
    return out;
}

// One stream through every mode: fixed records (the hello switches to the varint framing),
// varint records (command 10 switches to packets), then packets of every type.
struct FullStream {
    Bytes bytes;
    std::vector<std::string> expected;
};

FullStream fullStream() {
    const Bytes hello = {'V', 'K', 'P', '0', '0', '1', '.', '0', '0', '4', '.', '0', '0', '0', 0};
    // The body of command 101: a code, then a text with its length in front. -10102 is 20203 in
    // zigzag and takes three bytes, so the body has 3 + 1 + 2 = 6.
    const Bytes error = concat({varintBytes(-10102), varintBytes(2), {'n', 'o'}});
    // Nine bytes: a 1-byte length, the command 101 in two bytes (zigzag 202), and the 6-byte body.
    // Cutting it after three leaves a complete header in the first packet and the whole body for
    // the second.
    const Bytes errorRecord = varintRecord(101, error);
    const Bytes plist = dictionaryPlist();
    FullStream s;
    // The order matters. Command 0 moves the reader to varint records and command 10 (02 14) to
    // packets, so everything behind each of them must be written in the new form. The types from
    // 128 up carry a timestamp in their header, given as the last argument of packet.
    s.bytes = concat({
        fixedRecord(62, {}),
        fixedRecord(0, hello),
        varintRecord(40, {0x04, 'i', 'o', 0x02, '1'}),
        {0x02, 0x7C},
        {0x02, 0x14},
        // A record cut across two channel-zero packets.
        packet(0, 0, Bytes(errorRecord.begin(), errorRecord.begin() + 3)),
        packet(0, 0, Bytes(errorRecord.begin() + 3, errorRecord.end())),
        {0x00, 0x06, 0x0A, 1, 2, 3, 4, 5},
        packet(0, 7, {9, 9}),
        packet(1, 0, varintBytes(500000)),
        {0x01, 0x00, 0x02, 0x01},
        packet(2, 0, Bytes(11, 0)),
        packet(3, 0, varintBytes(1000000)),
        packet(4, 0, concat({varintBytes(100), varintBytes(2000), varintBytes(3)})),
        packet(5, 0, concat({varintBytes(2), varintBytes(static_cast<int64_t>(plist.size())), plist})),
        packet(5, 0, concat({varintBytes(3), varintBytes(0)})),
        packet(6, 0, varintBytes(-8)),
        {0x07, 0x00, 0x04, 0x0A, 0x09},
        packet(7, 0, varintBytes(5)),
        {0x08, 0x00, 0x00},
        packet(9, 0, {1, 0x04, 'h', 'i'}),
        {0x09, 0x00, 0x02, 0x01},
        packet(9, 0, {}),
        packet(10, 0, {1, 0, 0x0E}),
        packet(10, 0, {1}),
        packet(11, 0, {}),
        packet(12, 0, plist),
        packet(12, 0, {1, 2, 3}),
        packet(13, 0, {1, 2, 3}),
        packet(128, 3, {6, 7}, 123456789),
        packet(129, 0, concat({varintBytes(9), varintBytes(3), {'V', 'I', 'D'}}), 1),
        packet(129, 0, {0x12}, 2),
        packet(130, 0, varintBytes(9), 3),
        packet(131, 0, {}, 4),
        packet(0, 3, {8}),
        packet(132, 0, {}, 5),
    });
    // Several packets leave no line, and that is part of the check: channel 7 has no handler, the
    // ack requests raise no event, and packets with too short or unreadable contents, such as a
    // priority without its value or peer info that is no property list, are passed over without
    // ending the reader. Channel 3 appears three times because other events separate its runs.
    s.expected = {
        "cmd 62 ",
        "cmd 0 " + hexText(hello.data(), hello.size()),
        "cmd 40 04696f0231",
        "cmd 62 ",
        "cmd 10 ",
        "cmd 101 " + hexText(error.data(), error.size()),
        "data 3 0102030405",
        "netinfo 1000000",
        "askauth 2 dict",
        "askauth 3 null",
        "authresult -8",
        "priority 5 9",
        "sas",
        "lock 1 hi",
        "lock 1 null",
        "lockanswer 1 0 7",
        "curtain",
        "peerinfo",
        "data 3 0607",
        "open 9 564944",
        "close 9",
        "marker",
        "data 3 08",
        "end",
    };
    return s;
}

// Runs read steps on the test's thread until one fails: its code.
YResult runSteps(VKPTransportSrc* reader, double timeout = -1.0) {
    // The limit stops a reader that makes no progress from hanging the test. It then returns 1,
    // which differs from the negative codes the callers expect.
    for (int i = 0; i < 1000000; ++i) {
        const YResult result = reader->readStep(timeout);
        if (result < 0)
            return result;
    }
    return 1;
}

// Replays bytes through a fresh reader and returns the event lines. chunks sets the sizes of the
// reads, with an empty list for whole reads, and stalls gives the stream offsets where a read
// times out.
std::vector<std::string> readAll(const Bytes& bytes, std::vector<size_t> chunks, std::vector<size_t> stalls = {}) {
    YSmartPtr<ChunkedInputStream> input(new ChunkedInputStream(bytes, std::move(chunks), std::move(stalls)));
    YSmartPtr<VKPTransportSrc> reader(new VKPTransportSrc(nullptr, nullptr, nullptr));
    YSmartPtr<EventLog> log(new EventLog);
    log->attach(reader);
    // The modes change inside the delegate, before the reader parses what follows the command.
    // Changing them after readStep returned could be too late, as one read may already hold the
    // next record.
    log->onCommandHook = [&](int32_t command) {
        if (command == 0)
            reader->switchToVarintFraming();
        if (command == 10)
            reader->startMultichannel();
    };
    // The end of a recording pauses the reader for good; stopping it lets the steps end.
    log->onEndHook = [&] { reader->stop(); };
    // Only channel 3 gets a handler, which is why the data for channel 7 in the full stream does
    // not show up.
    reader->addChannelHandler(3, log, nullptr);
    reader->replaceInputStream(input);
    const YResult result = runSteps(reader);
    // The stream's last packet raises the end event, whose hook stops the reader, so a complete
    // run finishes as cancelled and not as an end of stream.
    EXPECT_EQ(result, kYResultCancelled);
    return log->lines();
}

TEST(VKPTransportSrc, CutStreamIsDeliveredOnceInOrder) {
    const FullStream stream = fullStream();
    EXPECT_EQ(readAll(stream.bytes, {}), stream.expected);
    // Small reads put a cut at many different places in headers, varints and bodies; with one-byte
    // reads there is a cut between any two bytes.
    for (size_t chunk = 1; chunk <= 64; ++chunk) {
        SCOPED_TRACE(chunk);
        ASSERT_EQ(readAll(stream.bytes, {chunk}), stream.expected);
    }
    // The fixed seed gives the same sizes on every run, so the round number in the trace is enough
    // to repeat a failure.
    std::mt19937 random(22);
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        std::vector<size_t> chunks;
        for (int i = 0; i < 64; ++i)
            chunks.push_back(1 + random() % 300);
        ASSERT_EQ(readAll(stream.bytes, chunks), stream.expected);
    }
}

TEST(VKPTransportSrc, TimeOutsCutHeadersAndTheNextStepFinishesThem) {
    const FullStream stream = fullStream();
    // Stalls inside the first fixed header, before a varint length, and inside a packet header.
    const std::vector<size_t> stalls = {2, 4 + 4 + 15, 4 + 4 + 15 + 7 + 2 + 2 + 1};
    EXPECT_EQ(readAll(stream.bytes, {3}, stalls), stream.expected);

    // A fixed header cut by a time-out: the step answers 0 with nothing delivered.
    YSmartPtr<ChunkedInputStream> input(new ChunkedInputStream(fixedRecord(62, {1}), {}, {2}));
    YSmartPtr<VKPTransportSrc> reader(new VKPTransportSrc(nullptr, nullptr, nullptr));
    YSmartPtr<EventLog> log(new EventLog);
    log->attach(reader);
    reader->replaceInputStream(input);
    // A time-out is not an error for a step: it returns 0, as a delivered record does, so the code
    // alone does not tell whether anything arrived.
    EXPECT_EQ(reader->readStep(-1.0), kYResultOK);
    EXPECT_TRUE(log->lines().empty());
    // The two header bytes read before the time-out have to be kept by the reader, or this step
    // would take the rest of the header for a new one.
    EXPECT_EQ(reader->readStep(-1.0), kYResultOK);
    EXPECT_EQ(log->lines(), std::vector<std::string>({"cmd 62 01"}));
    // The input is used up exactly at a record boundary, and that still ends the reader with an
    // error code, the same as a cut inside a record.
    EXPECT_EQ(reader->readStep(-1.0), kYResultEndOfStream);
}

// One malformed or truncated input, the framing it is read in, and the code the steps must end
// with.
struct EndRow {
    const char* name;
    int framing;  // 0 fixed, 1 varint, 2 packets with varint records, 3 packets with fixed records
    Bytes bytes;
    YResult expected;
    std::vector<std::string> events;  // delivered before the end
};

TEST(VKPTransportSrc, MalformedLengthsEndTheReader) {
    // Each 0x80 says that another byte follows and adds no value, so ten of them form a varint
    // that has not ended after the longest form a 64-bit number can take.
    const Bytes unended(10, 0x80);
    // Nine varint bytes carry 63 bits, so the tenth has room for one more and 0x02 there is bit
    // 64: overflow. The size limits are inclusive: a packet of 16 MiB is waited for until the
    // stream ends, and one byte more is refused from its header alone. In {0x02, 0x80, 0x01} the
    // record has one byte but its command needs two, so the reader must not borrow from beyond the
    // record.
    const EndRow rows[] = {
        {"end of stream mid-header", 0, {62, 0, 1}, kYResultEndOfStream, {}},
        {"end of stream mid-body", 0, {62, 0, 3, 0, 1}, kYResultEndOfStream, {}},
        {"fixed record of length 0", 0, {62, 0, 0, 0}, kYResultEndOfStream, {"cmd 62 "}},
        {"varint length of ten continuing bytes", 1, unended, kYResultFail, {}},
        {"varint length beyond 64 bits", 1, concat({Bytes(9, 0x80), {0x02}}), kYResultOverflow, {}},
        {"varint record over 1 MiB", 1, varintBytes((1 << 20) + 1), kYResultOverflow, {}},
        {"negative varint length", 1, varintBytes(-1), kYResultOverflow, {}},
        {"command varint past its record", 1, {0x02, 0x80, 0x01}, kYResultInsufficientData, {}},
        {"varint command 10", 1, {0x02, 0x14}, kYResultEndOfStream, {"cmd 10 "}},
        {"packet over 16 MiB", 2, concat({{0, 3}, varintBytes((16 << 20) + 1)}), kYResultOverflow, {}},
        {"packet of 16 MiB is waited for", 2, concat({{0, 3}, varintBytes(16 << 20)}), kYResultEndOfStream, {}},
        {"negative packet length", 2, {0, 6, 1}, kYResultOverflow, {}},
        {"channel varint of eleven bytes", 2, concat({{0}, unended, {0x01, 0}}), kYResultOverflow, {}},
        {"recorded packet without its timestamp stays buffered", 2, {128, 6}, kYResultEndOfStream, {}},
        {"channel zero: unended length", 2, packet(0, 0, unended), kYResultFail, {}},
        {"channel zero: fixed record stays incomplete", 3, packet(0, 0, {62, 0, 5, 0}), kYResultEndOfStream, {}},
        {"channel zero: record over 1 MiB", 2, packet(0, 0, varintBytes((1 << 20) + 1)), kYResultOverflow, {}},
        {"channel zero: command past its record", 2, packet(0, 0, {0x02, 0x80, 0x01}), kYResultInsufficientData,
         {}},
    };
    for (const EndRow& row : rows) {
        SCOPED_TRACE(row.name);
        // 1000 is larger than any row, so the input arrives in one read; with size 1 the same
        // header comes a byte at a time and must give the same code.
        for (size_t chunk : {size_t{1}, size_t{1000}}) {
            SCOPED_TRACE(chunk);
            YSmartPtr<ChunkedInputStream> input(new ChunkedInputStream(row.bytes, {chunk}));
            YSmartPtr<VKPTransportSrc> reader(new VKPTransportSrc(nullptr, nullptr, nullptr));
            YSmartPtr<EventLog> log(new EventLog);
            log->attach(reader);
            reader->replaceInputStream(input);
            // Framing 3 skips this switch, so its packets carry fixed records in channel 0.
            if (row.framing == 1 || row.framing == 2)
                reader->switchToVarintFraming();
            if (row.framing >= 2)
                reader->startMultichannel();
            // The events hold no "finished" line even though the reader fails, because a step only
            // returns the code.
            EXPECT_EQ(runSteps(reader), row.expected);
            EXPECT_EQ(log->lines(), row.events);
        }
    }
}

Y_STATICS(PacketCollector);

// Every data packet a reader delivers, one entry a call: its channel and bytes.
class PacketCollector final
    : public YInheritsImplements1<YObject, MVKPTransportCallback, PacketCollector_statics::typeNameVal> {
public:
    // Entries are not joined as in EventLog, so a packet delivered in two calls would show as two
    // entries. The bytes are copied, since the reader goes on using its buffer after the call. No
    // lock is needed: the steps run on the test's thread.
    void dataReceived(int64_t channel, const uint8_t* bytes, uint64_t length) override {
        packets.push_back({channel, Bytes(bytes, bytes + length)});
    }
    std::vector<std::pair<int64_t, Bytes>> packets;
};

// Full-size reads, reads cut anywhere and packets longer than the reader's buffer (which it grows
// for them, and moves the unparsed rest of a read to the front of for the next one): every packet
// arrives once, whole and in order, each in one call.
TEST(VKPTransportSrc, PacketsOfEverySizeArriveWholeWhateverTheReads) {
    std::vector<std::pair<int64_t, Bytes>> sent;
    // Runs of 65536-byte packets are mixed with tiny ones, so packet boundaries drift against the
    // reads, and the sizes of 700000 and 1600000 are there to make the buffer grow.
    const std::vector<size_t> sizes = {65536, 65536, 65536, 1, 700000, 65536, 65535, 1600000, 3,
                                       65536, 65536, 65536, 65536, 65536, 65536, 65536, 65536, 200000};
    Bytes stream;
    for (size_t i = 0; i < sizes.size(); ++i) {
        Bytes payload(sizes[i]);
        // The pattern has to show displaced data. j * 11 alone repeats every 256 bytes, so a block
        // moved by 512 would look right; the j >> 9 part makes byte 512 differ from byte 0. The i
        // * 37 part tells packets apart.
        for (size_t j = 0; j < payload.size(); ++j)
            payload[j] = static_cast<uint8_t>(i * 37 + j * 11 + (j >> 9));
        // Packets 0, 3, 6 and so on go to channel 4, the others to channel 3; both share one
        // collector, so the order across channels is checked too.
        const int64_t channel = i % 3 == 0 ? 4 : 3;
        const Bytes bytes = packet(0, channel, payload);
        stream.insert(stream.end(), bytes.begin(), bytes.end());
        sent.push_back({channel, payload});
    }
    // The cuts are based on the reader's own read size, so the case just short of a full read
    // keeps its meaning if that size changes.
    const size_t read = VKPTransportSrc::kReadSize;
    const std::vector<std::pair<const char*, std::vector<size_t>>> cuts = {
        {"whole reads", {}},
        {"one byte short of full, then a few", {read - 1, 5}},
        {"odd sizes", {100003, 65537, 7}},
    };
    for (const auto& [name, chunks] : cuts) {
        SCOPED_TRACE(name);
        YSmartPtr<ChunkedInputStream> input(new ChunkedInputStream(stream, chunks));
        YSmartPtr<VKPTransportSrc> reader(new VKPTransportSrc(nullptr, nullptr, nullptr));
        YSmartPtr<PacketCollector> collector(new PacketCollector);
        reader->addChannelHandler(3, collector, nullptr);
        reader->addChannelHandler(4, collector, nullptr);
        reader->replaceInputStream(input);
        // The record framing stays fixed here; it matters only for channel 0, which this stream
        // does not use.
        reader->startMultichannel();
        EXPECT_EQ(runSteps(reader), kYResultEndOfStream);
        // This has to stop the test on a mismatch, because the loop below indexes both lists by
        // the same number.
        ASSERT_EQ(collector->packets.size(), sent.size());
        for (size_t i = 0; i < sent.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(collector->packets[i].first, sent[i].first);
            EXPECT_TRUE(collector->packets[i].second == sent[i].second);
        }
    }
}

TEST(VKPTransportSrc, DataBeforeItsHandlerIsDroppedAndLaterDataArrives) {
    const Bytes bytes = concat({packet(0, 4, {1}), packet(0, 0, {0x02, 0x7C}), packet(0, 4, {2})});
    YSmartPtr<ChunkedInputStream> input(new ChunkedInputStream(bytes, {}));
    YSmartPtr<VKPTransportSrc> reader(new VKPTransportSrc(nullptr, nullptr, nullptr));
    YSmartPtr<EventLog> log(new EventLog);
    log->attach(reader);
    // The handler comes with the ping, between the two packets of channel 4.
    log->onCommandHook = [&](int32_t) { reader->addChannelHandler(4, log, nullptr); };
    reader->replaceInputStream(input);
    reader->switchToVarintFraming();
    reader->startMultichannel();
    EXPECT_EQ(runSteps(reader), kYResultEndOfStream);
    EXPECT_EQ(log->lines(), std::vector<std::string>({"cmd 62 ", "data 4 02"}));
    // The payloads of the three packets count, 1 + 2 + 1, without their headers. The first one
    // counts although it was dropped for lack of a handler.
    EXPECT_EQ(reader->receivedBytes(), 1 + 2 + 1);

    // Lookups take the first entry; removing by receiver or channel.
    YSmartPtr<EventLog> other(new EventLog);
    // A second handler for the same channel is added behind the first and does not replace it.
    reader->addChannelHandler(4, other, nullptr);
    EXPECT_EQ(reader->channelInfoForChannel(4)->receiver(), static_cast<MVKPTransportCallback*>(log.get()));
    // Removal by receiver takes out only the entry of that receiver, so the later one for channel
    // 4 now comes up.
    reader->removeChannelHandler(log);
    EXPECT_EQ(reader->channelInfoForChannel(4)->receiver(), static_cast<MVKPTransportCallback*>(other.get()));
    reader->removeChannelHandlerForChannel(4);
    EXPECT_EQ(reader->channelInfoForChannel(4).get(), nullptr);
}

TEST(VKPTransportSrc, FakeClockStampsReceivesAndPacesAcknowledgements) {
    FakeClock clock;
    YSmartPtr<CaptureOutputStream> output(new CaptureOutputStream);
    YSmartPtr<VKPTransportDest> writer(new VKPTransportDest);
    writer->replaceOutputStream(output, false);
    // The acknowledgement is a control packet, so the writer handed to the reader must be in
    // multichannel mode as well.
    writer->startMultichannel();
    const Bytes bytes = concat({packet(1, 0, varintBytes(1000)), packet(0, 5, {1, 2, 3})});
    YSmartPtr<ChunkedInputStream> input(new ChunkedInputStream(bytes, {}));
    YSmartPtr<VKPTransportSrc> reader(new VKPTransportSrc(writer, nullptr, nullptr));
    // The fake clock stands still between calls to set, so the receive time and the send time in
    // the acknowledgement can be compared exactly.
    reader->setClock(clock.clock());
    reader->replaceInputStream(input);
    reader->startMultichannel();
    clock.set(5000);
    EXPECT_EQ(reader->lastReceiveTime(), 0);
    EXPECT_EQ(runSteps(reader), kYResultEndOfStream);
    EXPECT_EQ(reader->lastReceiveTime(), 5000);
    // The ack request arrived at 5000 with nothing acknowledged before: one acknowledgement at the
    // next wait, of the 3 bytes, received at 5000, sent at 5000.
    ASSERT_TRUE(output->waitForLength(3 + 12));
    const std::vector<Packet> packets = parsePackets(output->bytes());
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].type, 2);
    // The 3 is the payload of channel 5, which counts although no handler took it; the two payload
    // bytes of the ack request itself are not included.
    EXPECT_EQ(packets[0].payload, le32s({3, 5000, 5000}));
    writer->stop();
}

// --- the thread over a socket pair --------------------------------------------------------------

struct SocketPair {
    SocketPair() {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        socket = YSocketPosix::socketWithAcceptedDescriptor(fds[0], nullptr, 0);
        peer = fds[1];
        input = YSocketInputStream::inputStreamWithSocket(socket);
        output = YSocketOutputStream::outputStreamWithSocket(socket);
    }
    ~SocketPair() {
        if (peer >= 0)
            close(peer);
    }
    // MSG_NOSIGNAL turns a write to a closed connection into an error result, where a signal would
    // end the whole test program. One send must take all the bytes, which suits the short messages
    // used here.
    void send(const Bytes& bytes) { ASSERT_EQ(::send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size())); }
    void closePeer() {
        close(peer);
        // Marks the descriptor as closed, so the destructor does not close the number again, which
        // could belong to another file by then.
        peer = -1;
    }
    YSmartPtr<YSocketPosix> socket;
    YSmartPtr<YSocketInputStream> input;
    YSmartPtr<YSocketOutputStream> output;
    int peer = -1;
};

// framing uses the same numbers as EndRow. act runs on the test's thread while the reader's thread
// is waiting for input.
struct ThreadRow {
    const char* name;
    int framing;  // 0 fixed, 2 packets
    // What the other thread does while the reader is blocked.
    std::function<void(VKPTransportSrc*, SocketPair*)> act;
};

TEST(VKPTransportSrc, StopAndDropWhileBlockedEndWithoutOnFinished) {
    const ThreadRow rows[] = {
        {"stop in a record read", 0, [](VKPTransportSrc* reader, SocketPair*) { reader->stop(); }},
        {"stop in a packet wait", 2, [](VKPTransportSrc* reader, SocketPair*) { reader->stop(); }},
        {"stop in a record body", 0,
         [](VKPTransportSrc* reader, SocketPair* pair) {
             pair->send({62, 0, 9, 0, 1});
             reader->stop();
         }},
        // A dropped stream is not cancelled (a relay takes it over): the thread notices the drop
        // when its wait ends, and reads nothing more.
        {"drop in a packet wait", 2,
         [](VKPTransportSrc* reader, SocketPair* pair) {
             reader->dropStream();
             pair->send(packet(0, 0, {0x02, 0x7C}));
         }},
        {"drop in a record read", 0,
         [](VKPTransportSrc* reader, SocketPair* pair) {
             reader->dropStream();
             pair->send({62, 0, 0, 0});
         }},
    };
    for (const ThreadRow& row : rows) {
        SCOPED_TRACE(row.name);
        SocketPair pair;
        YSmartPtr<VKPTransportSrc> reader(new VKPTransportSrc(nullptr, nullptr, nullptr));
        YSmartPtr<EventLog> log(new EventLog);
        log->attach(reader);
        reader->replaceInputStream(pair.input);
        if (row.framing == 2) {
            reader->switchToVarintFraming();
            reader->startMultichannel();
        }
        // The mode is set before the thread starts, so the thread reads its first byte in the
        // right framing.
        reader->start();
        // A first command shows that the thread is in its loop; it then blocks on the next read.
        pair.send(row.framing == 2 ? packet(0, 0, {0x02, 0x7C}) : fixedRecord(61, {}));
        ASSERT_TRUE(log->waitForLines(1));
        row.act(reader, &pair);
        reader->join();
        // The count is taken after join, when no further event can come. The one line is the first
        // command: neither a "finished" line nor the record sent after the drop may follow it.
        EXPECT_EQ(log->lines().size(), 1u);
        // The ended state lasts: a later step answers at once that it was cancelled, after a drop
        // just as after a stop.
        EXPECT_EQ(reader->readStep(0.0), kYResultCancelled);
    }
}

TEST(VKPTransportSrc, EndOfStreamReachesOnFinished) {
    SocketPair pair;
    YSmartPtr<VKPTransportSrc> reader(new VKPTransportSrc(nullptr, nullptr, nullptr));
    YSmartPtr<EventLog> log(new EventLog);
    log->attach(reader);
    reader->replaceInputStream(pair.input);
    reader->start();
    pair.send(fixedRecord(61, {}));
    // The record was sent before the close, so it is still delivered first and the end of the
    // stream comes after it.
    pair.closePeer();
    // Joining is enough to wait for both events, as the thread delivers them itself before it
    // ends.
    reader->join();
    EXPECT_EQ(log->lines(), std::vector<std::string>({"cmd 61 ", "finished -103"}));
}

TEST(VKPTransportSrc, PauseHoldsTheNextRecordUntilResume) {
    SocketPair pair;
    YSmartPtr<VKPTransportSrc> reader(new VKPTransportSrc(nullptr, nullptr, nullptr));
    YSmartPtr<EventLog> log(new EventLog);
    log->attach(reader);
    // The first command pauses the reader from its own delegate; the second waits for resume.
    log->onCommandHook = [&](int32_t command) {
        if (command == 61)
            reader->pause();
    };
    reader->replaceInputStream(pair.input);
    reader->switchToVarintFraming();
    reader->startMultichannel();
    reader->start();
    // Two records share the first packet and a third has its own. The pause at 61 must therefore
    // hold back a record that has already been read, not just the next read from the socket.
    pair.send(concat({packet(0, 0, concat({varintRecord(61, {}), varintRecord(62, {})})), packet(0, 0, varintRecord(62, {1}))}));
    ASSERT_TRUE(log->waitForLines(1));
    // The log adds its line after the hook, so once the line can be seen the pause has already
    // been requested.
    EXPECT_TRUE(reader->isPaused());
    reader->pause();  // "not pausing": no change
    EXPECT_EQ(reader->state(), kVKPTransportSrcPaused);
    EXPECT_EQ(log->lines(), std::vector<std::string>({"cmd 61 "}));
    reader->resume();
    ASSERT_TRUE(log->waitForLines(3));
    // Nothing was lost or repeated over the pause: the rest of the first packet comes out before
    // the second packet.
    EXPECT_EQ(log->lines(), std::vector<std::string>({"cmd 61 ", "cmd 62 ", "cmd 62 01"}));
    // Pausing again while blocked, then stopping: no onFinished.
    reader->pause();
    reader->stop();
    reader->join();
    EXPECT_EQ(log->lines().size(), 3u);
    // A stopped reader stays stopped; resume changes the state of a paused reader only.
    reader->resume();  // "not resuming"
    EXPECT_EQ(reader->state(), kVKPTransportSrcStopped);
}

}  // namespace

namespace {

TEST(VKPTransportSrc, NativeSourceDeliversChunksByChannel) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    YSmartPtr<VKPFakeMultichannelSocket> socket(new VKPFakeMultichannelSocket(fds[0]));
    YSmartPtr<YSocketInputStream> input = YSocketInputStream::inputStreamWithSocket(socket);
    YSmartPtr<VKPTransportSrc> reader(new VKPTransportSrc(nullptr, nullptr, nullptr));
    YSmartPtr<EventLog> log(new EventLog);
    log->attach(reader);
    reader->addChannelHandler(3, log, nullptr);
    reader->replaceInputStream(input);
    reader->startMultichannel();
    reader->start();

    // The record is cut after two bytes, in the middle of its header, and sent as two channel 0
    // frames, so the reader has to join records across the chunks of the source.
    const Bytes record = fixedRecord(62, {7});
    Bytes big(10000);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<uint8_t>(i);
    // Channel 5 has no handler. Its byte must disappear from the events without disturbing the
    // frames around it.
    const Bytes frames = concat({fakeFrame(0, fixedRecord(61, {})), fakeFrame(3, {1, 2, 3}), fakeFrame(5, {9}),
                                 fakeFrame(0, Bytes(record.begin(), record.begin() + 2)),
                                 fakeFrame(0, Bytes(record.begin() + 2, record.end())), fakeFrame(3, big)});
    // A frame header alone first: the source has no chunk yet (-102), and the step goes on.
    ASSERT_TRUE(sendEvery(fds[1], frames.data(), 2));
    ASSERT_TRUE(sendEvery(fds[1], frames.data() + 2, frames.size() - 2));
    // The fourth line can appear while the 10000 bytes are still coming in, because pieces of one
    // channel extend the same line. The full line is therefore read only after the close and the
    // join.
    ASSERT_TRUE(log->waitForLines(4));
    ::close(fds[1]);
    reader->join();
    const std::vector<std::string> lines = log->lines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "cmd 61 ");
    EXPECT_EQ(lines[1], "data 3 010203");
    EXPECT_EQ(lines[2], "cmd 62 07");
    EXPECT_EQ(lines[3], "data 3 " + hexText(big.data(), big.size()));
    EXPECT_EQ(lines[4], "finished -103");
    // The sum has the two records (4 and 5 bytes), the 3 and 10000 bytes of channel 3 and the one
    // dropped byte of channel 5, but no frame headers.
    EXPECT_EQ(reader->receivedBytes(), static_cast<int64_t>(4 + 3 + 1 + 5 + big.size()));
}

// Two transports over a socket pair: one asks for acknowledgements, the other's reader answers
// them through its writer, and the first measures a round trip from them.
TEST(VKPTransportSrc, AcknowledgementsRoundTripBetweenTwoTransports) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    // Both directions of one end share a socket, and the reader is given the writer of its own
    // side, through which it answers ack requests and to which it passes the acknowledgements it
    // receives.
    struct Side {
        YSmartPtr<YSocketPosix> socket;
        YSmartPtr<VKPTransportDest> writer;
        YSmartPtr<VKPTransportSrc> reader;
        YSmartPtr<EventLog> log;
    } sides[2];
    for (int i = 0; i < 2; ++i) {
        Side& side = sides[i];
        side.socket = YSocketPosix::socketWithAcceptedDescriptor(fds[i], nullptr, 0);
        side.writer = new VKPTransportDest;
        side.writer->replaceOutputStream(YSocketOutputStream::outputStreamWithSocket(side.socket), false);
        // This comes before the reader's thread starts, so the writer can already send control
        // packets when the first request arrives.
        side.writer->startMultichannel();
        side.reader = new VKPTransportSrc(side.writer, nullptr, nullptr);
        side.reader->replaceInputStream(YSocketInputStream::inputStreamWithSocket(side.socket));
        side.reader->startMultichannel();
        side.log = new EventLog;
        side.log->attach(side.reader);
        side.reader->addChannelHandler(2, side.log, nullptr);
        side.reader->start();
    }
    // Only side 0 asks, so side 1 sends the acknowledgements and side 0 is the one that can
    // measure a round trip.
    ASSERT_EQ(sides[0].writer->sendAckRequest(1000), kYResultOK);
    YSmartPtr<YOutputStream> channel = sides[0].writer->multichannelDest()->streamForChannel(2);
    // The test takes its own reference, so the figures stay within reach whatever the transport
    // does with its writer.
    YSmartPtr<VKPMultichannelWriter> writer = sides[0].writer->multichannelWriter();
    // Data until an acknowledgement has matched a packet and the history drained. The bytes just
    // written count as in flight only once the writer has sent them, so nothing may be left
    // buffered either. The state is read a while after each write, before the next one: a write
    // may go out before it returns, and its acknowledgement cannot have come back yet.
    for (int i = 0; i < 2000; ++i) {
        // The check starts at i = 2, after two writes, as counters that are all zero would also
        // describe a writer that has sent nothing. With 2 ms a turn the loop gives up after 4 s or
        // a little more.
        if (i > 1 && writer->bufferedBytes() == 0 && writer->bytesInFlight() == 0 && writer->historyCount() == 0)
            break;
        ASSERT_EQ(channel->write("data", 4), kYResultOK);
        ASSERT_TRUE(sides[1].log->waitForLines(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(writer->bytesInFlight(), 0u);
    EXPECT_GE(writer->networkRateInfo().roundTripTime, 0);
    // Both streams of a side are stopped before its thread is joined, so the join does not wait
    // for more input from the other side.
    for (Side& side : sides) {
        side.reader->stop();
        side.writer->stop();
        side.reader->join();
    }
    // One joined run of channel 2 (the end of the connection may follow it).
    EXPECT_EQ(sides[1].log->lines()[0].rfind("data 2 ", 0), 0u);
}

}  // namespace
