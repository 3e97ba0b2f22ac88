/*
 * Exercises the clipboard as a store of items keyed by type name, each item a dictionary that may
 * hold "data" and "tags". The tests go through the conversions built on that store: text in three
 * encodings, Windows HTML blocks, PNG to DIB, and lists of files packed into a property list.
 * Outside references settle the formats where possible: PIL for pixels, plistlib and
 * YPropertyListWriter for file lists. A type may be declared without data, and much of the
 * checking turns on the difference between no type, no data and empty data. File tests work in
 * temporary directories, and one of them changes a class-wide limit that it must put back.
 */
#include "Engine/VKP/Protocol/Clipboard/VKClipboard.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/YArray.h"
#include "foundation/YDictionary.h"
#include "foundation/YMutableString.h"
#include "foundation/YPropertyListWriter.h"
#include "tests/support/YTestChildProcess.h"
#include "tests/support/YTestTemporaryDirectory.h"

namespace {

YSmartPtr<YString> vkClipboardStr(const char* text) {
    return YString::stringWithUTF8String(text);
}

}  // namespace

TEST(VKClipboardTest, ItemsFromDictionary) {
    YSmartPtr<VKClipboard> clipboard = VKClipboard::clipboard();
    EXPECT_EQ(clipboard->types()->count(), 0u);

    // Four kinds of entry: an item with data, an empty item, an item whose "data" is a string, and
    // a value that is no dictionary. The first three become types and the last is dropped, hence
    // the count of 3.
    YSmartPtr<YMutableDictionary> withData = YMutableDictionary::dictionary();
    withData->setObjectForKey(YData::dataWithBytes("hi", 2), vkClipboardStr("data"));
    YSmartPtr<YMutableDictionary> promise = YMutableDictionary::dictionary();
    YSmartPtr<YMutableDictionary> notData = YMutableDictionary::dictionary();
    notData->setObjectForKey(vkClipboardStr("text, not data"), vkClipboardStr("data"));
    YSmartPtr<YMutableDictionary> form = YMutableDictionary::dictionary();
    form->setObjectForKey(withData, vkClipboardStr("public.utf8-plain-text"));
    form->setObjectForKey(promise, vkClipboardStr("public.png"));
    form->setObjectForKey(notData, vkClipboardStr("public.html"));
    form->setObjectForKey(vkClipboardStr("not an item"), vkClipboardStr("public.rtf"));

    clipboard->setItemsFromDictionary(form);
    EXPECT_EQ(clipboard->types()->count(), 3u);
    YSmartPtr<YData> data = clipboard->dataForType(vkClipboardStr("public.utf8-plain-text"));
    ASSERT_TRUE(data);
    EXPECT_EQ(data->length(), 2u);
    // An item without data still declares its type: asking for the data gives null, asking for the
    // item does not.
    EXPECT_EQ(clipboard->dataForType(vkClipboardStr("public.png")).get(), nullptr);
    EXPECT_NE(clipboard->itemForType(vkClipboardStr("public.png")), nullptr);
    // The type is kept, but a "data" value of the wrong class is not handed out as data.
    EXPECT_EQ(clipboard->dataForType(vkClipboardStr("public.html")).get(), nullptr);
    EXPECT_EQ(clipboard->itemForType(vkClipboardStr("public.rtf")), nullptr);

    // Replaces, not merges.
    YSmartPtr<YMutableDictionary> other = YMutableDictionary::dictionary();
    other->setObjectForKey(promise, vkClipboardStr("public.jpeg"));
    clipboard->setItemsFromDictionary(other);
    EXPECT_EQ(clipboard->types()->count(), 1u);
    EXPECT_EQ(clipboard->itemForType(vkClipboardStr("public.utf8-plain-text")), nullptr);
}

namespace {

// Copies by length, so zero bytes survive, and null gives "<null>", which keeps missing data apart
// from empty data.
std::string bytesOf(YData* data) {
    return data ? std::string(static_cast<const char*>(data->bytes()), data->length()) : std::string("<null>");
}

YSmartPtr<YData> vkClipboardDataOf(const std::string& bytes) {
    return YData::dataWithBytes(bytes.data(), bytes.size());
}

std::string vkClipboardUtf8(YString* text) {
    return text ? std::string(text->UTF8String()) : std::string("<null>");
}

// A file that cannot be loaded would come back as "<null>" if the loader returns null, so such a
// result fails the comparison it is used in.
std::string readFile(const std::string& path) {
    YSmartPtr<YData> data = YData::dataWithContentsOfFile(vkClipboardStr(path.c_str()));
    return bytesOf(data);
}

}  // namespace

