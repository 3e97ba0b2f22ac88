/*
 * Wraps a POSIX file descriptor in an object whose operations are serialised by a recursive mutex.
 * The path factories go through openPath, which turns a successful open into a handle that owns
 * its descriptor. The base class builds readDataToEndOfFile from the virtual seek, read and
 * descriptor calls, and the POSIX class runs that same algorithm under its mutex. Closing sets the
 * descriptor to -1, which later operations check before any system call and which a wait on
 * another thread takes as its signal to stop.
 */
#include "foundation/YFileHandle.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>

#include "foundation/YData.h"
#include "foundation/YLocker.h"
#include "foundation/YResultPosix.h"
#include "foundation/YString.h"

namespace {

// A wait polls in slices of at most this long, so that a close on another thread ends it soon.
constexpr double kWaitSliceSeconds = 0.5;
// One read of readDataToEndOfFile takes at most this many bytes.
constexpr uint64_t kMaxSingleRead = 2147483647;

double wallClockSeconds() {
    timeval now;
    gettimeofday(&now, nullptr);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_usec) / 1e6;
}

// Opens path with flags; on success *handle is replaced by a handle that closes on release.
YResult openPath(YString* path, int flags, YSmartPtr<YFileHandle>* handle) {
    const char* name = YString::UTF8String(path);
    if (!name)
        return kYResultInvalidArguments;
    // The mode counts only for kWritingFlags, the one set here with O_CREAT.
    int fd = open(name, flags | O_CLOEXEC, 0644);
    if (fd < 0)
        return YResultPosix::resultForLastError();
    // The new handle owns the descriptor from here on, so when the caller passes no out reference,
    // releasing it closes the file again.
    YSmartPtr<YFileHandle> made = YFileHandlePosix::create(fd, true);
    if (handle)
        *handle = made;
    return kYResultOK;
}

YSmartPtr<YFileHandle> openPathOrNull(YString* path, int flags) {
    YSmartPtr<YFileHandle> handle;
    if (openPath(path, flags, &handle) < 0)
        return nullptr;
    return handle;
}

constexpr int kReadingFlags = O_RDONLY;
constexpr int kWritingFlags = O_WRONLY | O_CREAT | O_TRUNC;
constexpr int kAppendingFlags = O_WRONLY | O_APPEND;

}  // namespace

// ---- YFileHandle ----

YResult YFileHandle::unnamedSlot17() {
    return kYResultFail;
}

YSmartPtr<YMutableData> YFileHandle::readDataToEndOfFile() {
    const int64_t current = offsetInFile();
    if (current < 0)
        return nullptr;
    // The end is found by moving there, so the old offset has to be restored before reading.
    // Example: at offset 100 in a file of 250 bytes, end is 250, the position goes back to 100 and
    // 150 bytes are requested.
    const int64_t end = seekToEndOfFile();
    if (end < 0)
        return nullptr;
    if (seekToFileOffset(static_cast<uint64_t>(current)) < 0)
        return nullptr;
    if (end < current)
        return nullptr;
    // A directory on ext4 answers the largest offset as its end; its read would fail anyway.
    struct stat info;
    if (fstat(fileDescriptor(), &info) == 0 && S_ISDIR(info.st_mode))
        return nullptr;
    const uint64_t available = static_cast<uint64_t>(end - current);
    // Only one read's worth is ever filled, so no more is allocated.
    const uint64_t want = available < kMaxSingleRead ? available : kMaxSingleRead;
    YSmartPtr<YMutableData> data = YMutableData::dataWithLength(want);
    uint64_t count = 0;
    // With nothing left, want is 0 and read() answers 0, which readBytes reports as end of stream;
    // that is how a position at the end gives null.
    if (readBytes(data->mutableBytes(), want, &count) < 0)
        return nullptr;
    // read() may deliver less than was asked for, so the buffer is cut to the bytes really filled.
    data->setLength(count);
    return data;
}

YSmartPtr<YFileHandle> YFileHandle::fileHandleForReadingAtPath(YString* path) {
    return openPathOrNull(path, kReadingFlags);
}

