/*
 * Checks yReplaceFileAtomically against a real temporary directory, looking at the file's
 * contents, its permissions, the reported step and the names left in the directory. Each test
 * creates its own TemporaryDirectory, so the exact listings from namesIn are not disturbed by the
 * other test. The first test covers successful replacement and creation, the second covers
 * failures at different stages and rejected arguments.
 */
#include "foundation/YAtomicFileWriter.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/foundation/YFileTestSupport.h"

namespace {

using yfiletest::TemporaryDirectory;

std::vector<std::string> namesIn(const std::string& directory) {
    std::vector<std::string> names;
    if (DIR* listing = opendir(directory.c_str())) {
        while (const dirent* entry = readdir(listing))
            if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
                names.push_back(entry->d_name);
        closedir(listing);
    }
    return names;
}

// Answers 0 when stat fails, which is also what a file with no permission bits gives, so a check
// for absent bits needs a separate check that the file exists.
mode_t permissionsOf(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

TEST(YAtomicFileWriterTest, ReplacesTheFileWithTheGivenModeAndLeavesNothingBeside) {
    TemporaryDirectory directory;
    ASSERT_TRUE(directory.valid());
    const std::string path = directory / "settings file";
    yfiletest::writeFile(path, "old contents that are longer");
    // The old mode differs from the requested 0600, so the later check cannot pass by keeping the
    // old permissions.
    chmod(path.c_str(), 0644);
    const std::string contents = "new";
    // Starts at a value other than the expected one, so the check for Done proves that the call
    // wrote it.
    YAtomicReplaceStep step = kYAtomicReplaceCreate;
    ASSERT_EQ(yReplaceFileAtomically(path.c_str(), contents.data(), contents.size(), 0600, &step), kYResultOK);
    EXPECT_EQ(step, kYAtomicReplaceDone);
    EXPECT_EQ(yfiletest::readFile(path), contents);
    EXPECT_EQ(permissionsOf(path), 0600u);
    EXPECT_EQ(namesIn(directory.path()), std::vector<std::string>{"settings file"});

    // No mode: a new file as the process's umask allows 0644; empty contents are a valid file.
    const std::string fresh = directory / "fresh";
    ASSERT_EQ(yReplaceFileAtomically(fresh.c_str(), nullptr, 0, -1), kYResultOK);
    EXPECT_TRUE(yfiletest::exists(fresh));
    EXPECT_EQ(yfiletest::readFile(fresh), "");
    // 0133 is what remains of 0777 without 0644. A stricter umask may clear more bits, so only the
    // absence of extra ones is checked.
    EXPECT_EQ(permissionsOf(fresh) & 0133u, 0u);
}

TEST(YAtomicFileWriterTest, FailuresSayTheStepAndKeepTheOldFile) {
    TemporaryDirectory directory;
    ASSERT_TRUE(directory.valid());
    YAtomicReplaceStep step = kYAtomicReplaceDone;
    const std::string missing = directory / "no such directory/file";
    EXPECT_LT(yReplaceFileAtomically(missing.c_str(), "x", 1, -1, &step), 0);
    EXPECT_EQ(step, kYAtomicReplaceCreate);

    // The target is a directory: the new file is written, the rename fails, nothing is left over.
    const std::string target = directory / "a directory";
    ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
    EXPECT_LT(yReplaceFileAtomically(target.c_str(), "x", 1, -1, &step), 0);
    // A failed rename is reported as the last step reached, Write, and not as a step of its own.
    EXPECT_EQ(step, kYAtomicReplaceWrite);
    EXPECT_EQ(namesIn(directory.path()), std::vector<std::string>{"a directory"});

    EXPECT_EQ(yReplaceFileAtomically(nullptr, "x", 1, -1), kYResultInvalidArguments);
    EXPECT_EQ(yReplaceFileAtomically("", "x", 1, -1), kYResultInvalidArguments);
}

}  // namespace