TEST(VKClipboardTest, TextIsStoredInThreeEncodingsAndDecodedByTheFirstPresent) {
    YSmartPtr<VKClipboard> clipboard = VKClipboard::clipboard();
    clipboard->setString(
        vkClipboardStr("h\xC3\xA9\xF0\x9F\x98\x80"));  // h, e acute, an emoji (a surrogate pair)
    // One string makes three items, in the order the following lines check: UTF-8, big-endian
    // UTF-16 and little-endian UTF-16.
    ASSERT_EQ(clipboard->types()->count(), 3u);
    EXPECT_EQ(vkClipboardUtf8(yQuery<YString>(clipboard->types()->objectAtIndexNoRetain(0))),
              "public.utf8-plain-text");
    EXPECT_EQ(vkClipboardUtf8(yQuery<YString>(clipboard->types()->objectAtIndexNoRetain(1))),
              "public.utf16-external-plain-text");
    EXPECT_EQ(vkClipboardUtf8(yQuery<YString>(clipboard->types()->objectAtIndexNoRetain(2))),
              "public.utf16-plain-text");
    EXPECT_EQ(bytesOf(clipboard->dataForType(vkClipboardStr("public.utf8-plain-text"))),
              "h\xC3\xA9\xF0\x9F\x98\x80");
    // The emoji is U+1F600, stored as the units D83D DE00, so the text is four units or 8 bytes.
    // The length is spelled out because the literal contains zero bytes, and no byte-order mark is
    // written.
    EXPECT_EQ(bytesOf(clipboard->dataForType(vkClipboardStr("public.utf16-external-plain-text"))),
              std::string("\x00h\x00\xE9\xD8\x3D\xDE\x00", 8));
    EXPECT_EQ(bytesOf(clipboard->dataForType(vkClipboardStr("public.utf16-plain-text"))),
              std::string("h\x00\xE9\x00\x3D\xD8\x00\xDE", 8));

    // Setting null replaces the texts by bare declarations: the three types remain, so hasString
    // and hasNoData are both true.
    clipboard->setString(nullptr);
    EXPECT_EQ(clipboard->types()->count(), 3u);
    EXPECT_TRUE(clipboard->hasNoData());
    EXPECT_TRUE(clipboard->hasString());

    // For the external type a byte-order mark chooses the byte order and is dropped, and
    // big-endian applies without one. The other UTF-16 type is read as little-endian and also
    // loses its mark. Bytes that do not decode, or a type that is no text, give null.
    struct Row {
        const char* name;
        const char* type;
        std::string bytes;
        const char* expected;
    } rows[] = {
        {"utf-8", "public.utf8-plain-text", "caf\xC3\xA9", "caf\xC3\xA9"},
        {"bad utf-8", "public.utf8-plain-text", "\xC3(", "<null>"},
        {"external without a mark is big-endian", "public.utf16-external-plain-text", std::string("\x00h\x00i", 4), "hi"},
        {"external FF FE is little-endian", "public.utf16-external-plain-text", std::string("\xFF\xFEh\x00", 4), "h"},
        {"external FE FF mark dropped", "public.utf16-external-plain-text", std::string("\xFE\xFF\x00h", 4), "h"},
        {"little-endian", "public.utf16-plain-text", std::string("o\x00k\x00", 4), "ok"},
        {"little-endian mark dropped", "public.utf16-plain-text", std::string("\xFF\xFEo\x00", 4), "o"},
        {"a type that is no text", "public.rtf", "text", "<null>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new clipboard for each row, so that the type under test is the single candidate for
        // string().
        YSmartPtr<VKClipboard> one = VKClipboard::clipboard();
        (void)one->setDataForType(vkClipboardStr(row.type), vkClipboardDataOf(row.bytes));
        EXPECT_EQ(vkClipboardUtf8(one->string()), row.expected);
    }

    // The first present type wins, even over a later one that decodes.
    YSmartPtr<VKClipboard> both = VKClipboard::clipboard();
    (void)both->setDataForType(vkClipboardStr("public.utf16-plain-text"),
                               vkClipboardDataOf(std::string("L\x00", 2)));
    (void)both->setDataForType(vkClipboardStr("public.utf8-plain-text"), vkClipboardDataOf("U"));
    // The UTF-16 item was added first, so precedence follows a fixed order of types and not the
    // order of insertion.
    EXPECT_EQ(vkClipboardUtf8(both->string()), "U");
}

// Reading text back right after setString may take the stored units instead of decoding: the
// answer must still be what the items hold at the time, however they were changed meanwhile.
TEST(VKClipboardTest, TextReadBackFollowsTheItemsAsTheyAreNow) {
    // A leading U+FEFF (kept on the UTF-8 path), an embedded zero unit and an emoji.
    const char16_t units[] = {0xFEFF, 'a', 0, 0xE9, 0xD83D, 0xDE00};
    // sizeof gives bytes, 12 for the six units, which is what this constructor takes.
    YSmartPtr<YString> text = YString::stringWithBytes(units, sizeof(units), YStringEncodingUTF16LE);
    // 3 + 1 + 1 + 2 + 4 = 11 bytes. The letter a is written as \x61 because a plain a after \xBF
    // would be read as a further hex digit.
    const std::string textUTF8("\xEF\xBB\xBF\x61\0\xC3\xA9\xF0\x9F\x98\x80", 11);
    YSmartPtr<YString> utf8 = vkClipboardStr(VKClipboard::kUTF8TextType);
    YSmartPtr<YString> utf16 = vkClipboardStr(VKClipboard::kUTF16TextType);
    YSmartPtr<YString> external = vkClipboardStr(VKClipboard::kUTF16ExternalTextType);
    // Every change runs between setString and string(). An answer that still shows the original
    // text after the UTF-8 item changed would mean that stale units were used.
    struct Row {
        const char* name;
        void (*change)(VKClipboard*, YString* utf8, YString* utf16, YString* external);
        std::string expected;  // UTF-8 of the answer
    } rows[] = {
        {"unchanged", [](VKClipboard*, YString*, YString*, YString*) {}, textUTF8},
        {"utf-8 data replaced inside its item",
         [](VKClipboard* c, YString* u8, YString*, YString*) {
             // Goes through the item's dictionary and calls no setter of the clipboard, so the
             // change can be noticed only by looking at the item's present data.
             c->itemForType(u8)->setObjectForKey(vkClipboardDataOf("new"), vkClipboardStr("data"));
         },
         "new"},
        {"utf-16 data replaced inside its item: the utf-8 still wins",
         [](VKClipboard* c, YString*, YString* u16, YString*) {
             c->itemForType(u16)->setObjectForKey(vkClipboardDataOf(std::string("z\0", 2)),
                                                  vkClipboardStr("data"));
         },
         textUTF8},
        {"utf-8 set again",
         [](VKClipboard* c, YString* u8, YString*, YString*) {
             (void)c->setDataForType(u8, vkClipboardDataOf("set"));
         },
         "set"},
        {"utf-8 gone: big-endian read",
         [](VKClipboard* c, YString* u8, YString*, YString* ext) {
             // With UTF-8 gone the external type is next in line, ahead of the little-endian one
             // that still holds the old text. The bytes 00 62 00 65 read big-endian are "be".
             c->removeType(u8);
             (void)c->setDataForType(ext, vkClipboardDataOf(std::string("\0b\0e", 4)));
         },
         "be"},
        {"utf-8 and utf-16 removed, utf-8 added back",
         [](VKClipboard* c, YString* u8, YString* u16, YString*) {
             // Removing and adding the type again creates a new item, and the text remembered from
             // the old one must not return with it.
             c->removeType(u16);
             c->removeType(u8);
             (void)c->setDataForType(u8, vkClipboardDataOf("back"));
         },
         "back"},
        {"cleared", [](VKClipboard* c, YString*, YString*, YString*) { c->clear(); }, "<null>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<VKClipboard> clipboard = VKClipboard::clipboard();
        clipboard->setString(text);
        row.change(clipboard, utf8, utf16, external);
        YSmartPtr<YString> back = clipboard->string();
        // Converted to data and not through UTF8String, since a C string would end at the embedded
        // zero unit.
        EXPECT_EQ(back ? bytesOf(back->dataUsingEncoding(YStringEncodingUTF8)) : std::string("<null>"),
                  row.expected);
        // Rows that keep the original text must also give a string equal to it as an object, not
        // just the same UTF-8 bytes.
        if (row.expected == textUTF8) {
            EXPECT_TRUE(back->isEqual(text));
        }
    }

    // Changing the string after it was stored changes nothing stored.
    YSmartPtr<YMutableString> editable = YMutableString::stringWithString(vkClipboardStr("before"));
    YSmartPtr<VKClipboard> clipboard = VKClipboard::clipboard();
    clipboard->setString(editable);
    editable->appendUTF8(" after");
    EXPECT_EQ(vkClipboardUtf8(clipboard->string()), "before");

    // An unpaired surrogate has no UTF-8: the big-endian item gives it back.
    const char16_t lone[] = {'x', 0xD800};
    // 0xD800 opens a surrogate pair that nothing completes. The UTF-8 item is therefore left
    // without data, and string() passes over it to the UTF-16 form, which can carry the lone unit
    // unchanged.
    clipboard->setString(YString::stringWithBytes(lone, sizeof(lone), YStringEncodingUTF16LE));
    EXPECT_EQ(clipboard->dataForType(utf8).get(), nullptr);
    YSmartPtr<YString> back = clipboard->string();
    ASSERT_TRUE(back);
    // The length is asserted first, so that index 1 exists when it is read.
    ASSERT_EQ(back->length(), 2u);
    EXPECT_EQ(back->characterAtIndex(1), 0xD800);
}

TEST(VKClipboardTest, SettingDataReplacesTheItemAndItsTags) {
    YSmartPtr<VKClipboard> clipboard = VKClipboard::clipboard();
    // setDataForType returns the item held by the clipboard, not a copy: the tags put into it
    // below are found by tagsForType.
    YSmartPtr<YMutableDictionary> item =
        clipboard->setDataForType(vkClipboardStr("public.png"), vkClipboardDataOf("a"));
    YSmartPtr<YMutableArray> tags = YMutableArray::array();
    VKClipboard::addTag(vkClipboardStr("com.apple.ostype"), vkClipboardStr("PNGf"), tags);
    item->setObjectForKey(tags, vkClipboardStr("tags"));
    ASSERT_TRUE(clipboard->tagsForType(vkClipboardStr("public.png")));
    // The new data comes with a new item, so tags that described the old data go away, while the
    // type is still there once.
    clipboard->setPNG(vkClipboardDataOf("bb"));
    EXPECT_FALSE(clipboard->tagsForType(vkClipboardStr("public.png")));
    EXPECT_EQ(clipboard->types()->count(), 1u);

    clipboard->setHTML(vkClipboardDataOf("ccc"));
    clipboard->setRTF(vkClipboardDataOf("ccc"));
    // HTML and RTF both hold 3 bytes, and the one set first wins the tie. The total is 2 + 3 + 3 =
    // 8.
    EXPECT_EQ(vkClipboardUtf8(clipboard->largestType()), "public.html");
    EXPECT_EQ(clipboard->totalDataLength(), 8u);
    // Clearing empties the data but keeps the type. With every length at 0 there is no largest
    // type, yet hasNoData stays false; removeType is what takes a type away, leaving two of the
    // three.
    clipboard->clearDataForType(vkClipboardStr("public.html"));
    clipboard->clearDataForType(vkClipboardStr("public.rtf"));
    clipboard->clearDataForType(vkClipboardStr("public.png"));
    EXPECT_FALSE(clipboard->largestType());
    EXPECT_FALSE(clipboard->hasNoData());  // empty data is still data
    clipboard->removeType(vkClipboardStr("public.rtf"));
    EXPECT_FALSE(clipboard->hasRTF());
    EXPECT_EQ(clipboard->types()->count(), 2u);

    // Dynamic types are new each time.
    YSmartPtr<YString> dynamic = clipboard->uniqueDynamicType();
    EXPECT_EQ(vkClipboardUtf8(dynamic).rfind("dyn.vk-", 0), 0u);
}

TEST(VKClipboardTest, TheDescriptionNamesLengthsNeverBytes) {
    YSmartPtr<VKClipboard> clipboard = VKClipboard::clipboard();
    // The text is 18 ASCII characters, so its UTF-8 item is 18 bytes long, and that number must
    // appear in the description while the text must not.
    clipboard->setString(vkClipboardStr("marker-secret-4711"));
    const std::string text = vkClipboardUtf8(clipboard->description());
    EXPECT_EQ(text.find("marker-secret"), std::string::npos) << text;
    EXPECT_NE(text.find("18 bytes"), std::string::npos) << text;
    YSmartPtr<VKClipboard> promises = VKClipboard::clipboard();
    // Types declared without data have nothing to measure, so the word "contents" must be absent
    // from their description.
    promises->setString(nullptr);
    EXPECT_EQ(vkClipboardUtf8(promises->description()).find("contents"), std::string::npos);
}

namespace {

// A Windows HTML-format block around `document`, with the offsets of the header it builds.
std::string htmlBlock(const std::string& document, const char* lineEnd = "\r\n") {
    // The offsets start as ten zeros and are overwritten by ten digits, so the header keeps its
    // size and the offsets computed from it stay right. The fragment offsets remain 0.
    std::string header = std::string("Version:0.9") + lineEnd + "StartHTML:0000000000" + lineEnd +
                         "EndHTML:0000000000" + lineEnd + "StartFragment:0000000000" + lineEnd +
                         "EndFragment:0000000000" + lineEnd;
    // The document begins where the header ends. With "\n" the header is 100 bytes, so "<p>x</p>"
    // runs from 100 to 108; with "\r\n" it is five bytes longer.
    const size_t start = header.size();
    const size_t end = start + document.size();
    char number[16];
    snprintf(number, sizeof number, "%010zu", start);
    // 10 and 8 are the lengths of the two labels, which puts the replacement on the digits behind
    // them.
    header.replace(header.find("StartHTML:") + 10, 10, number);
    snprintf(number, sizeof number, "%010zu", end);
    header.replace(header.find("EndHTML:") + 8, 10, number);
    return header + document;
}

}  // namespace

TEST(VKClipboardTest, HTMLFormatBlocks) {
    // Has CR LF inside the document as well, to show that line ends come out as a single LF.
    const std::string document = "<html>\r\n<b>caf\xC3\xA9</b>\r\n</html>";
    // A row with html set expects success, one with null a refusal. The offsets count from the
    // start of the block: in the row with spaces and a sign the three header lines take 16 + 13 +
    // 16 = 45 bytes and five spaces lead up to 50, so 50 to 53 is "abc". A value without digits
    // counts as 0, which makes "Star" the first four bytes of the header itself. StartHTML,
    // EndHTML and StartFragment must all be present, and EndHTML standing before StartHTML is
    // refused.
    struct Row {
        const char* name;
        std::string block;
        YResultValue expected;
        const char* html;  // after the byte-order mark
    } rows[] = {
        {"CR LF document", htmlBlock(document), 0, "<html>\n<b>caf\xC3\xA9</b>\n</html>"},
        {"LF header", htmlBlock("<p>x</p>", "\n"), 0, "<p>x</p>"},
        {"values with spaces and a sign", "StartHTML: +50 \nEndHTML:  53\nStartFragment:0\n" + std::string(5, ' ') + "abc", 0,
         "abc"},
        {"text instead of a number reads as 0", "StartHTML:none\nEndHTML:4\nStartFragment:\n", 0, "Star"},
        {"empty range", "StartHTML:10\nEndHTML:10\nStartFragment:0\n", 0, ""},
        {"labels in the wrong order", "EndHTML:40\nStartHTML:30\nStartFragment:0\n" + std::string(20, 'x'), -1, nullptr},
        {"no StartFragment", "StartHTML:0\nEndHTML:4\n", -1, nullptr},
        {"no EndHTML", "StartHTML:0\nStartFragment:0\n", -1, nullptr},
        {"EndHTML past the end", "StartHTML:0\nEndHTML:1000\nStartFragment:0\n", -1, nullptr},
        {"StartHTML past the end", "StartHTML:999\nEndHTML:1000\nStartFragment:0\n", -1, nullptr},
        {"EndHTML before StartHTML", "StartHTML:20\nEndHTML:10\nStartFragment:0\n" + std::string(20, 'x'), -1, nullptr},
        {"negative StartHTML", "StartHTML:-5\nEndHTML:10\nStartFragment:0\n", -1, nullptr},
        {"20-digit value", "StartHTML:0\nEndHTML:18446744073709551615\nStartFragment:0\n", -1, nullptr},
        {"20-digit StartHTML", "StartHTML:99999999999999999999\nEndHTML:1\nStartFragment:0\n", -1, nullptr},
        {"value not UTF-8", "StartHTML:\xFF\nEndHTML:1\nStartFragment:0\n", -1, nullptr},
        {"document not UTF-8", "StartHTML:40\nEndHTML:42\nStartFragment:0\n\xC3(", -1, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<VKClipboard> clipboard = VKClipboard::clipboard();
        // An unrelated flavour is put in first, so a refused block can be shown to leave it alone
        // and to add no type: the count stays 1.
        clipboard->setRTF(vkClipboardDataOf("kept"));
        EXPECT_EQ(clipboard->setWindowsHTMLFormat(vkClipboardDataOf(row.block)), row.expected);
        if (row.html) {
            // The stored HTML is the document without its header, behind a UTF-8 byte-order mark.
            // An empty range is a success too and leaves the mark alone.
            EXPECT_EQ(bytesOf(clipboard->html()), std::string("\xEF\xBB\xBF") + row.html);
        } else {
            EXPECT_FALSE(clipboard->hasHTML());
            EXPECT_EQ(clipboard->types()->count(), 1u);
        }
    }
    YSmartPtr<VKClipboard> clipboard = VKClipboard::clipboard();
    // Null data is refused here, unlike in setString, where null declares the types.
    EXPECT_EQ(clipboard->setWindowsHTMLFormat(nullptr), -1);
}

TEST(VKClipboardTest, DIBOfOddSizedPNGsMatchesPILBottomUpBGRA) {
    ytest::TemporaryDirectory directory("c34-dib");
    // Needs python3 with PIL. The random seed depends on the size alone, so a given size gives the
    // same picture on every run. It writes the PNG and, next to it, the expected pixels: last row
    // first, four bytes each in the order blue, green, red, alpha.
    const char* script = R"(
import sys, random
from PIL import Image
w, h, out = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
random.seed(w * 31 + h)
img = Image.new('RGBA', (w, h))
img.putdata([(random.randrange(256), random.randrange(256), random.randrange(256), 255) for _ in range(w * h)])
img.save(out + '.png')
expected = bytearray()
for y in reversed(range(h)):
    for x in range(w):
        r, g, b, a = img.getpixel((x, y))
        expected += bytes((b, g, r, a))
open(out + '.bgra', 'wb').write(expected)
)";
    // Single rows and columns and odd sizes show swapped dimensions or a wrong row order. At four
    // bytes per pixel a row is a multiple of four by itself, so no padding is expected.
    const struct {
        int width;
        int height;
    } sizes[] = {{1, 1}, {2, 2}, {3, 5}, {7, 1}, {1, 9}, {13, 11}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        const std::string base = directory / ("img" + std::to_string(size.width) + "x" + std::to_string(size.height));
        // The script must succeed before its output is read, or the comparison would run on
        // missing files.
        ASSERT_EQ(ytest::runProcess({"/usr/bin/python3", "-c", script, std::to_string(size.width),
                                     std::to_string(size.height), base})
                      .status,
                  0);
        YSmartPtr<VKClipboard> clipboard = VKClipboard::clipboard();
        clipboard->setPNG(vkClipboardDataOf(readFile(base + ".png")));
        YSmartPtr<YData> dib = clipboard->dib();
        ASSERT_TRUE(dib);
        // A 40-byte header and then the pixels: a 3 x 5 picture takes 40 + 4 * 15 = 100 bytes.
        ASSERT_EQ(dib->length(), 40u + 4u * size.width * size.height);
        const auto* header = static_cast<const uint8_t*>(dib->bytes());
        // Puts the number together byte by byte, so neither the alignment of the data nor the byte
        // order of the machine matters.
        auto le32 = [&](int at) {
            return static_cast<int32_t>(header[at] | header[at + 1] << 8 | header[at + 2] << 16 | header[at + 3] << 24);
        };
        EXPECT_EQ(le32(0), 40);
        EXPECT_EQ(le32(4), size.width);
        // A positive height is what marks the rows of a DIB as stored from the bottom up, matching
        // the order in which the script writes them.
        EXPECT_EQ(le32(8), size.height);
        // One plane and 32 bits per pixel, two 16-bit fields that share the word at offset 12.
        EXPECT_EQ(header[12] | header[13] << 8, 1);
        EXPECT_EQ(header[14] | header[15] << 8, 32);
        // The remaining six header fields, offsets 16 to 36, are zero; compression 0 means plain
        // pixels.
        for (int at = 16; at < 40; at += 4)
            EXPECT_EQ(le32(at), 0) << at;
        EXPECT_TRUE(std::string(reinterpret_cast<const char*>(header) + 40, dib->length() - 40) ==
                    readFile(base + ".bgra"));
        // Asking for the DIB also stores it as a type of its own on the clipboard.
        EXPECT_TRUE(clipboard->hasDIB());
        // Asked again, the stored DIB comes back.
        EXPECT_EQ(clipboard->dib().get(), clipboard->dataForType(vkClipboardStr("com.microsoft.dib")).get());
    }
    YSmartPtr<VKClipboard> broken = VKClipboard::clipboard();
    // A failed conversion gives null and must not leave a declared DIB type behind. A clipboard
    // without a PNG gives null as well.
    broken->setPNG(vkClipboardDataOf("\x89PNG not really"));
    EXPECT_FALSE(broken->dib());
    EXPECT_FALSE(broken->hasDIB());
    EXPECT_FALSE(VKClipboard::clipboard()->dib());
}

namespace {

// Keeps the order and any repeats of the paths, and the order of the resulting file list depends
// on that.
YSmartPtr<YMutableArray> pathArray(const std::vector<std::string>& paths) {
    YSmartPtr<YMutableArray> array = YMutableArray::array();
    for (const std::string& path : paths)
        array->addObject(vkClipboardStr(path.c_str()));
    return array;
}

}  // namespace

TEST(VKClipboardTest, FileListsAgainstPlistlibBothWays) {
    ytest::TemporaryDirectory directory("c34-files");
    // The explicit length, 7, carries the leading zero byte along, which a C string would stop at.
    const std::string binary("\x00\x01\xFFzero", 7);
    const std::string a = directory.write("a b.txt", "first file");
    const std::string b = directory.write("\xC3\xBC.bin", binary);
    const std::string empty = directory.write("empty", "");
    ASSERT_EQ(mkdir((directory / "sub").c_str(), 0755), 0);
    // Opening a FIFO for reading normally waits for a writer, so a list builder that tried it
    // would hang the test.
    ASSERT_EQ(mkfifo((directory / "fifo").c_str(), 0600), 0);
    const std::string unreadable = directory.write("secret", "no");
    ASSERT_EQ(chmod(unreadable.c_str(), 0), 0);
    // Root can read a file whatever its mode, so the entry for the mode 0 file depends on who runs
    // the test.
    const bool root = geteuid() == 0;

    YSmartPtr<VKClipboard> clipboard = VKClipboard::clipboard();
    // Directories, FIFOs and missing paths are no entries; the FIFO is never opened.
    ASSERT_EQ(clipboard->setFileListWithPaths(pathArray({directory / "sub", a, directory / "missing", directory / "fifo",
                                                         b, empty, unreadable})),
              0);
    // The type's data is itself a complete binary property list, so it can be saved as a file and
    // given to another parser.
    const std::string plist =
        directory.write("list.plist", bytesOf(clipboard->dataForType(vkClipboardStr("com.tessmar.files"))));
    // Prints a name and its contents in hex for each element, or "-" where the element has no
    // contents.
    const char* reader = R"(
import plistlib, sys
for e in plistlib.load(open(sys.argv[1], 'rb'), fmt=plistlib.FMT_BINARY):
    print(e['name'], e['contents'].hex() if 'contents' in e else '-')
)";
    ytest::ProcessResult read = ytest::runProcess({"/usr/bin/python3", "-c", reader, plist});
    ASSERT_EQ(read.status, 0) << read.err;
    // The hex of the first entry is "first file" and 6e6f is "no". An empty file has contents of
    // length 0, which leaves a trailing blank, while the unreadable one is listed by name without
    // contents.
    EXPECT_EQ(read.out, "a b.txt " + std::string("66697273742066696c65") + "\n\xC3\xBC.bin 0001ff7a65726f\nempty \nsecret " +
                            (root ? "6e6f" : "-") + "\n");

    // Written by plistlib, read here.
    const char* writer = R"(
import plistlib, sys
plistlib.dump([{'name': 'x.txt', 'contents': b'\x00\x10abc'}, {'name': 'only-name'}],
              open(sys.argv[1], 'wb'), fmt=plistlib.FMT_BINARY)
)";
    ASSERT_EQ(ytest::runProcess({"/usr/bin/python3", "-c", writer, directory / "in.plist"}).status, 0);
    // The opposite direction: the list comes from plistlib and is put in as raw data, so fileList
    // has to parse bytes its own writer did not make.
    YSmartPtr<VKClipboard> incoming = VKClipboard::clipboard();
    (void)incoming->setDataForType(vkClipboardStr("com.tessmar.files"),
                                   vkClipboardDataOf(readFile(directory / "in.plist")));
    YSmartPtr<YArray> list = incoming->fileList();
    ASSERT_TRUE(list);
    // The element that has just a name counts as well.
    ASSERT_EQ(list->count(), 2u);
    auto* first = yQuery<YDictionary>(list->objectAtIndexNoRetain(0));
    ASSERT_TRUE(first);
    EXPECT_EQ(vkClipboardUtf8(yQuery<YString>(first->objectForKey(vkClipboardStr("name")).get())), "x.txt");
    // The literal is split because \x10 followed directly by abc would be read as one long hex
    // escape.
    EXPECT_EQ(bytesOf(yQuery<YData>(first->objectForKey(vkClipboardStr("contents")).get())),
              std::string("\x00\x10"
                          "abc",
                          5));

    // Nothing usable: -1 and no type; null declares the type.
    YSmartPtr<VKClipboard> none = VKClipboard::clipboard();
    EXPECT_EQ(none->setFileListWithPaths(pathArray({directory / "sub", directory / "missing"})), -1);
    EXPECT_FALSE(none->hasFileList());
    // Null is a success and declares the type without data, so hasFileList is true while fileList
    // has nothing to return.
    EXPECT_EQ(none->setFileListWithPaths(nullptr), 0);
    EXPECT_TRUE(none->hasFileList());
    EXPECT_FALSE(none->fileList());
}

