/*
 * Tests recording and paced playback by comparing files byte for byte and by checking dispatched
 * events against a fake clock. The recording half drives a recorder into memory, then splits the
 * result into greeting, records and trailer. The playback half opens recorder output or hand-built
 * files, steps the reader, and logs each event together with the reader's clock at that moment.
 * Waits are replaced by a callback that moves the fake clock, so a test can change rate, pause,
 * stop or drop the stream at a chosen point inside a wait. The last test plays with the reader's
 * own thread and real waiting instead.
 */
#include "Engine/VKP/VKPRecording.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Engine/VKP/MVKPTransportCallback.h"
#include "Engine/VKP/Protocol/VKP.h"
#include "Engine/VKP/VKPTransportSrc.h"
#include "foundation/YArray.h"
#include "foundation/YConstantString.h"
#include "foundation/YData.h"
#include "foundation/YDataInputStream.h"
#include "foundation/YDataOutputStream.h"
#include "foundation/YDictionary.h"
#include "foundation/YNumber.h"
#include "foundation/YPropertyList.h"
#include "foundation/YPropertyListWriter.h"
#include "foundation/YString.h"
#include "tests/Engine/VKP/VKPTransportTestSupport.h"

// The recorder's file layout byte for byte, the reader's check of a file, and paced playback on a
// clock the test drives: every wait of the reader advances that clock instead of sleeping.

