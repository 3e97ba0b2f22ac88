/*
 * Writes byte buffers to a file handle, looping until the handle has taken them all. The factories
 * build an empty stream and install its handle through setFileHandle, directly or by way of
 * openAtPath, and discard the stream if that fails. write keeps m_writeLock for its whole loop.
 * The seek, position and flush calls hold it only while copying the handle pointer, so they wait
 * for a running write, but a new write may start before their handle call ends.
 */
#include "foundation/YFileOutputStream.h"

#include <cerrno>

#include "foundation/YFileHandle.h"
#include "foundation/YStreamPrivate.h"

YFileOutputStream::YFileOutputStream() {}

YFileOutputStream::~YFileOutputStream() {}

YSmartPtr<YFileOutputStream> YFileOutputStream::outputStreamToFileAtPath(YString* path) {
    YSmartPtr<YFileOutputStream> stream;
    if (createOutputStreamToFileAtPath(path, &stream) < 0)
        return nullptr;
    return stream;
}

YResult YFileOutputStream::createOutputStreamToFileAtPath(YString* path,
                                                          YSmartPtr<YFileOutputStream>* stream) {
    YSmartPtr<YFileOutputStream> made(new YFileOutputStream());
    const YResult result = made->openAtPath(path);
    if (result < 0)
        return result;
    // With a null stream the file has still been created or truncated; only the new object is
    // dropped.
    if (stream)
        *stream = made;
    return result;
}

YSmartPtr<YFileOutputStream> YFileOutputStream::outputStreamWithFileHandle(YSmartPtr<YFileHandle> handle) {
    YSmartPtr<YFileOutputStream> stream(new YFileOutputStream());
    if (stream->setFileHandle(handle) < 0)
        return nullptr;
    return stream;
}

YSmartPtr<YFileOutputStream> YFileOutputStream::outputStreamToStandardOutput() {
    return outputStreamWithFileHandle(YFileHandle::fileHandleWithStandardOutput());
}

YSmartPtr<YFileOutputStream> YFileOutputStream::outputStreamToStandardError() {
    return outputStreamWithFileHandle(YFileHandle::fileHandleWithStandardError());
}

YResult YFileOutputStream::write(const void* bytes, uint64_t length) {
    YStreamLockHolder holder(&m_writeLock);
    if (!m_fileHandle)
        return kYResultFail;
    const uint8_t* next = static_cast<const uint8_t*>(bytes);
    uint64_t remaining = length;
    // The first call is made even for 0 bytes, so that a closed handle answers -1 in every case.
    do {
        uint64_t taken = 0;
        // The handle does not map the errno of a failed write; it is still the write's when the
        // handle answers, and 0 when the handle failed without writing (no descriptor).
        errno = 0;
        const YResult result = m_fileHandle->writeBytes(next, remaining, &taken);
        if (result < 0) {
            // next and remaining are left alone here, so the repeated call offers the same bytes.
            if (errno == EINTR)
                continue;
            return kYResultFail;
        }
        // Without this exit, a handle that keeps taking nothing would loop forever; a zero-length
        // write passes through and succeeds.
        if (taken == 0 && remaining > 0)
            return kYResultEndOfStream;
        // remaining is unsigned: subtracting 12 from 10 would wrap to a huge count and read past
        // the buffer.
        if (taken > remaining)
            taken = remaining;
        next += taken;
        remaining -= taken;
    } while (remaining > 0);
    return kYResultOK;
}

YResult YFileOutputStream::setFileHandle(YSmartPtr<YFileHandle> handle) {
    YStreamLockHolder holder(&m_writeLock);
    m_fileHandle = handle;
    return m_fileHandle ? kYResultOK : kYResultFail;
}

YResult YFileOutputStream::openAtPath(YString* path) {
    // The file is opened before setFileHandle takes the lock, so a slow open does not hold up
    // writers.
    return setFileHandle(YFileHandle::fileHandleForWritingAtPath(path));
}

YResult YFileOutputStream::flush() {
    YSmartPtr<YFileHandle> handle = fileHandle();
    return handle ? handle->synchronizeFile() : kYResultFail;
}

YResult YFileOutputStream::seek(int64_t offset) {
    // Cast to unsigned, -1 would become the offset 2^64 - 1.
    if (offset < 0)
        return kYResultFail;
    YSmartPtr<YFileHandle> handle = fileHandle();
    return handle ? handle->seekToFileOffset(static_cast<uint64_t>(offset)) : kYResultFail;
}

int64_t YFileOutputStream::position() {
    YSmartPtr<YFileHandle> handle = fileHandle();
    return handle ? handle->offsetInFile() : -1;
}

int64_t YFileOutputStream::seekToEnd() {
    YSmartPtr<YFileHandle> handle = fileHandle();
    return handle ? handle->seekToEndOfFile() : -1;
}

YSmartPtr<YFileHandle> YFileOutputStream::fileHandle() {
    YStreamLockHolder holder(&m_writeLock);
    return m_fileHandle;
}
