/*
 * Checks the two-way mapping between clipboard type indexes and MIME type strings: 0 to 8 must
 * convert to their string and back, while unmapped input gives null in one direction and 18 in the
 * other.
 */
#include "platform/linux/winsrv/YWaylandMIMEDict.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/YNumber.h"

namespace {

TEST(YWaylandMIMEDictTest, IndexesAndMimeTypesMapBothWays) {
    YSmartPtr<YWaylandMIMEDict> dict = YWaylandMIMEDict::create();
    // A string's position here is its expected index, so "image/png" must be 2; the order matters.
    const char* const table[] = {"UTF8_STRING", "text/html", "image/png", "image/jpg", "image/bmp",
                                 "image/tiff",  "image/gif", "image/dib", "text/rtf"};
    for (int32_t i = 0; i < 9; ++i) {
        SCOPED_TRACE(i);
        ASSERT_NE(dict->mimeForIndex(i), nullptr);
        EXPECT_STREQ(dict->mimeForIndex(i), table[i]);
        EXPECT_STREQ(dict->mimeForNumber(YNumber::numberWithInt(i).get()), table[i]);
        EXPECT_EQ(dict->indexForMime(table[i]), i);
    }
    // Types 9..16 have no MIME type on this side; 18 means none.
    for (int64_t index : {-1LL, 9LL, 16LL, 18LL, 1LL << 32})
        EXPECT_EQ(dict->mimeForIndex(index), nullptr) << index;
    EXPECT_EQ(dict->mimeForNumber(nullptr), nullptr);
    // Matching is exact: lower case, an added charset or a trailing space each turns a near miss
    // into 18.
    for (const char* mime : {"text/plain", "text/plain;charset=utf-8", "utf8_string", "", "image/png "})
        EXPECT_EQ(dict->indexForMime(mime), 18) << mime;
    EXPECT_EQ(dict->indexForMime(nullptr), 18);
}

}  // namespace
