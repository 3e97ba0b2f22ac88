/*
 * Exercises file handles on real files in a temporary directory, on duplicated descriptors and on
 * a pipe. The file tests make a fixture, open it through one of the factories and compare result
 * codes, byte counts, offsets and the bytes on disk. The descriptor tests look at who closes a
 * descriptor when its handle is released. The wait tests hold both ends of a pipe, so the test
 * decides when data arrives, when the writer hangs up and when the handle is closed during a wait.
 */
#include "foundation/YFileHandle.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "foundation/MRunLoopSource.h"
#include "foundation/YData.h"
#include "foundation/YString.h"
#include "tests/foundation/YFileTestSupport.h"

using namespace yfiletest;

namespace {

// Null data and empty data both read as an empty string; a test that must tell them apart checks
// the pointer itself.
std::string dataText(YData* data) {
    if (!data || data->length() == 0)
        return "";
    return std::string(static_cast<const char*>(data->bytes()), data->length());
}

// F_GETFD only reads the descriptor's flags, so the probe changes nothing; it fails when the
// number is not open.
bool isOpenDescriptor(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}

class FileHandleTest : public testing::Test {
protected:
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs with paths in a
    // directory that could not be made.
    void SetUp() override { ASSERT_TRUE(m_dir.valid()); }
    std::string path(const std::string& name) const { return m_dir / name; }

    TemporaryDirectory m_dir;
};

TEST_F(FileHandleTest, TypeQueriesAndNativeHandle) {
    writeFile(path("f"), "x");
    YSmartPtr<YFileHandle> handle = YFileHandle::fileHandleForReadingAtPath(str(path("f")));
    ASSERT_TRUE(handle);
    EXPECT_STREQ(handle->className(), "YFileHandlePosix");
    EXPECT_TRUE(yQuery<YFileHandlePosix>(handle.get()));
    EXPECT_TRUE(yQuery<YFileHandle>(handle.get()));
    EXPECT_TRUE(yQuery<YObject>(handle.get()));
    MRunLoopSourceNative* native = yQuery<MRunLoopSourceNative>(handle.get());
    ASSERT_TRUE(native);
    EXPECT_TRUE(yQuery<MRunLoopSource>(handle.get()));
    EXPECT_EQ(native->nativeHandle(), handle->fileDescriptor());
    EXPECT_GE(handle->fileDescriptor(), 0);
    // The run loop source interface leads back to the very object it was queried from.
    EXPECT_EQ(native->object(), static_cast<YObject*>(handle.get()));
}

TEST_F(FileHandleTest, ReadingAtTheEndAnswersEndOfStreamWithACountOfZero) {
    writeFile(path("Datei äöü"), "abc");
    YSmartPtr<YFileHandle> handle = YFileHandle::fileHandleForReadingAtPath(str(path("Datei äöü")));
    ASSERT_TRUE(handle);
    char buffer[16];
    uint64_t count = 99;
    // Sixteen bytes are asked for and three exist: a short read is still a success. End of stream
    // is reported by the next read, which gets nothing.
    EXPECT_EQ(handle->readBytes(buffer, sizeof buffer, &count), 0);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(std::string(buffer, 3), "abc");
    EXPECT_EQ(handle->readBytes(buffer, sizeof buffer, &count), -103);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(handle->readBytes(buffer, sizeof buffer, nullptr), -103);
}

TEST_F(FileHandleTest, ReadDataToEndOfFileFromTheOffsetAndNullAtTheEnd) {
    writeFile(path("f"), "0123456789");
    YSmartPtr<YFileHandle> handle = YFileHandle::fileHandleForReadingAtPath(str(path("f")));
    ASSERT_TRUE(handle);
    // Starting at offset 4 leaves the six bytes "456789", and reading them moves the offset to 10.
    ASSERT_EQ(handle->seekToFileOffset(4), 0);
    EXPECT_EQ(handle->offsetInFile(), 4);
    YSmartPtr<YMutableData> rest = handle->readDataToEndOfFile();
    ASSERT_TRUE(rest);
    EXPECT_EQ(dataText(rest), "456789");
    EXPECT_EQ(handle->offsetInFile(), 10);
    EXPECT_FALSE(handle->readDataToEndOfFile());  // at the end: null, not empty data
}

TEST_F(FileHandleTest, SeeksAnswerOffsets) {
    writeFile(path("f"), "0123456789");
    YSmartPtr<YFileHandle> handle = YFileHandle::fileHandleForReadingAtPath(str(path("f")));
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle->offsetInFile(), 0);
    EXPECT_EQ(handle->seekToEndOfFile(), 10);
    EXPECT_EQ(handle->offsetInFile(), 10);
    EXPECT_EQ(handle->seekToFileOffset(3), 0);
    EXPECT_EQ(handle->offsetInFile(), 3);
    EXPECT_EQ(handle->seekToFileOffset(UINT64_MAX), -1);
    EXPECT_EQ(handle->offsetInFile(), 3);
}