YResult YFileHandle::createFileHandleForReadingAtPath(YString* path, YSmartPtr<YFileHandle>* handle) {
    return openPath(path, kReadingFlags, handle);
}

YSmartPtr<YFileHandle> YFileHandle::fileHandleForWritingAtPath(YString* path) {
    return openPathOrNull(path, kWritingFlags);
}

YResult YFileHandle::createFileHandleForWritingAtPath(YString* path, YSmartPtr<YFileHandle>* handle) {
    return openPath(path, kWritingFlags, handle);
}

YSmartPtr<YFileHandle> YFileHandle::fileHandleForAppendingAtPath(YString* path) {
    return openPathOrNull(path, kAppendingFlags);
}

YResult YFileHandle::createFileHandleForAppendingAtPath(YString* path, YSmartPtr<YFileHandle>* handle) {
    return openPath(path, kAppendingFlags, handle);
}

YSmartPtr<YFileHandle> YFileHandle::fileHandleWithFileDescriptor(int32_t fd, bool closeOnRelease) {
    return YFileHandlePosix::create(fd, closeOnRelease);
}

YResult YFileHandle::createFileHandleWithFileDescriptor(int32_t fd,
                                                        YSmartPtr<YFileHandle>* handle,
                                                        bool closeOnRelease) {
    YSmartPtr<YFileHandle> made = YFileHandlePosix::create(fd, closeOnRelease);
    if (handle)
        *handle = made;
    return kYResultOK;
}

YSmartPtr<YFileHandle> YFileHandle::fileHandleWithStandardInput() {
    return YFileHandlePosix::create(0, false);
}

YSmartPtr<YFileHandle> YFileHandle::fileHandleWithStandardOutput() {
    return YFileHandlePosix::create(1, false);
}

YSmartPtr<YFileHandle> YFileHandle::fileHandleWithStandardError() {
    return YFileHandlePosix::create(2, false);
}

// ---- YFileHandlePosix ----

YSmartPtr<YFileHandlePosix> YFileHandlePosix::create(int32_t fd, bool closeOnRelease) {
    return YSmartPtr<YFileHandlePosix>(new YFileHandlePosix(fd, closeOnRelease));
}

YFileHandlePosix::YFileHandlePosix(int32_t fd, bool closeOnRelease)
    : m_closeOnRelease(closeOnRelease), m_fd(fd) {}

YFileHandlePosix::~YFileHandlePosix() {
    // closeFile leaves -1 behind, so a descriptor closed explicitly is not closed a second time
    // here, when its number might already belong to another file.
    if (m_closeOnRelease && m_fd >= 0)
        close(m_fd);
}

// Polls a copy of the descriptor in short slices and compares it with m_fd after each one. With a
// limit of 1.2 s and no data, the slices are about 0.5, 0.5 and 0.2 s, then the time-out is
// answered. A limit of 0 polls once without blocking.
YResult YFileHandlePosix::waitForDataWithTimeout(double seconds) {
    lock();
    const int32_t fd = m_fd;
    if (fd < 0) {
        unlock();
        return kYResultNotReady;
    }
    const double start = wallClockSeconds();
    pollfd entry{};
    int polled = 0;
    for (;;) {
        double slice = kWaitSliceSeconds;
        if (seconds >= 0) {
            const double left = seconds - (wallClockSeconds() - start);
            slice = left < slice ? left : slice;
            if (slice < 0)
                slice = 0;
        }
        entry = pollfd{fd, POLLIN, 0};
        // The mutex must be free during poll(), or closeFile on another thread could not get in to
        // end the wait.
        unlock();
        // Rounding up keeps a short remainder from becoming a zero time-out: 0.0004 s left polls
        // for 1 ms instead of spinning until the limit passes.
        polled = poll(&entry, 1, static_cast<int>(std::ceil(slice * 1000.0)));
        // errno is saved at once, since taking the mutex may overwrite it.
        const int pollError = errno;
        lock();
        // This comes before the poll result is looked at, so a close during the slice is reported
        // as cancelled whatever poll() answered.
        if (m_fd != fd) {
            unlock();
            return kYResultCancelled;
        }
        if (polled < 0) {
            unlock();
            return YResultPosix::resultForErrno(pollError);
        }
        if (polled > 0)
            break;
        if (seconds >= 0 && wallClockSeconds() - start >= seconds) {
            unlock();
            return kYResultWouldBlockRead;
        }
    }
    unlock();
    // Readable data wins over a hang-up reported with it, so a reader can drain what the other end
    // sent before it sees the end of the stream.
    if (entry.revents & POLLIN)
        return kYResultOK;
    if (entry.revents & (POLLERR | POLLNVAL))
        return kYResultFail;
    if (entry.revents & POLLHUP)
        return kYResultEndOfStream;
    return kYResultOK;
}

