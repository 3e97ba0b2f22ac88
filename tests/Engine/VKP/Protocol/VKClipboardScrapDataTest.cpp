/*
 * Checks the scrap block, the flat byte form of a clipboard, by writing it with scrapData and
 * reading it with setScrapData. Expected blocks are put together by hand from be32 and
 * scrapString, so the layout is pinned independently of the writer. A block is a flavour count
 * followed by the flavours: type name, a 32-bit word that is 0 here, tag count, pairs of tag class
 * and tag, and the data with its length. The tests cover the round trip, flavours that turn into
 * something other than types, and blocks that are cut short or announce more than they hold.
 */
#include <gtest/gtest.h>

#include <string>

#include "Engine/VKP/Protocol/Clipboard/VKClipboard.h"
#include "foundation/YArray.h"
#include "media/YBitmap.h"

namespace {

YSmartPtr<YString> vkClipboardScrapDataStr(const char* text) {
    return YString::stringWithUTF8String(text);
}

// Null and objects of another class both give "<null>", so a wrong value fails a comparison
// instead of crashing the test.
std::string utf8(YObject* object) {
    YString* text = yQuery<YString>(object);
    return text ? std::string(text->UTF8String()) : std::string("<null>");
}

YSmartPtr<YData> dataOf(const std::string& bytes) {
    return YData::dataWithBytes(bytes.data(), bytes.size());
}

// Most significant byte first: be32(5) is 00 00 00 05. The casts drop the higher bits of each
// shifted value.
std::string be32(uint32_t value) {
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
            static_cast<char>(value)};
}

// The length counts bytes and no terminator follows: "PNGf" becomes 00 00 00 04 and four letters.
// Flavour data has the same form, so this builds data fields too.
std::string scrapString(const std::string& text) {
    return be32(static_cast<uint32_t>(text.size())) + text;
}

// The tags of a type as "class=tag" lines.
std::string tagText(VKClipboard* clipboard, const char* type) {
    YSmartPtr<YArray> tags = clipboard->tagsForType(vkClipboardScrapDataStr(type));
    if (!tags)
        return "<none>";
    std::string out;
    for (uint64_t i = 0; i < tags->count(); ++i) {
        auto* tag = yQuery<YDictionary>(tags->objectAtIndexNoRetain(i));
        out += utf8(tag->objectForKey(vkClipboardScrapDataStr("tagClass")).get()) + "=" +
               utf8(tag->objectForKey(vkClipboardScrapDataStr("tag")).get()) + ";";
    }
    return out;
}

// A clipboard of every kind of flavour the writer treats apart.
YSmartPtr<VKClipboard> sampleClipboard() {
    // Five flavours, in an order the tests rely on: the PNG is at index 0 and the dynamic type at
    // index 1.
    YSmartPtr<VKClipboard> clipboard = VKClipboard::clipboard();
    clipboard->setPNG(dataOf("png bytes"));
    (void)clipboard->setDataForType(vkClipboardScrapDataStr("dyn.vk-12345678"), dataOf("dynamic"));
    YSmartPtr<YMutableDictionary> item =
        clipboard->setDataForType(vkClipboardScrapDataStr("com.example.own-tags"), dataOf("x"));
    item->setObjectForKey(YMutableArray::array(),
                          vkClipboardScrapDataStr("tags"));      // empty: no default tags either
    clipboard->setRTF(YData::dataWithBytes(nullptr, 0));         // empty data: written as length 0
    (void)clipboard->setDataForType(vkClipboardScrapDataStr("public.utf16-plain-text"), nullptr);
    return clipboard;
}

}  // namespace

TEST(VKClipboardScrapDataTest, RoundTripWithDefaultTagsAndDynamicTypes) {
    YSmartPtr<VKClipboard> clipboard = sampleClipboard();
    YSmartPtr<YMutableData> block = clipboard->scrapData();
    // The length is passed explicitly because the block is full of zero bytes, which would end a C
    // string.
    const std::string bytes(static_cast<const char*>(block->bytes()), block->length());
    // The PNG flavour, byte by byte.
    const std::string png = scrapString("public.png") + be32(0) + be32(4) + scrapString("com.apple.ostype") +
                            scrapString("PNGf") + scrapString("com.apple.nspboard-type") +
                            scrapString("Apple PNG pasteboard type") + scrapString("public.filename-extension") +
                            scrapString("png") + scrapString("public.mime-type") + scrapString("image/png") +
                            scrapString("png bytes");
    // The first four bytes are the flavour count, 5, and the PNG flavour follows directly.
    EXPECT_EQ(bytes.substr(0, 4 + png.size()), be32(5) + png);
    // The dynamic type is written without its name.
    EXPECT_NE(bytes.find(be32(0) + be32(0) + be32(0) + scrapString("dynamic")), std::string::npos);

    YSmartPtr<VKClipboard> back = VKClipboard::clipboard();
    back->setScrapData(block);
    ASSERT_EQ(back->types()->count(), 5u);
    EXPECT_EQ(utf8(back->types()->objectAtIndexNoRetain(0)), "public.png");
    EXPECT_EQ(tagText(back, "public.png"),
              "com.apple.ostype=PNGf;com.apple.nspboard-type=Apple PNG pasteboard type;public.filename-extension=png;"
              "public.mime-type=image/png;");
    const std::string dynamic = utf8(back->types()->objectAtIndexNoRetain(1));
    // rfind with position 0 can match only at the very start, so this is a prefix test. The name
    // itself was not in the block, so the reader has to make a new one.
    EXPECT_EQ(dynamic.rfind("dyn.vk-", 0), 0u);
    EXPECT_NE(dynamic, "dyn.vk-12345678");
    EXPECT_EQ(tagText(back, "com.example.own-tags"), "<none>");
    // A data length of 0 is read back as no data, yet the type stays declared, so hasRTF still
    // holds.
    EXPECT_FALSE(back->dataForType(vkClipboardScrapDataStr("public.rtf")));
    EXPECT_TRUE(back->hasRTF());
    // sampleClipboard gave this type no tags, so the one found here is a default.
    EXPECT_EQ(tagText(back, "public.utf16-plain-text"), "com.apple.ostype=utxt;");

    // Written again, the block is the same but for the dynamic type's (unwritten) name.
    YSmartPtr<YMutableData> again = back->scrapData();
    // Equality of the whole block also shows that tags and empty data survive a second pass
    // without growing or getting lost.
    EXPECT_EQ(std::string(static_cast<const char*>(again->bytes()), again->length()), bytes);
}