TEST_F(FileHandleTest, AppendingNeedsAnExistingFileAndWritingCreatesIt) {
    const std::string file = path("neu ü.txt");
    EXPECT_FALSE(YFileHandle::fileHandleForAppendingAtPath(str(file)));
    EXPECT_FALSE(exists(file));
    // The pointer starts out holding a handle with a known descriptor, so an overwrite by the
    // failing call would show.
    YSmartPtr<YFileHandle> kept = YFileHandle::fileHandleWithStandardError();
    EXPECT_EQ(YFileHandle::createFileHandleForAppendingAtPath(str(file), &kept), -506);
    EXPECT_EQ(kept->fileDescriptor(), 2);  // replaced only on success

    // The umask belongs to the whole process. It is fixed so that the expected 644 does not depend
    // on the environment, and put back as soon as the file exists.
    mode_t saved = umask(022);
    YSmartPtr<YFileHandle> writing = YFileHandle::fileHandleForWritingAtPath(str(file));
    umask(saved);
    ASSERT_TRUE(writing);
    EXPECT_TRUE(exists(file));
    EXPECT_EQ(trimmed(runCommand("stat -c %a " + shellQuote(file))), "644");
    uint64_t count = 0;
    EXPECT_EQ(writing->writeBytes("hello", 5, &count), 0);
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(writing->synchronizeFile(), 0);
    EXPECT_EQ(readFile(file), "hello");

    // The writing factory truncates.
    writing = YFileHandle::fileHandleForWritingAtPath(str(file));
    ASSERT_TRUE(writing);
    EXPECT_EQ(readFile(file), "");
}

TEST_F(FileHandleTest, AppendingWritesGoToTheEndWhateverTheOffset) {
    const std::string file = path("zehn");
    writeFile(file, "0123456789");
    YSmartPtr<YFileHandle> handle = YFileHandle::fileHandleForAppendingAtPath(str(file));
    ASSERT_TRUE(handle);
    // The seeks succeed but do not steer the writes: after offset 0 "abc" lands behind the 9, and
    // after offset 2 "defg" lands behind the c.
    ASSERT_EQ(handle->seekToFileOffset(0), 0);
    uint64_t count = 0;
    EXPECT_EQ(handle->writeBytes("abc", 3, &count), 0);
    ASSERT_EQ(handle->seekToFileOffset(2), 0);
    EXPECT_EQ(handle->writeBytes("defg", 4, &count), 0);
    EXPECT_EQ(readFile(file), "0123456789abcdefg");
}

TEST_F(FileHandleTest, CreateFactoriesAnswerCodes) {
    YSmartPtr<YFileHandle> handle;
    EXPECT_EQ(YFileHandle::createFileHandleForReadingAtPath(str(path("missing")), &handle), -506);
    EXPECT_FALSE(handle);
    EXPECT_EQ(YFileHandle::createFileHandleForReadingAtPath(nullptr, &handle), -5);
    // Writing creates a missing file but not a missing parent directory, so this gives the same
    // code as a missing file.
    EXPECT_EQ(YFileHandle::createFileHandleForWritingAtPath(str(path("missing/x")), &handle), -506);
    EXPECT_FALSE(YFileHandle::fileHandleForReadingAtPath(nullptr));
    EXPECT_FALSE(YFileHandle::fileHandleForWritingAtPath(nullptr));
    EXPECT_FALSE(YFileHandle::fileHandleForAppendingAtPath(nullptr));
    writeFile(path("da"), "x");
    EXPECT_EQ(YFileHandle::createFileHandleForReadingAtPath(str(path("da")), &handle), 0);
    EXPECT_TRUE(handle);
}

