/*
 * Checks how a server module cuts incoming channel bytes into messages, hands them to
 * handleMessage, reports failures and writes answers. Helpers build the input: a message is
 * encoded, prefixed with its length as a zigzag varint, and appended to a byte vector. Most tests
 * feed such bytes to dataReceived of an echo module, then compare what reached an in-memory
 * stream, which failures were recorded and whether bufferedLength is back to 0. Small modules
 * defined next to their tests cover the base handler, plain sending and sending from a second
 * thread.
 */
#include "Engine/VKP/Server/VKPServerModule.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "../Protocol/VKPChannelMessageTable.h"
#include "VKPServerModuleEcho.h"
#include "foundation/YDataOutputStream.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Writes a length as a zigzag varint, seven bits per byte with the low bits first. Zigzag maps a
// non-negative n to 2n, hence the shift; odd values stand for negative numbers, which this helper
// can't produce. Example: 300 becomes 600 (0x258), written as 0xD8 0x04.
void appendVarint(Bytes* out, uint64_t length) {
    uint64_t u = length << 1;
    while (u >= 0x80) {
        // The cast keeps the low seven bits and the set top bit, which says another byte follows.
        out->push_back(static_cast<uint8_t>(u | 0x80));
        u >>= 7;
    }
    out->push_back(static_cast<uint8_t>(u));
}

// The length counts the message bytes alone, not the prefix itself.
void appendFrame(Bytes* out, const Bytes& message) {
    appendVarint(out, message.size());
    out->insert(out->end(), message.begin(), message.end());
}

Bytes encoded(MDataCoding* message) {
    YSmartPtr<YMutableData> data;
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and so don't
    // compile in a function that returns Bytes.
    EXPECT_EQ(vkpEncodeChannelMessage(message, &data), kYResultOK);
    const uint8_t* p = static_cast<const uint8_t*>(data->bytes());
    return Bytes(p, p + data->length());
}

// The framed messages of every table row of one channel.
Bytes framedRows(VKPChannelKind channel, int* count) {
    Bytes stream;
    *count = 0;
    for (const VKPChannelMessageRow& row : vkpChannelMessageRows()) {
        // The table mixes channels, and an echo module decodes with one channel's vocabulary, so
        // rows of other channels must stay out of the stream.
        if (row.channel != channel)
            continue;
        appendFrame(&stream, encoded(row.build()));
        ++*count;
    }
    return stream;
}

Y_STATICS(FailureRecorder);

// Keeps each reported code and text at the same index in two vectors, so tests can check both how
// often a failure was reported and what it said. A null text is stored as an empty string.
class FailureRecorder final : public YInherits<YObject, FailureRecorder_statics::typeNameVal> {
public:
    void onFailure(YSmartPtr<VKPServerModule>, YResultValue code, YSmartPtr<YString> text) {
        codes.push_back(code);
        texts.push_back(text ? text->UTF8String() : "");
    }
    std::vector<YResult> codes;
    std::vector<std::string> texts;
};

// An echo module on an in-memory channel stream, with its failures recorded.
struct EchoChannel {
    explicit EchoChannel(const char* tag) {
        // The tag selects the vocabulary the module decodes with, so it has to be accepted before
        // any bytes are fed. start is not called here; the stream is set directly instead.
        EXPECT_TRUE(module->acceptChannel(5, YData::dataWithBytes(tag, std::strlen(tag))));
        module->setChannelStream(YDataOutputStream::outputStreamToData(sent));
        module->onModuleFailure().add(ySelector(recorder.get(), &FailureRecorder::onFailure).get());
    }
    // Members are destroyed in reverse order, the recorder before the module, so the callbacks are
    // removed here while both still exist.
    ~EchoChannel() { module->onModuleFailure().removeAll(); }
    // Feeds the half-open range [from, to) as one run; from equal to to gives a run of no bytes.
    void feed(const Bytes& bytes, size_t from, size_t to) { module->dataReceived(5, bytes.data() + from, to - from); }
    Bytes output() const {
        const uint8_t* p = static_cast<const uint8_t*>(sent->bytes());
        return Bytes(p, p + sent->length());
    }

