#include "foundation/YOutputStreamFileRotate.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/MCancellable.h"
#include "foundation/YLogger.h"
#include "foundation/YLoggerOutputStream.h"
#include "foundation/YStream.h"
#include "foundation/YString.h"
#include "tests/foundation/YFileTestSupport.h"

namespace {

using yfiletest::exists;
using yfiletest::readFile;
using yfiletest::runCommand;
using yfiletest::shellQuote;
using yfiletest::str;
using yfiletest::TemporaryDirectory;
using yfiletest::writeFile;

std::vector<std::string> outputStreamFileRotateSplitLines(const std::string& bytes) {
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(bytes);
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

class YOutputStreamFileRotateTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_directory.valid());
        m_path = m_directory / "agent.log";
        m_stream = YOutputStreamFileRotate::create();
    }

    YResult write(const std::string& bytes) { return m_stream->write(bytes.data(), bytes.size()); }
    std::string numbered(int n) const { return m_path + "." + std::to_string(n); }

    // Every existing copy from the oldest to ".1", then the current file: the bytes in the order
    // they were written.
    std::string everything(int maximumCopies) const {
        std::string all;
        for (int n = maximumCopies; n >= 1; --n)
            all += readFile(numbered(n));
        return all + readFile(m_path);
    }

    TemporaryDirectory m_directory;
    std::string m_path;
    YSmartPtr<YOutputStreamFileRotate> m_stream;
};

TEST_F(YOutputStreamFileRotateTest, TheWriteThatCrossesTheMaximumStaysInTheOldFile) {
    ASSERT_EQ(m_stream->setPath(str(m_path), 100, 5), kYResultOK);
    EXPECT_TRUE(exists(m_path));
    const std::string a(60, 'a'), b(60, 'b'), c(60, 'c');
    ASSERT_EQ(write(a), kYResultOK);
    EXPECT_EQ(readFile(m_path), a);
    EXPECT_FALSE(exists(numbered(1)));
    ASSERT_EQ(write(b), kYResultOK);
    EXPECT_EQ(readFile(numbered(1)), a + b);
    EXPECT_TRUE(exists(m_path));
    EXPECT_EQ(readFile(m_path), "");
    ASSERT_EQ(write(c), kYResultOK);
    EXPECT_EQ(readFile(m_path), c);
    EXPECT_EQ(readFile(numbered(1)), a + b);
    EXPECT_FALSE(exists(numbered(2)));
}

TEST_F(YOutputStreamFileRotateTest, AnExistingFileIsAppendedToOrRotatedAtOnceWhenOverTheMaximum) {
    writeFile(m_path, "old\n");
    ASSERT_EQ(m_stream->setPath(str(m_path), 100, 5), kYResultOK);
    ASSERT_EQ(write("new\n"), kYResultOK);
    EXPECT_EQ(readFile(m_path), "old\nnew\n");

    // Over the limit before anything is written: rotated by setPath itself.
    const std::string big(150, 'x');
    writeFile(m_path, big);
    YSmartPtr<YOutputStreamFileRotate> other = YOutputStreamFileRotate::create();
    ASSERT_EQ(other->setPath(str(m_path), 100, 5), kYResultOK);
    EXPECT_EQ(readFile(numbered(1)), big);
    EXPECT_EQ(readFile(m_path), "");
    ASSERT_EQ(other->write("y", 1), kYResultOK);
    EXPECT_EQ(readFile(m_path), "y");
}