YResult YFileHandlePosix::readBytes(void* buffer, uint64_t size, uint64_t* count) {
    lock();
    if (m_fd < 0) {
        unlock();
        return kYResultFail;
    }
    // The mutex stays held while read() blocks, so closeFile on another thread waits for it to
    // return. Calling waitForDataWithTimeout first keeps that time short.
    const ssize_t got = read(m_fd, buffer, size);
    const int error = errno;
    unlock();
    if (count)
        *count = static_cast<uint64_t>(got);
    // A request for 0 bytes normally ends here too, even when the file has more data.
    if (got == 0)
        return kYResultEndOfStream;
    if (got < 0)
        return YResultPosix::resultForErrno(error);
    return kYResultOK;
}

YResult YFileHandlePosix::writeBytes(const void* bytes, uint64_t length, uint64_t* count) {
    lock();
    if (m_fd < 0) {
        unlock();
        return kYResultFail;
    }
    const ssize_t put = write(m_fd, bytes, length);
    unlock();
    if (put < 0)
        return kYResultFail;
    if (count)
        *count = static_cast<uint64_t>(put);
    return kYResultOK;
}

int64_t YFileHandlePosix::seekToEndOfFile() {
    lock();
    const int64_t offset = m_fd < 0 ? -1 : lseek(m_fd, 0, SEEK_END);
    unlock();
    return offset < 0 ? -1 : offset;
}

YResult YFileHandlePosix::seekToFileOffset(uint64_t offset) {
    // off_t is signed; a larger value would turn negative in the cast below.
    if (offset > static_cast<uint64_t>(INT64_MAX))
        return kYResultFail;
    lock();
    const off_t answer = m_fd < 0 ? -1 : lseek(m_fd, static_cast<off_t>(offset), SEEK_SET);
    unlock();
    return answer < 0 ? kYResultFail : kYResultOK;
}

int64_t YFileHandlePosix::offsetInFile() {
    lock();
    const int64_t offset = m_fd < 0 ? -1 : lseek(m_fd, 0, SEEK_CUR);
    unlock();
    return offset < 0 ? -1 : offset;
}

YResult YFileHandlePosix::unnamedSlot17() {
    lock();
    unlock();
    return kYResultFail;
}

YSmartPtr<YMutableData> YFileHandlePosix::readDataToEndOfFile() {
    // The base algorithm, with the steps kept together under the handle mutex.
    lock();
    // The qualified call runs the base version instead of this override again. Its steps call back
    // into methods that lock, which works because the mutex is recursive.
    YSmartPtr<YMutableData> data = YFileHandle::readDataToEndOfFile();
    unlock();
    return data;
}

YResult YFileHandlePosix::synchronizeFile() {
    lock();
    if (m_fd < 0) {
        unlock();
        return kYResultFail;
    }
    const int answer = fsync(m_fd);
    const int error = errno;
    unlock();
    return answer != 0 ? YResultPosix::resultForErrno(error) : kYResultOK;
}

YResult YFileHandlePosix::closeFile() {
    lock();
    if (m_fd < 0) {
        unlock();
        return kYResultFail;
    }
    // m_fd changes only after a successful close; on failure the handle keeps its descriptor.
    if (close(m_fd) != 0) {
        const int error = errno;
        unlock();
        return YResultPosix::resultForErrno(error);
    }
    m_fd = -1;
    unlock();
    return kYResultOK;
}

int32_t YFileHandlePosix::fileDescriptor() {
    lock();
    const int32_t fd = m_fd;
    unlock();
    return fd;
}