TEST_F(FileHandleTest, ReadingADirectoryOpensButTheReadFails) {
    // The system lets a directory be opened for reading; the refusal comes with the first read.
    YSmartPtr<YFileHandle> handle = YFileHandle::fileHandleForReadingAtPath(str(m_dir.path()));
    ASSERT_TRUE(handle);
    char buffer[8];
    uint64_t count = 0;
    EXPECT_EQ(handle->readBytes(buffer, sizeof buffer, &count), -1);  // EISDIR
    EXPECT_EQ(count, UINT64_MAX);                                     // read()'s -1
    EXPECT_FALSE(handle->readDataToEndOfFile());
}

TEST_F(FileHandleTest, AClosedHandleAnswersFailures) {
    writeFile(path("f"), "x");
    YSmartPtr<YFileHandle> handle = YFileHandle::fileHandleForReadingAtPath(str(path("f")));
    ASSERT_TRUE(handle);
    // The number has to be saved before closing, since the handle answers -1 afterwards.
    const int fd = handle->fileDescriptor();
    EXPECT_EQ(handle->closeFile(), 0);
    EXPECT_FALSE(isOpenDescriptor(fd));
    EXPECT_EQ(handle->fileDescriptor(), -1);
    EXPECT_EQ(handle->closeFile(), -1);
    char buffer[4];
    uint64_t count = 7;
    EXPECT_EQ(handle->readBytes(buffer, 4, &count), -1);
    // A closed handle leaves the count alone, whereas the failed read of a directory stores
    // UINT64_MAX in it.
    EXPECT_EQ(count, 7u);
    EXPECT_EQ(handle->writeBytes("x", 1, &count), -1);
    EXPECT_EQ(handle->seekToEndOfFile(), -1);
    EXPECT_EQ(handle->seekToFileOffset(0), -1);
    EXPECT_EQ(handle->offsetInFile(), -1);
    EXPECT_EQ(handle->synchronizeFile(), -1);
    // Waiting on a handle that is already closed has its own code, different from the -3 given
    // when the close comes during the wait.
    EXPECT_EQ(handle->waitForDataWithTimeout(1.0), -120);
    EXPECT_FALSE(handle->readDataToEndOfFile());
    EXPECT_EQ(handle->unnamedSlot17(), -1);
}

TEST_F(FileHandleTest, WritingToAReadOnlyHandleFails) {
    writeFile(path("f"), "x");
    YSmartPtr<YFileHandle> handle = YFileHandle::fileHandleForReadingAtPath(str(path("f")));
    ASSERT_TRUE(handle);
    uint64_t count = 5;
    EXPECT_EQ(handle->writeBytes("y", 1, &count), -1);
    EXPECT_EQ(count, 5u);
}

TEST(FileHandleDescriptorTest, CloseOnReleaseDecidesWhetherReleaseCloses) {
    // A duplicate can be closed without taking standard output away from the test run.
    const int closed = dup(1);
    ASSERT_GE(closed, 0);
    YSmartPtr<YFileHandle> handle = YFileHandle::fileHandleWithFileDescriptor(closed, true);
    EXPECT_EQ(handle->fileDescriptor(), closed);
    handle = nullptr;
    EXPECT_FALSE(isOpenDescriptor(closed));

    const int kept = dup(1);
    ASSERT_GE(kept, 0);
    YSmartPtr<YFileHandle> other;
    // With false as the last argument the descriptor stays the caller's, so the test closes it
    // itself at the end.
    EXPECT_EQ(YFileHandle::createFileHandleWithFileDescriptor(kept, &other, false), 0);
    ASSERT_TRUE(other);
    other = nullptr;
    EXPECT_TRUE(isOpenDescriptor(kept));
    close(kept);
}

