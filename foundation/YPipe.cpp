/*
 * Creates a system pipe and gives each end to a file handle that closes it, the pipe object
 * holding both.
 */
#include "foundation/YPipe.h"

#include <fcntl.h>
#include <unistd.h>

#include "foundation/YFileHandle.h"
#include "foundation/YHandle.h"

YSmartPtr<YPipe> YPipe::pipe() {
    int ends[2];
    // The flag is set as the pipe is made, so a concurrent fork and exec cannot inherit the ends.
    if (pipe2(ends, O_CLOEXEC) != 0)
        return nullptr;
    YFileDescriptor readEnd(ends[0]);
    YFileDescriptor writeEnd(ends[1]);
    YSmartPtr<YFileHandle> reading;
    YSmartPtr<YFileHandle> writing;
    if (YFileHandle::createFileHandleWithFileDescriptor(readEnd.get(), &reading, true) < 0 || !reading)
        return nullptr;
    readEnd.release();  // closed by its handle from here on
    // On failure here the read end closes with its handle, the write end through writeEnd.
    if (YFileHandle::createFileHandleWithFileDescriptor(writeEnd.get(), &writing, true) < 0 || !writing)
        return nullptr;
    writeEnd.release();
    return YSmartPtr<YPipe>(new YPipePosix(reading, writing));
}

YPipePosix::YPipePosix(YFileHandle* reading, YFileHandle* writing) : m_reading(reading), m_writing(writing) {}

YPipePosix::~YPipePosix() = default;

// The caller gets its own reference, so the handle may outlive the pipe.
YSmartPtr<YFileHandle> YPipePosix::fileHandleForReading() {
    return m_reading;
}

YSmartPtr<YFileHandle> YPipePosix::fileHandleForWriting() {
    return m_writing;
}
