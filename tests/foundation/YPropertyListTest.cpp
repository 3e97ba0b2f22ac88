#include "foundation/YPropertyList.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/YArray.h"
#include "foundation/YData.h"
#include "foundation/YDate.h"
#include "foundation/YDictionary.h"
#include "foundation/YNumber.h"
#include "foundation/YPropertyListWriter.h"
#include "foundation/YSet.h"
#include "foundation/YString.h"
#include "tests/foundation/YPropertyListTestSupport.h"
#include "tests/support/YTestEnvironment.h"

using namespace plisttest;

namespace {

YSmartPtr<YString> str(const char* utf8) {
    return YString::stringWithUTF8String(utf8);
}

// Parses a copy in a heap block of exactly the buffer's size, so that a read past the end is caught
// by the address sanitizer.
YSmartPtr<YObject> parse(const Bytes& bytes) {
    std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size() + (bytes.empty() ? 1 : 0)]);
    if (!bytes.empty())
        memcpy(exact.get(), bytes.data(), bytes.size());
    return YPropertyList::propertyListWithBytes(exact.get(), bytes.size());
}

std::string canonicalOf(const Bytes& bytes) {
    return canonical(parse(bytes));
}

Bytes ascii(const char* text) {
    const size_t length = strlen(text);
    Bytes out(length + 1);
    out[0] = static_cast<uint8_t>(0x50 | length);
    memcpy(out.data() + 1, text, length);
    return out;
}

// ["a"]: the well-formed base that the malformed cases change.
PlistBuilder oneStringArray() {
    PlistBuilder builder;
    builder.objects = {{0xA1, 0x01}, ascii("a")};
    return builder;
}

