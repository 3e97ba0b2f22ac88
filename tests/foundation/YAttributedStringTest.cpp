// Attributed strings: construction, lookups, the description, equality and copies, and the editing
// operations of the mutable class, checked character by character against a simple model (each
// character: no attributes, or a map of them) over a seeded random walk.
#include "foundation/YAttributedString.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "foundation/YArray.h"
#include "foundation/YDictionary.h"
#include "foundation/YMutableString.h"
#include "foundation/YString.h"

namespace {

// Constructing a std::string from a null pointer is undefined, so a null result becomes a visible
// marker that shows up in a failed comparison.
std::string attributedStringUtf8(YString* string) {
    const char* text = YString::UTF8String(string);
    return text ? text : "<null>";
}

YSmartPtr<YString> attributedStringStr(const std::string& text) {
    return YString::stringWithUTF8String(text.c_str());
}

using Attributes = std::map<std::string, std::string>;
using CharacterAttributes = std::optional<Attributes>;

// Builds a fresh mutable dictionary on each call, so two calls with equal attributes give equal
// contents in different objects.
YSmartPtr<YMutableDictionary> dictionaryOf(const Attributes& attributes) {
    YSmartPtr<YMutableDictionary> dictionary = YMutableDictionary::dictionary();
    for (const auto& [key, value] : attributes)
        dictionary->setObjectForKey(attributedStringStr(value), attributedStringStr(key));
    return dictionary;
}

// Turns a dictionary into a std::map, so comparisons depend on contents and not on iteration order
// or object identity. The iterator hands out the key as its result and the value through the
// argument, and the loop ends at the first null key.
Attributes attributesOf(YDictionary* dictionary) {
    Attributes out;
    YDictionaryIterator it(dictionary, kYDictionaryIterateKeys);
    YSmartPtr<YObject> value;
    while (YSmartPtr<YObject> key = it.nextKey(value))
        out[attributedStringUtf8(yQuery<YString>(key.get()))] =
            attributedStringUtf8(yQuery<YString>(value.get()));
    return out;
}

// What each character of the string carries.
std::vector<CharacterAttributes> perCharacter(YAttributedString* string) {
    // Asks for each position separately, so the result does not depend on how the text is split
    // into runs. A character without a dictionary gives nullopt, while one with an empty
    // dictionary gives an empty map, and the two compare as different.
    std::vector<CharacterAttributes> out;
    for (uint64_t i = 0; i < string->length(); ++i) {
        YSmartPtr<YDictionary> dictionary = string->attributesAtPosition(i, nullptr);
        out.push_back(dictionary ? CharacterAttributes(attributesOf(dictionary)) : std::nullopt);
    }
    return out;
}

// Runs ascend, do not overlap, stay inside the text, are not empty and (when merged) no two
// touching runs hold equal dictionaries.
void checkRuns(YAttributedString* string, bool merged) {
    // The ASSERT macros return only from this helper, not from the test that called it. A caller
    // that goes on afterwards must look at HasFailure itself.
    for (uint64_t i = 0; i < string->runCount(); ++i) {
        const YRange run = string->runAtIndex(i);
        ASSERT_GT(run.length, 0u);
        ASSERT_LE(run.location + run.length, string->length());
        if (i == 0)
            continue;
        const YRange previous = string->runAtIndex(i - 1);
        // A gap between runs is allowed, since characters without attributes belong to no run.
        // Only a start before the previous run's end is an error.
        ASSERT_GE(run.location, previous.location + previous.length);
        // Runs with a gap between them may carry equal attributes, so the comparison is made only
        // where one run starts exactly at the other's end.
        if (merged && run.location == previous.location + previous.length) {
            ASSERT_NE(attributesOf(string->attributesAtPosition(run.location, nullptr)),
                      attributesOf(string->attributesAtPosition(previous.location, nullptr)))
                << "touching runs with equal attributes were not merged";
        }
    }
}

TEST(YAttributedStringTest, ConstructionAndLookups) {
    YSmartPtr<YMutableDictionary> bold = dictionaryOf({{"font", "bold"}});
    YSmartPtr<YAttributedString> string =
        YAttributedString::attributedStringWithString(attributedStringStr("hello"), bold);
    EXPECT_EQ(attributedStringUtf8(string->string()), "hello");
    EXPECT_EQ(string->length(), 5u);
    ASSERT_EQ(string->runCount(), 1u);
    // Values that no run of a five-character string could have, so the checks below prove that the
    // lookup filled in the range.
    YRange effective = YMakeRange(99, 99);
    // Position 4 is the last character, yet the effective range is the whole run from 0 and not
    // just the part from the position asked about.
    YSmartPtr<YDictionary> found = string->attributesAtPosition(4, &effective);
    ASSERT_TRUE(found);
    EXPECT_EQ(attributesOf(found), (Attributes{{"font", "bold"}}));
    EXPECT_EQ(effective.location, 0u);
    EXPECT_EQ(effective.length, 5u);
    // Position 5 is one past the last character of "hello", the first position that belongs to no
    // run.
    EXPECT_EQ(string->runIndexAtPosition(5), kYNotFound);
    // The string keeps its own copy of the dictionary.
    bold->setObjectForKey(attributedStringStr("x"), attributedStringStr("y"));
    EXPECT_EQ(attributesOf(string->attributesAtPosition(0, nullptr)), (Attributes{{"font", "bold"}}));

    YSmartPtr<YAttributedString> plain =
        YAttributedString::attributedStringWithString(attributedStringStr("hello"), nullptr);
    // A null dictionary creates no run at all, so lookups answer null and not an empty dictionary.
    EXPECT_EQ(plain->runCount(), 0u);
    EXPECT_FALSE(plain->attributesAtPosition(0, nullptr));
}

TEST(YAttributedStringTest, ConstructionFromARangeClipsAndMovesRuns) {
    YSmartPtr<YMutableAttributedString> source =
        YMutableAttributedString::attributedStringWithString(attributedStringStr("abcdefgh"), nullptr);
    source->setAttributesInRange(dictionaryOf({{"k", "1"}}), YMakeRange(1, 3));  // bcd
    source->setAttributesInRange(dictionaryOf({{"k", "2"}}), YMakeRange(6, 2));  // gh
    // The range covers positions 2 to 6, "cdefg". The run over bcd loses its b and becomes
    // positions 0 and 1, and the run over gh loses its h and becomes position 4, because starts
    // are counted from the new beginning.
    YSmartPtr<YAttributedString> part =
        YAttributedString::attributedStringWithRange(source, YMakeRange(2, 5));
    EXPECT_EQ(attributedStringUtf8(part->string()), "cdefg");
    const std::vector<CharacterAttributes> expected = {Attributes{{"k", "1"}}, Attributes{{"k", "1"}},
                                                       std::nullopt, std::nullopt, Attributes{{"k", "2"}}};
    EXPECT_EQ(perCharacter(part), expected);
    // Equal contents but different objects: the part has its own dictionaries, so it does not
    // share them with the mutable source.
    EXPECT_NE(part->attributesAtPosition(0, nullptr).get(), source->attributesAtPosition(2, nullptr).get());
}

TEST(YAttributedStringTest, Description) {
    YSmartPtr<YMutableAttributedString> string =
        YMutableAttributedString::attributedStringWithString(attributedStringStr("abcdef"), nullptr);
    string->setAttributesInRange(dictionaryOf({{"k", "v"}}), YMakeRange(1, 2));
    string->setAttributesInRange(dictionaryOf({{"c", "red"}}), YMakeRange(4, 1));
    // Each run is wrapped in a tag holding location:length and then key:value, and text outside
    // runs stands bare. The brackets at the end list the runs again, each followed by a space,
    // which is why there is one before the closing bracket.
    EXPECT_EQ(attributedStringUtf8(string->description()), "a<r 1:2k:v>bc</r>d<r 4:1c:red>e</r>f[1:2 4:1 ]");
    EXPECT_EQ(
        attributedStringUtf8(
            YAttributedString::attributedStringWithString(attributedStringStr("xy"), nullptr)->description()),
        "xy[]");
}

TEST(YAttributedStringTest, EnumeratorAnswersEachRunsDictionary) {
    YSmartPtr<YMutableAttributedString> string =
        YMutableAttributedString::attributedStringWithString(attributedStringStr("abcd"), nullptr);
    string->setAttributesInRange(dictionaryOf({{"k", "1"}}), YMakeRange(0, 1));
    string->setAttributesInRange(dictionaryOf({{"k", "2"}}), YMakeRange(2, 2));
    YSmartPtr<YEnumerator> enumerator = string->attributeEnumerator();
    // Read while the enumerator is still alive. The local smart pointer accounts for one
    // reference, so a count above 1 shows that another holder exists.
    const int32_t held = string->retainCount();
    EXPECT_GT(held, 1);  // the enumerator holds the string
    std::vector<Attributes> seen;
    while (YSmartPtr<YObject> object = enumerator->nextObject())
        seen.push_back(attributesOf(yQuery<YDictionary>(object.get())));
    // The character b has no attributes and yields no entry, so the enumerator gives one
    // dictionary per run, not one per stretch of text.
    EXPECT_EQ(seen, (std::vector<Attributes>{{{"k", "1"}}, {{"k", "2"}}}));
    // Asking again after the end still answers null.
    EXPECT_FALSE(enumerator->nextObject());
}

TEST(YAttributedStringTest, EqualityHashAndCopies) {
    YSmartPtr<YMutableAttributedString> a =
        YMutableAttributedString::attributedStringWithString(attributedStringStr("abc"), nullptr);
    // Only b carries attributes, so the copies must preserve a run that touches neither end of the
    // text.
    a->addAttributeInRange(attributedStringStr("k"), attributedStringStr("v"), YMakeRange(1, 1));
    YSmartPtr<YObject> copy = a->copy();
    ASSERT_TRUE(copy);
    // copy() of a mutable string gives the immutable class and mutableCopy() the mutable one, yet
    // both compare equal to the original.
    EXPECT_STREQ(copy->className(), "YAttributedString");
    EXPECT_TRUE(a->isEqual(copy));
    // Equality is checked in both directions because the two sides are of different classes, and
    // each runs its own isEqual.
    EXPECT_TRUE(copy->isEqual(a));
    EXPECT_EQ(a->hash(), copy->hash());
    YSmartPtr<YObject> mutableCopy = a->mutableCopy();
    ASSERT_TRUE(mutableCopy);
    EXPECT_STREQ(mutableCopy->className(), "YMutableAttributedString");
    EXPECT_TRUE(a->isEqual(mutableCopy));
    // A plain string with the same text is not equal to an attributed one.
    EXPECT_FALSE(a->isEqual(a->string()));
    EXPECT_FALSE(a->isEqual(nullptr));

    // Editing the original afterwards changes neither copy.
    a->replaceCharactersInRange(YMakeRange(0, 1), attributedStringStr("zz"));
    // The text is now "zzbc", so this range covers all four characters and overwrites the old
    // value on b as well. A copy that shared its runs or dictionaries with the original would show
    // "w" below.
    a->addAttributeInRange(attributedStringStr("k"), attributedStringStr("w"), YMakeRange(0, 4));
    YAttributedString* frozen = yQuery<YAttributedString>(copy.get());
    EXPECT_EQ(attributedStringUtf8(frozen->string()), "abc");
    EXPECT_EQ(perCharacter(frozen),
              (std::vector<CharacterAttributes>{std::nullopt, Attributes{{"k", "v"}}, std::nullopt}));
    EXPECT_EQ(attributedStringUtf8(yQuery<YAttributedString>(mutableCopy.get())->string()), "abc");
    EXPECT_FALSE(a->isEqual(copy));
    EXPECT_TRUE(yQuery<YAttributedString>(a.get()));
}

TEST(YAttributedStringTest, ChangingHalfOfARunLeavesTheOtherHalf) {
    YSmartPtr<YMutableAttributedString> string = YMutableAttributedString::attributedStringWithString(
        attributedStringStr("abcd"), dictionaryOf({{"k", "1"}}));
    // Splits the single run at position 2: a and b get a second key, while c and d keep the
    // original dictionary. Had the dictionary been changed in place, c and d would show the extra
    // key too.
    string->addAttributeInRange(attributedStringStr("extra"), attributedStringStr("x"), YMakeRange(0, 2));
    // Removing the only attribute of d leaves it with no dictionary, not an empty one, hence the
    // nullopt expected at the end.
    string->removeAttributeInRange(attributedStringStr("k"), YMakeRange(3, 1));
    const std::vector<CharacterAttributes> expected = {Attributes{{"k", "1"}, {"extra", "x"}},
                                                       Attributes{{"k", "1"}, {"extra", "x"}},
                                                       Attributes{{"k", "1"}}, std::nullopt};
    EXPECT_EQ(perCharacter(string), expected);
    checkRuns(string, true);
}

TEST(YAttributedStringTest, InsertingIntoItselfUsesTheOldContent) {
    YSmartPtr<YMutableAttributedString> string = YMutableAttributedString::attributedStringWithString(
        attributedStringStr("ab"), dictionaryOf({{"k", "1"}}));
    // Source and destination are the same object. The old "ab" goes between a and b, giving a + ab
    // + b = "aabb"; reading the source after the text had begun to change would give something
    // else.
    string->insertAttributedString(string, 1);
    EXPECT_EQ(attributedStringUtf8(string->string()), "aabb");
    EXPECT_EQ(perCharacter(string), std::vector<CharacterAttributes>(4, Attributes{{"k", "1"}}));
    string->appendAttributedString(string);
    EXPECT_EQ(attributedStringUtf8(string->string()), "aabbaabb");
    // All the pieces carry equal attributes, so the touching runs join into one that covers all
    // eight characters.
    ASSERT_EQ(string->runCount(), 1u);  // all merged
}

// The model of the editing operations, one step at a time.
struct Model {
    // The text is ASCII, so one byte is one character, and text and characters must keep the same
    // length. Each operation below therefore changes both, or only the attributes.
    std::string text;
    std::vector<CharacterAttributes> characters;

