#pragma once

#include <cstdint>

#include "foundation/MOutputStreamFlush.h"
#include "foundation/YOutputStream.h"
#include "foundation/YRecursiveMutex.h"
#include "foundation/YSmartPtr.h"

class YFileHandle;
class YString;

// An output stream over a file handle (retained; the handle closes its descriptor on release when
// it owns it, so a stream over standard output never closes descriptor 1).
//
// write hands the bytes to the handle and, when the system takes only part of them (a signal, a
// pipe or terminal), offers the rest again until every byte is taken; a write interrupted before
// it took anything (EINTR) is repeated. Answers: 0 every byte written; -1 a failing write or a
// closed handle (the errno is not mapped; EAGAIN on a non-blocking descriptor is a failure too,
// never a wait); -103 when the system takes no byte at all. Bytes written before a failure stay
// written. Cancel and the time-out have no effect: writes to a file do not wait.
//
// Threads: one stream may be written from several threads. A write mutex of the stream is held
// across the whole write, so each write lands whole even when the system cuts it; the handle's own
// mutex serialises it against seeks and flushes. The handle is normally set once by a factory
// before the stream is shared; setFileHandle and openAtPath take the write mutex as well.
//
// Slots from 14, after YOutputStream's three: setFileHandle, openAtPath, flush (also
// MOutputStreamFlush slot 6), seek, position, seekToEnd. The seek family has the meaning of
// MStreamSeeking's operations but the class does not answer a query for that interface.
Y_STATICS(YFileOutputStream);

class YFileOutputStream final
    : public YInheritsImplements1<YOutputStream, MOutputStreamFlush, YFileOutputStream_statics::typeNameVal> {
public:
    ~YFileOutputStream() override;

    // A stream over a new handle for path (created or truncated, permissions 0644 before the
    // umask); null when the file cannot be opened.
    static YSmartPtr<YFileOutputStream> outputStreamToFileAtPath(YString* path);
    // The same, answering openAtPath's code; *stream is replaced only on success.
    [[nodiscard]] static YResult createOutputStreamToFileAtPath(YString* path,
                                                                YSmartPtr<YFileOutputStream>* stream);
    // A stream over handle; null when the handle is null.
    static YSmartPtr<YFileOutputStream> outputStreamWithFileHandle(YSmartPtr<YFileHandle> handle);
    // Streams over descriptors 1 and 2 through handles that never close them.
    static YSmartPtr<YFileOutputStream> outputStreamToStandardOutput();
    static YSmartPtr<YFileOutputStream> outputStreamToStandardError();

    // Slot 11: see above.
    [[nodiscard]] YResult write(const void* bytes, uint64_t length) override;
    // Slot 14: keeps the new handle, drops the old one. -1 for a null handle, which is stored all
    // the same (later operations then answer -1).
    [[nodiscard]] virtual YResult setFileHandle(YSmartPtr<YFileHandle> handle);
    // Slot 15: opens path for writing (created or truncated, 0644) and passes the handle, or null
    // when the open failed, to setFileHandle: 0 or -1.
    [[nodiscard]] virtual YResult openAtPath(YString* path);
    // Slot 16 and MOutputStreamFlush: fsync through the handle. 0, the errno's code, -1 without an
    // open handle. Blocks until the storage device has the data.
    [[nodiscard]] YResult flush() override;
    // Slot 17: moves to offset bytes from the start. -1 for a negative offset (the handle is not
    // touched) or a failing seek, else 0.
    [[nodiscard]] virtual YResult seek(int64_t offset);
    // Slot 18: the current offset, -1 on failure.
    virtual int64_t position();
    // Slot 19: moves to the end and answers the new offset (the file size), -1 on failure.
    virtual int64_t seekToEnd();

    // The handle (null when none is set).
    YSmartPtr<YFileHandle> fileHandle();

private:
    YFileOutputStream();

    YRecursiveMutex m_writeLock;  // held across a write; guards m_fileHandle
    YSmartPtr<YFileHandle> m_fileHandle;
};
