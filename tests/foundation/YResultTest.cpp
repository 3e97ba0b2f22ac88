/*
 * Checks that result codes are named by exact lookup, with "Unknown" for the rest, and that
 * Y_RETURN_IF_FAILED reports a failing code and returns it while letting success continue.
 */
#include "foundation/YResult.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(YResultTest, NamesAreExactMatchesOnly) {
    struct Row {
        YResult code;
        const char* name;
    };
    const Row rows[] = {
        {0, "OK"},
        {-6, "Incomlete"},
        {-103, "EOF"},
        {-506, "File: no such file or directory"},
        {-10008, "GS: wrong access code"},
        {-2050, "RFBClient: auth failed"},
        // Not in the table, neighbours of codes that are: nothing derived from ranges.
        {-11, "Unknown"},
        {-12, "Unknown"},
        {1, "Unknown"},
        {-10004, "Unknown"},
        {-108, "Unknown"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        EXPECT_STREQ(resultName(row.code), row.name);
    }
}

// The reporter lambda captures nothing, so its text reaches the test through this global.
std::string gReported;

TEST(YResultTest, FailureReportPassesTheCodeOn) {
    const YFailureReporter saved =
        ySetFailureReporter([](const char* file, int line, YResult code, const char* name) {
            gReported =
                std::string(file) + ":" + std::to_string(line) + " " + std::to_string(code) + " " + name;
        });
    // The macro returns from the function around it, so it runs inside a lambda and the test
    // itself goes on.
    auto failing = []() -> YResult {
        Y_RETURN_IF_FAILED(-9);
        return 0;
    };
    EXPECT_EQ(failing(), -9);
    EXPECT_NE(gReported.find("YResultTest.cpp:"), std::string::npos);
    EXPECT_NE(gReported.find(" -9 Not found"), std::string::npos);
    // Cleared so that an empty string afterwards proves success reported nothing.
    gReported.clear();
    auto succeeding = []() -> YResult {
        Y_RETURN_IF_FAILED(0);
        return 5;
    };
    EXPECT_EQ(succeeding(), 5);
    EXPECT_TRUE(gReported.empty());
    ySetFailureReporter(saved);
}

}  // namespace
