#pragma once

#include <cstdint>

#include "foundation/YResult.h"

// The POSIX layer's translation of errno values into result codes, and the raw monotonic clock.
// Everything here is stateless and safe on any thread; the errno read is the calling thread's.
//
// errno → code (codes without a name of their own print as "Unknown"):
//   EPERM -8, ENOENT -506, EIO -500, EBADF -14, EACCES -501, EBUSY -502, EEXIST -503, EFBIG -508,
//   ENOSPC -509, EROFS -504, EPIPE -109, EOPNOTSUPP -114, EADDRINUSE -100, EADDRNOTAVAIL -113,
//   ENETDOWN -111, ENETUNREACH -112, ECONNRESET -106, ENOBUFS -110, ENOTCONN -108, ETIMEDOUT -2,
//   ECONNREFUSED -104, EHOSTDOWN -107, EHOSTUNREACH -105, EINPROGRESS -101, EDQUOT -507.
// Every other value (0, EAGAIN and EINTR included) logs "errno %d %s" at debug level under the tag
// "YResultPosix" and answers -1.
class YResultPosix {
public:
    [[nodiscard]] static YResult resultForErrno(int error);
    // resultForErrno of the calling thread's errno.
    [[nodiscard]] static YResult resultForLastError();
    // -1 for any nonzero value, else 0.
    [[nodiscard]] static YResult resultForReturnValue(int value);

    YResultPosix() = delete;
};

// The raw monotonic clock (CLOCK_MONOTONIC_RAW): not slewed by NTP, not affected by setting the
// wall clock, its epoch unspecified (boot on Linux). For intervals only. -1 when it cannot be read.
int64_t monotonicMicroseconds();
int64_t monotonicNanoseconds();