    // Works on every character, not just the edited range, since removing or setting attributes on
    // a non-empty range clears empty dictionaries throughout the string.
    void dropEmpty() {
        for (CharacterAttributes& c : characters)
            if (c && c->empty())
                c.reset();
    }
};

TEST(YAttributedStringTest, RandomEditsAgreeWithAModel) {
    // A fixed seed makes the same build walk through the same edits each time, so a failing step
    // can be reached again.
    std::mt19937 random(7);
    YSmartPtr<YMutableAttributedString> string = YMutableAttributedString::attributedString();
    Model model;
    const char* keys[] = {"a", "b", "c"};
    const char* values[] = {"1", "2"};
    for (int step = 0; step < 500; ++step) {
        const uint64_t length = model.text.size();
        // The end of the text is a possible location, which covers appending. On an empty string 0
        // is the only choice.
        const uint64_t location = length ? random() % (length + 1) : 0;
        // Keeps the range inside the text and lets it be empty: with length 5 and location 3 the
        // count is 0, 1 or 2.
        const uint64_t count = random() % (length - location + 1);
        const YRange range = YMakeRange(location, count);
        const std::string key = keys[random() % 3];
        const std::string value = values[random() % 2];
        const int op = static_cast<int>(random() % 7);
        SCOPED_TRACE("step " + std::to_string(step) + " op " + std::to_string(op) + " at " +
                     std::to_string(location) + "+" + std::to_string(count));
        // Says whether the operation is expected to leave no touching runs with equal attributes.
        // The check after the switch narrows this further by operation and count.
        bool merged = true;
        switch (op) {
            case 0: {  // replace characters with plain text
                // Zero to three copies of one letter. With zero copies the step is a plain
                // deletion.
                const std::string insert(random() % 4, static_cast<char>('a' + random() % 26));
                string->replaceCharactersInRange(range, attributedStringStr(insert));
                model.text.replace(location, count, insert);
                model.characters.erase(model.characters.begin() + location,
                                       model.characters.begin() + location + count);
                // Characters inserted as plain text carry an empty dictionary and not none, which
                // perCharacter tells apart. These empty dictionaries remain until an operation
                // that calls dropEmpty.
                model.characters.insert(model.characters.begin() + location, insert.size(), Attributes{});
                merged = false;
                break;
            }
            case 1:
                string->addAttributeInRange(attributedStringStr(key), attributedStringStr(value), range);
                // A character without a dictionary gets one first, so the range ends up with the
                // key everywhere while its other keys stay.
                for (uint64_t i = location; i < location + count; ++i) {
                    if (!model.characters[i])
                        model.characters[i] = Attributes{};
                    (*model.characters[i])[key] = value;
                }
                // Runs outside the range keep whatever empty dictionaries they had.
                merged = false;
                break;
            case 2:
                string->removeAttributeInRange(attributedStringStr(key), range);
                // With an empty range the string is left alone, so empty dictionaries elsewhere
                // must survive in the model too.
                if (count > 0) {
                    for (uint64_t i = location; i < location + count; ++i) {
                        if (!model.characters[i])
                            model.characters[i] = Attributes{};
                        // Erasing a missing key does nothing. An entry that was created just above
                        // only for this, or that lost its last key here, is turned back into
                        // nullopt by dropEmpty.
                        model.characters[i]->erase(key);
                    }
                    model.dropEmpty();
                }
                break;
            case 3:
                // Replaces the whole dictionary of each character, unlike the add operation, so
                // other keys in the range disappear.
                string->setAttributesInRange(dictionaryOf({{key, value}}), range);
                if (count > 0) {
                    for (uint64_t i = location; i < location + count; ++i)
                        model.characters[i] = Attributes{{key, value}};
                    // The range itself holds no empty entries now. The call matters for those left
                    // elsewhere by earlier plain insertions.
                    model.dropEmpty();
                }
                break;
            case 4:
            case 5: {  // insert, or replace a range by, an attributed piece
                YSmartPtr<YMutableAttributedString> piece =
                    YMutableAttributedString::attributedStringWithString(attributedStringStr("XYZ"), nullptr);
                // Leaves X without a dictionary and puts Y and Z in one run, so the insertion must
                // carry over a gap as well as a run.
                piece->addAttributeInRange(attributedStringStr(key), attributedStringStr(value),
                                           YMakeRange(1, 2));
                const std::vector<CharacterAttributes> pieceCharacters = {
                    std::nullopt, Attributes{{key, value}}, Attributes{{key, value}}};
                if (op == 4) {
                    string->insertAttributedString(piece, location);
                    model.text.insert(location, "XYZ");
                } else {
                    // Here the old range goes away first. The model erases it too, after which
                    // inserting the piece's characters at the same location is shared by both
                    // operations.
                    string->replaceCharactersInRangeWithAttributedString(range, piece);
                    model.text.replace(location, count, "XYZ");
                    model.characters.erase(model.characters.begin() + location,
                                           model.characters.begin() + location + count);
                }
                model.characters.insert(model.characters.begin() + location, pieceCharacters.begin(),
                                        pieceCharacters.end());
                merged = false;
                break;
            }
            case 6:
                // Replaces everything in about one of eight such steps. In the others nothing is
                // edited, but the checks below still run.
                if (random() % 8 == 0) {
                    YSmartPtr<YAttributedString> other = YAttributedString::attributedStringWithString(
                        attributedStringStr("fresh"), dictionaryOf({{"a", "1"}}));
                    string->setAttributedString(other);
                    model.text = "fresh";
                    model.characters.assign(5, Attributes{{"a", "1"}});
                }
                break;
        }
        ASSERT_EQ(attributedStringUtf8(string->string()), model.text);
        ASSERT_EQ(perCharacter(string), model.characters);
        // Merging is demanded only after removing or setting attributes on a non-empty range. The
        // other operations may leave equal runs side by side, and for them only order, bounds and
        // non-empty lengths are checked.
        checkRuns(string, merged && op >= 2 && op <= 3 && count > 0);
        // A failure inside checkRuns returns only from that helper, so the walk is stopped here.
        // Otherwise every later step would run on a string already known to be wrong.
        if (testing::Test::HasFailure())
            return;
    }
}

}  // namespace
