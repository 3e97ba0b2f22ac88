/*
 * Presents a file handle as an input stream with reading, waiting, seeking and cancelling. The
 * stream shares one handle pointer between threads, guarded by its own lock. Each operation takes
 * a reference through fileHandle and then works on the handle without that lock, so a slow read
 * does not hold up a cancel or a replacement at the pointer. A stream without a handle answers
 * with an error or null.
 */
#include "foundation/YFileInputStream.h"

#include "foundation/YFileHandle.h"
#include "foundation/YStreamPrivate.h"

YFileInputStream::YFileInputStream() {}

YFileInputStream::~YFileInputStream() {}

YSmartPtr<YFileInputStream> YFileInputStream::inputStreamWithFileHandle(YSmartPtr<YFileHandle> handle) {
    YSmartPtr<YFileInputStream> stream(new YFileInputStream());
    // A null handle makes setFileHandle fail, so no stream is handed out without a handle.
    if (stream->setFileHandle(handle) < 0)
        return nullptr;
    return stream;
}

YSmartPtr<YFileInputStream> YFileInputStream::inputStreamWithFileAtPath(YString* path) {
    YSmartPtr<YFileInputStream> stream;
    if (createInputStreamWithFileAtPath(path, &stream) < 0)
        return nullptr;
    return stream;
}

YResult YFileInputStream::createInputStreamWithFileAtPath(YString* path,
                                                          YSmartPtr<YFileInputStream>* stream) {
    YSmartPtr<YFileInputStream> made(new YFileInputStream());
    const YResult result = made->openAtPath(path);
    if (result < 0)
        return result;
    if (stream)
        *stream = made;
    return result;
}

YResult YFileInputStream::waitForData(double timeoutSeconds) {
    YSmartPtr<YFileHandle> handle = fileHandle();
    return handle ? handle->waitForDataWithTimeout(timeoutSeconds) : kYResultNotReady;
}

YResult YFileInputStream::read(void* destination, uint64_t maxLength, uint64_t* outCount) {
    // Cleared first, so that every failing path below, end of stream included, leaves a count of
    // 0.
    if (outCount)
        *outCount = 0;
    YSmartPtr<YFileHandle> handle = fileHandle();
    if (!handle)
        return kYResultFail;
    uint64_t count = 0;
    const YResult result = handle->readBytes(destination, maxLength, &count);
    // On failure the handle stores read()'s -1 in the count; callers must never see it.
    if (result < 0)
        return result;
    if (outCount)
        *outCount = count <= maxLength ? count : maxLength;
    return result;
}

void YFileInputStream::cancel() {
    YInputStream::cancel();
    // Closing the handle also ends a waitForData in progress on another thread, which then answers
    // cancelled. The pointer stays set, so later reads fail in the handle itself.
    if (YSmartPtr<YFileHandle> handle = fileHandle())
        (void)handle->closeFile();
}

YSmartPtr<MRunLoopSource> YFileInputStream::runLoopSource() {
    YSmartPtr<YFileHandle> handle = fileHandle();
    return yQueryPtr<MRunLoopSource>(handle.get());
}

// Swaps the pointer under the lock. A null handle is stored as well, which detaches the old one,
// and the answer is then a failure.
YResult YFileInputStream::setFileHandle(YSmartPtr<YFileHandle> handle) {
    YSmartPtr<YFileHandle> old;
    {
        YStreamLockHolder holder(&m_handleLock);
        old = m_fileHandle;
        m_fileHandle = handle;
    }
    // The old handle may close its descriptor here, outside the pointer lock.
    old = nullptr;
    return handle ? kYResultOK : kYResultFail;
}

YResult YFileInputStream::openAtPath(YString* path) {
    // A failed open arrives here as null, so it answers the general failure code instead of the
    // errno's, and any earlier handle is dropped.
    return setFileHandle(YFileHandle::fileHandleForReadingAtPath(path));
}

YResult YFileInputStream::seek(uint64_t offset) {
    YSmartPtr<YFileHandle> handle = fileHandle();
    return handle ? handle->seekToFileOffset(offset) : kYResultFail;
}

uint64_t YFileInputStream::position() {
    YSmartPtr<YFileHandle> handle = fileHandle();
    // Failure shows as -1 converted to unsigned, 18446744073709551615, so callers must compare
    // with that value and not test for a negative one.
    return static_cast<uint64_t>(handle ? handle->offsetInFile() : -1);
}

uint64_t YFileInputStream::seekToEnd() {
    YSmartPtr<YFileHandle> handle = fileHandle();
    return static_cast<uint64_t>(handle ? handle->seekToEndOfFile() : -1);
}

YSmartPtr<YFileHandle> YFileInputStream::fileHandle() {
    // The reference is copied under the lock, so the handle stays alive for the caller even if
    // setFileHandle replaces it right afterwards.
    YStreamLockHolder holder(&m_handleLock);
    return m_fileHandle;
}