// Equal contents are written once and referenced by both elements: the list keeps no room for the
// second copy, and both read back whole.
TEST(VKClipboardTest, FileListsOfEqualContentsHoldThemOnce) {
    ytest::TemporaryDirectory directory("c34-equal");
    // 256 KiB each, so a second copy would stand out clearly from the small overhead of the list.
    std::string contents(256 * 1024, 'x');
    contents.replace(0, 5, "start");
    const std::string a = directory.write("a", contents);
    const std::string b = directory.write("b", contents);
    YSmartPtr<YData> data = VKClipboard::fileListDataWithPaths(pathArray({a, b}));
    ASSERT_TRUE(data);
    // One copy is 262144 bytes and the limit 263168, while two copies would need at least 524288.
    EXPECT_LT(data->length(), contents.size() + 1024);
    // The room reserved for both went back: immutable data whose block is cut to the list (to whole
    // pages, for a mapped block).
    ASSERT_TRUE(yQuery<YConstData>(data.get()));
    // Measures the allocated block and not the length. It works only because bytes() points at the
    // start of a malloc block. The 8192 leaves room for rounding up to pages; the space for two
    // copies would exceed it by far.
    EXPECT_LT(malloc_usable_size(const_cast<void*>(data->bytes())), contents.size() + 8192);
    YSmartPtr<VKClipboard> clipboard = VKClipboard::clipboard();
    (void)clipboard->setDataForType(vkClipboardStr("com.tessmar.files"), data);
    YSmartPtr<YArray> list = clipboard->fileList();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->count(), 2u);
    // Both elements must give the full contents under their own names, although the bytes are
    // stored once.
    for (uint64_t i = 0; i < 2; ++i) {
        auto* element = yQuery<YDictionary>(list->objectAtIndexNoRetain(i));
        ASSERT_TRUE(element);
        EXPECT_EQ(vkClipboardUtf8(yQuery<YString>(element->objectForKey(vkClipboardStr("name")).get())),
                  i ? "b" : "a");
        EXPECT_EQ(bytesOf(yQuery<YData>(element->objectForKey(vkClipboardStr("contents")).get())), contents);
    }
}

