#pragma once

#include <cstdint>

#include "foundation/MStreamSeeking.h"
#include "foundation/YInputStream.h"
#include "foundation/YRecursiveMutex.h"
#include "foundation/YSmartPtr.h"

class YFileHandle;
class YString;

// An input stream over a file handle (retained). Every operation forwards to the handle:
//   waitForData(t)  the handle's poll: 0 readable, -102 time-out, -103 hang-up, -1 error report,
//                   -3 the handle was closed meanwhile, -120 no open handle (also after cancel).
//   read            one read() of the handle: 0 with the count, -103 at the end (count 0), the
//                   errno's code on failure (count 0), -1 without an open handle. On a regular file
//                   a read never waits; on a pipe or terminal it waits for data unless waitForData
//                   answered 0 first.
//   cancel          sets the cancelled flag, then closes the handle (which ends a wait on another
//                   thread with -3 within half a second).
// It counts no bytes.
//
// Threads: the handle's mutex serialises reads, seeks and closes; the handle is normally set once
// by a factory before the stream is shared (setFileHandle and openAtPath take a small lock of
// the stream that guards only the pointer).
//
// Slots from 20, after YInputStream's: setFileHandle, openAtPath, then MStreamSeeking's seek,
// position and seekToEnd.
Y_STATICS(YFileInputStream);

class YFileInputStream final
    : public YInheritsImplements1<YInputStream, MStreamSeeking, YFileInputStream_statics::typeNameVal> {
public:
    ~YFileInputStream() override;

    // A stream over handle; null when the handle is null.
    static YSmartPtr<YFileInputStream> inputStreamWithFileHandle(YSmartPtr<YFileHandle> handle);
    // A stream over path opened read-only; null when it cannot be opened.
    static YSmartPtr<YFileInputStream> inputStreamWithFileAtPath(YString* path);
    // The same, answering openAtPath's code; *stream is replaced only on success.
    [[nodiscard]] static YResult createInputStreamWithFileAtPath(YString* path,
                                                                 YSmartPtr<YFileInputStream>* stream);

    using YInputStream::waitForData;
    [[nodiscard]] YResult waitForData(double timeoutSeconds) override;
    [[nodiscard]] YResult read(void* destination, uint64_t maxLength, uint64_t* outCount) override;
    void cancel() override;
    // The handle as a run-loop source (its descriptor), or null without a handle.
    YSmartPtr<MRunLoopSource> runLoopSource() override;

    // Slot 20: keeps the new handle, drops the old one. -1 for a null handle, which is stored all
    // the same.
    [[nodiscard]] virtual YResult setFileHandle(YSmartPtr<YFileHandle> handle);
    // Slot 21: opens path read-only and passes the handle, or null, to setFileHandle: 0 or -1.
    [[nodiscard]] virtual YResult openAtPath(YString* path);

    // MStreamSeeking. seek: 0, or -1 on failure (also beyond 2^63 - 1). position and seekToEnd
    // answer -1 (as an unsigned value, UINT64_MAX) on failure.
    [[nodiscard]] YResult seek(uint64_t offset) override;
    uint64_t position() override;
    uint64_t seekToEnd() override;

    // The handle (null when none is set).
    YSmartPtr<YFileHandle> fileHandle();

private:
    YFileInputStream();

    YRecursiveMutex m_handleLock;  // guards m_fileHandle only; never held across a handle call
    YSmartPtr<YFileHandle> m_fileHandle;
};
