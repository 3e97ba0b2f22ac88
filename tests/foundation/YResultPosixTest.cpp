/*
 * Checks how errno values and POSIX-style return values become YResult codes, and that the
 * monotonic clock helpers follow the kernel's raw clock. A table drives the mapped errors through
 * both the direct conversion and the one that reads errno. Errors without a mapping must give -1,
 * with a console line that depends on the log level. The clock tests bracket the helpers between
 * direct readings and then look for backward steps.
 */
#include "foundation/YResultPosix.h"

#include <gtest/gtest.h>
#include <time.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "tests/foundation/YFileTestSupport.h"

using namespace yfiletest;

namespace {

struct Mapping {
    const char* name;
    int error;
    YResult code;
};

// The codes are written as plain numbers, so a change to a value in the library shows up here as a
// failure.
constexpr Mapping kMappings[] = {
    {"EPERM", EPERM, -8},
    {"ENOENT", ENOENT, -506},
    {"EIO", EIO, -500},
    {"EBADF", EBADF, -14},
    {"EACCES", EACCES, -501},
    {"EBUSY", EBUSY, -502},
    {"EEXIST", EEXIST, -503},
    {"EFBIG", EFBIG, -508},
    {"ENOSPC", ENOSPC, -509},
    {"EROFS", EROFS, -504},
    {"EPIPE", EPIPE, -109},
    {"EOPNOTSUPP", EOPNOTSUPP, -114},
    {"EADDRINUSE", EADDRINUSE, -100},
    {"EADDRNOTAVAIL", EADDRNOTAVAIL, -113},
    {"ENETDOWN", ENETDOWN, -111},
    {"ENETUNREACH", ENETUNREACH, -112},
    {"ECONNRESET", ECONNRESET, -106},
    {"ENOBUFS", ENOBUFS, -110},
    {"ENOTCONN", ENOTCONN, -108},
    {"ETIMEDOUT", ETIMEDOUT, -2},
    {"ECONNREFUSED", ECONNREFUSED, -104},
    {"EHOSTDOWN", EHOSTDOWN, -107},
    {"EHOSTUNREACH", EHOSTUNREACH, -105},
    {"EINPROGRESS", EINPROGRESS, -101},
    {"EDQUOT", EDQUOT, -507},
};

TEST(ResultPosixTest, MappedErrnoValues) {
    // The numbers of the table are Linux's.
    EXPECT_EQ(EPERM, 1);
    EXPECT_EQ(EOPNOTSUPP, 95);
    EXPECT_EQ(EDQUOT, 122);
    for (const Mapping& row : kMappings) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(YResultPosix::resultForErrno(row.error), row.code);
        // errno is set right before the call that reads it, because any library call in between
        // may overwrite it.
        errno = row.error;
        EXPECT_EQ(YResultPosix::resultForLastError(), row.code);
    }
}

// Zero is among the rows: an errno of 0 is not treated as success here but gives -1 like any other
// value without a mapping.
TEST(ResultPosixTest, UnmappedValuesLogAndAnswerFail) {
    struct Row {
        const char* name;
        int error;
    } const rows[] = {{"zero", 0}, {"EAGAIN", EAGAIN}, {"EINTR", EINTR}, {"ELOOP", ELOOP}, {"huge", 9999}};
    ConsoleLevel debug(3);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testing::internal::CaptureStdout();
        const YResult code = YResultPosix::resultForErrno(row.error);
        // The capture ends before the checks, so that their failure messages go to the real
        // output.
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(code, -1);
        const std::string expected = "errno " + std::to_string(row.error) + " " + strerror(row.error) + "\n";
        EXPECT_NE(printed.find(expected), std::string::npos) << printed;
    }
}

TEST(ResultPosixTest, UnmappedValuesAreSilentAtTheDefaultConsoleLevel) {
    ConsoleLevel standard(2);
    testing::internal::CaptureStdout();
    EXPECT_EQ(YResultPosix::resultForErrno(EAGAIN), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// A return value is not read as an errno: 1 gives -1, although EPERM, which is also 1, maps to -8.
TEST(ResultPosixTest, ReturnValues) {
    EXPECT_EQ(YResultPosix::resultForReturnValue(0), 0);
    EXPECT_EQ(YResultPosix::resultForReturnValue(-1), -1);
    EXPECT_EQ(YResultPosix::resultForReturnValue(1), -1);
    EXPECT_EQ(YResultPosix::resultForReturnValue(12345), -1);
}

int64_t rawNanoseconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC_RAW, &now);
    // The seconds are widened before multiplying so the product is computed in 64 bits: 3 s and 5
    // ns give 3000000005.
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

TEST(ResultPosixTest, ClocksReadTheRawMonotonicClock) {
    const int64_t before = rawNanoseconds();
    const int64_t nanoseconds = monotonicNanoseconds();
    const int64_t microseconds = monotonicMicroseconds();
    const int64_t after = rawNanoseconds();
    EXPECT_GT(nanoseconds, 0);
    EXPECT_LE(before, nanoseconds);
    EXPECT_LE(nanoseconds, after);
    // Dividing the outer readings by 1000 drops the fraction, so the helper must round down too.
    // With 2500 ns on the clock, an answer of 3 could exceed the upper bound of 2.
    EXPECT_LE(before / 1000, microseconds);
    EXPECT_LE(microseconds, after / 1000);
}

TEST(ResultPosixTest, ClocksNeverGoBack) {
    int64_t lastMicro = monotonicMicroseconds();
    int64_t lastNano = monotonicNanoseconds();
    for (int i = 0; i < 1000; ++i) {
        const int64_t micro = monotonicMicroseconds();
        const int64_t nano = monotonicNanoseconds();
        // Equal readings are allowed, since two calls can fall within the same microsecond.
        ASSERT_GE(micro, lastMicro);
        ASSERT_GE(nano, lastNano);
        lastMicro = micro;
        lastNano = nano;
    }
}

}  // namespace