// The list is the writer's bytes for the same elements, and reading it back shares them: every
// file's contents lie inside the list and stay whole after the clipboard and the list are gone.
TEST(VKClipboardTest, FileListContentsShareTheListsBytes) {
    ytest::TemporaryDirectory directory("c34-share");
    // No two contents are equal, so every file has its own place in the list. The sizes reach from
    // 0 to beyond 300 KiB.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"big", std::string(300 * 1024, 'b') + "end"},
        {"small", "s"},
        {"empty", ""},
        {"mid", std::string(5000, 'm')}};
    std::vector<std::string> paths;
    // The same elements are built in memory and written by the general property list writer, as
    // the reference for the list made straight from the files.
    YSmartPtr<YMutableArray> expected = YMutableArray::array();
    for (const auto& [name, contents] : files) {
        paths.push_back(directory.write(name, contents));
        YSmartPtr<YMutableDictionary> element = YMutableDictionary::dictionary();
        element->setObjectForKey(vkClipboardStr(name.c_str()), vkClipboardStr("name"));
        element->setObjectForKey(vkClipboardDataOf(contents), vkClipboardStr("contents"));
        expected->addObject(element);
    }
    YSmartPtr<VKClipboard> clipboard = VKClipboard::clipboard();
    ASSERT_EQ(clipboard->setFileListWithPaths(pathArray(paths)), 0);
    YSmartPtr<YData> data = clipboard->dataForType(vkClipboardStr("com.tessmar.files"));
    ASSERT_TRUE(data);
    // The list must come back as immutable data, since the contents read from it later point into
    // its bytes.
    EXPECT_FALSE(yQuery<YMutableData>(data.get()));
    EXPECT_EQ(bytesOf(data), bytesOf(YPropertyListWriter::dataWithPropertyList(expected)));

    YSmartPtr<YArray> list = clipboard->fileList();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->count(), files.size());
    std::vector<YSmartPtr<YData>> contents;
    const auto* base = static_cast<const uint8_t*>(data->bytes());
    for (uint64_t i = 0; i < list->count(); ++i) {
        auto* element = yQuery<YDictionary>(list->objectAtIndexNoRetain(i));
        ASSERT_TRUE(element);
        YSmartPtr<YObject> object = element->objectForKey(vkClipboardStr("contents"));
        auto* one = yQuery<YData>(object.get());
        ASSERT_TRUE(one);
        const auto* at = static_cast<const uint8_t*>(one->bytes());
        // Data of length 0 has no bytes to share, so its pointer is not required to lie inside the
        // list.
        if (one->length()) {
            EXPECT_TRUE(at >= base && at + one->length() <= base + data->length()) << i;
        }
        // Holds a reference of its own to the contents, so the data object outlives the element
        // and the array.
        contents.emplace_back(one);
    }
    // Drops the clipboard, the array and the list. From here the collected contents are what must
    // keep the shared bytes alive, and comparing them afterwards would read freed memory if they
    // did not.
    clipboard = nullptr;
    list = nullptr;
    data = nullptr;
    for (size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(bytesOf(contents[i]), files[i].second) << files[i].first;
}

