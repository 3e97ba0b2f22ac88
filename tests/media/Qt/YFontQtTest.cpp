/*
 * Checks that the general font factories hand out Qt fonts, and how name, style, size and spacing
 * reach the QFont beneath. Invalid requests are expected to yield a null font rather than a
 * half-built one. The last test covers the string conversion between the two libraries, which must
 * carry UTF-16 units across unchanged in both directions.
 */
#include "media/Qt/YFontQt.h"

#include <gtest/gtest.h>

#include <QFontDatabase>

#include "foundation/YString.h"
#include "media/Qt/YQtString.h"
#include "tests/support/YTestLogging.h"

namespace {

YSmartPtr<YString> str(const char* text) {
    return YString::stringWithUTF8String(text);
}

TEST(YFontQtTest, SystemFontsComeFromTheRegistry) {
    YSmartPtr<YFont> font = YFont::systemFontOfSize(14);
    ASSERT_TRUE(font);
    EXPECT_TRUE(yQuery<YFontQt>(font.get()));
    const QString family = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    EXPECT_FALSE(family.isEmpty());
    // The family is compared with what Qt reports at run time, so the test does not depend on
    // which font the machine has.
    EXPECT_EQ(toQString(font->name().get()), family);
    EXPECT_EQ(font->size(), 14.0f);
    YSmartPtr<YFont> bold = YFont::boldSystemFontOfSize(14);
    ASSERT_TRUE(bold);
    EXPECT_EQ(bold->style(), YFontStyleBold);
    EXPECT_EQ(yQuery<YFontQt>(bold.get())->qFont().weight(), 75);
    // Metrics of a real font.
    EXPECT_GT(font->xHeight(), 0.0f);
    EXPECT_EQ(font->capHeight(), 2 * font->xHeight());
    EXPECT_GT(font->descent(), 0.0f);
}

TEST(YFontQtTest, InitialisationRules) {
    {
        ytest::LogCapture log;
        YSmartPtr<YFont> font = YFont::fontWithNameStyle(str("DejaVu Sans").get(), YFontStyleBoldItalic, true, 12.5f);
        ASSERT_TRUE(font);
        // QFont takes whole pixel sizes, so 12.5 is cut to 12 there and logged, while the font
        // object goes on reporting 12.5.
        EXPECT_EQ(log.count("Invalid font size. 12.5"), 1);
        const QFont& q = yQuery<YFontQt>(font.get())->qFont();
        EXPECT_EQ(q.pixelSize(), 12);
        EXPECT_TRUE(q.italic());
        EXPECT_EQ(q.weight(), 75);
        EXPECT_EQ(q.styleHint(), QFont::Monospace);
        EXPECT_EQ(font->size(), 12.5f);
        EXPECT_TRUE(font->monospace());
    }
    EXPECT_FALSE(YFont::fontWithName(nullptr, 12));
    EXPECT_FALSE(YFont::fontWithName(str("DejaVu Sans").get(), -1));
    EXPECT_FALSE(YFont::fontWithHandle(nullptr, 12));  // no handles here (-7)
    // A copy at another size keeps name, style and monospace.
    YSmartPtr<YFont> italic = YFont::fontWithNameStyle(str("DejaVu Sans").get(), YFontStyleItalic, false, 10);
    YSmartPtr<YFont> larger = YFont::fontWithFont(italic.get(), 20);
    ASSERT_TRUE(larger);
    EXPECT_EQ(larger->style(), YFontStyleItalic);
    EXPECT_EQ(larger->size(), 20.0f);
    EXPECT_FALSE(YFont::fontWithFont(nullptr, 20));
}

TEST(YFontQtTest, EqualityIgnoresStyle) {
    YSmartPtr<YFont> regular = YFont::fontWithNameStyle(str("DejaVu Sans").get(), YFontStyleRegular, false, 12);
    YSmartPtr<YFont> bold = YFont::fontWithNameStyle(str("DejaVu Sans").get(), YFontStyleBold, true, 12);
    YSmartPtr<YFont> larger = YFont::fontWithName(str("DejaVu Sans").get(), 13);
    // These two differ in style and in the monospace flag and still compare equal; one step in
    // size is enough to make fonts unequal.
    EXPECT_TRUE(regular->isEqual(bold.get()));
    EXPECT_FALSE(regular->isEqual(larger.get()));
    EXPECT_NE(regular->hash(), bold->hash());  // the style takes part in the hash
}

TEST(YQtStringTest, UnitsTravelUnchanged) {
    // The zero ends the array. 0xD83D and 0xDE00 form a surrogate pair, a single character in two
    // units, so the QString length is 4 and not 3.
    const char16_t units[] = {u'a', 0xD83D, 0xDE00, u'\u00e9', 0};
    YSmartPtr<YString> y = YString::stringWithCharacters(units);
    const QString q = toQString(y.get());
    ASSERT_EQ(q.size(), 4);
    EXPECT_EQ(q.at(1).unicode(), 0xD83D);
    YSmartPtr<YString> back = toYString(q);
    EXPECT_TRUE(YString::isEqualStrings(back.get(), y.get()));
    EXPECT_TRUE(toQString(nullptr).isEmpty());
    // A lone surrogate survives too.
    const QString lone(QChar(0xDC00));
    // A low surrogate without its partner has no valid UTF-8 form, so a conversion that went
    // through UTF-8 would not bring it back.
    EXPECT_EQ(toYString(lone)->characterAtIndex(0), 0xDC00);
}

}  // namespace