TEST(YPropertyListTest, ReadsHandMadeValues) {
    struct Row {
        const char* name;
        std::vector<Bytes> objects;
        std::string expected;
    } rows[] = {
        {"four-byte integer is unsigned", {{0x12, 0xFF, 0xFF, 0xFF, 0xFF}}, "i4294967295"},
        {"eight-byte integer is signed", {{0x13, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}, "i-1"},
        {"sixteen-byte integer keeps its low eight bytes unsigned",
         {{0x14, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x80, 0, 0, 0, 0, 0, 0, 0x01}},
         "i9223372036854775809"},
        {"float", {{0x22, 0x3F, 0xC0, 0x00, 0x00}}, "r3ff8000000000000"},
        {"count integer after the nibble", {{0x5F, 0x10, 0x03, 'a', 'b', 'c'}}, "s616263"},
        {"eight-byte count", {{0x4F, 0x13, 0, 0, 0, 0, 0, 0, 0, 0x02, 0xAB, 0xCD}}, "babcd"},
        {"sixteen-byte count",
         {{0x4F, 0x14, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x7E}},
         "b7e"},
        {"UTF-16 with a surrogate pair", {{0x63, 0x00, 'a', 0xD8, 0x3D, 0xDE, 0x00}}, "s61f09f9880"},
        {"markers 0x5n decode as UTF-8", {{0x52, 0xC3, 0xA9}}, "sc3a9"},
        {"no-object children are left out",
         {{0xA4, 0x01, 0x02, 0x03, 0x04}, {0x00}, {0x80, 0x05}, {0x52, 0xC3, 0x28}, ascii("ok")},
         "[s6f6b]"},
        {"a dictionary pair with a no-object side is dropped",
         {{0xD3, 0x01, 0x02, 0x03, 0x04, 0x05, 0x05},
          ascii("k"),
          {0x00},
          ascii("m"),
          {0x10, 0x07},
          {0x80, 0x00}},
         "{s6b:i7}"},
        {"a repeated key keeps the later value",
         {{0xD2, 0x01, 0x02, 0x03, 0x04}, ascii("a"), ascii("a"), {0x10, 0x01}, {0x10, 0x02}},
         "{s61:i2}"},
        {"equal set members collapse", {{0xC3, 0x01, 0x02, 0x01}, ascii("x"), ascii("y")}, "<s78,s79>"},
        {"a shared container is read at each reference",
         {{0xA2, 0x01, 0x01}, {0xA1, 0x02}, {0x10, 0x05}},
         "[[i5],[i5]]"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PlistBuilder builder;
        builder.objects = row.objects;
        EXPECT_EQ(canonicalOf(builder.build()), row.expected);
    }

    PlistBuilder four;
    four.objects = {{0x12, 0xFF, 0xFF, 0xFF, 0xFF}};
    YSmartPtr<YNumber> number = yQueryPtr<YNumber>(parse(four.build()).get());
    ASSERT_TRUE(number);
    EXPECT_EQ(number->unsignedIntValue(), 0xFFFFFFFFu);
    EXPECT_EQ(number->int64Value(), 4294967295);
}

TEST(YPropertyListTest, AcceptsAnyVersionDigitAndOddWidths) {
    PlistBuilder builder = oneStringArray();
    builder.header = "bplist07";
    EXPECT_EQ(canonicalOf(builder.build()), "[s61]");

    // Offsets of three bytes and references of five are read byte by byte.
    builder.header = "bplist00";
    builder.offsetSize = 3;
    builder.referenceSize = 5;
    builder.objects = {{0xA2, 0, 0, 0, 0, 0x01, 0, 0, 0, 0, 0x02}, ascii("a"), {0x09}};
    EXPECT_EQ(canonicalOf(builder.build()), "[s61,T]");

    // The top object need not be the first.
    builder = oneStringArray();
    builder.top = 1;
    EXPECT_EQ(canonicalOf(builder.build()), "s61");
}

TEST(YPropertyListTest, RootWithoutObjectIsNull) {
    for (const Bytes& root : {Bytes{0x00}, Bytes{0x80, 0x01}, Bytes{0x52, 0xFF, 0xFE}}) {
        SCOPED_TRACE(hexOf(root.data(), root.size()));
        PlistBuilder builder;
        builder.objects = {root};
        EXPECT_FALSE(parse(builder.build()));
    }
}

// Every malformed list answers null; the copies are exactly sized, so the address sanitizer sees any
// read outside them.
TEST(YPropertyListTest, RefusesMalformedLists) {
    struct Row {
        std::string name;
        Bytes bytes;
    };
    std::vector<Row> rows;
    const Bytes good = oneStringArray().build();
    ASSERT_TRUE(parse(good));
    auto changed = [&](int field, uint64_t value, int size) {
        Bytes bytes = good;
        setTrailerField(bytes, field, value, size);
        return bytes;
    };
    auto built = [](std::vector<Bytes> objects, int referenceSize = 1) {
        PlistBuilder builder;
        builder.objects = std::move(objects);
        builder.referenceSize = referenceSize;
        return builder.build();
    };

    rows.push_back({"empty", {}});
    rows.push_back({"38 bytes", Bytes(good.begin(), good.begin() + 38)});
    Bytes magic = good;
    magic[3] = 'X';
    rows.push_back({"wrong magic", magic});
    Bytes version = good;
    version[6] = '1';
    rows.push_back({"seventh byte not 0", version});
    rows.push_back({"object count 0", changed(kTrailerObjectCount, 0, 8)});
    rows.push_back({"object count 2^63", changed(kTrailerObjectCount, uint64_t{1} << 63, 8)});
    rows.push_back({"object count beyond the offset table", changed(kTrailerObjectCount, 1000, 8)});
    rows.push_back({"object count that overflows times the offset size", [&] {
                        Bytes bytes = changed(kTrailerObjectCount, 0x4000000000000001ull, 8);
                        setTrailerField(bytes, kTrailerOffsetSize, 4, 1);
                        return bytes;
                    }()});
    rows.push_back({"top object equal to the count", changed(kTrailerTopObject, 2, 8)});
    rows.push_back({"offset size 0", changed(kTrailerOffsetSize, 0, 1)});
    rows.push_back({"reference size 0", changed(kTrailerReferenceSize, 0, 1)});
    rows.push_back({"offset size 9", changed(kTrailerOffsetSize, 9, 1)});
    rows.push_back({"offset table offset 8", changed(kTrailerTableOffset, 8, 8)});
    rows.push_back({"offset table at the trailer", changed(kTrailerTableOffset, good.size() - 32, 8)});
    rows.push_back({"offset table offset huge", changed(kTrailerTableOffset, UINT64_MAX, 8)});
    Bytes intoTrailer = good;
    intoTrailer[good.size() - 34] = static_cast<uint8_t>(good.size() - 32);  // first offset entry
    rows.push_back({"object offset in the trailer", intoTrailer});
    rows.push_back({"reference at the object count", built({{0xA1, 0x02}, ascii("a")})});
    rows.push_back({"reference far out", built({{0xA1, 0xFF}, ascii("a")})});
    rows.push_back({"container count past the end", built({{0xAF, 0x10, 0x40, 0x01}, ascii("a")})});
    rows.push_back({"dictionary values past the end", built({{0xD9, 0x01, 0x01, 0x01}, ascii("a")})});
    rows.push_back({"eight-byte container count",
                    built({{0xAF, 0x13, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, ascii("a")})});
    rows.push_back({"dictionary count whose references overflow",
                    built({{0xDF, 0x13, 0x80, 0, 0, 0, 0, 0, 0, 0x01, 0x01}, ascii("a")}, 8)});
    rows.push_back({"string length past the end", built({{0x5F, 0x10, 0xFF, 'a'}})});
    rows.push_back({"UTF-16 count whose byte length overflows",
                    built({{0x6F, 0x13, 0x80, 0, 0, 0, 0, 0, 0, 0x01, 0x00, 'a'}})});
    rows.push_back({"data length past the end", built({{0x43, 0x01}})});
    rows.push_back({"count that is no integer", built({{0x5F, 0x22, 0, 0, 0, 3, 'a', 'b', 'c'}})});
    rows.push_back({"count integer of 32 bytes", built({{0x4F, 0x15, 0x01}})});
    rows.push_back({"count integer cut off", built({{0x4F, 0x13, 0x00, 0x00}})});
    rows.push_back({"integer cut off", built({{0x13, 0x00, 0x01}})});
    rows.push_back({"double cut off", built({{0x23, 0x00}})});
    rows.push_back({"date cut off", built({{0x33, 0x00, 0x00}})});
    rows.push_back({"integer of 32 bytes", built({{0x15, 0x00}})});
    rows.push_back({"real of 2 bytes", built({{0x21, 0x00, 0x00}})});
    rows.push_back({"real of 16 bytes", built({{0x24, 0x00}})});
    rows.push_back({"a bad child fails the container", built({{0xA2, 0x01, 0x02}, ascii("a"), {0x70}})});
    rows.push_back({"a bad dictionary value", built({{0xD1, 0x01, 0x02}, ascii("a"), {0x13, 0x00}})});
    rows.push_back({"array referencing itself", built({{0xA1, 0x00}})});
    rows.push_back(
        {"cycle through a dictionary", built({{0xA1, 0x01}, {0xD1, 0x02, 0x03}, ascii("k"), {0xC1, 0x00}})});
    for (uint8_t marker : {0x01, 0x07, 0x0A, 0x0F, 0x1F, 0x20, 0x2F, 0x30, 0x32, 0x34, 0x3F,
                           0x70, 0x7F, 0x90, 0x9F, 0xB0, 0xBF, 0xE0, 0xEF, 0xF0, 0xFF}) {
        rows.push_back({"unknown marker " + hexOf(&marker, 1), built({{marker, 0, 0, 0, 0, 0, 0, 0, 0}})});
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(parse(row.bytes));
    }
}

// n arrays, each holding the next one twice; the last one holds the integer 1.
Bytes doublingArrays(int n) {
    PlistBuilder builder;
    for (int i = 0; i < n; ++i)
        builder.objects.push_back({0xA2, static_cast<uint8_t>(i + 1), static_cast<uint8_t>(i + 1)});
    builder.objects.push_back({0x10, 0x01});
    return builder.build();
}

// n arrays, each holding the next; the last one is empty.
Bytes nestedArrays(int n) {
    PlistBuilder builder;
    builder.referenceSize = 2;
    builder.offsetSize = 4;
    for (int i = 0; i < n - 1; ++i)
        builder.objects.push_back({0xA1, static_cast<uint8_t>((i + 1) >> 8), static_cast<uint8_t>(i + 1)});
    builder.objects.push_back({0xA0});
    return builder.build();
}

TEST(YPropertyListTest, BoundsNestingAndExpansion) {
    YSmartPtr<YObject> deepest = parse(nestedArrays(YPropertyList::kMaxDepth));
    ASSERT_TRUE(deepest);
    EXPECT_FALSE(parse(nestedArrays(YPropertyList::kMaxDepth + 1)));
    EXPECT_FALSE(parse(nestedArrays(20000)));

    // 64 levels of arrays holding the next level twice: 2^64 references from a few hundred bytes.
    EXPECT_FALSE(parse(doublingArrays(63)));

    // The same shape a few levels deep stays within the budget.
    EXPECT_EQ(canonicalOf(doublingArrays(4)),
              "[[[[i1,i1],[i1,i1]],[[i1,i1],[i1,i1]]],[[[i1,i1],[i1,i1]],[[i1,i1],[i1,i1]]]]");
}

// Containers written once and referenced many times are parsed once and shared; the bounds hold
// for the graph as its walkers see it, each shared container counted wherever it appears.
TEST(YPropertyListTest, SharesContainersReferencedManyTimes) {
    // [a, a, {"k": a}] with a = [1, "x"].
    PlistBuilder shared;
    shared.objects = {{0xA3, 0x01, 0x01, 0x02},
                      {0xA2, 0x04, 0x05},
                      {0xD1, 0x03, 0x01},
                      ascii("k"),
                      {0x10, 0x01},
                      ascii("x")};
    YSmartPtr<YObject> root = parse(shared.build());
    ASSERT_TRUE(root);
    EXPECT_EQ(canonical(root), "[[i1,s78],[i1,s78],{s6b:[i1,s78]}]");
    YArray* array = yQuery<YArray>(root.get());
    ASSERT_TRUE(array && array->count() == 3);
    YObject* first = array->objectAtIndexNoRetain(0);
    EXPECT_EQ(array->objectAtIndexNoRetain(1), first);
    YDictionary* dictionary = yQuery<YDictionary>(array->objectAtIndexNoRetain(2));
    ASSERT_TRUE(dictionary);
    EXPECT_EQ(dictionary->objectForKey(str("k")).get(), first);

    // Doubling levels: a few hundred bytes that stand for 2^(n+1) - 1 references. Up to the
    // budget they read; one level more does not.
    int levels = 0;
    while ((uint64_t{2} << (levels + 1)) - 1 <= YPropertyList::kMinReferenceBudget)
        ++levels;
    EXPECT_TRUE(parse(doublingArrays(levels)));
    EXPECT_FALSE(parse(doublingArrays(levels + 1)));

    // Chains that the parse first meets shallowly: the root holds N1 ... Nk where N1 is empty and
    // each Ni holds N(i-1), so every Ni is first parsed one level below the root while Nk nests k
    // levels. The whole graph must stay within the depth bound.
    auto chains = [](int k) {
        PlistBuilder builder;
        builder.referenceSize = 2;
        builder.offsetSize = 4;
        Bytes root = {0xAF, 0x11, static_cast<uint8_t>(k >> 8), static_cast<uint8_t>(k)};
        for (int i = 1; i <= k; ++i) {
            root.push_back(static_cast<uint8_t>(i >> 8));
            root.push_back(static_cast<uint8_t>(i));
        }
        builder.objects.push_back(root);
        builder.objects.push_back({0xA0});
        for (int i = 2; i <= k; ++i)
            builder.objects.push_back(
                {0xA1, static_cast<uint8_t>((i - 1) >> 8), static_cast<uint8_t>(i - 1)});
        return builder.build();
    };
    EXPECT_TRUE(parse(chains(YPropertyList::kMaxDepth - 1)));
    EXPECT_FALSE(parse(chains(YPropertyList::kMaxDepth)));

    // A shared container that leads back to itself is still a cycle.
    PlistBuilder cycle;
    cycle.objects = {{0xA2, 0x01, 0x01}, {0xA1, 0x02}, {0xA1, 0x01}};
    EXPECT_FALSE(parse(cycle.build()));
}

// Every prefix and every single-byte change of a real list: no read outside the buffer, and a cut
// list never reads.
TEST(YPropertyListTest, SurvivesTruncationAndCorruption) {
    YSmartPtr<YMutableDictionary> root = YMutableDictionary::dictionary();
    root->setObjectForKey(str("caf\xC3\xA9"), str("name"));
    root->setObjectForKey(YNumber::numberWithInt64(-7000000000), str("n"));
    root->setObjectForKey(YData::dataWithBytes("0123456789abcdef", 16), str("data"));
    root->setObjectForKey(YDate::dateWithTimeIntervalSinceReferenceDate(12.5), str("date"));
    root->setObjectForKey(YNumber::numberWithDouble(2.5), str("real"));
    YObject* members[] = {root->objectForKey(str("name")).get()};
    YSmartPtr<YSet> set(new YSet(members, 1));
    YSmartPtr<YMutableArray> list = YMutableArray::array();
    list->addObject(set);
    list->addObject(YNumber::numberWithBool(true));
    root->setObjectForKey(list, str("list"));
    YSmartPtr<YMutableData> data = YPropertyListWriter::dataWithPropertyList(root);
    ASSERT_TRUE(data);
    const auto* p = static_cast<const uint8_t*>(data->bytes());
    const Bytes good(p, p + data->length());
    ASSERT_TRUE(parse(good)->isEqual(root));

    for (size_t cut = 0; cut < good.size(); ++cut) {
        SCOPED_TRACE(cut);
        EXPECT_FALSE(parse(Bytes(good.begin(), good.begin() + static_cast<long>(cut))));
    }
    for (size_t at = 0; at < good.size(); ++at) {
        for (uint8_t value : {0x00, 0x01, 0x0F, 0x10, 0x7F, 0x80, 0xAF, 0xDF, 0xFF}) {
            Bytes bad = good;
            bad[at] = value;
            (void)parse(bad);
        }
    }
}

TEST(YPropertyListTest, ReadsFilesAndData) {
    EXPECT_FALSE(YPropertyList::propertyListWithData(nullptr));
    EXPECT_FALSE(YPropertyList::propertyListWithData(YData::dataWithBytes(nullptr, 0)));
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    EXPECT_FALSE(YPropertyList::propertyListWithContentsOfFile(str(dir.file("missing.plist").c_str())));
    const Bytes bytes = oneStringArray().build();
    ASSERT_TRUE(writeFile(dir.file("one.plist"), bytes.data(), bytes.size()));
    EXPECT_EQ(canonical(YPropertyList::propertyListWithContentsOfFile(str(dir.file("one.plist").c_str()))),
              "[s61]");
    EXPECT_EQ(
        canonical(YPropertyList::propertyListWithData(YData::dataWithBytes(bytes.data(), bytes.size()))),
        "[s61]");
}

namespace {

// Every data object in the graph, in the order a depth-first walk meets them (a dictionary's in its
// iteration order).
void collectData(YObject* object, std::vector<YData*>* found) {
    if (auto* data = yQuery<YData>(object)) {
        found->push_back(data);
    } else if (auto* array = yQuery<YArray>(object)) {
        for (uint64_t i = 0; i < array->count(); ++i)
            collectData(array->objectAtIndexNoRetain(i), found);
    } else if (auto* dictionary = yQuery<YDictionary>(object)) {
        YDictionaryIterator values(dictionary, kYDictionaryIterateKeys);
        YSmartPtr<YObject> value;
        for (uint64_t i = 0; i < dictionary->count(); ++i) {
            (void)values.nextKey(value);
            collectData(value, found);
        }
    }
}

bool bytesLieIn(YData* data, YData* input) {
    const auto* at = static_cast<const uint8_t*>(data->bytes());
    const auto* base = static_cast<const uint8_t*>(input->bytes());
    return at && at >= base && at + data->length() <= base + input->length();
}

std::string textOf(YData* data) {
    return std::string(static_cast<const char*>(data->bytes()), data->length());
}

// ["D...", ["A...", "B", <empty>, ["C...", {"deep": "A..."}]]]: data at four levels of nesting, an
// empty one and one that occurs twice (written once).
YSmartPtr<YMutableData> nestedDataList() {
    auto data = [](const std::string& bytes) { return YData::dataWithBytes(bytes.data(), bytes.size()); };
    YSmartPtr<YMutableDictionary> deep = YMutableDictionary::dictionary();
    deep->setObjectForKey(data(std::string(70000, 'A')), str("deep"));
    YSmartPtr<YMutableArray> inner = YMutableArray::array();
    inner->addObject(data("C" + std::string(20, 'c')));
    inner->addObject(deep);
    YSmartPtr<YMutableArray> files = YMutableArray::array();
    files->addObject(data(std::string(70000, 'A')));
    files->addObject(data("B"));
    files->addObject(YData::dataWithBytes(nullptr, 0));
    files->addObject(inner);
    YSmartPtr<YMutableArray> root = YMutableArray::array();
    root->addObject(data("D" + std::string(300, 'd')));
    root->addObject(files);
    return YPropertyListWriter::dataWithPropertyList(root);
}

}  // namespace

// Read from an owning YConstData, data objects are views of its bytes that outlive the input and the
// rest of the graph; from bytes that may change or go they are copies, unchanged by what happens to
// the input afterwards.
TEST(YPropertyListTest, DataObjectsShareImmutableInput) {
    YSmartPtr<YMutableData> written = nestedDataList();
    ASSERT_TRUE(written);
    const std::string wanted =
        canonical(YPropertyList::propertyListWithBytes(written->bytes(), written->length()));
    ASSERT_NE(wanted, "null");
    YSmartPtr<YData> input = YData::dataWithBytes(written->bytes(), written->length());
    YSmartPtr<YObject> root = YPropertyList::propertyListWithData(input);
    EXPECT_EQ(canonical(root), wanted);
    std::vector<YData*> found;
    collectData(root, &found);
    ASSERT_EQ(found.size(), 6u);
    for (YData* data : found) {
        if (data->length()) {
            EXPECT_TRUE(bytesLieIn(data, input));
        } else {
            EXPECT_EQ(data->bytes(), nullptr);
        }
    }
    // The two "A" entries are one object.
    EXPECT_EQ(found[1], found[5]);
    // One view kept: the input and the graph go, the bytes stay.
    YSmartPtr<YData> kept(found[4]);
    found.clear();
    root = nullptr;
    input = nullptr;
    EXPECT_EQ(textOf(kept), "C" + std::string(20, 'c'));

    // A view of a list inside a view: a list carried as data in another list.
    YSmartPtr<YMutableArray> outer = YMutableArray::array();
    outer->addObject(YData::dataWithBytes(written->bytes(), written->length()));
    YSmartPtr<YMutableData> outerList = YPropertyListWriter::dataWithPropertyList(outer);
    ASSERT_TRUE(outerList);
    YSmartPtr<YData> outerInput = outerList->takeImmutableData();
    YSmartPtr<YObject> outerRoot = YPropertyList::propertyListWithData(outerInput);
    auto* carried = yQuery<YData>(yQuery<YArray>(outerRoot.get())->objectAtIndexNoRetain(0));
    ASSERT_TRUE(carried);
    EXPECT_TRUE(bytesLieIn(carried, outerInput));
    YSmartPtr<YObject> innerRoot = YPropertyList::propertyListWithData(carried);
    outerRoot = nullptr;
    collectData(innerRoot, &found);
    ASSERT_EQ(found.size(), 6u);
    EXPECT_TRUE(bytesLieIn(found[0], outerInput));

    // Mutable input, and immutable input over a buffer it does not own: copies.
    YSmartPtr<YObject> fromMutable = YPropertyList::propertyListWithData(written);
    YSmartPtr<YData> borrowed = YData::dataWithBytesNoCopy(written->mutableBytes(), written->length(), false);
    YSmartPtr<YObject> fromBorrowed = YPropertyList::propertyListWithData(borrowed);
    for (YObject* copiedRoot : {fromMutable.get(), fromBorrowed.get()}) {
        found.clear();
        collectData(copiedRoot, &found);
        ASSERT_EQ(found.size(), 6u);
        for (YData* data : found) {
            if (data->length()) {
                EXPECT_FALSE(bytesLieIn(data, written));
            }
        }
    }
    memset(written->mutableBytes(), 'Z', written->length());
    written->setLength(0);
    EXPECT_EQ(canonical(fromMutable), wanted);
    EXPECT_EQ(canonical(fromBorrowed), wanted);
}

// One value that Python's plistlib wrote: the row's name, the list's bytes and the value's canonical
// text as Python prints it.
struct PlistlibRow {
    std::string name;
    Bytes bytes;
    std::string canonical;
};

// Runs a Python program that defines `rows`, a list of (name, value) pairs, and writes each value
// with plistlib. Empty when Python fails (the failure is reported).
std::vector<PlistlibRow> plistlibRows(const std::string& rowsProgram) {
    TempDir dir;
    if (dir.path().empty()) {
        ADD_FAILURE() << "no temporary directory";
        return {};
    }
    const std::string program = std::string(kPythonCanonical) + "import os\n" + rowsProgram +
                                "for i, (name, value) in enumerate(rows):\n"
                                "    with open(os.path.join(sys.argv[1], '%d.bplist' % i), 'wb') as f:\n"
                                "        f.write(plistlib.dumps(value, fmt=plistlib.FMT_BINARY))\n"
                                "    print(name + '\\t' + canon(value))\n";
    std::vector<PlistlibRow> rows;
    const std::vector<std::string> lines = runPython(program, {dir.path()});
    for (size_t i = 0; i < lines.size(); ++i) {
        const size_t tab = lines[i].find('\t');
        if (tab == std::string::npos) {
            ADD_FAILURE() << "python: " << lines[i];
            return {};
        }
        rows.push_back({lines[i].substr(0, tab), readFile(dir.file(std::to_string(i) + ".bplist")),
                        lines[i].substr(tab + 1)});
    }
    return rows;
}

// Lists written by Python's plistlib, read by us, compared by value through the canonical text.
TEST(YPropertyListTest, ReadsWhatPlistlibWrites) {
    if (!ytest::requirePeer(havePython(), "python3 with plistlib"))
        return;
    const std::vector<PlistlibRow> rows = plistlibRows(
        "dt = datetime.datetime\n"
        "shared = [1, 'two', 3.0]\n"
        "rows = [\n"
        "    ('empty dictionary', {}),\n"
        "    ('empty array', []),\n"
        "    ('nested', {'a': {'b': {'c': [1, [2, [3, {}]]]}}, 'list': [[], [[]], {'k': 'v'}]}),\n"
        "    ('ASCII strings', ['', 'a', 'hello world', 'x' * 14, 'y' * 15, 'z' * 300, 'w' * 70000]),\n"
        "    ('non-ASCII strings', ['\\u00e9', 'Gr\\u00fc\\u00dfe', '\\u65e5\\u672c', '\\U0001F600',\n"
        "                           'a\\U0001F600b\\U0001D11Ec', '\\u00e9' * 20]),\n"
        "    ('integers', [0, 1, 127, 128, 255, 256, 65535, 65536, 2**31 - 1, 2**31, 2**32 - 1, 2**32,\n"
        "                  2**63 - 1, -1, -128, -255, -256, -65536, -2**31, -2**63, 2**63, 2**64 - 1]),\n"
        // plistlib's writer merges -0.0 into an earlier 0.0 (they compare equal in Python), so the
        // two signs are kept in different rows.
        "    ('reals', [-0.0, 1.5, -2.25, 1e300, 5e-324, float('inf'), float('-inf'), float('nan'), 0.1]),\n"
        "    ('dates', [dt(2001, 1, 1), dt(2001, 1, 1, 0, 0, 0, 500000), dt(1970, 1, 1),\n"
        "               dt(2024, 2, 29, 12, 34, 56, 250000), dt(1900, 6, 1)]),\n"
        "    ('data', [b'', b'\\x00', bytes(range(256)), b'\\xff' * 14, b'\\xab' * 15]),\n"
        "    ('booleans', [True, False, {'t': True, 'f': False}]),\n"
        "    ('keys', {'': 0, 'a': 1, '\\u00e9': 2, '\\U0001F600': 3, 'long key ' * 5: 4}),\n"
        "    ('shared containers', {'x': shared, 'y': shared, 'z': [shared, shared]}),\n"
        "    ('uniqued values', ['same', 'same', 1, 1, 1.5, 1.5, True, True, 0.0, 0.0]),\n"
        "    ('more than 255 objects', list(range(300))),\n"
        "    ('more than 65535 objects', list(range(70000))),\n"
        "    ('large offsets', [b'\\x01' * 70000, 'tail']),\n"
        "    ('string root', 'just a string'),\n"
        "    ('integer root', 42),\n"
        "]\n");
    ASSERT_EQ(rows.size(), 18u);
    for (const PlistlibRow& row : rows) {
        SCOPED_TRACE(row.name);
        const Bytes& bytes = row.bytes;
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(canonicalOf(bytes), row.canonical);
        // Read from data too: immutable (data objects sharing its bytes) and mutable (copied).
        EXPECT_EQ(
            canonical(YPropertyList::propertyListWithData(YData::dataWithBytes(bytes.data(), bytes.size()))),
            row.canonical);
        EXPECT_EQ(canonical(YPropertyList::propertyListWithData(
                      YMutableData::dataWithBytes(bytes.data(), bytes.size()))),
                  row.canonical);
        // The rows that exist for their widths really have them.
        const uint8_t referenceSize = bytes[bytes.size() - 32 + kTrailerReferenceSize];
        const uint8_t offsetSize = bytes[bytes.size() - 32 + kTrailerOffsetSize];
        if (row.name == "more than 255 objects") {
            EXPECT_EQ(referenceSize, 2);
        }
        if (row.name == "more than 65535 objects") {
            EXPECT_EQ(referenceSize, 4);
        }
        if (row.name == "large offsets") {
            EXPECT_EQ(offsetSize, 4);
        }
    }
}

// plistlib writes a container referenced from several places once and references it from each;
// such lists read with the values Python holds, each shared container one shared object.
TEST(YPropertyListTest, ReadsSharedContainersPlistlibWrites) {
    if (!ytest::requirePeer(havePython(), "python3 with plistlib"))
        return;
    const std::vector<PlistlibRow> rows = plistlibRows(
        "l0 = [0, 'x', 1.5]\n"
        "l1 = [l0, l0, {'l0': l0}]\n"
        "l2 = {'a': l1, 'b': [l1, l1], 'c': l0}\n"
        "l3 = [l2, [l2, [l2, [l2]]], {'k': l2, 'j': l1}]\n"
        "doubled = [1]\n"
        "for i in range(12):\n"
        "    doubled = [doubled, doubled]\n"
        "d = {'a': [1]}\n"
        "wide = [0] * 100\n"
        "rows = [\n"
        "    ('one array four times', [[0] * 100] * 4),\n"
        "    ('shared five levels deep', [l3] * 5),\n"
        "    ('doubling twelve levels', doubled),\n"
        "    ('shared dictionary', {'x': d, 'y': [d, d], 'z': {'w': d}}),\n"
        "    ('wide and shared', [wide] * 100),\n"
        "]\n");
    ASSERT_EQ(rows.size(), 5u);
    for (const PlistlibRow& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YObject> root = parse(row.bytes);
        EXPECT_TRUE(root);
        if (!root)
            continue;
        EXPECT_EQ(canonical(root), row.canonical);
        if (row.name == "one array four times") {
            // The example of a list refused before containers were shared: 153 bytes.
            EXPECT_EQ(row.bytes.size(), 153u);
            YArray* array = yQuery<YArray>(root.get());
            ASSERT_TRUE(array && array->count() == 4);
            for (uint64_t k = 1; k < 4; ++k)
                EXPECT_EQ(array->objectAtIndexNoRetain(k), array->objectAtIndexNoRetain(0));
        }
    }
}

}  // namespace
