/*
 * Checks media samples as objects and as coded records: their flags, time, bytes and attachments,
 * and which records the decoders refuse. The round-trip tests build a sample, encode it, decode
 * the bytes into an empty mutable sample and compare the two. The failure table does the same from
 * hand-built records and also covers media types, rect lists and window lists. Its rows expect -9
 * where a needed field is missing or has the wrong kind, and mostly -1 where a field is present
 * but its content is unacceptable.
 */
#include "media/YMediaSample.h"

#include <gtest/gtest.h>

#include <functional>

#include "foundation/YDictionary.h"
#include "foundation/YNumber.h"
#include "foundation/YString.h"
#include "media/YMediaSampleBuffer.h"
#include "media/YMediaType.h"
#include "media/YSampleInfoRects.h"
#include "media/YSampleWindowList.h"
#include "tests/media/MediaTestSupport.h"

namespace {

YSmartPtr<YString> str(const char* text) {
    return YString::stringWithUTF8String(text);
}

// The length is passed explicitly because the buffer's bytes carry no promise of a terminating
// zero.
std::string bufferText(YMediaSample* sample) {
    YMediaSampleBuffer* buffer = sample->buffer();
    return std::string(reinterpret_cast<const char*>(buffer->bytes()), buffer->length());
}

TEST(YMediaSampleTest, SampleWithTimeCodesAsSixteenBytes) {
    YSmartPtr<YMediaSample> sample = YMediaSample::sampleWithBytes(nullptr, "abc", 3, 8, nullptr, 1.5);
    std::vector<uint8_t> bytes = encodeRecord(sample);
    // Comparing the exact bytes pins the stored form. A round trip alone would still pass if
    // encoder and decoder changed together and stopped reading older records.
    EXPECT_EQ(bytes, mediaHex("00 10 14 00 00 00 00 00 00 F8 3F 36 06 61 62 63"));

    YSmartPtr<YMutableMediaSample> decoded(new YMutableMediaSample());
    ASSERT_EQ(decodeRecord(decoded, bytes), 0);
    EXPECT_EQ(decoded->flags(), 8u);
    EXPECT_EQ(decoded->time(), 1.5);
    EXPECT_EQ(bufferText(decoded), "abc");
    EXPECT_FALSE(decoded->attachments());
}

// Flag 8 marks a sample whose time counts. A time of 0 or more sets it, a negative one does not,
// and time() answers -1 while it is missing.
TEST(YMediaSampleTest, TimesAndFlags) {
    struct Row {
        const char* name;
        uint64_t flags;
        double time;
        uint64_t storedFlags;
        double reported;
    };
    // In the last row 0x80000001 gains bit 8 and becomes 0x80000009, so the top bit has to survive
    // coding as well.
    const Row rows[] = {
        {"time 0 sets flag 8", 0, 0.0, 8, 0.0},
        {"negative time keeps the flags", 4, -0.5, 4, -1},
        {"flag 16 sends the time but does not report it", 16, -0.25, 16, -1},
        {"other bits travel unchanged", 0x80000001, 2.0, 0x80000009, 2.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YMediaSample> sample = YMediaSample::sampleWithBytes(nullptr, "", 0, row.flags, nullptr, row.time);
        EXPECT_EQ(sample->flags(), row.storedFlags);
        EXPECT_EQ(sample->time(), row.reported);
        YSmartPtr<YMutableMediaSample> decoded(new YMutableMediaSample());
        ASSERT_EQ(decodeRecord(decoded, encodeRecord(sample)), 0);
        EXPECT_EQ(decoded->flags(), row.storedFlags);
        EXPECT_EQ(decoded->time(), row.reported);
        // A time written under flag 16 alone comes back too: the decoded sample writes it again.
        EXPECT_EQ(encodeRecord(decoded), encodeRecord(sample));
    }
}

TEST(YMediaSampleTest, PlainAttachmentsRoundTrip) {
    YSmartPtr<YMutableDictionary> attachments = YMutableDictionary::dictionary();
    // Stored as a 64-bit number and compared below with one made from an int: equality goes by
    // value, not by the width it was created with.
    attachments->setObjectForKey(YNumber::numberWithInt64(42), str("latency"));
    attachments->setObjectForKey(str("value"), str("name"));
    YSmartPtr<YMediaSample> sample = YMediaSample::sampleWithBytes(nullptr, "x", 1, 0, attachments, -1);

    YSmartPtr<YMutableMediaSample> decoded(new YMutableMediaSample());
    ASSERT_EQ(decodeRecord(decoded, encodeRecord(sample)), 0);
    ASSERT_TRUE(decoded->attachments());
    EXPECT_EQ(decoded->attachments()->count(), 2u);
    EXPECT_TRUE(YNumber::numberWithInt(42)->isEqual(decoded->attachment(str("latency"))));
    EXPECT_TRUE(str("value")->isEqual(decoded->attachment(str("name"))));
}

// A rects object can be attached and encoded, but a sample that carries one is refused on decoding
// with -1.
TEST(YMediaSampleTest, RectsAttachmentDoesNotDecode) {
    YSmartPtr<YSampleInfoRects> rects = YSampleInfoRects::rects();
    rects->dirtyRects()->append(YIntRect{1, 2, 3, 4});
    YSmartPtr<YMutableMediaSample> sample(new YMutableMediaSample());
    sample->setAttachment(rects, str("rects"));
    std::vector<uint8_t> bytes = encodeRecord(sample);
    // Shows that encoding produced a record, so the -1 below comes from decoding real content and
    // not from empty input.
    ASSERT_FALSE(bytes.empty());
    YSmartPtr<YMutableMediaSample> decoded(new YMutableMediaSample());
    EXPECT_EQ(decodeRecord(decoded, bytes), -1);
}

TEST(YMediaSampleTest, MutableCopyAndDescriptions) {
    YSmartPtr<YMutableDictionary> attachments = YMutableDictionary::dictionary();
    attachments->setObjectForKey(YNumber::numberWithInt(1), str("a"));
    YSmartPtr<YMediaSample> sample =
        YMediaSample::sampleWithBytes(YMediaType::videoType(kYMediaTypeYVS), "abcd", 4, 0, attachments, 3.0);
    // copyObject owns the copy. The pointer taken from the query below is borrowed and must not
    // outlive it.
    YSmartPtr<YObject> copyObject = sample->mutableCopy();
    YMutableMediaSample* copy = yQuery<YMutableMediaSample>(copyObject.get());
    ASSERT_TRUE(copy);
    EXPECT_EQ(bufferText(copy), "abcd");
    // The text is equal but the buffer is another object, so writing to the copy's buffer leaves
    // the original's alone. Time, flags and media type carry over; attachments do not.
    EXPECT_NE(copy->buffer(), sample->buffer());
    EXPECT_EQ(copy->time(), 3.0);
    // The sample was made with flags 0; the 8 comes from its time of 3.0.
    EXPECT_EQ(copy->flags(), 8u);
    EXPECT_FALSE(copy->attachments());
    EXPECT_EQ(copy->mediaType(), sample->mediaType());

    EXPECT_EQ(std::string(YString::UTF8String(copy->description())), "YMutableMediaSample 4 <yvs >");
    // The copy began without attachments, so the count is 1 and not 2: the original's key "a"
    // plays no part.
    copy->setAttachment(YNumber::numberWithInt(2), str("b"));
    EXPECT_EQ(std::string(YString::UTF8String(copy->description())), "YMutableMediaSample 4 <yvs > attch: 1");
    std::string text = YString::UTF8String(sample->description());
    // Just the beginning is compared, because the text after the last comma describes the
    // attachments and is not fixed here.
    EXPECT_EQ(text.rfind("YMediaSample: 4 bytes, flags: 8, <yvs >, ", 0), 0u) << text;
    YSmartPtr<YMediaSample> bare = YMediaSample::sampleWithBytes(nullptr, "", 0, 0, nullptr, -1);
    EXPECT_EQ(std::string(YString::UTF8String(bare->description())), "YMediaSample: 0 bytes, flags: 0, (null)");
}

// Every coded record of the media model that must be refused, with the code and what stays.
TEST(YMediaSampleTest, DecodeFailures) {
    // A row fills the encoder it is given and returns an empty vector, or ignores the encoder and
    // returns finished bytes. make supplies the object that decodes them, and expected is the
    // result code.
    struct Row {
        const char* name;
        std::function<std::vector<uint8_t>(MDataEncoder*)> build;
        std::function<YSmartPtr<YObject>()> make;
        YResult expected;
    };
    // Factories rather than shared objects, so each row decodes into a fresh object and nothing
    // left by an earlier failure can influence it.
    auto type = [] { return YSmartPtr<YObject>(new YMediaType()); };
    auto sample = [] { return YSmartPtr<YObject>(new YMutableMediaSample()); };
    auto rects = [] { return YSmartPtr<YObject>(new YSampleInfoRects()); };
    auto windows = [] { return YSmartPtr<YObject>(new YSampleWindowList()); };
    // Writes the announced count under key 0 and zero bytes under key 1, independently of each
    // other, so that the two can disagree. A rect takes 32 bytes: count 2 needs 64, so 63 is one
    // short, and count 1 needs 32, so 33 is one too many.
    auto rectBytes = [](MDataEncoder* e, int32_t count, uint64_t length) {
        std::vector<uint8_t> zeros(length);
        (void)e->encodeInt32(count, 0);
        (void)e->encodeBytes(zeros.data(), zeros.size(), 1);
        return std::vector<uint8_t>();
    };
    const Row rows[] = {
        {"type without key 0", [](MDataEncoder* e) { (void)e->encodeUInt32(414, 1); return std::vector<uint8_t>(); }, type, -9},
        {"type without key 2",
         [](MDataEncoder* e) {
             (void)e->encodeUInt8(2, 0);
             (void)e->encodeUInt32(414, 1);
             return std::vector<uint8_t>();
         },
         type, -9},
        {"type key 1 as a string",
         [](MDataEncoder* e) {
             (void)e->encodeUInt8(2, 0);
             (void)e->encodeString(YString::stringWithUTF8String("x"), 1);
             // Key 1 is there but holds a string where a number is expected. The decoder answers
             // -9, the same as for an absent key.
             return std::vector<uint8_t>();
         },
         type, -9},
        {"type with a nested attribute",
         [](MDataEncoder* e) {
             (void)e->encodeUInt8(2, 0);
             (void)e->encodeUInt32(414, 1);
             // The attribute under key 1 is an ordinary number; the one under key 2 is itself an
             // encoded record. Attributes may not nest, so that one value makes the whole type
             // fail.
             YSmartPtr<MDataEncoder> attrs = e->newEncoder();
             (void)attrs->encodeInt32(8, 1);
             YSmartPtr<MDataEncoder> inner = e->newEncoder();
             (void)inner->encodeInt32(1, 0);
             (void)attrs->encodeEncoder(inner, 2);
             (void)e->encodeEncoder(attrs, 2);
             return std::vector<uint8_t>();
         },
         type, -1},
        // Text that is not UTF-8 has no string object: refused, not stored as a null value that
        // would write a field no decoder reads back.
        {"type with a string attribute that is not UTF-8",
         [](MDataEncoder*) { return mediaHex("00 04 10 BC 06 2C 08 58 04 FF FE"); }, type, -1},
        {"sample with an attachment value that is not UTF-8",
         [](MDataEncoder*) { return mediaHex("00 00 36 00 4C 0E 08 02 61 18 04 FF FE"); }, sample, -1},
        {"sample without key 0", [](MDataEncoder* e) { (void)e->encodeBytes("a", 1, 3); return std::vector<uint8_t>(); }, sample, -9},
        {"sample without key 3", [](MDataEncoder* e) { (void)e->encodeUInt32(0, 0); return std::vector<uint8_t>(); }, sample, -9},
        {"sample with flag 8 and no time",
         [](MDataEncoder* e) {
             (void)e->encodeUInt32(8, 0);
             (void)e->encodeBytes("a", 1, 3);
             // Flag 8 promises a time. Bytes under key 3 are present, so the missing time is what
             // causes the -9; with flags 0 the same record would not need it.
             return std::vector<uint8_t>();
         },
         sample, -9},
        {"rects without count", [](MDataEncoder* e) { (void)e->encodeBytes("", 0, 1); return std::vector<uint8_t>(); }, rects, -9},
        {"rects with a negative count", [&](MDataEncoder* e) { return rectBytes(e, -1, 0); }, rects, -1},
        {"rects one byte short", [&](MDataEncoder* e) { return rectBytes(e, 2, 63); }, rects, -1},
        {"rects one byte long", [&](MDataEncoder* e) { return rectBytes(e, 1, 33); }, rects, -1},
        // The announced count would ask for 64 GiB; the 32 bytes present decide.
        {"rects count 2^31 - 1", [&](MDataEncoder* e) { return rectBytes(e, INT32_MAX, 32); }, rects, -1},
        {"window list without windows", [](MDataEncoder* e) { (void)e->encodeUInt32(1, 1); return std::vector<uint8_t>(); }, windows, -1},
        {"window without key 7",
         [](MDataEncoder* e) {
             // Keys 0 to 6 are all written, so the absence of key 7 is the single thing wrong with
             // this window. The window's -9 comes out as the result of the whole list, unlike the
             // -1 for a list that has no windows.
             YSmartPtr<MDataEncoder> w = e->newEncoder();
             (void)w->encodeUInt32(1, 0);
             (void)w->encodeUInt8(1, 1);
             (void)w->encodeUInt32(1, 2);
             for (int32_t k = 3; k <= 6; ++k)
                 (void)w->encodeFloat(1, k);
             (void)e->encodeEncoder(w, 0);
             return std::vector<uint8_t>();
         },
         windows, -9},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A row answers raw bytes where the encoder cannot write the input (text that is not UTF-8).
        std::vector<uint8_t> raw;
        // raw is filled while buildRecord runs the callback, so it has to be read after this call.
        // When it is not empty it replaces whatever the untouched encoder produced.
        std::vector<uint8_t> bytes = buildRecord([&](MDataEncoder* e) { raw = row.build(e); });
        if (!raw.empty())
            bytes = raw;
        YSmartPtr<YObject> object = row.make();
        // Decoding goes through the coding interface found by query, which lets one loop handle
        // four unrelated classes. object keeps the target alive during the call.
        EXPECT_EQ(decodeRecord(yQuery<MDataCoding>(object.get()), bytes), row.expected);
    }
}

}  // namespace