    YSmartPtr<VKPServerModuleEcho> module{new VKPServerModuleEcho()};
    YSmartPtr<YMutableData> sent = YMutableData::data();
    YSmartPtr<FailureRecorder> recorder{new FailureRecorder()};
};

// Mirrors the tag table in VKPServerModuleEcho::acceptChannel; a tag paired with another kind here
// would feed the module rows of the wrong vocabulary.
const struct {
    const char* tag;
    VKPChannelKind channel;
} kEchoChannels[] = {
    {"ECHOVIDEO", kVKPChannelVideo},
    {"ECHOINPUT", kVKPChannelInput},
    {"ECHOCLIPBOARD", kVKPChannelClipboard},
};

}  // namespace

TEST(VKPServerModuleTest, AcceptsItsTagsOnly) {
    YSmartPtr<VKPServerModuleEcho> module(new VKPServerModuleEcho());
    EXPECT_EQ(module->channel(), -1);
    EXPECT_FALSE(module->acceptChannel(3, YData::dataWithBytes("VIDEO", 5)));
    EXPECT_FALSE(module->acceptChannel(3, nullptr));
    EXPECT_EQ(module->channel(), -1);
    // The 11 bytes are the nine of the tag, a NUL and an x: parameters may go on after the tag.
    // The explicit length is needed because strlen would stop at the NUL.
    EXPECT_TRUE(module->acceptChannel(3, YData::dataWithBytes("ECHOINPUT\0x", 11)));
    EXPECT_EQ(module->channel(), 3);
    EXPECT_EQ(module->kind(), kVKPChannelInput);
}

// Every row of a channel, as one stream cut in two at every byte (inside length varints too),
// comes back once and in order, and nothing stays buffered.
TEST(VKPServerModuleTest, StreamCutAtEveryByte) {
    for (const auto& echo : kEchoChannels) {
        SCOPED_TRACE(echo.tag);
        int count = 0;
        const Bytes stream = framedRows(echo.channel, &count);
        // Both ends are included, so the first and last rounds also feed an empty run. Each cut
        // gets a new channel, so no buffered bytes or counts carry over.
        for (size_t cut = 0; cut <= stream.size(); ++cut) {
            EchoChannel channel(echo.tag);
            channel.feed(stream, 0, cut);
            channel.feed(stream, cut, stream.size());
            // Equality with the input holds only if each row re-encodes to the very bytes it was
            // decoded from.
            ASSERT_EQ(channel.output(), stream) << "cut at " << cut;
            EXPECT_EQ(channel.module->handled, count);
            EXPECT_EQ(channel.module->bufferedLength(), 0u);
            EXPECT_TRUE(channel.recorder->codes.empty());
        }
    }
}

TEST(VKPServerModuleTest, ByteByByteAndThreeInOne) {
    int count = 0;
    const Bytes stream = framedRows(kVKPChannelInput, &count);
    EchoChannel single("ECHOINPUT");
    for (size_t i = 0; i < stream.size(); ++i)
        single.feed(stream, i, i + 1);
    EXPECT_EQ(single.output(), stream);

    Bytes three;
    // Row 0 serves as the sample video message here and in later tests, so the table must keep a
    // video row first.
    for (int i = 0; i < 3; ++i)
        appendFrame(&three, encoded(vkpChannelMessageRows()[0].build()));
    EchoChannel video("ECHOVIDEO");
    video.feed(three, 0, three.size());
    EXPECT_EQ(video.output(), three);
    EXPECT_EQ(video.module->handled, 3);
    EXPECT_EQ(video.module->bufferedLength(), 0u);
}

// A failing message is reported once and stepped over: the first and third of three are handled.
TEST(VKPServerModuleTest, FailingMiddleMessage) {
    const Bytes good = encoded(vkpChannelMessageRows()[0].build());
    // 0x14 is 20, which zigzag decodes to 10.
    const Bytes unknownType = {0x00, 0x14};  // video type 10
    Bytes stream;
    appendFrame(&stream, good);
    appendFrame(&stream, unknownType);
    appendFrame(&stream, good);
    EchoChannel channel("ECHOVIDEO");
    channel.feed(stream, 0, stream.size());
    Bytes expected;
    appendFrame(&expected, good);
    appendFrame(&expected, good);
    EXPECT_EQ(channel.output(), expected);
    // The echo module counts a call before it decodes, so the failing message is included although
    // only two answers were sent.
    EXPECT_EQ(channel.module->handled, 3);
    ASSERT_EQ(channel.recorder->codes.size(), 1u);
    EXPECT_EQ(channel.recorder->codes[0], -1);
    EXPECT_EQ(channel.recorder->texts[0], "decoding message failed");
    EXPECT_EQ(channel.module->bufferedLength(), 0u);
}