TEST_F(YOutputStreamFileRotateTest, CopiesMoveUpAndTheChainStopsAtTheFirstGap) {
    struct Row {
        const char* name;
        int64_t keptFiles;
        std::vector<int> present;        // numbered copies before the rotation, each holding its number
        std::vector<std::string> after;  // ".1", ".2", ... after it ("" for missing)
    } rows[] = {
        {"full chain drops the oldest", 5, {1, 2, 3, 4, 5}, {"current+", "1", "2", "3", "4"}},
        {"chain stops at the first gap", 5, {1, 3}, {"current+", "1", "3"}},
        {"no copies yet", 5, {}, {"current+"}},
        {"one kept copy is replaced", 1, {1}, {"current+"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (int n = 1; n <= 6; ++n)
            unlink(numbered(n).c_str());
        for (int n : row.present)
            writeFile(numbered(n), std::to_string(n));
        writeFile(m_path, "current");
        YSmartPtr<YOutputStreamFileRotate> stream = YOutputStreamFileRotate::create();
        ASSERT_EQ(stream->setPath(str(m_path), 8, row.keptFiles), kYResultOK);
        ASSERT_EQ(stream->write("+", 1), kYResultOK);  // 8 bytes: not yet over
        EXPECT_EQ(readFile(m_path), "current+");
        ASSERT_EQ(stream->write("", 0), kYResultOK);
        ASSERT_EQ(stream->write("!", 1), kYResultOK);  // 9 bytes: rotates
        std::vector<std::string> after(row.after);
        after.front() += "!";
        for (int n = 1; n <= 6; ++n) {
            SCOPED_TRACE("copy " + std::to_string(n));
            if (n <= static_cast<int>(after.size()) && !after[n - 1].empty()) {
                EXPECT_EQ(readFile(numbered(n)), after[n - 1]);
            } else {
                EXPECT_FALSE(exists(numbered(n)));
            }
        }
        EXPECT_EQ(readFile(m_path), "");
    }
}

TEST_F(YOutputStreamFileRotateTest, MissingDirectoryFailsEveryWriteOnTheConsole) {
    const std::string path = m_directory / "missing/agent.log";
    EXPECT_EQ(m_stream->setPath(str(path), 100, 5), kYResultFail);
    for (int i = 0; i < 2; ++i) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(write("lost\n"), kYResultFail);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_NE(printed.find("Failed to open log file at " + path + "\n"), std::string::npos) << printed;
    }
    EXPECT_FALSE(exists(path));

    // No path at all.
    YSmartPtr<YOutputStreamFileRotate> unset = YOutputStreamFileRotate::create();
    testing::internal::CaptureStdout();
    EXPECT_EQ(unset->write("x", 1), kYResultFail);
    (void)testing::internal::GetCapturedStdout();
}

// The directory vanishes under an open file: the rotation that follows cannot move the file, the
// writes after it cannot open one, and logging resumes in a new file once the directory is back.
TEST_F(YOutputStreamFileRotateTest, RecoversAfterAFailedRotation) {
    const std::string directory = m_directory / "logs";
    ASSERT_EQ(mkdir(directory.c_str(), 0755), 0);
    const std::string path = directory + "/agent.log";
    ASSERT_EQ(m_stream->setPath(str(path), 100, 5), kYResultOK);
    const std::string a(60, 'a');
    ASSERT_EQ(write(a), kYResultOK);
    runCommand("rm -rf " + shellQuote(directory));
    EXPECT_EQ(write(a), kYResultFail);  // written, but the rotation fails
    testing::internal::CaptureStdout();
    EXPECT_EQ(write("lost"), kYResultFail);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Failed to open log file at " + path), std::string::npos) << printed;

    ASSERT_EQ(mkdir(directory.c_str(), 0755), 0);
    ASSERT_EQ(write("back\n"), kYResultOK);
    EXPECT_EQ(readFile(path), "back\n");
    EXPECT_FALSE(exists(path + ".1"));
}

// A write error closes the file and answers the error; the next write opens it again.
TEST_F(YOutputStreamFileRotateTest, WriteErrorIsAnswered) {
    if (!exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    ASSERT_EQ(m_stream->setPath(str("/dev/full"), 100, 5), kYResultOK);
    testing::internal::CaptureStdout();
    EXPECT_LT(write("x\n"), 0);
    EXPECT_LT(write("x\n"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // the reopen itself succeeds
}

TEST_F(YOutputStreamFileRotateTest, AnswersTypeQueriesOfAnOutputStream) {
    YSmartPtr<YOutputStreamFileRotate> stream = YOutputStreamFileRotate::create();
    EXPECT_STREQ(stream->className(), "YOutputStreamFileRotate");
    EXPECT_TRUE(yQuery<YOutputStreamFileRotate>(stream.get()));
    EXPECT_TRUE(yQuery<YOutputStream>(stream.get()));
    EXPECT_TRUE(yQuery<YStream>(stream.get()));
    EXPECT_TRUE(yQuery<MCancellable>(stream.get()));
    EXPECT_TRUE(stream->queryClass(YObject::typeNameVal));
    EXPECT_TRUE(stream->queryClass(MObject::typeNameVal));
}

// --- Threads -------------------------------------------------------------------------------------

struct ParsedLine {
    int thread;
    int record;
};

// Checks that lines hold every record of every thread exactly once, in order per thread.
void expectEveryRecordOnceInOrder(const std::vector<ParsedLine>& parsed, int threads, int records) {
    std::vector<int> next(threads, 0);
    for (const ParsedLine& line : parsed) {
        ASSERT_TRUE(line.thread >= 0 && line.thread < threads);
        ASSERT_EQ(line.record, next[line.thread]) << "thread " << line.thread;
        next[line.thread] = line.record + 1;
    }
    for (int t = 0; t < threads; ++t)
        EXPECT_EQ(next[t], records) << "thread " << t;
}

class YOutputStreamFileRotateConcurrencyTest : public YOutputStreamFileRotateTest {
protected:
    // Every file whole (ends with a newline, at most one write over the maximum) and no copy
    // beyond kept: nothing fell off the end.
    void expectFilesWhole(int64_t maximum, size_t longestWrite, int kept) {
        EXPECT_FALSE(exists(numbered(kept)));  // sized so that the oldest copy is never removed
        int copies = 0;
        for (int n = 1; n < kept && exists(numbered(n)); ++n)
            ++copies;
        EXPECT_GT(copies, 3);  // the writes did rotate, several times
        for (int n = 0; n <= copies; ++n) {
            const std::string path = n == 0 ? m_path : numbered(n);
            const std::string bytes = readFile(path);
            SCOPED_TRACE(path);
            if (n > 0) {
                EXPECT_GT(bytes.size(), static_cast<size_t>(maximum));
                EXPECT_LE(bytes.size(), static_cast<size_t>(maximum) + longestWrite);
            }
            if (!bytes.empty()) {
                EXPECT_EQ(bytes.back(), '\n');
            }
        }
    }
};

TEST_F(YOutputStreamFileRotateConcurrencyTest, DirectWritersLoseAndSplitNothing) {
    constexpr int kThreads = 8;
    constexpr int kRecords = 300;
    constexpr int64_t kMaximum = 2048;
    constexpr int kKept = 64;
    ASSERT_EQ(m_stream->setPath(str(m_path), kMaximum, kKept), kYResultOK);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRecords; ++i) {
                char head[32];
                snprintf(head, sizeof head, "T%d R%d ", t, i);
                const std::string line = head + std::string(20 + (i * 7 + t) % 23, 'x') + "\n";
                if (write(line) != kYResultOK)
                    ++failures;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    expectFilesWhole(kMaximum, 64, kKept);

    const std::regex shape(R"(T(\d+) R(\d+) x+)");
    std::vector<ParsedLine> parsed;
    for (const std::string& line : outputStreamFileRotateSplitLines(everything(kKept))) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, shape)) << line;
        parsed.push_back({std::stoi(match[1]), std::stoi(match[2])});
    }
    expectEveryRecordOnceInOrder(parsed, kThreads, kRecords);
}

TEST_F(YOutputStreamFileRotateConcurrencyTest, LoggedRecordsAreWholeInEveryFile) {
    constexpr int kThreads = 4;
    constexpr int kRecords = 400;
    constexpr int64_t kMaximum = 4096;
    constexpr int kKept = 64;
    ASSERT_EQ(m_stream->setPath(str(m_path), kMaximum, kKept), kYResultOK);
    YSmartPtr<YLogger> logger = YLogger::newLogger();
    logger->setConsoleOutput(nullptr);
    YSmartPtr<YLoggerOutputStream> output = logger->createStreamOutput(kYLogLevelDebug, m_stream);
    output->setShowDate(true);
    output->setShowThread(true);
    output->setShowTag(true);
    ASSERT_EQ(logger->addOutput(output), kYResultOK);

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRecords; ++i)
                logger->logWithLevel(kYLogLevelDebug, "Writer", &t, "thread %d record %d %s", t, i,
                                     std::string(10 + (i * 13 + t) % 31, 'x').c_str());
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    expectFilesWhole(kMaximum, 160, kKept);

    const std::regex shape(
        R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} [0-9a-f]{8} \[Writer          \] \[[0-9a-f]+\] thread (\d+) record (\d+) x+)");
    std::vector<ParsedLine> parsed;
    for (int n = kKept; n >= 0; --n) {
        const std::string path = n == 0 ? m_path : numbered(n);
        for (const std::string& line : outputStreamFileRotateSplitLines(readFile(path))) {
            std::smatch match;
            ASSERT_TRUE(std::regex_match(line, match, shape)) << path << ": " << line;
            parsed.push_back({std::stoi(match[1]), std::stoi(match[2])});
        }
    }
    expectEveryRecordOnceInOrder(parsed, kThreads, kRecords);
}