TEST(FileHandleDescriptorTest, StandardHandlesAreNeverClosedOnRelease) {
    YSmartPtr<YFileHandle> in = YFileHandle::fileHandleWithStandardInput();
    YSmartPtr<YFileHandle> out = YFileHandle::fileHandleWithStandardOutput();
    YSmartPtr<YFileHandle> err = YFileHandle::fileHandleWithStandardError();
    EXPECT_EQ(in->fileDescriptor(), 0);
    EXPECT_EQ(out->fileDescriptor(), 1);
    EXPECT_EQ(err->fileDescriptor(), 2);
    out = nullptr;
    err = nullptr;
    EXPECT_TRUE(isOpenDescriptor(1));
    EXPECT_TRUE(isOpenDescriptor(2));
}

// Waiting uses a pipe: readiness is under the test's control.
class FileHandleWaitTest : public testing::Test {
protected:
    // ends[0] is the read end and ends[1] the write end. Each handle owns its end, so closing
    // m_writing removes the one writer and the reader sees a hang-up.
    void SetUp() override {
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        m_reading = YFileHandle::fileHandleWithFileDescriptor(ends[0], true);
        m_writing = YFileHandle::fileHandleWithFileDescriptor(ends[1], true);
    }

    YSmartPtr<YFileHandle> m_reading;
    YSmartPtr<YFileHandle> m_writing;
};

TEST_F(FileHandleWaitTest, DataWaitingAnswersAtOnce) {
    uint64_t count = 0;
    ASSERT_EQ(m_writing->writeBytes("x", 1, &count), 0);
    EXPECT_EQ(m_reading->waitForDataWithTimeout(10.0), 0);
    EXPECT_EQ(m_reading->waitForDataWithTimeout(-1.0), 0);
    // Data and a closed writer: still readable first.
    ASSERT_EQ(m_writing->closeFile(), 0);
    // The byte is still unread, so the answer is 0 and not the -103 of a hang-up with nothing left
    // to read.
    EXPECT_EQ(m_reading->waitForDataWithTimeout(0.0), 0);
}

TEST_F(FileHandleWaitTest, NothingWrittenTimesOut) {
    EXPECT_EQ(m_reading->waitForDataWithTimeout(0.0), -102);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(m_reading->waitForDataWithTimeout(1.2), -102);  // three slices
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The bound sits a tenth of a second below the timeout, which leaves room for rounding in the
    // slices.
    EXPECT_GE(waited, 1.1);  // it did wait; no upper bound
}

TEST_F(FileHandleWaitTest, AClosedWriterIsAHangUp) {
    ASSERT_EQ(m_writing->closeFile(), 0);
    EXPECT_EQ(m_reading->waitForDataWithTimeout(5.0), -103);
}

TEST_F(FileHandleWaitTest, DataArrivingDuringTheWaitEndsIt) {
    std::thread writer([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        uint64_t count = 0;
        (void)m_writing->writeBytes("x", 1, &count);
    });
    // The timeout is far longer than the writer's 100 ms delay, so a wait that misses the byte
    // ends in -102 and not in 0.
    EXPECT_EQ(m_reading->waitForDataWithTimeout(30.0), 0);
    // The thread uses the fixture's handle and must end before the fixture goes; destroying a
    // joinable std::thread would also terminate the process.
    writer.join();
}

TEST_F(FileHandleWaitTest, ClosingFromAnotherThreadEndsTheWaitWithCancelled) {
    std::atomic<bool> waiting{false};
    std::thread closer([&] {
        // The flag says only that the main thread is about to wait, and the sleep after it gives
        // that thread time to get into the wait. If the close came first, the result would be -120
        // instead of -3.
        while (!waiting.load())
            std::this_thread::yield();
        // The wait holds no lock while it polls, so the close goes through at once.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        (void)m_reading->closeFile();
    });
    waiting.store(true);
    const YResult result = m_reading->waitForDataWithTimeout(30.0);
    closer.join();
    EXPECT_EQ(result, -3);
}

}  // namespace
