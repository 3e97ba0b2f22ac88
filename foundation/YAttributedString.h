#pragma once

#include <cstdint>

#include "foundation/YEnumerator.h"
#include "foundation/YGeometry.h"
#include "foundation/YInherits.h"
#include "foundation/YSmartPtr.h"

class YDictionary;
class YMutableArray;
class YMutableDictionary;
class YMutableString;
class YString;

// A string whose characters carry attributes: runs {location, length} in ascending order without
// overlap, each with its own dictionary (run i owns element i of the attributes array); characters
// outside every run have none. Positions and lengths are UTF-16 units; ranges must lie inside the
// text (they are cut to it). No lock: one thread at a time for a mutable one.
Y_STATICS(YAttributedString);
Y_STATICS(YMutableAttributedString);
Y_STATICS(YAttributedStringEnumerator);

class YAttributedString : public YInherits<YObject, YAttributedString_statics::typeNameVal> {
public:
    ~YAttributedString() override;

    // One run over the whole text with a copy of the dictionary; no run when the dictionary is
    // null or the text empty.
    static YSmartPtr<YAttributedString> attributedStringWithString(YString* string, YDictionary* attributes);
    // The substring of the range, with every run clipped to it, moved to start at 0 and holding a
    // copy of its dictionary.
    static YSmartPtr<YAttributedString> attributedStringWithRange(YAttributedString* other, YRange range);

    // The text (retained) and its length.
    YSmartPtr<YString> string() const;
    uint64_t length() const;

    // The run covering the position, or kYNotFound.
    uint64_t runIndexAtPosition(uint64_t position) const;
    // The dictionary of the run covering the position and, when asked, that run; null when no run
    // covers it.
    YSmartPtr<YDictionary> attributesAtPosition(uint64_t position, YRange* effectiveRange) const;
    // Each run's dictionary in run order, then null. The enumerator holds this string.
    YSmartPtr<YEnumerator> attributeEnumerator();

    uint64_t runCount() const { return m_runCount; }
    YRange runAtIndex(uint64_t i) const { return m_runs[i]; }

    // Equal to an attributed string with an equal text, equal dictionaries and the same runs;
    // hash: the text's XOR the attributes array's; description: the text with each run written as
    // "<r location:length" + key:value... + ">" + text + "</r>", then "[location:length ...]".
    bool isEqual(YObject* other) override;
    uint64_t hash() override;
    YSmartPtr<YString> description() override;
    // A new YAttributedString: the same text object, copies of the dictionaries, the same runs.
    YSmartPtr<YObject> copy() override;
    // A new YMutableAttributedString: mutable copies of the text and of the dictionaries.
    YSmartPtr<YObject> mutableCopy() override;

protected:
    friend class YAttributedStringEnumerator;

    YAttributedString();

    void insertRun(uint64_t at, YRange run, YDictionary* attributes);
    void removeRuns(uint64_t at, uint64_t count);
    // The first run ending after position, or the run count.
    uint64_t firstRunEndingAfter(uint64_t position) const;
    // The dictionary of run i of string (not retained).
    static YDictionary* runAttributesOf(const YAttributedString* string, uint64_t i);
    // Runs and dictionaries of another string, mutable copies or plain copies.
    void takeRunsFrom(YAttributedString* other, bool mutableDictionaries);

    YRange* m_runs = nullptr;  // yMalloc'd, owned
    uint64_t m_runCapacity = 0;
    uint64_t m_runCount = 0;
    uint8_t m_runFlags = 1;  // power-of-two growth
    YSmartPtr<YMutableArray> m_attributes;
    YSmartPtr<YString> m_string;
};

class YMutableAttributedString final
    : public YInherits<YAttributedString, YMutableAttributedString_statics::typeNameVal> {
public:
    // An empty text without runs.
    static YSmartPtr<YMutableAttributedString> attributedString();
    // One run over the whole text with a mutable copy of the dictionary (none for null).
    static YSmartPtr<YMutableAttributedString> attributedStringWithString(YString* string,
                                                                          YDictionary* attributes);

    // The range's characters and runs replaced by the string, which gets one run with an empty
    // dictionary; later runs move with the text.
    void replaceCharactersInRange(YRange range, YString* string);
    // The range's attributes become exactly a copy of the dictionary.
    void setAttributesInRange(YDictionary* attributes, YRange range);
    // The entries added to the attributes of every character of the range.
    void addAttributesInRange(YDictionary* attributes, YRange range);
    void addAttributeInRange(YObject* key, YObject* value, YRange range);
    // The key removed from every character of the range; runs left empty go.
    void removeAttributeInRange(YObject* key, YRange range);
    // The other's text and runs inserted at the position (at most the length).
    void insertAttributedString(YAttributedString* other, uint64_t position);
    void appendAttributedString(YAttributedString* other);
    // The range's text and runs replaced by the other's.
    void replaceCharactersInRangeWithAttributedString(YRange range, YAttributedString* other);
    // The whole content becomes a mutable copy of the other's.
    void setAttributedString(YAttributedString* other);

private:
    YMutableAttributedString();

    YRange clippedRange(YRange range) const;
    // A run boundary at the position: a run it falls strictly inside is cut in two, the second
    // half with a mutable copy of the dictionary.
    void splitAt(uint64_t position);
    // Every run at or after the position moves by delta.
    void shiftRuns(uint64_t position, int64_t delta);
    // Every uncovered stretch of the range becomes a run with a new empty mutable dictionary.
    void fillGaps(YRange range);
    // Split at both ends, then remove the runs inside the range.
    void deleteRuns(YRange range);
    void dropEmpty();
    void merge();
    // The runs of other, each moved by offset, with mutable copies of their dictionaries; merged.
    void insertRunsOf(YAttributedString* other, uint64_t offset);
    // The runs inside the range (after splitting), as [first, end) indexes.
    void runsInRange(YRange range, uint64_t* first, uint64_t* end) const;

    YSmartPtr<YMutableString> m_mutableString;  // the same object as m_string
};

// Each run's dictionary in order; holds the attributed string and its attributes array.
class YAttributedStringEnumerator final
    : public YInherits<YEnumerator, YAttributedStringEnumerator_statics::typeNameVal> {
public:
    explicit YAttributedStringEnumerator(YAttributedString* string);
    YSmartPtr<YObject> nextObject() override;

private:
    YSmartPtr<YAttributedString> m_string;
    YSmartPtr<YMutableArray> m_attributes;
    uint64_t m_index = 0;
};