// Whatever the files hold, the list is the writer's bytes for elements of their names and contents:
// files read into their room in the list where they are all readable and different, the contents
// written once where some are equal (only files of one size can be, compared whole when their ends
// agree), an unreadable file without contents.
TEST(VKClipboardTest, FileListsAreTheWritersBytesForTheirContents) {
    // The second text replaces the byte at offset 102400 and keeps the length at 204800. Beginning
    // and end agree with the first, so only a comparison of the whole contents tells the two
    // apart.
    const std::string big(200 * 1024, 'x');
    const std::string middle = big.substr(0, 100 * 1024) + "y" + big.substr(100 * 1024 + 1);
    struct Row {
        const char* name;
        std::vector<std::string> contents;  // "\x01" marks a file nobody may read
    };
    // The rows cover the choice between separate and shared contents: different sizes, equal sizes
    // with a difference early or in the middle, true duplicates including empty ones, and an
    // unreadable file alone or next to duplicates.
    const Row rows[] = {
        {"different sizes", {"a", "bb", big}},
        {"one size, different first bytes", {"abc", "abd", "xbc"}},
        {"one size, equal ends, different middles", {big, middle}},
        {"two equal of three", {big, "other", big}},
        {"equal small files", {"same", "same"}},
        {"two empty files", {"", "x", ""}},
        {"one empty file", {""}},
        {"an unreadable file", {"readable", "\x01", big}},
        {"an unreadable file beside equal ones", {"\x01", "same", "same"}},
    };
    const bool root = geteuid() == 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ytest::TemporaryDirectory directory("c34-rows");
        std::vector<std::string> paths;
        YSmartPtr<YMutableArray> expected = YMutableArray::array();
        for (size_t i = 0; i < row.contents.size(); ++i) {
            const std::string name = "f" + std::to_string(i);
            const bool unreadable = row.contents[i] == "\x01";
            // The marker is replaced by real text before the mode is set to 0, so that root, who
            // can still read the file, has known contents to expect.
            paths.push_back(directory.write(name, unreadable ? "secret" : row.contents[i]));
            if (unreadable) {
                ASSERT_EQ(chmod(paths.back().c_str(), 0), 0);
            }
            YSmartPtr<YMutableDictionary> element = YMutableDictionary::dictionary();
            element->setObjectForKey(vkClipboardStr(name.c_str()), vkClipboardStr("name"));
            // Mirrors what the list builder can see: without read permission the element has a
            // name and no "contents" key, not empty contents.
            if (!unreadable || root)
                element->setObjectForKey(vkClipboardDataOf(unreadable ? "secret" : row.contents[i]),
                                         vkClipboardStr("contents"));
            expected->addObject(element);
        }
        YSmartPtr<YData> list = VKClipboard::fileListDataWithPaths(pathArray(paths));
        ASSERT_TRUE(list);
        EXPECT_FALSE(yQuery<YMutableData>(list.get()));
        // Compared inside EXPECT_TRUE, so a mismatch in a large list does not print its bytes.
        EXPECT_TRUE(bytesOf(list) == bytesOf(YPropertyListWriter::dataWithPropertyList(expected)));
    }
}

