#pragma once

#include <cstdint>

#include "foundation/YResult.h"

// Helpers shared by the net library's sources; not for use outside net/.

// Log levels of the net library's lines: 0 none, 1 warn, 2 info, 3 debug.
enum : int32_t {
    kYNetLogWarn = 1,
    kYNetLogInfo = 2,
    kYNetLogDebug = 3,
};

// The one path of net's log lines: to the shared logger with the tag and the level. The format is
// the framework's (%N prints an object's description). Any thread.
void yNetLog(const char* tag, int32_t level, const char* format, ...);

// The result code of a system error number: EINPROGRESS -101, ETIMEDOUT -2, ECONNREFUSED -104,
// EHOSTUNREACH -105, ECONNRESET -106, EHOSTDOWN -107, ENOTCONN -108, EPIPE -109, ENOBUFS -110,
// ENETDOWN -111, ENETUNREACH -112, EADDRNOTAVAIL -113, EOPNOTSUPP -114, EADDRINUSE -100, EBADF -14;
// any other value (EAGAIN and EINTR among them) logs "errno %d %s" at debug level under the tag
// "YResultPosix" and gives -1. A stand-in for the runtime's errno mapping until that exists.
YResult yNetResultForErrno(int error);
// The same for the calling thread's errno.
YResult yNetResultForLastError();