namespace {

using namespace vkpTest;

// The text is 14 characters, for example VKP003.012.007, and the fifteenth byte is the terminating
// zero that snprintf writes. This holds while each part fits in three digits.
Bytes greeting(int major, int minor, int patch) {
    char text[16];
    std::snprintf(text, sizeof text, "VKP%03d.%03d.%03d", major, minor, patch);
    return Bytes(text, text + 15);
}

// Copies the contents, so a snapshot taken earlier can be compared with the same buffer after more
// operations.
Bytes bytesOf(YData* data) {
    const uint8_t* p = static_cast<const uint8_t*>(data->bytes());
    return Bytes(p, p + data->length());
}

// varint 2, the property list, its u32 length.
Bytes trailer(YObject* root, int64_t version = 2) {
    Bytes body;
    appendVarint(&body, version);
    YSmartPtr<YMutableData> list = YPropertyListWriter::dataWithPropertyList(root);
    Bytes listBytes = bytesOf(list.get());
    body.insert(body.end(), listBytes.begin(), listBytes.end());
    // The length covers the version varint and the property list but not its own four bytes, which
    // is why a reader finds the trailer by going back 4 plus this value from the end.
    Bytes length = le32s({static_cast<uint32_t>(body.size())});
    return concat({body, length});
}

// Builds the trailer dictionary the tests expect when no extra info was passed to finish. The
// value is in milliseconds, while record timestamps are in microseconds.
YSmartPtr<YDictionary> durationDictionary(int32_t milliseconds) {
    YSmartPtr<YMutableDictionary> info = YMutableDictionary::dictionary();
    info->setObjectForKey(YNumber::numberWithInt(milliseconds), YSTR("duration"));
    return info;
}

// Splits a finished file into its records and its trailer dictionary.
struct ParsedFile {
    Bytes greeting;
    std::vector<Packet> records;
    std::vector<int64_t> timestamps;
    YSmartPtr<YDictionary> info;
};

// Works from the back: the last four bytes give the trailer length, the trailer start follows from
// it, and whatever lies between byte 15 and that start is records. It returns a value, so it has
// to use EXPECT checks; the ASSERT macros need a void function.
ParsedFile parseFile(const Bytes& file) {
    ParsedFile parsed;
    // 19 is the 15-byte greeting plus the 4-byte length.
    EXPECT_GE(file.size(), 19u);
    parsed.greeting.assign(file.begin(), file.begin() + 15);
    // Assembled by hand as little-endian. The top byte is widened to unsigned before the shift
    // because shifting a promoted int by 24 could reach the sign bit.
    const uint32_t trailerLength = file[file.size() - 4] | (file[file.size() - 3] << 8) |
                                   (file[file.size() - 2] << 16) | (static_cast<uint32_t>(file[file.size() - 1]) << 24);
    const size_t trailerStart = file.size() - 4 - trailerLength;
    Bytes records(file.begin() + 15, file.begin() + static_cast<ptrdiff_t>(trailerStart));
    parsed.records = parsePackets(records);
    // Timestamps: parsePackets skips them, so read them again.
    YReadByteBuffer reader(records.data(), records.size());
    // Each turn steps over one type byte, reads the channel, timestamp and length varints, then
    // jumps over the payload. One timestamp is pushed per record, so the list stays parallel to
    // the parsed records and both can be indexed together.
    while (reader.remaining() > 0) {
        int64_t channel = 0, timestamp = 0, length = 0;
        (void)reader.setPosition(reader.position() + 1);
        (void)reader.readVarint(&channel);
        (void)reader.readVarint(&timestamp);
        (void)reader.readVarint(&length);
        (void)reader.setPosition(reader.position() + static_cast<uint64_t>(length));
        parsed.timestamps.push_back(timestamp);
    }
    // Varints here are zigzag coded, so 2 is stored as the single byte 0x04. That is also why the
    // property list starts one byte further on and is one byte shorter than the trailer length.
    EXPECT_EQ(file[trailerStart], 0x04) << "trailer version 2";
    YSmartPtr<YObject> root = YPropertyList::propertyListWithBytes(file.data() + trailerStart + 1, trailerLength - 1);
    parsed.info = yQueryPtr<YDictionary>(root.get());
    EXPECT_TRUE(parsed.info);
    return parsed;
}

// A missing or non-numeric entry fails the check and returns -1, which matches no duration the
// tests expect, so the caller goes on without touching a null pointer.
int64_t durationOf(YDictionary* info) {
    YNumber* number = yQuery<YNumber>(info->objectForKey(YSTR("duration")).get());
    EXPECT_NE(number, nullptr);
    return number ? number->int64Value() : -1;
}

// A recording that writes into a memory buffer and takes its time from a fake clock in
// microseconds. The clock is installed before anything is written, so no timestamp depends on real
// time.
struct Recorder {
    FakeClock clock;
    YSmartPtr<YMutableData> data = YMutableData::data();
    YSmartPtr<VKPRecording> recording;
    Recorder() {
        recording = new VKPRecording(YDataOutputStream::outputStreamToData(data.get()));
        recording->setClock(clock.clock());
    }
    Bytes bytes() { return bytesOf(data.get()); }
};

TEST(VKPRecording, GreetingAndEndRecordOnlyFile) {
    Recorder r;
    // The major number sits above the low 16 bits and the minor number in them; the shift binds
    // tighter than the or, so this is 3.12 with patch 7.
    ASSERT_EQ(r.recording->writeHeader(3 << 16 | 12, 7), 0);
    // The greeting goes out once.
    ASSERT_EQ(r.recording->writeHeader(4 << 16, 0), 0);
    // Moved away from zero on purpose: a recorder that stored the raw clock would write 5000000 in
    // the end record instead of 0.
    r.clock.set(5000000);
    ASSERT_EQ(r.recording->finish(nullptr), 0);
    const Bytes file = r.bytes();
    // 0x84 is type 132, the end record, followed by channel 0, timestamp 0 and length 0.
    const Bytes head = concat({greeting(3, 12, 7), Bytes{0x84, 0x00, 0x00, 0x00}});
    // Beyond the head there must be a version byte, four length bytes and at least one byte of
    // property list. Asserted first so that the slices below stay within the file.
    ASSERT_GT(file.size(), head.size() + 5);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + static_cast<ptrdiff_t>(head.size())), head);
    // The end record started the clock at 0, so the duration is 0 as well.
    const ParsedFile parsed = parseFile(file);
    EXPECT_EQ(parsed.info->count(), 1u);
    EXPECT_EQ(durationOf(parsed.info.get()), 0);
    EXPECT_EQ(Bytes(file.begin() + static_cast<ptrdiff_t>(head.size()), file.end()), trailer(durationDictionary(0).get()));
    // Finished: every operation is a no-op.
    EXPECT_EQ(r.recording->recordMarker(), 0);
    EXPECT_EQ(r.recording->finish(nullptr), 0);
    // The return values alone would not show that nothing was appended, so the whole file is
    // compared again.
    EXPECT_EQ(r.bytes(), file);
}

