/*
 * Checks a pipe through its two file handles: bytes written at one end arrive at the other, both
 * descriptors are close-on-exec and are closed when the pipe goes, and a write without a reader
 * fails. The tests use real descriptors, so the order of calls matters: data is written before it
 * is awaited, and one end is closed before the effect on the other is checked.
 */
#include "foundation/YPipe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "foundation/MRunLoopSource.h"
#include "foundation/YFileHandle.h"

namespace {

TEST(PipeTest, BytesWrittenAtOneEndAreReadAtTheOther) {
    YSmartPtr<YPipe> pipe = YPipe::pipe();
    ASSERT_TRUE(pipe);
    EXPECT_STREQ(pipe->className(), "YPipePosix");
    EXPECT_TRUE(yQuery<YPipe>(pipe.get()));
    YSmartPtr<YFileHandle> reading = pipe->fileHandleForReading();
    YSmartPtr<YFileHandle> writing = pipe->fileHandleForWriting();
    ASSERT_TRUE(reading);
    ASSERT_TRUE(writing);
    EXPECT_NE(reading->fileDescriptor(), writing->fileDescriptor());
    EXPECT_EQ(pipe->fileHandleForReading().get(), reading.get());
    EXPECT_TRUE(yQuery<MRunLoopSourceNative>(reading.get()));

    uint64_t count = 0;
    ASSERT_EQ(writing->writeBytes("durch das Rohr", 14, &count), 0);
    EXPECT_EQ(count, 14u);
    EXPECT_EQ(reading->waitForDataWithTimeout(5.0), 0);
    char buffer[32];
    ASSERT_EQ(reading->readBytes(buffer, sizeof buffer, &count), 0);
    EXPECT_EQ(std::string(buffer, count), "durch das Rohr");

    // Nothing more and the writer closed: end of stream.
    ASSERT_EQ(writing->closeFile(), 0);
    EXPECT_EQ(reading->readBytes(buffer, sizeof buffer, &count), -103);
}

TEST(PipeTest, EndsAreCloseOnExecAndCloseWithThePipe) {
    int readEnd = -1;
    int writeEnd = -1;
    {
        YSmartPtr<YPipe> pipe = YPipe::pipe();
        ASSERT_TRUE(pipe);
        // Kept as plain numbers because these outlast the pipe and its handles. F_GETFD on a
        // closed descriptor answers -1, which proves the closing after the block.
        readEnd = pipe->fileHandleForReading()->fileDescriptor();
        writeEnd = pipe->fileHandleForWriting()->fileDescriptor();
        EXPECT_TRUE(fcntl(readEnd, F_GETFD) & FD_CLOEXEC);
        EXPECT_TRUE(fcntl(writeEnd, F_GETFD) & FD_CLOEXEC);
    }
    EXPECT_EQ(fcntl(readEnd, F_GETFD), -1);
    EXPECT_EQ(fcntl(writeEnd, F_GETFD), -1);
}

TEST(PipeTest, WritingWithTheReaderGoneFails) {
    YSmartPtr<YPipe> pipe = YPipe::pipe();
    ASSERT_TRUE(pipe);
    ASSERT_EQ(pipe->fileHandleForReading()->closeFile(), 0);
    // SIGPIPE is ignored for the write, as every server of the system does.
    struct sigaction ignore {};
    struct sigaction saved {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &saved);
    uint64_t count = 0;
    // An expectation and not an assertion: after a failure here the old SIGPIPE action must still
    // be put back.
    EXPECT_EQ(pipe->fileHandleForWriting()->writeBytes("x", 1, &count), -1);
    sigaction(SIGPIPE, &saved, nullptr);
}

}  // namespace