// One thread logs through the shared logger into the file (logger mutex, then the file's); the
// test thread writes the same file directly while its directory keeps vanishing, so that the
// rotations it runs fail and the file manager logs a warning with the file's lock held. That line
// must not take the logger mutex inside the file's: no deadlock, and under ThreadSanitizer no
// lock-order inversion.
TEST_F(YOutputStreamFileRotateConcurrencyTest, DirectUseKeepsTheLockOrder) {
    const std::string directory = m_directory / "logs";
    const std::string path = directory + "/agent.log";
    ASSERT_EQ(mkdir(directory.c_str(), 0755), 0);
    ASSERT_EQ(m_stream->setPath(str(path), 16, 2), kYResultOK);
    YSmartPtr<YLogger> logger = YLogger::sharedLogger();
    YSmartPtr<YLoggerOutput> savedStdOut = logger->stdOutOutput();
    YSmartPtr<YLoggerOutputStream> output = logger->createStreamOutput(kYLogLevelDebug, m_stream);
    logger->setStdOutOutput(output);

    // The open failures and the warnings go to the console: keep them out of the test's output.
    testing::internal::CaptureStdout();
    std::atomic<bool> done{false};
    std::thread logging([&] {
        for (int i = 0; !done.load(); ++i)
            logMessage("Writer", nullptr, kYLogLevelDebug, "logged %d", i);
    });
    int failedRotations = 0;
    for (int i = 0; i < 100; ++i) {
        for (const std::string& name : {path, path + ".1", path + ".2"})
            unlink(name.c_str());
        rmdir(directory.c_str());
        if (write("direct write over the maximum\n") == kYResultFail)
            ++failedRotations;
        mkdir(directory.c_str(), 0755);
    }
    done = true;
    logging.join();
    (void)testing::internal::GetCapturedStdout();

    logger->setStdOutOutput(savedStdOut);
    EXPECT_GT(failedRotations, 0);
}

}  // namespace