TEST(VKClipboardTest, FileListsOverTheCapAreRefusedBeforeReading) {
    ytest::TemporaryDirectory directory("c34-cap");
    // Together 600 + 500 = 1100 bytes. A cap of 1000 refuses the pair but takes the first file
    // alone, and a cap of exactly 1100 lets the pair through, so the limit is inclusive and
    // applies to the sum.
    const std::string a = directory.write("a", std::string(600, 'a'));
    const std::string b = directory.write("b", std::string(500, 'b'));
    VKClipboard::setMaxContentsLength(1000);
    EXPECT_FALSE(VKClipboard::fileListDataWithPaths(pathArray({a, b})));
    EXPECT_TRUE(VKClipboard::fileListDataWithPaths(pathArray({a})));
    VKClipboard::setMaxContentsLength(1100);
    EXPECT_TRUE(VKClipboard::fileListDataWithPaths(pathArray({a, b})));
    // The cap is shared by the whole class, so it is put back for tests that run later in the same
    // process. The checks above do not end the test when they fail, so this line is still reached.
    VKClipboard::setMaxContentsLength(VKClipboard::kDefaultMaxContentsLength);
}

TEST(VKClipboardTest, FilePathsAndResolvedDictionaries) {
    ytest::TemporaryDirectory directory("c34-paths");
    const std::string file = directory.write("doc.txt", "contents");

    YSmartPtr<VKClipboard> clipboard = VKClipboard::clipboard();
    // Both paths are kept in filePaths, but the file URL type holds a single value, the last path
    // set.
    clipboard->setFilePaths(pathArray({"/one", "/two"}));
    EXPECT_EQ(clipboard->filePaths()->count(), 2u);
    EXPECT_EQ(bytesOf(clipboard->dataForType(vkClipboardStr("public.file-url"))), "/two");

    // Builds a dictionary in which the key leads to an array of items, one per text, and adds an
    // ordinary text type that must come through untouched.
    auto form = [&](const char* key, const std::vector<std::string>& texts) {
        YSmartPtr<YMutableArray> entries = YMutableArray::array();
        for (const std::string& text : texts)
            entries->addObject(
                YDictionary::dictionaryWithObjectForKey(vkClipboardDataOf(text), vkClipboardStr("data")));
        YSmartPtr<YMutableDictionary> dictionary = YMutableDictionary::dictionary();
        dictionary->setObjectForKey(entries, vkClipboardStr(key));
        dictionary->setObjectForKey(
            YDictionary::dictionaryWithObjectForKey(vkClipboardDataOf("t"), vkClipboardStr("data")),
            vkClipboardStr("public.utf8-plain-text"));
        return dictionary;
    };
    // hasFileList says whether the type is declared, hasData whether it has a readable list. A
    // file that does not exist gives neither, while an empty array of entries still declares the
    // type. In the missing file row / binds before +, so the path is joined first and the scheme
    // put in front.
    struct Row {
        const char* name;
        const char* key;
        std::vector<std::string> texts;
        bool hasFileList;
        bool hasData;
    } rows[] = {
        {"file URL", "public.file-url", {"file://" + file}, true, true},
        {"plain path", "com.tessmar.files", {file}, true, true},
        {"missing file", "public.file-url", {"file://" + directory / "gone"}, false, false},
        {"no data entries", "public.file-url", {}, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<VKClipboard> resolved = VKClipboard::clipboard();
        // With true as second argument, paths and file URLs are resolved: the named files are read
        // and become a file list.
        resolved->setItemsFromDictionary(form(row.key, row.texts), true);
        EXPECT_TRUE(resolved->hasString());
        // The URL type is used up by the resolving and does not stay on the clipboard next to the
        // list.
        EXPECT_FALSE(resolved->hasFileURL());
        EXPECT_EQ(resolved->hasFileList(), row.hasFileList);
        YSmartPtr<YArray> list = resolved->fileList();
        EXPECT_EQ(list.get() != nullptr, row.hasData);
        if (list) {
            ASSERT_EQ(list->count(), 1u);
            // The entry carries the last part of the path as its name, not the whole path,
            // together with what the file held on disk.
            auto* entry = yQuery<YDictionary>(list->objectAtIndexNoRetain(0));
            EXPECT_EQ(vkClipboardUtf8(yQuery<YString>(entry->objectForKey(vkClipboardStr("name")).get())),
                      "doc.txt");
            EXPECT_EQ(bytesOf(yQuery<YData>(entry->objectForKey(vkClipboardStr("contents")).get())),
                      "contents");
        }
    }
}