// Walks one recording through each record type and a pause. The first record at 10000000 becomes
// the origin, so the data record at 10001500 is stamped 1500, and every later stamp is the fake
// time minus the origin minus the 4 s pause.
TEST(VKPRecording, RecordsCarryTheirPayloadsAndClockTimestamps) {
    Recorder r;
    ASSERT_EQ(r.recording->writeHeader(1 << 16 | 3, 0), 0);
    r.clock.set(10000000);
    const Bytes params{'V', 'I', 'D'};
    ASSERT_EQ(r.recording->recordChannelOpen(2, YData::dataWithBytes(params.data(), params.size())), 0);
    r.clock.set(10001500);
    const Bytes message{0xAA, 0xBB, 0xCC};
    ASSERT_EQ(r.recording->recordChannelData(2, message.data(), message.size()), 0);
    // Paused for 4 s: the time does not count.
    r.clock.set(11000000);
    r.recording->pauseClock();
    r.clock.set(15000000);
    // Read while still paused: 11000000 minus the origin 10000000, with the 4 s since the pause
    // left out.
    EXPECT_EQ(r.recording->clockValue(), 1000000);
    r.recording->resumeClock();
    r.clock.set(15250000);
    // 15250000 - 10000000 - 4000000 gives the 1250000 expected here. The close follows with no
    // clock change and shares that timestamp.
    ASSERT_EQ(r.recording->recordMarker(), 0);
    ASSERT_EQ(r.recording->recordChannelClose(2), 0);
    EXPECT_EQ(r.recording->lastTimestamp(), 1250000);
    r.clock.set(16000000);
    YSmartPtr<YMutableDictionary> info = YMutableDictionary::dictionary();
    // The object comes first and the key second, so this stores the value host under the key
    // viewer. The check at the end reads it back the same way round.
    info->setObjectForKey(YSTR("host"), YSTR("viewer"));
    ASSERT_EQ(r.recording->finish(info.get()), 0);

    const ParsedFile parsed = parseFile(r.bytes());
    EXPECT_EQ(parsed.greeting, greeting(1, 3, 0));
    struct Expected {
        uint8_t type;
        int64_t channel;
        Bytes payload;
        int64_t timestamp;
    };
    // Open and close records carry channel 0 in their header and name the real channel inside the
    // payload, where 0x04 is varint 2. The open payload goes on with 0x06, the parameter length 3,
    // and the parameter bytes. Data records put the channel in the header instead.
    const std::vector<Expected> expected = {
        {129, 0, {0x04, 0x06, 'V', 'I', 'D'}, 0},
        // The channel's framing: varint 3 (0x06) and the message; its length field says 4.
        {128, 2, {0x06, 0xAA, 0xBB, 0xCC}, 1500},
        {131, 0, {}, 1250000},
        {130, 0, {0x04}, 1250000},
        {132, 0, {}, 2000000},
    };
    ASSERT_EQ(parsed.records.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(parsed.records[i].type, expected[i].type);
        EXPECT_EQ(parsed.records[i].channel, expected[i].channel);
        EXPECT_EQ(parsed.records[i].payload, expected[i].payload);
        EXPECT_EQ(parsed.timestamps[i], expected[i].timestamp);
    }
    // The end record's 2000000 microseconds as milliseconds. The duration is added next to the
    // caller's own entries, which must survive.
    EXPECT_EQ(durationOf(parsed.info.get()), 2000);
    YString* viewer = yQuery<YString>(parsed.info->objectForKey(YSTR("viewer")).get());
    ASSERT_NE(viewer, nullptr);
    EXPECT_TRUE(viewer->isEqual(YSTR("host")));
}

// The origin is set by the first record, so a pause and resume before it have nothing to subtract
// from. The marker is stamped 0 although the fake clock stands at 51000000.
TEST(VKPRecording, PauseBeforeTheFirstRecordLeavesTheClockAtZero) {
    Recorder r;
    r.clock.set(50000000);
    r.recording->pauseClock();
    r.recording->resumeClock();
    r.clock.set(51000000);
    ASSERT_EQ(r.recording->recordMarker(), 0);
    EXPECT_EQ(r.recording->lastTimestamp(), 0);
}

TEST(VKPRecording, WriteFailuresAreReturnedAndFinishReleasesTheStream) {
    YSmartPtr<CaptureOutputStream> stream(new CaptureOutputStream);
    YSmartPtr<VKPRecording> recording(new VKPRecording(stream.get()));
    ASSERT_EQ(recording->writeHeader(1 << 16, 0), 0);
    stream->failWith(kYResultConnectionReset);
    // The stream's own error code has to come through unchanged, from a record and from finish
    // alike.
    EXPECT_EQ(recording->recordMarker(), kYResultConnectionReset);
    EXPECT_EQ(recording->finish(nullptr), kYResultConnectionReset);
    const uint64_t writes = stream->writes().size();
    // Even a finish that failed ends the recording: the next record reports 0 and, as the write
    // count shows, no longer reaches the stream.
    EXPECT_EQ(recording->recordMarker(), 0);
    EXPECT_EQ(stream->writes().size(), writes);
}

// --- playback -----------------------------------------------------------------------------------

Y_STATICS(PlaybackLog);