// Lengths that cannot be resynchronised: reported once, the channel's later bytes dropped.
TEST(VKPServerModuleTest, UnreadableLengths) {
    const Bytes good = encoded(vkpChannelMessageRows()[0].build());
    Bytes overCap;
    // No message bytes follow the prefix: the length alone must trigger the failure.
    appendVarint(&overCap, VKPServerModule::kDefaultMaxMessageLength + 1);
    Bytes negative = {0x01};  // zigzag -1
    // Every byte has its continuation bit set, so the varint never ends; a 64-bit value needs at
    // most ten bytes.
    Bytes malformed(11, 0x80);
    const struct {
        const char* name;
        Bytes prefix;
        YResult code;
    } rows[] = {
        {"cap + 1", overCap, -4},
        {"negative length", negative, -4},
        {"varint of 11 bytes", malformed, -4},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EchoChannel channel("ECHOVIDEO");
        Bytes stream;
        appendFrame(&stream, good);
        stream.insert(stream.end(), row.prefix.begin(), row.prefix.end());
        appendFrame(&stream, good);
        // Split so that the bad length arrives in pieces and more data follows it.
        const size_t half = good.size() + 2;
        channel.feed(stream, 0, half);
        channel.feed(stream, half, stream.size());
        Bytes after;
        appendFrame(&after, good);
        // A well-formed frame in a run of its own must be dropped too: the output stays at the one
        // message that came before the bad length.
        channel.feed(after, 0, after.size());
        Bytes expected;
        appendFrame(&expected, good);
        EXPECT_EQ(channel.output(), expected);
        ASSERT_EQ(channel.recorder->codes.size(), 1u);
        EXPECT_EQ(channel.recorder->codes[0], row.code);
        EXPECT_EQ(channel.module->bufferedLength(), 0u);
    }
}

// A length cut by the end of a run and completed by the last byte of the next one is judged at
// once, not left in the buffer until more data comes.
TEST(VKPServerModuleTest, LengthCompletedByTheLastByteOfARun) {
    const Bytes good = encoded(vkpChannelMessageRows()[0].build());
    EchoChannel channel("ECHOVIDEO");
    Bytes stream;
    appendFrame(&stream, good);
    // Groups 0x7F, 0x7F and 0x0C give 127 + 16256 + 196608 = 212991; being odd, it decodes to
    // -106496.
    const Bytes negative = {0xff, 0xff, 0x0c};  // a three-byte zigzag of a negative length
    stream.insert(stream.end(), negative.begin(), negative.end());
    // The first run ends after the first 0xff, and the second brings the other two bytes, so its
    // last byte is the one that ends the varint.
    channel.feed(stream, 0, stream.size() - 2);
    channel.feed(stream, stream.size() - 2, stream.size());
    Bytes expected;
    appendFrame(&expected, good);
    EXPECT_EQ(channel.output(), expected);
    ASSERT_EQ(channel.recorder->codes.size(), 1u);
    EXPECT_EQ(channel.recorder->codes[0], -4);
    EXPECT_EQ(channel.module->bufferedLength(), 0u);
}

TEST(VKPServerModuleTest, SettableCap) {
    EchoChannel channel("ECHOVIDEO");
    const Bytes good = encoded(vkpChannelMessageRows()[0].build());
    // The cap is inclusive: a message of exactly this length passes, and one byte more is refused.
    channel.module->setMaxMessageLength(good.size());
    Bytes stream;
    appendFrame(&stream, good);
    channel.feed(stream, 0, stream.size());
    EXPECT_TRUE(channel.recorder->codes.empty());
    Bytes longer = good;
    longer.push_back(0);
    Bytes bad;
    appendFrame(&bad, longer);
    channel.feed(bad, 0, 1);  // only the length: refused before anything is buffered
    ASSERT_EQ(channel.recorder->codes.size(), 1u);
    EXPECT_EQ(channel.module->bufferedLength(), 0u);
}

