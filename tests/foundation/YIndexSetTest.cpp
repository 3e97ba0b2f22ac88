// Index sets: merging on addition, removal and shifting, the queries, and the description. A
// seeded random walk checks every operation against std::set and the range invariants (sorted,
// disjoint, never touching, never empty).
#include "foundation/YIndexSet.h"

#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "foundation/YString.h"

namespace {

std::string indexSetUtf8(YString* string) {
    const char* text = YString::UTF8String(string);
    // A std::string cannot be built from a null pointer, so a missing text becomes a marker that
    // makes the comparison fail instead.
    return text ? text : "<null>";
}

// Reads the ranges as they are stored, so a test sees how indexes are merged and not only which
// are present: {5, 5} and {5, 3}, {8, 2} hold the same indexes but compare unequal.
std::vector<std::pair<uint64_t, uint64_t>> rangesOf(YIndexSet* set) {
    std::vector<std::pair<uint64_t, uint64_t>> out;
    for (uint64_t i = 0; i < set->rangeCount(); ++i)
        out.emplace_back(set->rangeAtIndex(i).location, set->rangeAtIndex(i).length);
    return out;
}

using Ranges = std::vector<std::pair<uint64_t, uint64_t>>;

TEST(YIndexSetTest, AdjacentRangesMerge) {
    YSmartPtr<YMutableIndexSet> set = YMutableIndexSet::indexSet();
    set->addIndexesInRange(YMakeRange(5, 3));
    set->addIndexesInRange(YMakeRange(8, 2));
    // [5, 8) and [8, 10) share an edge without overlapping, which is enough to make them one
    // range.
    EXPECT_EQ(rangesOf(set), (Ranges{{5, 5}}));
    set->addIndexesInRange(YMakeRange(2, 1));
    // Indexes 3 and 4 are still missing between the two ranges, so they stay apart.
    EXPECT_EQ(rangesOf(set), (Ranges{{2, 1}, {5, 5}}));
    // One range bridging several merges them all.
    set->addIndexesInRange(YMakeRange(12, 2));
    set->addIndexesInRange(YMakeRange(20, 1));
    // [3, 20) touches [2, 3) in front and [20, 21) behind and covers [5, 10) and [12, 14), so one
    // range from 2 to 20 is left, 19 indexes long.
    set->addIndexesInRange(YMakeRange(3, 17));
    EXPECT_EQ(rangesOf(set), (Ranges{{2, 19}}));
    // Inside an existing range nothing changes.
    set->addIndex(10);
    EXPECT_EQ(rangesOf(set), (Ranges{{2, 19}}));
    // A range of length 0 adds nothing, and no empty range is stored at 40.
    set->addIndexesInRange(YMakeRange(40, 0));
    EXPECT_EQ(rangesOf(set), (Ranges{{2, 19}}));
}

TEST(YIndexSetTest, Descriptions) {
    struct Row {
        const char* name;
        std::vector<uint64_t> indexes;
        const char* expected;
    };
    const Row rows[] = {
        {"two ranges", {1, 2, 3, 7}, "[number of indexes: 4 (in 2 ranges), indexes: ([1, 2, 3, 7])"},
        {"empty", {}, "[number of indexes: 0 (in 0 ranges), indexes: ([])"},
        {"one index",
         {18446744073709551614ull},
         "[number of indexes: 1 (in 1 ranges), indexes: ([18446744073709551614])"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YMutableIndexSet> set = YMutableIndexSet::indexSet();
        for (uint64_t index : row.indexes)
            set->addIndex(index);
        // The text gives the number of indexes first and of ranges second: 1, 2, 3 and 7 are 4
        // indexes in 2 ranges. The largest index, 2^64 - 2, has to be printed as unsigned.
        EXPECT_EQ(indexSetUtf8(set->description()), row.expected);
    }
}

TEST(YIndexSetTest, DescriptionOfAHugeSetIsCut) {
    // The set holds 2^40 indexes in a single range, so its count is known from the range alone,
    // while listing each index would be hopeless. The list stops after the thousandth index, 999.
    YSmartPtr<YIndexSet> set = YIndexSet::indexSetWithIndexesInRange(YMakeRange(0, uint64_t{1} << 40));
    const std::string text = indexSetUtf8(set->description());
    EXPECT_EQ(text.rfind("[number of indexes: 1099511627776 (in 1 ranges), indexes: ([0, 1, 2, ", 0), 0u);
    EXPECT_NE(text.find(", 999, ...])"), std::string::npos);
    // The thousand numbers have 2890 digits and about 2000 characters of separators, so a cut list
    // stays well below this bound.
    EXPECT_LT(text.size(), 10000u);
}

TEST(YIndexSetTest, FactoriesAndTypes) {
    EXPECT_EQ(rangesOf(YIndexSet::indexSet()), Ranges{});
    EXPECT_EQ(rangesOf(YIndexSet::indexSetWithIndex(9)), (Ranges{{9, 1}}));
    EXPECT_EQ(rangesOf(YIndexSet::indexSetWithIndexesInRange(YMakeRange(3, 4))), (Ranges{{3, 4}}));
    EXPECT_EQ(rangesOf(YIndexSet::indexSetWithIndexesInRange(YMakeRange(3, 0))), Ranges{});
    YSmartPtr<YMutableIndexSet> source = YMutableIndexSet::indexSet();
    source->addIndexesInRange(YMakeRange(1, 2));
    source->addIndex(9);
    // The copy is taken while the source holds 1, 2 and 9, and must not follow the later addition
    // of 20.
    YSmartPtr<YIndexSet> copy = YIndexSet::indexSetWithIndexSet(source);
    EXPECT_TRUE(copy->isEqualToIndexSet(source));
    source->addIndex(20);
    EXPECT_FALSE(copy->isEqualToIndexSet(source));
    EXPECT_FALSE(copy->isEqualToIndexSet(nullptr));
    // Every empty set is equal to every other.
    YSmartPtr<YMutableIndexSet> emptied = YMutableIndexSet::indexSetWithIndex(4);
    emptied->removeIndex(4);
    EXPECT_TRUE(emptied->isEqualToIndexSet(YIndexSet::indexSet()));

    EXPECT_TRUE(yQuery<YIndexSet>(source.get()));
    EXPECT_TRUE(yQuery<YMutableIndexSet>(source.get()));
    // A copy made through YIndexSet is not mutable, even when its source is.
    EXPECT_FALSE(yQuery<YMutableIndexSet>(copy.get()));
    EXPECT_STREQ(source->className(), "YMutableIndexSet");
}

TEST(YIndexSetTest, QueriesOnAnEmptySet) {
    YSmartPtr<YIndexSet> set = YIndexSet::indexSet();
    EXPECT_EQ(set->count(), 0u);
    EXPECT_EQ(set->firstIndex(), kYNotFound);
    EXPECT_EQ(set->lastIndex(), kYNotFound);
    EXPECT_FALSE(set->containsIndex(0));
    // An empty set is contained even in another empty set, since none of its indexes is missing.
    EXPECT_TRUE(set->containsIndexes(YIndexSet::indexSet()));
    EXPECT_EQ(set->indexGreaterThanOrEqualToIndex(0), kYNotFound);
    // No index lies below 0, so the answer must be kYNotFound here for a set with any contents.
    EXPECT_EQ(set->indexLessThanIndex(0), kYNotFound);
    EXPECT_FALSE(set->intersectsIndexesInRange(YMakeRange(0, 100)));
}

TEST(YIndexSetTest, RemovalTrimsDropsAndSplits) {
    struct Row {
        const char* name;
        YRange removed;
        Ranges expected;
    };
    // Starting from {[10, 20), [30, 40), [50, 60)}.
    const Row rows[] = {
        {"split inside one range", YMakeRange(12, 3), {{10, 2}, {15, 5}, {30, 10}, {50, 10}}},
        {"trim the end of one and the start of the next", YMakeRange(15, 20), {{10, 5}, {35, 5}, {50, 10}}},
        {"drop a covered range", YMakeRange(25, 20), {{10, 10}, {50, 10}}},
        {"drop everything", YMakeRange(0, 100), {}},
        {"in a gap", YMakeRange(20, 10), {{10, 10}, {30, 10}, {50, 10}}},
        {"exactly one range", YMakeRange(30, 10), {{10, 10}, {50, 10}}},
        {"empty range", YMakeRange(12, 0), {{10, 10}, {30, 10}, {50, 10}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YMutableIndexSet> set = YMutableIndexSet::indexSet();
        set->addIndexesInRange(YMakeRange(10, 10));
        set->addIndexesInRange(YMakeRange(30, 10));
        set->addIndexesInRange(YMakeRange(50, 10));
        // Removing {15, 20} takes out [15, 35): [10, 20) keeps [10, 15), [30, 40) keeps [35, 40),
        // and [50, 60) is untouched. A removal can also raise the number of ranges, as [12, 15)
        // does by leaving both ends of [10, 20).
        set->removeIndexesInRange(row.removed);
        EXPECT_EQ(rangesOf(set), row.expected);
    }
}

TEST(YIndexSetTest, Shifting) {
    struct Row {
        const char* name;
        uint64_t start;
        int64_t delta;
        Ranges expected;
    };
    // Starting from {[0, 3), [5, 8), [12, 14)}.
    const Row rows[] = {
        {"up from a boundary", 5, 2, {{0, 3}, {7, 3}, {14, 2}}},
        {"up splits the range holding the start", 6, 3, {{0, 3}, {5, 1}, {9, 2}, {15, 2}}},
        {"down closes the gap and merges", 5, -2, {{0, 6}, {10, 2}}},
        {"down drops the vacated stretch", 7, -3, {{0, 3}, {4, 1}, {9, 2}}},
        {"down past zero drops what falls below", 2, -5, {{0, 3}, {7, 2}}},
        {"everything up", 0, 1, {{1, 3}, {6, 3}, {13, 2}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YMutableIndexSet> set = YMutableIndexSet::indexSet();
        set->addIndexesInRange(YMakeRange(0, 3));
        set->addIndexesInRange(YMakeRange(5, 3));
        set->addIndexesInRange(YMakeRange(12, 2));
        // A positive delta opens a gap at the start index. A negative one gives up the stretch of
        // that length just below the start and moves the rest down over it. With start 7 and delta
        // -3 the stretch is [4, 7), so 5 and 6 vanish, 7 moves to 4, and [12, 14) moves to [9,
        // 11). With start 2 and delta -5 the indexes 0 and 1 are given up, 2 would fall below zero
        // and is dropped, and [5, 8) lands on [0, 3).
        set->shiftIndexesStartingAtIndex(row.start, row.delta);
        EXPECT_EQ(rangesOf(set), row.expected);
    }
}

TEST(YIndexSetTest, TheTopOfTheIndexSpaceIsCut) {
    const uint64_t top = UINT64_MAX - 1;  // the largest index
    YSmartPtr<YMutableIndexSet> set = YMutableIndexSet::indexSet();
    // The range asked for would run far beyond the largest index, so just its first two indexes,
    // top - 1 and top, are kept.
    set->addIndexesInRange(YMakeRange(top - 1, 100));
    EXPECT_EQ(rangesOf(set), (Ranges{{top - 1, 2}}));
    EXPECT_EQ(set->lastIndex(), top);
    EXPECT_EQ(set->indexGreaterThanIndex(top), kYNotFound);
    EXPECT_TRUE(set->containsIndex(top));
    // top - 1 moves up to top, and the index that was at top falls off the end.
    set->shiftIndexesStartingAtIndex(0, 1);
    EXPECT_EQ(rangesOf(set), (Ranges{{top, 1}}));
    // Nothing wraps round to small indexes: the last index leaves the space and the set is empty.
    set->shiftIndexesStartingAtIndex(0, 5);
    EXPECT_EQ(rangesOf(set), Ranges{});
    set->addIndex(3);
    // INT64_MIN cannot be negated within int64_t, which makes it the extreme case for a downward
    // shift. Index 3 is far less than 2^63 and is dropped.
    set->shiftIndexesStartingAtIndex(0, INT64_MIN);
    EXPECT_EQ(rangesOf(set), Ranges{});
}

TEST(YIndexSetTest, RemovingAllShrinksLargeStorage) {
    YSmartPtr<YMutableIndexSet> set = YMutableIndexSet::indexSet();
    // Even numbers leave a gap of one between neighbours, so no two merge and each takes a range
    // of its own.
    for (uint64_t i = 0; i < 40; ++i)
        set->addIndex(i * 2);
    EXPECT_EQ(set->rangeCount(), 40u);
    EXPECT_EQ(set->rangeCapacity(), 64u);
    set->removeAllIndexes();
    EXPECT_EQ(set->rangeCount(), 0u);
    EXPECT_EQ(set->rangeCapacity(), 8u);

    YSmartPtr<YMutableIndexSet> kept = YMutableIndexSet::indexSet();
    // With this setting, removing everything drops the ranges but leaves the storage at 64 for
    // later additions, where the set above went back to 8.
    kept->setKeepsCapacity();
    for (uint64_t i = 0; i < 40; ++i)
        kept->addIndex(i * 2);
    kept->removeAllIndexes();
    EXPECT_EQ(kept->rangeCapacity(), 64u);
}

TEST(YIndexSetTest, GetIndexesAdvancesTheRange) {
    YSmartPtr<YMutableIndexSet> set = YMutableIndexSet::indexSet();
    set->addIndexesInRange(YMakeRange(2, 3));  // 2 3 4
    set->addIndexesInRange(YMakeRange(8, 2));  // 8 9
    uint64_t buffer[8] = {};
    // Without a range the whole set is read. The result is the number of indexes written, 5, not
    // the 8 the buffer could take.
    EXPECT_EQ(set->getIndexes(buffer, 8, nullptr), 5u);
    EXPECT_EQ(std::vector<uint64_t>(buffer, buffer + 5), (std::vector<uint64_t>{2, 3, 4, 8, 9}));

    YRange range = YMakeRange(3, 7);  // 3 .. 9
    // The buffer is full after 3 and 4, so the range is moved on to start at 5, just past the last
    // index written. Its end stays at 10, which leaves a length of 5, and the next call can carry
    // on from there.
    EXPECT_EQ(set->getIndexes(buffer, 2, &range), 2u);
    EXPECT_EQ(std::vector<uint64_t>(buffer, buffer + 2), (std::vector<uint64_t>{3, 4}));
    EXPECT_EQ(range.location, 5u);
    EXPECT_EQ(range.length, 5u);
    // Getting fewer indexes than there is room for means the range is used up; it is left empty at
    // its old end, 10.
    EXPECT_EQ(set->getIndexes(buffer, 8, &range), 2u);
    EXPECT_EQ(std::vector<uint64_t>(buffer, buffer + 2), (std::vector<uint64_t>{8, 9}));
    EXPECT_EQ(range.location, 10u);
    EXPECT_EQ(range.length, 0u);
    // An empty range yields 0, so a loop that reads in batches can stop on that result.
    EXPECT_EQ(set->getIndexes(buffer, 8, &range), 0u);
}

// Checks the ranges' invariants and every query against the model.
void checkAgainstModel(YIndexSet* set, const std::set<uint64_t>& model, uint64_t universe) {
    for (uint64_t i = 0; i < set->rangeCount(); ++i) {
        const YRange range = set->rangeAtIndex(i);
        ASSERT_GT(range.length, 0u);
        if (i > 0) {
            const YRange previous = set->rangeAtIndex(i - 1);
            // The comparison is strict because equality would mean two touching ranges, such as
            // [5, 8) and [8, 10), that should have been merged.
            ASSERT_GT(range.location, previous.location + previous.length) << "ranges overlap or touch";
        }
    }
    ASSERT_EQ(set->count(), model.size());
    EXPECT_EQ(set->firstIndex(), model.empty() ? kYNotFound : *model.begin());
    EXPECT_EQ(set->lastIndex(), model.empty() ? kYNotFound : *model.rbegin());
    // The spare slot gives getIndexes room to report one index too many, which a buffer of the
    // exact size would hide.
    std::vector<uint64_t> all(model.size() + 1);
    ASSERT_EQ(set->getIndexes(all.data(), all.size(), nullptr), model.size());
    EXPECT_TRUE(std::equal(model.begin(), model.end(), all.begin()));
    for (uint64_t i = 0; i <= universe; ++i) {
        EXPECT_EQ(set->containsIndex(i), model.count(i) == 1) << i;
        // upper_bound finds the first element above i and lower_bound the first one not below it;
        // the element before each answers the matching downward query. With {3, 5} and i = 5 they
        // are the end and 5, so the answers are: nothing greater, 5 for greater or equal, 3 for
        // less, and 5 for less or equal.
        auto above = model.upper_bound(i);
        EXPECT_EQ(set->indexGreaterThanIndex(i), above == model.end() ? kYNotFound : *above);
        auto notBelow = model.lower_bound(i);
        EXPECT_EQ(set->indexGreaterThanOrEqualToIndex(i), notBelow == model.end() ? kYNotFound : *notBelow);
        // begin() has no predecessor, so it has to be ruled out before std::prev is called.
        EXPECT_EQ(set->indexLessThanIndex(i), notBelow == model.begin() ? kYNotFound : *std::prev(notBelow));
        EXPECT_EQ(set->indexLessThanOrEqualToIndex(i),
                  above == model.begin() ? kYNotFound : *std::prev(above));
    }
    // Starts three apart with lengths from 1 to 8 give overlapping windows that begin and end
    // inside ranges, in gaps and across edges. Length 0 is left out of this comparison.
    for (uint64_t location = 0; location < universe; location += 3) {
        for (uint64_t length = 1; length < 9; ++length) {
            bool all = true;
            bool any = false;
            for (uint64_t i = location; i < location + length; ++i) {
                all = all && model.count(i);
                any = any || model.count(i);
            }
            EXPECT_EQ(set->containsIndexesInRange(YMakeRange(location, length)), all)
                << location << "+" << length;
            EXPECT_EQ(set->intersectsIndexesInRange(YMakeRange(location, length)), any)
                << location << "+" << length;
        }
    }
}

TEST(YIndexSetTest, RandomWalkAgreesWithAModel) {
    constexpr uint64_t kUniverse = 80;
    // A fixed seed gives the same walk on each run, so a failing step can be reproduced.
    std::mt19937 random(20240501);
    YSmartPtr<YMutableIndexSet> set = YMutableIndexSet::indexSet();
    std::set<uint64_t> model;
    for (int step = 0; step < 400; ++step) {
        const uint64_t location = random() % 64;
        const uint64_t length = random() % 10;
        // Values 0 and 1 add a range, 2 removes one, 3 adds another set, and 4 and 5 shift.
        const int op = static_cast<int>(random() % 6);
        SCOPED_TRACE("step " + std::to_string(step) + " op " + std::to_string(op) + " at " +
                     std::to_string(location) + " len " + std::to_string(length));
        if (op <= 1) {
            // The length may be 0, in which case the loop leaves the model alone and the set must
            // not change either.
            set->addIndexesInRange(YMakeRange(location, length));
            for (uint64_t i = location; i < location + length; ++i)
                model.insert(i);
        } else if (op == 2) {
            set->removeIndexesInRange(YMakeRange(location, length));
            for (uint64_t i = location; i < location + length; ++i)
                model.erase(i);
        } else if (op == 3) {
            YSmartPtr<YMutableIndexSet> other = YMutableIndexSet::indexSet();
            other->addIndex(location);
            // Starting 12 above the single index, this range stays separate from it, so the other
            // set usually brings two ranges to merge.
            other->addIndexesInRange(YMakeRange(location + 12, length));
            set->addIndexes(other);
            model.insert(location);
            for (uint64_t i = location + 12; i < location + 12 + length; ++i)
                model.insert(i);
            EXPECT_TRUE(set->containsIndexes(other));
        } else {
            // Shifts stay inside the universe: up by at most 4 after trimming the top.
            const int64_t delta = static_cast<int64_t>(random() % 9) - 4;
            // Cutting from 76 upwards leaves 75 as the largest index, so a shift by 4 reaches 79
            // at most. Without this, repeated upward shifts could carry indexes beyond those
            // checkAgainstModel looks at. The model is trimmed in the same way below.
            set->removeIndexesInRange(YMakeRange(kUniverse - 4, 100));
            for (auto it = model.lower_bound(kUniverse - 4); it != model.end();)
                it = model.erase(it);
            set->shiftIndexesStartingAtIndex(location, delta);
            std::set<uint64_t> shifted;
            for (uint64_t i : model) {
                // Indexes below the start stay where they are unless a downward shift gives up
                // their place. The minimum keeps the subtraction from wrapping below zero: with
                // location 2 and delta -4 it is 2, so the stretch is [0, 2).
                if (i < location) {
                    if (delta < 0 &&
                        i >= location - std::min<uint64_t>(location, static_cast<uint64_t>(-delta)))
                        continue;  // in the stretch given up
                    shifted.insert(i);
                } else if (delta >= 0 || i >= static_cast<uint64_t>(-delta)) {
                    // This is reached just when the sum is not negative; index 3 with delta -4
                    // fails the condition above and is dropped.
                    shifted.insert(static_cast<uint64_t>(static_cast<int64_t>(i) + delta));
                }
            }
            model = shifted;
        }
        checkAgainstModel(set, model, kUniverse);
        // A failed ASSERT in checkAgainstModel returns from that function alone, so the walk has
        // to look for failures itself. Stopping here keeps the report to the first step where set
        // and model differ.
        if (testing::Test::HasFailure())
            return;
    }
}

}  // namespace
