/*
 * Turns errno values into result codes by a linear search of a constant table, and reads the raw
 * monotonic clock in two units. resultForLastError goes through resultForErrno, which logs a value
 * the table lacks and answers the general failure. Nothing is kept between calls.
 */
#include "foundation/YResultPosix.h"

#include <time.h>

#include <cerrno>
#include <cstring>

#include "foundation/YFilesLogPrivate.h"

namespace {

struct ErrnoMapping {
    int error;
    YResult code;
};

// Exact-match table; nothing is derived from ranges.
// clang-format off
constexpr ErrnoMapping kErrnoMappings[] = {
    {EPERM, -8},
    {ENOENT, -506},
    {EIO, -500},
    {EBADF, -14},
    {EACCES, -501},
    {EBUSY, -502},
    {EEXIST, -503},
    {EFBIG, -508},
    {ENOSPC, -509},
    {EROFS, -504},
    {EPIPE, -109},
    {EOPNOTSUPP, -114},
    {EADDRINUSE, -100},
    {EADDRNOTAVAIL, -113},
    {ENETDOWN, -111},
    {ENETUNREACH, -112},
    {ECONNRESET, -106},
    {ENOBUFS, -110},
    {ENOTCONN, -108},
    {ETIMEDOUT, -2},
    {ECONNREFUSED, -104},
    {EHOSTDOWN, -107},
    {EHOSTUNREACH, -105},
    {EINPROGRESS, -101},
    {EDQUOT, -507},
};
// clang-format on

// The system's text for an errno value, thread-safe (strerror is not).
const char* errnoText(int error, char* buffer, size_t size) {
    // GNU strerror_r answers a pointer that may or may not be the buffer.
    return strerror_r(error, buffer, size);
}

bool readRawMonotonic(timespec* now) {
    return clock_gettime(CLOCK_MONOTONIC_RAW, now) == 0;
}

}  // namespace

YResult YResultPosix::resultForErrno(int error) {
    for (const ErrnoMapping& mapping : kErrnoMappings) {
        if (mapping.error == error)
            return mapping.code;
    }
    char buffer[256];
    yFilesLog("YResultPosix", kYFilesLogDebug, "errno %d %s", error, errnoText(error, buffer, sizeof buffer));
    return kYResultFail;
}

// Call it directly after the failing call: any library call in between may overwrite errno.
YResult YResultPosix::resultForLastError() {
    return resultForErrno(errno);
}

// The value is not looked up as an errno: EBUSY gives -1 here, not -502.
YResult YResultPosix::resultForReturnValue(int value) {
    return value != 0 ? kYResultFail : kYResultOK;
}

int64_t monotonicMicroseconds() {
    timespec now;
    if (!readRawMonotonic(&now))
        return -1;
    // Widened before multiplying, so that a 32-bit time_t cannot overflow. The division truncates:
    // 2 s and 1999 ns give 2000001.
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

int64_t monotonicNanoseconds() {
    timespec now;
    if (!readRawMonotonic(&now))
        return -1;
    // 2 s and 1999 ns give 2000001999; int64_t holds about 292 years.
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}
