#include "foundation/YPipe.h"

#include <fcntl.h>
#include <unistd.h>

#include "foundation/YFileHandle.h"

YSmartPtr<YPipe> YPipe::pipe() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return nullptr;
    YSmartPtr<YFileHandle> reading;
    YSmartPtr<YFileHandle> writing;
    if (YFileHandle::createFileHandleWithFileDescriptor(ends[0], &reading, true) < 0 || !reading) {
        close(ends[0]);
        close(ends[1]);
        return nullptr;
    }
    if (YFileHandle::createFileHandleWithFileDescriptor(ends[1], &writing, true) < 0 || !writing) {
        close(ends[1]);  // the reading end goes with its handle
        return nullptr;
    }
    return YSmartPtr<YPipe>(new YPipePosix(reading, writing));
}

YPipePosix::YPipePosix(YFileHandle* reading, YFileHandle* writing) : m_reading(reading), m_writing(writing) {}

YPipePosix::~YPipePosix() = default;

YSmartPtr<YFileHandle> YPipePosix::fileHandleForReading() {
    return m_reading;
}

YSmartPtr<YFileHandle> YPipePosix::fileHandleForWriting() {
    return m_writing;
}