// The dispatched events with the reader's clock at each; hooks let a test act at an event.
class PlaybackLog final : public YInheritsImplements1<YObject, MVKPTransportCallback, PlaybackLog_statics::typeNameVal> {
public:
    // Keeps a plain pointer to the reader, which must therefore outlive the log's use of it.
    // Channel data does not come through these events; it needs the log to be registered as a
    // channel handler as well.
    void attach(VKPTransportSrc* reader) {
        m_reader = reader;
        reader->onCommand().add(ySelector(this, &PlaybackLog::command));
        reader->onAuthResult().add(ySelector(this, &PlaybackLog::authResult));
        reader->onPeerInfo().add(ySelector(this, &PlaybackLog::peerInfo));
        reader->onRecordedChannelOpen().add(ySelector(this, &PlaybackLog::open));
        reader->onRecordedChannelClose().add(ySelector(this, &PlaybackLog::close));
        reader->onRecordedMarker().add(ySelector(this, &PlaybackLog::marker));
        reader->onRecordedEnd().add(ySelector(this, &PlaybackLog::end));
    }
    void dataReceived(int64_t channel, const uint8_t* bytes, uint64_t length) override {
        add("data " + std::to_string(channel) + " " + hexText(bytes, length));
    }
    void command(int32_t command, const uint8_t*, uint64_t) { add("cmd " + std::to_string(command)); }
    void authResult(int64_t result) { add("authresult " + std::to_string(result)); }
    void peerInfo(YSmartPtr<YDictionary>) { add("peerinfo"); }
    void open(int64_t channel, YSmartPtr<YData> parameters) {
        add("open " + std::to_string(channel) + " " + hexText(static_cast<const uint8_t*>(parameters->bytes()), parameters->length()));
    }
    void close(int64_t channel) { add("close " + std::to_string(channel)); }
    void marker() { add("marker"); }
    // By default the end event stops the reader, and that is what lets the stepping loop finish. A
    // test that sets onEnd takes over this duty and has to stop the reader itself.
    void end() {
        add("end");
        if (onEnd)
            onEnd();
        else
            m_reader->stop();
    }

    // The order matters: line and clock are stored before the hook runs. A hook can therefore
    // count the current event in lines, and time it adds does not alter the clock logged for that
    // event.
    void add(const std::string& line) {
        lines.push_back(line);
        clocks.push_back(m_reader->playbackClock());
        if (onEvent)
            onEvent(line);
    }

    std::vector<std::string> lines;
    std::vector<int64_t> clocks;
    std::function<void(const std::string&)> onEvent;
    std::function<void()> onEnd;

private:
    VKPTransportSrc* m_reader = nullptr;
};

// A reader playing `file` on a fake clock whose waits advance it; each wait is logged, with the
// fake time at which it began.
struct Player {
    FakeClock clock;
    YSmartPtr<VKPTransportSrc> reader{new VKPTransportSrc(nullptr, nullptr, nullptr)};
    YSmartPtr<PlaybackLog> log{new PlaybackLog};
    std::vector<double> waits;
    // When set, it replaces the default step of the clock, so the hook must call advance itself
    // for playback time to move on.
    std::function<void(double)> onWait;
    YSmartPtr<YDictionary> info;
    VKPCmdHello version;

    Player() {
        reader->setClock(clock.clock());
        // The wait is logged before the hook runs, so a hook can use the size of waits to tell
        // which wait it is in, counting from 1. A negative value means waiting without a time
        // limit, so there is no span to advance by.
        reader->setPlaybackWait([this](double seconds) {
            waits.push_back(seconds);
            if (onWait)
                onWait(seconds);
            else if (seconds >= 0)
                advance(seconds);
        });
        log->attach(reader);
        reader->addChannelHandler(2, log.get(), nullptr);
    }
    // Adding 0.5 rounds to the nearest microsecond. Plain truncation would lose one whenever the
    // product lands just below a whole number, and the tests compare clocks exactly.
    void advance(double seconds) { clock.set(clock.now->load() + static_cast<int64_t>(seconds * 1e6 + 0.5)); }
    YResult open(const Bytes& file) {
        // The stream reads the bytes in place: the player keeps them.
        m_file = file;
        return reader->openPlayback(YDataInputStream::inputStreamWithBytes(m_file.data(), m_file.size()), &version, &info);
    }
    // Plays to the end (the end record stops the reader unless a test says otherwise): the last
    // step's result, 0 when the end stopped it.
    YResult play() {
        // Steps until the reader is stopped or a step fails. The limit of 100 steps keeps a reader
        // that never reaches its end from hanging the test.
        YResult result = kYResultOK;
        for (int i = 0; i < 100 && result == kYResultOK && reader->state() != kVKPTransportSrcStopped; ++i)
            result = reader->readStep(1.0);
        return result;
    }
    // Counts unlimited waits, logged as negative values, as zero so that they do not reduce the
    // sum.
    double waitedSeconds() const {
        double total = 0;
        for (double w : waits)
            total += std::max(w, 0.0);
        return total;
    }

private:
    Bytes m_file;
};