TEST(VKClipboardScrapDataTest, FileURLsAndDragImagesMakeNoTypes) {
    // Three flavours: a file URL with a path, a file URL with data length 0, and a drag image
    // whose bytes are no image. None may show up among the types.
    const std::string block = be32(3) + scrapString("public.file-url") + be32(0) + be32(0) +
                              scrapString("file:///tmp/a%20b") + scrapString("public.file-url") + be32(0) + be32(0) +
                              be32(0) + scrapString("com.apple.remotedesktop.dragimage-png") + be32(0) + be32(0) +
                              scrapString("not a png");
    YSmartPtr<VKClipboard> clipboard = VKClipboard::clipboard();
    clipboard->setScrapData(dataOf(block));
    EXPECT_EQ(clipboard->types()->count(), 0u);
    // Just the first URL yields a path, with %20 decoded to a space; the empty one adds nothing.
    ASSERT_EQ(clipboard->filePaths()->count(), 1u);
    EXPECT_EQ(utf8(clipboard->filePaths()->objectAtIndexNoRetain(0)), "/tmp/a b");
    EXPECT_FALSE(clipboard->dragImage());
    EXPECT_FALSE(clipboard->dragImageData());
}

TEST(VKClipboardScrapDataTest, CutBlocksKeepWhatWasReadAndNeverReadOutside) {
    YSmartPtr<YMutableData> block = sampleClipboard()->scrapData();
    const std::string bytes(static_cast<const char*>(block->bytes()), block->length());
    uint64_t previous = 0;
    // Cuts at every length from 0 to the full size. A longer part can only complete more flavours,
    // so the count must not fall from one step to the next, and the uncut block must reach 5.
    for (size_t cut = 0; cut <= bytes.size(); ++cut) {
        SCOPED_TRACE(cut);
        // An exact-size copy, so a read past the cut is a read past the allocation (ASan).
        YSmartPtr<YData> part = dataOf(bytes.substr(0, cut));
        YSmartPtr<VKClipboard> clipboard = VKClipboard::clipboard();
        clipboard->setScrapData(part);
        const uint64_t count = clipboard->types()->count();
        EXPECT_GE(count, previous);
        EXPECT_LE(count, 5u);
        previous = count;
        if (count > 0) {
            EXPECT_EQ(utf8(clipboard->types()->objectAtIndexNoRetain(0)), "public.png");
        }
    }
    EXPECT_EQ(previous, 5u);

    // A complete flavour placed before the damaged one in several rows: a count of 1 then means it
    // was kept and the damaged one dropped.
    const std::string flavour = scrapString("public.png") + be32(0) + be32(0) + scrapString("ok");
    // Announced counts and lengths are limits to test against the bytes left, not sizes to rely
    // on: 4294967295 flavours followed by one real flavour give 1 type. Blocks may also follow one
    // another, so 1 + 1 flavours give 2 types, and a lone "z" is too short to be another count. In
    // the last row 0xC3 opens a two-byte sequence that "(" cannot finish, so the name is
    // unreadable but the flavour still counts.
    struct Row {
        const char* name;
        std::string block;
        uint64_t types;
    } rows[] = {
        {"flavour count 2^32-1", be32(0xFFFFFFFF) + flavour, 1},
        {"tag count 2^32-1", be32(2) + flavour + scrapString("public.rtf") + be32(0) + be32(0xFFFFFFFF) +
                                 scrapString("a") + scrapString("b"),
         1},
        {"type length 2^32-1", be32(2) + flavour + be32(0xFFFFFFFF) + "public.rtf", 1},
        {"data length 2^32-1", be32(2) + flavour + scrapString("public.rtf") + be32(0) + be32(0) + be32(0xFFFFFFFF) + "x",
         1},
        {"tag string length 2^32-1", be32(2) + flavour + scrapString("public.rtf") + be32(0) + be32(1) + be32(0xFFFFFFFF),
         1},
        {"two blocks", be32(1) + flavour + be32(1) + scrapString("public.rtf") + be32(0) + be32(0) + be32(0), 2},
        {"empty counts between blocks", be32(0) + be32(0) + be32(1) + flavour, 1},
        {"a stray byte after a block", be32(1) + flavour + "z", 1},
        {"invalid UTF-8 type is dynamic", be32(1) + scrapString("\xC3(") + be32(0) + be32(0) + scrapString("d"), 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<VKClipboard> clipboard = VKClipboard::clipboard();
        clipboard->setScrapData(dataOf(row.block));
        EXPECT_EQ(clipboard->types()->count(), row.types);
    }
}