Y_STATICS(PlainModule);

// A module that keeps the base's handleMessage.
class PlainModule final : public YInherits<VKPServerModule, PlainModule_statics::typeNameVal> {
public:
    bool acceptChannel(int64_t, YData*) override { return true; }
    bool needsRCPermission() override { return true; }
    YResult start(VKPChannelParams*) override { return kYResultOK; }
    void stop() override {}
};

// A zero length is a complete message and still reaches the handler, whose failure in the base
// class arrives as code -7.
TEST(VKPServerModuleTest, BaseHandlerAndEmptyMessage) {
    YSmartPtr<PlainModule> module(new PlainModule());
    YSmartPtr<FailureRecorder> recorder(new FailureRecorder());
    module->onModuleFailure().add(ySelector(recorder.get(), &FailureRecorder::onFailure).get());
    const uint8_t empty[] = {0x00};  // a message of length 0
    module->dataReceived(0, empty, 1);
    ASSERT_EQ(recorder->codes.size(), 1u);
    EXPECT_EQ(recorder->codes[0], -7);
    EXPECT_EQ(recorder->texts[0], "decoding message failed");
    module->onModuleFailure().removeAll();
}

TEST(VKPServerModuleTest, SendMessageDataWritesLengthThenBytes) {
    YSmartPtr<PlainModule> module(new PlainModule());
    YSmartPtr<YMutableData> sent = YMutableData::data();
    // Had this been kept for later, the total below would exceed 302 bytes, which is two for the
    // length and 300 for the message.
    module->sendMessageData("x", 1);  // no stream yet: nothing happens
    module->setChannelStream(YDataOutputStream::outputStreamToData(sent));
    Bytes message(300, 0x5A);
    module->sendMessageData(message.data(), message.size());
    ASSERT_EQ(sent->length(), 302u);
    const uint8_t* p = static_cast<const uint8_t*>(sent->bytes());
    EXPECT_EQ(p[0], 0xD8);
    EXPECT_EQ(p[1], 0x04);
    EXPECT_EQ(Bytes(p + 2, p + 302), message);
}

Y_STATICS(ThreadSendingModule);

// A module that answers each message from a thread of its own and waits for that thread inside
// handleMessage, where the reader holds the module's mutex, as a module waiting for its worker
// does.
class ThreadSendingModule final : public YInherits<VKPServerModule, ThreadSendingModule_statics::typeNameVal> {
public:
    bool acceptChannel(int64_t, YData*) override { return true; }
    bool needsRCPermission() override { return true; }
    YResult start(VKPChannelParams*) override { return kYResultOK; }
    void stop() override {}
    YResult handleMessage(const uint8_t* bytes, uint64_t length) override {
        std::vector<uint8_t> message(bytes, bytes + length);
        // The lambda owns a copy of the message, since after a timeout the thread can outlive this
        // call and the caller's buffer.
        std::future<void> done = std::async(std::launch::async, [this, message] {
            sendMessageData(message.data(), message.size());
        });
        // The wait is bounded so that a sender blocked on the mutex gives false, not a test that
        // hangs.
        answeredInTime = done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        // A sender still waiting for the mutex goes on once this returns; the test waits for it.
        pending = std::move(done);
        return kYResultOK;
    }
    bool answeredInTime = false;
    std::future<void> pending;
};

TEST(VKPServerModuleTest, AnotherThreadSendsWhileTheReaderHoldsTheModule) {
    YSmartPtr<ThreadSendingModule> module(new ThreadSendingModule());
    YSmartPtr<YMutableData> sent = YMutableData::data();
    module->setChannelStream(YDataOutputStream::outputStreamToData(sent));
    // 0x04 is the zigzag length 2, so the answer must be these same three bytes.
    const uint8_t framed[] = {0x04, 'h', 'i'};
    module->dataReceived(0, framed, sizeof framed);
    // Joins the sender before its output is read and before the module it uses goes away.
    module->pending.wait();
    EXPECT_TRUE(module->answeredInTime);
    ASSERT_EQ(sent->length(), 3u);
    EXPECT_EQ(std::memcmp(sent->bytes(), framed, 3), 0);
}
