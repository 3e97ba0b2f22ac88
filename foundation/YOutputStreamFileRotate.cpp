/*
 * Appends bytes to a log file and, once its size passes a maximum, renames it to a numbered file
 * and starts a new one. setPath, or a write that finds no stream, opens the file; a write then
 * goes straight to the cached descriptor, adds to the running size and checks for rotation. A
 * failed write or rotation leaves no stream, so the next write opens the file again. Methods
 * ending in Locked rely on the caller holding the recursive mutex.
 */
#include "foundation/YOutputStreamFileRotate.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

#include "foundation/YConstantString.h"
#include "foundation/YDebugConsole.h"
#include "foundation/YDictionary.h"
#include "foundation/YFileHandle.h"
#include "foundation/YFileManager.h"
#include "foundation/YFileOutputStream.h"
#include "foundation/YLocker.h"
#include "foundation/YLoggerPrivate.h"
#include "foundation/YNumber.h"
#include "foundation/YString.h"

namespace {

// The stream's mutex plus the thread's re-entry scope: nothing this thread logs while it holds the
// mutex reaches the logger (see the header).
class RotateLocker {
public:
    explicit RotateLocker(YRecursiveMutex* mutex) : m_mutex(mutex) { m_mutex->lock(); }
    ~RotateLocker() { m_mutex->unlock(); }
    RotateLocker(const RotateLocker&) = delete;
    RotateLocker& operator=(const RotateLocker&) = delete;

private:
    YRecursiveMutex* m_mutex;
    // Constructed before the constructor body locks and destroyed after the destructor body
    // unlocks, so the scope covers the whole time the mutex is held.
    YLoggerReentryScope m_quiet;
};

}  // namespace

YOutputStreamFileRotate::YOutputStreamFileRotate() : m_fileManager(YFileManager::defaultManager()) {}

YOutputStreamFileRotate::~YOutputStreamFileRotate() {
    setStream(nullptr);
    m_path = nullptr;
    m_fileManager = nullptr;
}

YSmartPtr<YOutputStreamFileRotate> YOutputStreamFileRotate::create() {
    return YSmartPtr<YOutputStreamFileRotate>(new YOutputStreamFileRotate());
}

YResult YOutputStreamFileRotate::setPath(YString* path, int64_t maximumSize, int64_t keptFiles) {
    RotateLocker locker(&m_mutex);
    setStream(nullptr);
    // A copy: a mutable string changed by the caller later must not move the log file.
    m_path = path ? yQueryPtr<YString>(path->copy().get()) : nullptr;
    m_maximumSize = maximumSize;
    m_keptFiles = keptFiles;
    return openCurrentFileLocked();
}

YSmartPtr<YString> YOutputStreamFileRotate::numberedPath(int64_t n) {
    return YString::stringWithUTF8Format("%N.%lld", m_path.get(), static_cast<long long>(n));
}

YResult YOutputStreamFileRotate::openCurrentFile() {
    RotateLocker locker(&m_mutex);
    return openCurrentFileLocked();
}

YResult YOutputStreamFileRotate::openCurrentFileLocked() {
    if (!m_path || !m_fileManager)
        return kYResultFail;
    YSmartPtr<YMutableDictionary> attributes = m_fileManager->attributesOfItemAtPath(m_path, nullptr);
    if (attributes) {
        YSmartPtr<YObject> size = attributes->objectForKey(yConstantString(kYFileManagerFileSize));
        YNumber* number = yQuery<YNumber>(size.get());
        m_currentSize = number ? number->int64Value() : 0;
        YSmartPtr<YFileHandle> handle;
        if (YFileHandle::createFileHandleForAppendingAtPath(m_path, &handle) < 0)
            return kYResultFail;
        setStream(YFileOutputStream::outputStreamWithFileHandle(handle));
        if (!m_stream)
            return kYResultFail;
        // The file found may already be over the maximum, for instance after a rotation that
        // failed, so it is checked before anything is appended.
        return rotateIfNeededLocked();
    }
    m_currentSize = 0;
    setStream(YFileOutputStream::outputStreamToFileAtPath(m_path));
    return m_stream ? kYResultOK : kYResultFail;
}

