#pragma once

#include <cstdint>

#include "foundation/YAssert.h"

// Signed result of every operation that can fail: 0 success, negative failure. A code's meaning is
// fixed across the system; callers pass a failing code on unchanged.
using YResult = int32_t;

enum : YResult {
    kYResultOK = 0,
    kYResultFail = -1,
    kYResultTimeout = -2,
    kYResultCancelled = -3,
    kYResultOverflow = -4,
    kYResultInvalidArguments = -5,
    kYResultIncomplete = -6,
    kYResultNotImplemented = -7,
    kYResultNoPermission = -8,
    kYResultNotFound = -9,
    kYResultInsufficientData = -10,
    kYResultBufferTooSmall = -12,

    // Streams and sockets.
    kYResultAddressInUse = -100,
    kYResultWouldBlockWrite = -101,  // would block on write, or connection in progress
    kYResultWouldBlockRead = -102,   // no data yet
    kYResultEndOfStream = -103,
    kYResultConnectionRefused = -104,
    kYResultHostUnreachable = -105,
    kYResultConnectionReset = -106,
    kYResultHostDown = -107,

    kYResultBufferFull = -110,
    kYResultNotReady = -120,
    kYResultZlibError = -130,
    kYResultZlibBufError = -131,

    // Files.
    kYResultFileIOError = -500,
    kYResultFileAccessDenied = -501,
    kYResultFileBusy = -502,
    kYResultFileExists = -503,
    kYResultFileReadOnlyFS = -504,
    kYResultFileInsufficientPermissions = -505,
    kYResultFileNotFound = -506,
};

inline bool ySucceeded(YResult r) {
    return r >= 0;
}
inline bool yFailed(YResult r) {
    return r < 0;
}

// Constant ASCII text naming the code ("Unknown" for codes not in the table); never null.
const char* resultName(YResult code);

// The one place where a failing call is reported: "Fail %s:%d with %d (%s)" at debug level.
// Answers the code unchanged so call sites can return it.
YResult yReportFailure(const char* file, int line, YResult code);

// Hook through which failure lines reach the logger (installed by the logger's static initialiser);
// null until then. Answers the hook it replaces, so that a test can put it back.
using YFailureReporter = void (*)(const char* file, int line, YResult code, const char* name);
YFailureReporter ySetFailureReporter(YFailureReporter reporter);

// Evaluates expr once; on failure reports it and returns the code from the enclosing function.
#define Y_RETURN_IF_FAILED(expr)                                    \
    do {                                                            \
        YResult y_result_ = (expr);                                 \
        if (y_result_ < 0)                                          \
            return yReportFailure(__FILE__, __LINE__, y_result_);   \
    } while (0)

// Reports a failing code at this call site and yields it unchanged.
#define Y_FAIL(code) yReportFailure(__FILE__, __LINE__, (code))