// Builds a data record as the recorder writes it: the payload starts with the message's own varint
// length. A one-byte message 07 gives the payload 02 07.
Bytes recordedData(int64_t channel, Bytes message, int64_t timestamp) {
    Bytes payload;
    appendVarint(&payload, static_cast<int64_t>(message.size()));
    payload.insert(payload.end(), message.begin(), message.end());
    return packet(128, channel, payload, timestamp);
}

// A file of markers at the given timestamps (microseconds), then the end record.
Bytes markerFile(const std::vector<int64_t>& timestamps) {
    Bytes file = greeting(1, 3, 0);
    for (int64_t t : timestamps)
        file = concat({file, packet(131, 0, {}, t)});
    // The end record shares the last marker's timestamp, so it is due at once and adds no wait.
    // This is why the expected clock lists in the tests below repeat their last value. With no
    // markers it falls back to 0.
    const int64_t last = timestamps.empty() ? 0 : timestamps.back();
    return concat({file, packet(132, 0, {}, last), trailer(durationDictionary(static_cast<int32_t>(last / 1000)).get())});
}

TEST(VKPRecordingPlayback, WhatTheRecorderWritesPlaysBackInOrder) {
    Recorder r;
    ASSERT_EQ(r.recording->writeHeader(1 << 16 | 3, 4), 0);
    r.clock.set(2000000);
    const Bytes params{'E', 'C', 'H', 'O'};
    ASSERT_EQ(r.recording->recordChannelOpen(2, YData::dataWithBytes(params.data(), params.size())), 0);
    r.clock.set(2300000);
    const Bytes message{1, 2, 3};
    ASSERT_EQ(r.recording->recordChannelData(2, message.data(), message.size()), 0);
    r.clock.set(3000000);
    ASSERT_EQ(r.recording->recordMarker(), 0);
    ASSERT_EQ(r.recording->recordChannelClose(2), 0);
    r.clock.set(3500000);
    ASSERT_EQ(r.recording->finish(nullptr), 0);

    Player p;
    ASSERT_EQ(p.open(r.bytes()), 0);
    EXPECT_EQ(p.version.major, 1);
    EXPECT_EQ(p.version.minor, 3);
    EXPECT_EQ(p.version.patch, 4);
    ASSERT_TRUE(p.info);
    EXPECT_EQ(durationOf(p.info.get()), 1500);
    EXPECT_EQ(p.play(), 0);
    EXPECT_EQ(p.log->lines, std::vector<std::string>({"open 2 4543484f", "data 2 06010203", "marker", "close 2", "end"}));
    // The recorder started at 2000000, so the data at 2300000 plays at 300000 and the end at
    // 3500000 plays at 1500000. Marker and close share one timestamp and come out in file order.
    EXPECT_EQ(p.log->clocks, std::vector<int64_t>({0, 300000, 1000000, 1000000, 1500000}));
    EXPECT_NEAR(p.waitedSeconds(), 1.5, 1e-5);
    // A long gap is split into several bounded waits, so the total is checked separately from the
    // size of each one.
    for (double w : p.waits)
        EXPECT_LE(w, VKPTransportSrc::kPlaybackMaxWait);
}

