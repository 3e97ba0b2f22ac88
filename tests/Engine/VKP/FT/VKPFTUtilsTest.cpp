/*
 * Tests the VKPFTUtils helpers: totals over files and folders, the mapping of results to protocol
 * error codes, the file name check and the category of an extension. The statistics test builds a
 * small tree in a temporary directory and passes one Recorder as both progress sink and
 * cancellator, so the reports received decide when a walk is cancelled. The other tests are tables
 * of input and expected output.
 */
#include "Engine/VKP/FT/VKPFTUtils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/YTestTemporaryDirectory.h"

namespace {

// Records progress reports; cancels after a given number of them.
class Recorder final : public MVKPFileCancellator, public MVKPFTUtilsStatsProgress {
public:
    // Cancellation depends on the reports so far: 0 cancels at the first question, 1 after the
    // first file, and a negative value never does.
    bool isCancelled() override { return cancelAfter >= 0 && static_cast<int>(reports.size()) >= cancelAfter; }
    void statsProgress(VKPFileStats totals) override { reports.push_back(totals); }
    std::vector<VKPFileStats> reports;
    int cancelAfter = -1;
};

}  // namespace

TEST(VKPFTUtilsTest, Statistics) {
    ytest::TemporaryDirectory tmp("c35-stats");
    ASSERT_EQ(mkdir((tmp / "two").c_str(), 0755), 0);
    tmp.write("two/a", "0123456789");
    tmp.write("two/b", "0123456789");
    ASSERT_EQ(mkdir((tmp / "empty").c_str(), 0755), 0);
    // The link must count as one link with no folders or bytes; following it would walk the whole
    // of /usr.
    ASSERT_EQ(symlink("/usr", (tmp / "big-link").c_str()), 0);

    const struct {
        const char* name;
        std::vector<std::string> paths;
        YResult result;
        // A folder counts itself, so "two" with two files of 10 bytes gives {2, 1, 0, 20}. Naming
        // "two/a" as well counts that file again: 3 files and 30 bytes.
        VKPFileStats stats;  // files, folders, links, bytes
        // One report for each file counted; folders and links give none.
        size_t reports;
    } kCases[] = {
        {"two files", {tmp / "two"}, 0, {2, 1, 0, 20}, 2},
        {"empty folder", {tmp / "empty"}, 0, {0, 1, 0, 0}, 0},
        {"a link to a large folder", {tmp / "big-link"}, 0, {0, 0, 1, 0}, 0},
        {"missing", {tmp / "missing"}, -1, {}, 0},
        {"nothing", {}, 0, {}, 0},
        {"counters add up over paths", {tmp / "two", tmp / "two/a", tmp / "big-link"}, 0, {3, 1, 1, 30}, 3},
        {"stops at a missing item, keeping what was counted", {tmp / "two/a", tmp / "missing", tmp / "two"}, -1,
         {1, 0, 0, 10}, 1},
    };
    for (const auto& row : kCases) {
        SCOPED_TRACE(row.name);
        Recorder recorder;
        VKPFileStats stats;
        std::string last;
        EXPECT_EQ(VKPFTUtils::statsForPaths(row.paths, &stats, &last, &recorder), row.result);
        EXPECT_EQ(stats, row.stats);
        EXPECT_EQ(recorder.reports.size(), row.reports);
        if (row.result < 0) {
            // On failure the last path names the item that stopped the walk.
            EXPECT_EQ(last, tmp / "missing");
        }
    }

    // Progress after each file with the totals so far.
    Recorder recorder;
    VKPFileStats stats;
    std::string last;
    ASSERT_EQ(VKPFTUtils::statsForPaths({tmp / "two"}, &stats, &last, &recorder), 0);
    ASSERT_EQ(recorder.reports.size(), 2u);
    // Only the counts are checked, so the order in which the folder lists its files does not
    // matter.
    EXPECT_EQ(recorder.reports[0].files, 1);
    EXPECT_EQ(recorder.reports[1].files, 2);

    // Cancelled before anything, and in the middle of a folder.
    Recorder cancelled;
    cancelled.cancelAfter = 0;
    // Still holds the two files of the run above; cleared so that the check for empty totals
    // starts from nothing.
    stats = {};
    EXPECT_EQ(VKPFTUtils::statsForPaths({tmp / "two"}, &stats, &last, &cancelled), -3);
    EXPECT_EQ(stats, VKPFileStats());
    // The cancelled run left no reports, so the same recorder now allows exactly one file before
    // it cancels.
    cancelled.cancelAfter = 1;
    EXPECT_EQ(VKPFTUtils::statsForPaths({tmp / "two"}, &stats, &last, &cancelled), -3);
    EXPECT_EQ(stats.files, 1);
}

TEST(VKPFTUtilsTest, ProtocolErrors) {
    const struct {
        // Several results may share a code, as -501 and -8 both give -4. Results without a code of
        // their own, a positive 7 among them, give -1.
        YResult result;
        int32_t code;
    } kCases[] = {
        {0, 0},      {-103, -2}, {-14, -3},  {-501, -4}, {-8, -4},  {-5, -5},   {-7, -7},   {-503, -8},
        {-506, -9},  {-507, -10}, {-509, -11}, {-9, -12}, {-15, -13}, {-3, -14},  {-500, -1}, {-502, -1},
        {-504, -1},  {-505, -1}, {-508, -1}, {-1, -1},   {-510, -1}, {-6, -1},   {7, -1},
    };
    for (const auto& row : kCases)
        EXPECT_EQ(VKPFTUtils::protocolErrorForResult(row.result), row.code) << row.result;
}

TEST(VKPFTUtilsTest, FileNames) {
    const struct {
        // Names are compared untrimmed: "." and ".." are refused, but " ." and " .. " pass. Null,
        // blank names and names with a slash are refused.
        VKPFileString name;
        bool valid;
    } kCases[] = {
        {std::nullopt, false},  {std::string(""), false}, {std::string("  \t"), false}, {std::string("."), false},
        {std::string(".."), false}, {std::string("a/b"), false}, {std::string("/"), false},
        {std::string("a b"), true}, {std::string("..."), true},   {std::string(". x"), true},
        {std::string(" ."), true},  {std::string(" .. "), true}, {std::string("name"), true},
    };
    for (const auto& row : kCases)
        EXPECT_EQ(VKPFTUtils::isValidFileName(row.name), row.valid) << row.name.value_or("(null)");
}

TEST(VKPFTUtilsTest, Categories) {
    const struct {
        // Case is ignored, as "JpG" shows; unknown, empty and null extensions all fall to 7.
        VKPFileString extension;
        uint32_t category;
    } kCases[] = {
        {std::string("jpg"), 3}, {std::string("JpG"), 3}, {std::string("txt"), 5}, {std::string("zipx"), 0},
        {std::string("mp3"), 1}, {std::string("vcxproj"), 2}, {std::string("pdf"), 4}, {std::string("mkv"), 6},
        {std::string("xyz"), 7}, {std::string(""), 7}, {std::nullopt, 7},
    };
    for (const auto& row : kCases)
        EXPECT_EQ(VKPFTUtils::fileCategoryForExtension(row.extension), row.category) << row.extension.value_or("(null)");
}
