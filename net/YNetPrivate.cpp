#include "net/YNetPrivate.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "foundation/YLogger.h"
#include "foundation/YString.h"

void yNetLog(const char* tag, int32_t level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    logMessageWithArguments(tag, nullptr, level, format, args);
    va_end(args);
}

YResult yNetResultForErrno(int error) {
    switch (error) {
        case EINPROGRESS:
            return kYResultWouldBlockWrite;  // -101
        case ETIMEDOUT:
            return kYResultTimeout;  // -2
        case ECONNREFUSED:
            return kYResultConnectionRefused;
        case EHOSTUNREACH:
            return kYResultHostUnreachable;
        case ECONNRESET:
            return kYResultConnectionReset;
        case EHOSTDOWN:
            return kYResultHostDown;
        case ENOTCONN:
            return -108;
        case EPIPE:
            return -109;
        case ENOBUFS:
            return kYResultBufferFull;  // -110
        case ENETDOWN:
            return -111;
        case ENETUNREACH:
            return -112;
        case EADDRNOTAVAIL:
            return -113;
        case EOPNOTSUPP:
            return -114;
        case EADDRINUSE:
            return kYResultAddressInUse;
        case EBADF:
            return -14;
        default:
            break;
    }
    char buffer[128];
    // GNU strerror_r answers the text, in buffer or static storage.
    const char* text = strerror_r(error, buffer, sizeof buffer);
    yNetLog("YResultPosix", kYNetLogDebug, "errno %d %s", error, text);
    return kYResultFail;
}

YResult yNetResultForLastError() {
    return yNetResultForErrno(errno);
}