void YOutputStreamFileRotate::setStream(YSmartPtr<YFileOutputStream> stream) {
    YSmartPtr<YFileHandle> handle = stream ? stream->fileHandle() : nullptr;
    // Set together with m_stream, so the cached descriptor does not outlast the stream it came
    // from; -1 makes writeToFile fail.
    m_descriptor = handle ? handle->fileDescriptor() : -1;
    m_stream = std::move(stream);
}

YResult YOutputStreamFileRotate::writeToFile(const void* bytes, uint64_t length) {
    // The file stream's write, without its lock and its handle's: see m_descriptor.
    if (m_descriptor < 0)
        return kYResultFail;
    const auto* next = static_cast<const uint8_t*>(bytes);
    uint64_t remaining = length;
    do {
        // One call may take only part: of 100 bytes, 60 taken leaves 40 for the next turn. An
        // interrupted call took nothing.
        const ssize_t put = ::write(m_descriptor, next, remaining);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return kYResultFail;
        }
        if (put == 0 && remaining > 0)
            return kYResultEndOfStream;
        const uint64_t taken =
            static_cast<uint64_t>(put) < remaining ? static_cast<uint64_t>(put) : remaining;
        next += taken;
        remaining -= taken;
    } while (remaining > 0);
    return kYResultOK;
}

YResult YOutputStreamFileRotate::write(const void* bytes, uint64_t length) {
    RotateLocker locker(&m_mutex);
    if (!m_stream) {
        const YResult opened = openCurrentFileLocked();
        if (opened < 0)
            debugPrint("Failed to open log file at %N", m_path.get());
        if (!m_stream)
            return opened < 0 ? opened : kYResultFail;
    }
    const YResult written = writeToFile(bytes, length);
    if (written != kYResultOK) {
        // Some of the bytes may already be in the file without being counted in m_currentSize;
        // reopening reads the size afresh.
        setStream(nullptr);
        return written;
    }
    m_currentSize += static_cast<int64_t>(length);
    return rotateIfNeededLocked();
}

YResult YOutputStreamFileRotate::rotateIfNeeded() {
    RotateLocker locker(&m_mutex);
    return rotateIfNeededLocked();
}

YResult YOutputStreamFileRotate::rotateIfNeededLocked() {
    // The check follows the write, so one write is not split between files and a file can end
    // above the maximum: with a maximum of 100, a file at 90 that takes 20 reaches 110 and
    // rotates, while exactly 100 stays.
    if (m_currentSize <= m_maximumSize)
        return kYResultOK;
    setStream(nullptr);
    if (!m_path || !m_fileManager)
        return kYResultFail;
    if (shiftNumberedFile(1) < 0)
        return kYResultFail;
    YSmartPtr<YString> first = numberedPath(1);
    if (m_fileManager->moveItemAtPath(m_path, first) != kYResultOK)
        return kYResultFail;
    m_currentSize = 0;
    setStream(YFileOutputStream::outputStreamToFileAtPath(m_path));
    return m_stream ? kYResultOK : kYResultFail;
}

// Frees number n by moving the unbroken run of files from n upward, highest first, so that each
// target name is vacant. With three kept, .3 is removed, .2 becomes .3 and .1 becomes .2. A kept
// count below 1 acts as 1, since rotation starts at n = 1.
YResult YOutputStreamFileRotate::shiftNumberedFile(int64_t n) {
    RotateLocker locker(&m_mutex);
    if (!m_path || !m_fileManager)
        return kYResultFail;
    YSmartPtr<YString> name = numberedPath(n);
    if (!m_fileManager->fileExistsAtPath(name, nullptr))
        return kYResultOK;
    if (n >= m_keptFiles)
        return m_fileManager->removeItemAtPath(name);
    const YResult shifted = shiftNumberedFile(n + 1);
    if (shifted != kYResultOK)
        return shifted;
    YSmartPtr<YString> next = numberedPath(n + 1);
    return m_fileManager->moveItemAtPath(name, next);
}