// Each row damages one part of a file that is otherwise good, and the last check opens the
// undamaged file to show that the damage is what caused the refusal.
TEST(VKPRecordingPlayback, RefusedFilesLeaveTheReaderUntouched) {
    const Bytes records = concat({packet(131, 0, {}, 0), packet(132, 0, {}, 0)});
    const Bytes good = concat({greeting(1, 3, 0), records, trailer(durationDictionary(0).get())});
    YSmartPtr<YArray> array = YArray::arrayWithObject(YSTR("x"));
    struct Row {
        const char* name;
        Bytes file;
    };
    // With size - 18 as the length, the computed trailer start is size - 4 - (size - 18) = 14, one
    // byte before the records can begin at 15.
    Bytes overLength = good;
    // The trailer would reach into the greeting.
    const uint32_t tooLong = static_cast<uint32_t>(good.size() - 18);
    std::copy_n(le32s({tooLong}).begin(), 4, overLength.end() - 4);
    Bytes hugeLength = good;
    std::copy_n(le32s({0xFFFFFFF0u}).begin(), 4, hugeLength.end() - 4);
    Bytes badGreeting = good;
    badGreeting[0] = 'X';
    Bytes badNumber = good;
    // Index 4 is the middle digit of the major number, as the digits begin right after the
    // three-letter prefix.
    badNumber[4] = 'a';
    const std::vector<Row> rows = {
        {"greeting prefix", badGreeting},
        {"greeting number", badNumber},
        {"trailer length past the greeting", overLength},
        {"trailer length beyond the file", hugeLength},
        {"trailer version 1", concat({greeting(1, 3, 0), records, trailer(durationDictionary(0).get(), 1)})},
        {"trailer not a dictionary", concat({greeting(1, 3, 0), records, trailer(array.get())})},
        {"trailer not a property list", concat({greeting(1, 3, 0), records, Bytes{0x04, 1, 2, 3}, le32s({4})})},
        {"shorter than greeting and length", Bytes(good.begin(), good.begin() + 17)},
        {"shorter than the greeting", Bytes(good.begin(), good.begin() + 10)},
        {"empty", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Player p;
        // The reader keeps its varint-framed stream: a command still comes through after the refusal.
        const Bytes live = varintRecord(62, {});
        p.reader->replaceInputStream(YDataInputStream::inputStreamWithBytes(live.data(), live.size()));
        p.reader->switchToVarintFraming();
        // Seeds the output with a known object. Comparing pointers after the refusal then shows
        // that the output was not written, which an equal but new dictionary would not reveal.
        YSmartPtr<YDictionary> info = durationDictionary(7);
        p.info = info;
        EXPECT_EQ(p.open(row.file), -10143);
        EXPECT_EQ(p.info.get(), info.get());
        EXPECT_EQ(p.reader->readStep(1.0), 0);
        EXPECT_EQ(p.log->lines, std::vector<std::string>({"cmd 62"}));
    }
    Player p;
    EXPECT_EQ(p.open(good), 0);
}

// Types 6, 12, 0 and 1 are placed ahead of a recorded data packet. The reader has to skip them
// without losing its place, so the log holds the recorded message and the end alone. The message
// is logged with its length byte, hence 0207.
TEST(VKPRecordingPlayback, LivePacketTypesInAFileAreNotDispatched) {
    YSmartPtr<YMutableData> peer = YPropertyListWriter::dataWithPropertyList(durationDictionary(1).get());
    const Bytes file = concat({greeting(1, 3, 0), packet(6, 0, {0x00}), packet(12, 0, bytesOf(peer.get())),
                               packet(0, 2, {0x02, 0x09}), packet(1, 0, {0x02}), recordedData(2, {0x07}, 0),
                               packet(132, 0, {}, 0), trailer(durationDictionary(0).get())});
    Player p;
    ASSERT_EQ(p.open(file), 0);
    EXPECT_EQ(p.play(), 0);
    EXPECT_EQ(p.log->lines, std::vector<std::string>({"data 2 0207", "end"}));
}

TEST(VKPRecordingPlayback, RateLateness) {
    struct Row {
        const char* name;
        int32_t numerator, denominator;
        std::vector<int64_t> timestamps;
        // Fake seconds added when the first marker is dispatched.
        double delayAfterFirst;
        double expectedWait;
        std::vector<int64_t> expectedClocks;
    };
    const std::vector<Row> rows = {
        {"1/1 keeps the gaps", 1, 1, {0, 1000000, 2000000}, 0, 2.0, {0, 1000000, 2000000, 2000000}},
        {"2/1 halves them", 2, 1, {0, 1000000, 2000000}, 0, 1.0, {0, 1000000, 2000000, 2000000}},
        {"1/2 doubles them", 1, 2, {0, 1000000}, 0, 2.0, {0, 1000000, 1000000}},
        // The clock ran 0.5 s past the second marker: delivered at once, the clock moved to it.
        {"late resyncs", 1, 1, {0, 1000000, 1500000}, 1.5, 0.5, {0, 1000000, 1500000, 1500000}},
        // 80 ms late is within the limit: no resync, the next gap is shortened instead.
        {"slightly late keeps the clock", 1, 1, {0, 1000000, 2000000}, 1.08, 0.92, {0, 1080000, 2000000, 2000000}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Player p;
        // The first packet's timestamp synchronises the clock, wherever the recording starts.
        std::vector<int64_t> shifted;
        // Moves every timestamp by 7 s, and the logged clocks are moved back by the same amount
        // below. A reader that counted from zero would wait 7 s before the first marker and miss
        // the expected total.
        for (int64_t t : row.timestamps)
            shifted.push_back(t + 7000000);
        ASSERT_EQ(p.open(markerFile(shifted)), 0);
        ASSERT_EQ(p.reader->setPlaybackRate(row.numerator, row.denominator), 0);
        bool first = true;
        // Only the first marker adds the row's delay, standing in for slow handling of an event.
        // In the row with 1.08 s the clock is at 1080000 when the marker for 1000000 is
        // dispatched, and the following gap shrinks to 0.92 s.
        p.log->onEvent = [&](const std::string&) {
            if (first)
                p.advance(row.delayAfterFirst);
            first = false;
        };
        EXPECT_EQ(p.play(), 0);
        std::vector<int64_t> clocks;
        for (int64_t c : p.log->clocks)
            clocks.push_back(c - 7000000);
        EXPECT_EQ(clocks, row.expectedClocks);
        EXPECT_NEAR(p.waitedSeconds(), row.expectedWait, 1e-5);
        for (double w : p.waits) {
            EXPECT_GE(w, 0);
            EXPECT_LE(w, VKPTransportSrc::kPlaybackMaxWait);
        }
    }
}

// Opening a file must not reset the rate: 2 s of recording play in 1 s.
TEST(VKPRecordingPlayback, ARateChosenBeforeOpeningApplies) {
    Player p;
    ASSERT_EQ(p.reader->setPlaybackRate(2, 1), 0);
    ASSERT_EQ(p.open(markerFile({0, 1000000, 2000000})), 0);
    EXPECT_EQ(p.play(), 0);
    EXPECT_NEAR(p.waitedSeconds(), 1.0, 1e-5);
}

TEST(VKPRecordingPlayback, RateChangeMidWaitHasNoJump) {
    Player p;
    ASSERT_EQ(p.open(markerFile({0, 1000000})), 0);
    int64_t before = 0, after = 0;
    // Acts after the fifth wait. The gap is waited for in slices of 0.1 s, so the playback clock
    // is then at 500000, halfway to the second marker. Reading it on both sides of the rate change
    // shows whether the change itself moves it.
    p.onWait = [&](double seconds) {
        p.advance(seconds);
        if (p.waits.size() == 5) {
            before = p.reader->playbackClock();
            ASSERT_EQ(p.reader->setPlaybackRate(1, 4), 0);
            after = p.reader->playbackClock();
        }
    };
    // A zero denominator is refused, and the first half second still running at normal speed shows
    // that the earlier rate stayed in force.
    EXPECT_EQ(p.reader->setPlaybackRate(1, 0), kYResultInvalidArguments);
    EXPECT_EQ(p.play(), 0);
    EXPECT_EQ(before, 500000);
    EXPECT_EQ(after, before);
    // 0.5 s at rate 1, the remaining 0.5 s of recording at a quarter speed.
    EXPECT_NEAR(p.waitedSeconds(), 0.5 + 2.0, 1e-5);
    EXPECT_EQ(p.log->clocks, std::vector<int64_t>({0, 1000000, 1000000}));
}

TEST(VKPRecordingPlayback, PauseFreezesTheClockAndPacingResumesWhereItStopped) {
    Player p;
    ASSERT_EQ(p.open(markerFile({0, 1000000, 2000000})), 0);
    int64_t frozen = -1, frozenLater = -1;
    p.onWait = [&](double seconds) {
        p.advance(seconds);
        // 0.3 s into the first gap.
        if (p.waits.size() == 3)
            p.reader->pause();
    };
    // The second event is the marker due at 1000000, released at 300000 by the pause. Thirty fake
    // seconds pass before the resume; had they counted, the third marker would be late and need no
    // wait at all.
    p.log->onEvent = [&](const std::string&) {
        if (p.log->lines.size() != 2)
            return;
        // Paused mid-wait: the packet came early and the clock holds still meanwhile.
        frozen = p.reader->playbackClock();
        p.advance(30.0);
        frozenLater = p.reader->playbackClock();
        p.reader->resume();
    };
    EXPECT_EQ(p.play(), 0);
    EXPECT_EQ(frozen, 300000);
    EXPECT_EQ(frozenLater, 300000);
    EXPECT_EQ(p.log->clocks, std::vector<int64_t>({0, 300000, 2000000, 2000000}));
    // 0.3 s before the pause and 1.7 s after it.
    EXPECT_NEAR(p.waitedSeconds(), 2.0, 1e-5);
}

TEST(VKPRecordingPlayback, NegativeRateWaitsForASignalAndStopEndsWithCancelled) {
    Player p;
    ASSERT_EQ(p.open(markerFile({0, 1000000, 2000000})), 0);
    // A negative rate never brings the next timestamp closer. The first marker still goes out
    // because it sets the clock, and the reader then waits for the second one without a limit.
    ASSERT_EQ(p.reader->setPlaybackRate(-1, 1), 0);
    p.onWait = [&](double seconds) {
        if (seconds < 0) {
            // The only way on: another thread changes the rate.
            ASSERT_EQ(p.reader->setPlaybackRate(1, 1), 0);
            // Returns without advancing: the reader must look at the rate again after waking and
            // work out a new, finite wait.
            return;
        }
        p.advance(seconds);
        // Stopped while the third marker waits.
        if (p.log->lines.size() == 2)
            p.reader->stop();
    };
    // Stopping in the middle of a wait gives a cancelled result and the pending third marker is
    // discarded, unlike a stop from the end event, where the step returns 0.
    EXPECT_EQ(p.play(), kYResultCancelled);
    ASSERT_FALSE(p.waits.empty());
    EXPECT_EQ(p.waits.front(), -1.0);
    EXPECT_EQ(p.log->lines, std::vector<std::string>({"marker", "marker"}));
    EXPECT_EQ(p.reader->state(), kVKPTransportSrcStopped);
}

TEST(VKPRecordingPlayback, DropWhileWaitingEndsWithCancelled) {
    Player p;
    ASSERT_EQ(p.open(markerFile({0, 1000000})), 0);
    p.onWait = [&](double) { p.reader->dropStream(); };
    // A single step delivers the first marker and goes on to wait for the second, so one call is
    // enough to reach the drop.
    EXPECT_EQ(p.reader->readStep(1.0), kYResultCancelled);
    EXPECT_EQ(p.log->lines, std::vector<std::string>({"marker"}));
}

TEST(VKPRecordingPlayback, TheEndRecordPausesForGood) {
    Player p;
    ASSERT_EQ(p.open(markerFile({0, 500000})), 0);
    bool pausedAtEnd = false, pausedAfterResume = false;
    int64_t clockAtEnd = -1, clockLater = -1;
    // Replaces the default stop so that the state at the end can be examined. Resume must have no
    // effect here: the reader stays paused and ten more fake seconds leave the clock at 500000.
    p.log->onEnd = [&] {
        pausedAtEnd = p.reader->isPaused();
        p.reader->resume();
        pausedAfterResume = p.reader->isPaused();
        clockAtEnd = p.reader->playbackClock();
        p.advance(10.0);
        clockLater = p.reader->playbackClock();
        p.reader->stop();
    };
    EXPECT_EQ(p.play(), 0);
    EXPECT_TRUE(pausedAtEnd);
    EXPECT_TRUE(pausedAfterResume);
    EXPECT_EQ(clockAtEnd, 500000);
    EXPECT_EQ(clockLater, 500000);
}

TEST(VKPRecordingPlayback, ThreadPlaysAFileToItsEnd) {
    // The real clock and condition: a file of short gaps, played on the reader's own thread.
    Recorder r;
    ASSERT_EQ(r.recording->writeHeader(1 << 16, 0), 0);
    for (int i = 0; i < 3; ++i) {
        // Gaps of 20000 microseconds, so the recording lasts 40 ms and the real waits stay short.
        r.clock.set(1000 + 20000 * i);
        ASSERT_EQ(r.recording->recordMarker(), 0);
    }
    ASSERT_EQ(r.recording->finish(nullptr), 0);
    const Bytes file = r.bytes();
    YSmartPtr<VKPTransportSrc> reader(new VKPTransportSrc(nullptr, nullptr, nullptr));
    YSmartPtr<PlaybackLog> log(new PlaybackLog);
    log->attach(reader);
    std::mutex mutex;
    std::condition_variable ended;
    bool end = false;
    // Runs on the reader's thread, so the flag is set under the mutex the test waits on. It does
    // not stop the reader, which leaves the paused state to be checked afterwards.
    log->onEnd = [&] {
        std::lock_guard<std::mutex> hold(mutex);
        end = true;
        ended.notify_all();
    };
    // The stream reads the bytes in place, so the file is declared before the reader and outlives
    // it. Null is passed for the version and the info, which this test does not need.
    ASSERT_EQ(reader->openPlayback(YDataInputStream::inputStreamWithBytes(file.data(), file.size()), nullptr, nullptr), 0);
    reader->start();
    {
        std::unique_lock<std::mutex> hold(mutex);
        // The predicate covers an end that arrives before the wait begins and any spurious
        // wake-up. The 20 s limit turns a stuck playback into a failure rather than a hang.
        ASSERT_TRUE(ended.wait_for(hold, std::chrono::seconds(20), [&] { return end; }));
    }
    EXPECT_TRUE(reader->isPaused());
    reader->stop();
    reader->join();
    // The thread has ended: its log is safe to read.
    EXPECT_EQ(log->lines, std::vector<std::string>({"marker", "marker", "marker", "end"}));
}

}  // namespace
