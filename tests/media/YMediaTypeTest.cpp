/*
 * Exercises media type objects through their public calls: a type is made from a major type and a
 * subtype, given attributes under integer keys, and then encoded, compared, measured, described or
 * copied. Round trips write a type with encodeRecord, read the bytes into an empty type with
 * decodeRecord and compare the two with isEqual. The size and format code tests run over tables
 * that use raw numbers for types and keys, so those tables depend on the numeric values staying as
 * they are. The last test gets its type from the class factory by registered name.
 */
#include "media/YMediaType.h"

#include <gtest/gtest.h>

#include <cmath>

#include "foundation/YData.h"
#include "foundation/YDictionary.h"
#include "foundation/YNumber.h"
#include "foundation/YString.h"
#include "tests/media/MediaTestSupport.h"

namespace {

std::string describe(YObject* object) {
    return YString::UTF8String(object->description());
}

TEST(YMediaTypeTest, EmptyYVSTypeCodesAsSevenBytesAndDecodesBackEqual) {
    YSmartPtr<YMediaType> type = YMediaType::videoType(kYMediaTypeYVS);
    std::vector<uint8_t> bytes = encodeRecord(type);
    EXPECT_EQ(bytes, mediaHex("00 04 10 BC 06 2C 00"));

    YSmartPtr<YMediaType> decoded(new YMediaType());
    ASSERT_EQ(decodeRecord(decoded, bytes), 0);
    EXPECT_TRUE(decoded->isEqual(type));
    EXPECT_EQ(decoded->majorType(), kYMediaMajorTypeVideo);
    EXPECT_EQ(decoded->subtype(), kYMediaTypeYVS);
}

TEST(YMediaTypeTest, AttributesOfEveryKindRoundTrip) {
    YSmartPtr<YMutableMediaType> type = YMutableMediaType::videoType(kYMediaTypeH264);
    type->setIntAttribute(kYMediaTypeWidth, 1920);
    // Width goes in as int and height as int64, and each is read back below through the reader of
    // its own width.
    type->setInt64Attribute(kYMediaTypeHeight, 1080);
    type->setDoubleAttribute(kYMediaTypeFrameRate, 29.97);
    // A negative value shows that the sign survives coding.
    type->setIntAttribute(kYMediaTypeYPitch, -4);
    // The leading zero bytes matter: a value handled as a C string would come back with length 0
    // instead of 5.
    const uint8_t extra[] = {0, 0, 0, 1, 0x67};
    type->setAttribute(kYMediaTypeExtraDataAnnexB, YData::dataWithBytes(extra, sizeof extra));
    // This key holds an integer in other tests. Text is stored under it here because the key does
    // not fix the class of its value.
    type->setAttribute(kYMediaTypeUVOffset, YString::stringWithUTF8String("text"));

    YSmartPtr<YMediaType> decoded(new YMediaType());
    ASSERT_EQ(decodeRecord(decoded, encodeRecord(type)), 0);
    EXPECT_TRUE(decoded->isEqual(type));
    EXPECT_EQ(decoded->intAttribute(kYMediaTypeWidth), 1920);
    EXPECT_EQ(decoded->int64Attribute(kYMediaTypeHeight), 1080);
    EXPECT_DOUBLE_EQ(decoded->doubleAttribute(kYMediaTypeFrameRate), 29.97);
    EXPECT_EQ(decoded->intAttribute(kYMediaTypeYPitch), -4);
    ASSERT_TRUE(decoded->dataAttribute(kYMediaTypeExtraDataAnnexB));
    EXPECT_EQ(decoded->dataAttribute(kYMediaTypeExtraDataAnnexB)->length(), sizeof extra);
    EXPECT_STREQ(YString::UTF8String(decoded->stringAttribute(kYMediaTypeUVOffset)), "text");
    // Wrong-class readers answer 0 or null, never a failure.
    EXPECT_EQ(decoded->intAttribute(kYMediaTypeExtraDataAnnexB), 0);
    EXPECT_FALSE(decoded->stringAttribute(kYMediaTypeWidth));
    // This key was never set, so it must be absent after decoding rather than present with a zero
    // value.
    EXPECT_FALSE(decoded->hasAttribute(kYMediaTypeScale));
    EXPECT_FALSE(decoded->attribute(kYMediaTypeScale));
}

TEST(YMediaTypeTest, Names) {
    EXPECT_STREQ(YMediaType::subtypeName(409), "kYMediaTypeRFBDiff");
    EXPECT_STREQ(YMediaType::subtypeName(414), "yvs");
    EXPECT_STREQ(YMediaType::subtypeName(1106), "opus");
    // Numbers without a name answer null, so a caller has to check the result before using it as
    // text.
    EXPECT_EQ(YMediaType::subtypeName(302), nullptr);
    EXPECT_EQ(YMediaType::subtypeName(0), nullptr);
    EXPECT_STREQ(YMediaType::attributeName(0), "kYMediaTypeFrameRate");
    EXPECT_STREQ(YMediaType::attributeName(23), "kYMediaTypeOSTypeInternalDescriptionData");
    // The named keys run from 0 to 23 but not without gaps: 12 lies inside the range and still has
    // no name, while 24 and -1 lie just outside it.
    EXPECT_EQ(YMediaType::attributeName(12), nullptr);
    EXPECT_EQ(YMediaType::attributeName(24), nullptr);
    EXPECT_EQ(YMediaType::attributeName(-1), nullptr);
}

TEST(YMediaTypeTest, Descriptions) {
    // The text puts the rate before the channels, while pcmType takes the channels first: (2,
    // 48000, 16) reads 48000x2x16.
    EXPECT_EQ(describe(YMediaType::pcmType(2, 48000, 16)), "<pcm 48000x2x16>");

    // A missing depth leaves its place empty, and the second x stays.
    YSmartPtr<YMutableMediaType> noDepth = YMutableMediaType::audioType(kYMediaTypePCM);
    noDepth->setIntAttribute(kYMediaTypeSampleRate, 48000);
    noDepth->setIntAttribute(kYMediaTypeChannels, 2);
    EXPECT_EQ(describe(noDepth), "<pcm 48000x2x>");

    // Here neither the subtype nor the key has a name. Both print as nothing, which leaves only
    // the punctuation and the value 5.
    YSmartPtr<YMutableMediaType> unnamed = YMutableMediaType::videoType(302);
    unnamed->setIntAttribute(kYMediaTypeUVOffset, 5);
    EXPECT_EQ(describe(unnamed), "< : 5 >");

    YSmartPtr<YMutableMediaType> yvs = YMutableMediaType::videoType(kYMediaTypeYVS);
    yvs->setIntAttribute(kYMediaTypeWidth, 8);
    EXPECT_EQ(describe(yvs), "<yvs kYMediaTypeWidth: 8 >");
}

TEST(YMediaTypeTest, SameFormatConformanceAndEquality) {
    YSmartPtr<YMutableMediaType> a = YMutableMediaType::videoType(kYMediaTypeH264);
    YSmartPtr<YMutableMediaType> b = YMutableMediaType::videoType(kYMediaTypeH264);
    a->setIntAttribute(kYMediaTypeWidth, 640);
    b->setIntAttribute(kYMediaTypeWidth, 1280);
    // For H.264 the width plays no part in isSameFormat, so 640 and 1280 agree, while isEqual
    // compares the attributes too.
    EXPECT_TRUE(a->isSameFormat(b));
    EXPECT_FALSE(a->isEqual(b));
    EXPECT_TRUE(a->isEqual(a));
    EXPECT_FALSE(a->isEqual(nullptr));
    // isEqual accepts an object of another class and answers false.
    EXPECT_FALSE(a->isEqual(YNumber::numberWithInt(1)));
    EXPECT_FALSE(a->isSameFormat(nullptr));
    EXPECT_FALSE(a->isSameFormat(YMediaType::videoType(kYMediaTypeYVS)));
    // The subtype number is the same here and only the major type differs, which is enough to make
    // another format.
    EXPECT_FALSE(a->isSameFormat(YMediaType::audioType(kYMediaTypeH264)));

    // pcm compares rate, channels and depth; a missing one is not the same format.
    YSmartPtr<YMediaType> pcm = YMediaType::pcmType(2, 48000, 16);
    EXPECT_TRUE(pcm->isSameFormat(YMediaType::pcmType(2, 48000, 16)));
    EXPECT_FALSE(pcm->isSameFormat(YMediaType::pcmType(1, 48000, 16)));
    YSmartPtr<YMutableMediaType> bare = YMutableMediaType::audioType(kYMediaTypePCM);
    EXPECT_FALSE(bare->isSameFormat(pcm));
    // A decoded pcm type (64-bit numbers) is the same format as a built one (int32 numbers).
    YSmartPtr<YMediaType> decoded(new YMediaType());
    ASSERT_EQ(decodeRecord(decoded, encodeRecord(pcm)), 0);
    EXPECT_TRUE(decoded->isSameFormat(pcm));

    // conformsTo asks whether the type has what the pattern lists. With no attributes in the
    // pattern, the matching subtype is enough. Width 640 then accepts a and refuses b, which has
    // 1280. Height 480 refuses a as well, because a has no height at all.
    YSmartPtr<YMutableMediaType> pattern = YMutableMediaType::videoType(kYMediaTypeH264);
    EXPECT_TRUE(a->conformsTo(pattern));
    pattern->setIntAttribute(kYMediaTypeWidth, 640);
    EXPECT_TRUE(a->conformsTo(pattern));
    EXPECT_FALSE(b->conformsTo(pattern));
    pattern->setIntAttribute(kYMediaTypeHeight, 480);
    EXPECT_FALSE(a->conformsTo(pattern));
    EXPECT_FALSE(a->conformsTo(nullptr));
}

TEST(YMediaTypeTest, SampleSizes) {
    struct Row {
        const char* name;
        int32_t major;
        int32_t subtype;
        std::vector<std::pair<int32_t, int32_t>> attributes;
        int64_t expected;
    };
    // An explicit size under key 15 wins over any calculation, even when the other attributes are
    // missing; otherwise a missing input gives -1. For rgb565, 640 * 480 * 2 = 614400 bytes, and
    // for pcm, 48000 * 2 * 16 / 8 = 192000. The two yv12 results by offsets equal 3/2 of the
    // distance from key 6 to key 8, rounded down: 16 gives 24 and 15 gives 22.
    const Row rows[] = {
        {"rgb565", 2, 101, {{1, 640}, {2, 480}}, 614400},
        {"rgb565 without height", 2, 101, {{1, 640}}, -1},
        {"yv12 by offsets", 2, 300, {{1, 4}, {2, 4}, {6, 0}, {8, 16}, {10, 20}}, 24},
        {"yv12 odd offset", 2, 300, {{1, 4}, {2, 4}, {6, 0}, {8, 15}, {10, 20}}, 22},
        {"yv12 size wins", 2, 300, {{15, 99}}, 99},
        {"yv12 without V offset", 2, 300, {{1, 4}, {2, 4}, {6, 0}, {8, 16}}, -1},
        {"pcm one second", 1, 1000, {{18, 48000}, {19, 2}, {20, 16}}, 192000},
        {"pcm size wins", 1, 1000, {{18, 48000}, {15, 7}}, 7},
        {"pcm without depth", 1, 1000, {{18, 48000}, {19, 2}}, -1},
        {"pcm as video", 2, 1000, {{18, 48000}, {19, 2}, {20, 16}}, -1},
        {"h264", 2, 400, {{1, 640}, {2, 480}}, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The major type comes from the row as well, so that a pcm subtype can be paired with the
        // video major type, which must give no size.
        YSmartPtr<YMutableMediaType> type = YMutableMediaType::mediaType(row.major, row.subtype);
        for (auto [key, value] : row.attributes)
            type->setIntAttribute(key, value);
        EXPECT_EQ(type->sampleSize(), row.expected);
    }
}

TEST(YMediaTypeTest, FormatCodesInBothDirections) {
    // Subtypes without a code read as -1. That includes 304 and 1103, although the table below
    // sets both of them from a code, so reading does not simply undo writing.
    const std::pair<int32_t, int32_t> read[] = {
        {101, 0}, {300, 0x32315659}, {402, 0x3447504D}, {403, 0x44495658}, {1000, 1}, {1102, 85},
        {304, -1}, {1103, -1}, {414, -1},
    };
    for (auto [subtype, code] : read) {
        SCOPED_TRACE(subtype);
        // Audio subtypes such as 1000 are also put under the video major type here, and their
        // codes still come out.
        EXPECT_EQ(YMutableMediaType::videoType(subtype)->formatCode(), code);
    }
    const std::pair<int32_t, int32_t> written[] = {
        {1, 1000},         {85, 1102},        {0x3231564E, 304}, {0x32315659, 300},
        {0x3447504D, 402}, {0x4134504D, 1103}, {0x44495658, 403},
    };
    for (auto [code, subtype] : written) {
        SCOPED_TRACE(code);
        // Starting from 7, a subtype that is in neither table, makes it visible whether the call
        // changed anything.
        YSmartPtr<YMutableMediaType> type = YMutableMediaType::videoType(7);
        EXPECT_EQ(type->setSubtypeFromFormatCode(code), 0);
        EXPECT_EQ(type->subtype(), subtype);
    }
    YSmartPtr<YMutableMediaType> type = YMutableMediaType::videoType(7);
    EXPECT_EQ(type->setSubtypeFromFormatCode(0), -1);  // 101 is only read, never written
    // A refused code leaves the old subtype in place.
    EXPECT_EQ(type->subtype(), 7);
}

TEST(YMediaTypeTest, MutableCopyIsIndependent) {
    YSmartPtr<YMutableMediaType> type = YMutableMediaType::videoType(kYMediaTypeNV12);
    type->setIntAttribute(kYMediaTypeWidth, 8);
    YSmartPtr<YObject> copyObject = type->mutableCopy();
    // The copy comes back as a plain object and has to be queried for its class. The result is a
    // raw pointer, so copyObject must stay alive as long as copy is used.
    YMutableMediaType* copy = yQuery<YMutableMediaType>(copyObject.get());
    ASSERT_TRUE(copy);
    EXPECT_TRUE(copy->isEqual(type));
    copy->setIntAttribute(kYMediaTypeWidth, 16);
    EXPECT_EQ(type->intAttribute(kYMediaTypeWidth), 8);
    // Unlike mutableCopy, copy answers null on a mutable type.
    EXPECT_FALSE(type->copy());
    EXPECT_TRUE(yQuery<MDataCoding>(type.get()));
    // A type built through the immutable class must not pass for a mutable one.
    EXPECT_FALSE(yQuery<YMutableMediaType>(YMediaType::videoType(1).get()));
}

}  // namespace

#include "foundation/YClassFactory.h"

namespace {

TEST(YMediaTypeTest, RegistryModuleAnswersAnEmptyType) {
    YSmartPtr<YMediaType> type = YClassFactory::shared()->sharedInstanceAs<YMediaType>(YMediaType_statics::typeNameVal);
    ASSERT_TRUE(type);
    EXPECT_TRUE(type->isEqual(YSmartPtr<YMediaType>(new YMediaType())));
}

}  // namespace
