#pragma once

#include <cstdint>

#include "foundation/MRunLoopSource.h"
#include "foundation/YInherits.h"
#include "foundation/YRecursiveMutex.h"
#include "foundation/YResult.h"
#include "foundation/YSmartPtr.h"

class YMutableData;
class YString;

// An open file descriptor with read, write, seek, wait, synchronise and close. Every operation takes
// the handle's own recursive mutex, so calls from several threads on one handle do not overlap; the
// wait releases it while it polls, so another thread may close the handle and end the wait.
// Reads and writes are single system calls: partial counts are the caller's to handle.
//
// The factories make a YFileHandlePosix; paths are opened in their UTF-8 form, with close-on-exec.
Y_STATICS(YFileHandle);

class YFileHandle : public YInherits<YObject, YFileHandle_statics::typeNameVal> {
public:
    // Slot 11: waits until the descriptor is readable, in slices of at most 0.5 s. 0 readable (or
    // nothing special reported), -102 time-out (negative seconds: no limit), -3 the handle was
    // closed meanwhile, -103 hang-up, -1 error report, -120 no descriptor, else the errno's code.
    [[nodiscard]] virtual YResult waitForDataWithTimeout(double seconds) = 0;
    // Slot 12: one read() of up to size bytes. count (may be null) receives read()'s answer, even
    // -1 (as an unsigned value). 0 bytes read: -103; failure: the errno's code; no descriptor: -1.
    [[nodiscard]] virtual YResult readBytes(void* buffer, uint64_t size, uint64_t* count) = 0;
    // Slot 13: one write(); count (may be null) receives the bytes taken, possibly fewer than
    // length. Failure or no descriptor: -1.
    [[nodiscard]] virtual YResult writeBytes(const void* bytes, uint64_t length, uint64_t* count) = 0;
    // Slot 14: moves to the end; the new offset (the file size), -1 on failure.
    virtual int64_t seekToEndOfFile() = 0;
    // Slot 15: 0, or -1 on failure.
    [[nodiscard]] virtual YResult seekToFileOffset(uint64_t offset) = 0;
    // Slot 16: the current offset, -1 on failure.
    virtual int64_t offsetInFile() = 0;
    // Slot 17 (purpose not given): -1, no effect.
    [[nodiscard]] virtual YResult unnamedSlot17();
    // Slot 18: the bytes from the current offset to the end, read at once (at most 2^31 - 1); null
    // on any failure, and also at the end of the file (never empty data).
    virtual YSmartPtr<YMutableData> readDataToEndOfFile();
    // Slot 19: fsync. Failure: the errno's code; no descriptor: -1.
    [[nodiscard]] virtual YResult synchronizeFile() = 0;
    // Slot 20: close(). No descriptor: -1; failure: the errno's code, the descriptor stays set.
    [[nodiscard]] virtual YResult closeFile() = 0;
    // Slot 21: the descriptor, -1 once closed.
    virtual int32_t fileDescriptor() = 0;

    // Read-only.
    static YSmartPtr<YFileHandle> fileHandleForReadingAtPath(YString* path);
    // The out reference is replaced only on success. A null path answers -5; a failing open the
    // errno's code.
    [[nodiscard]] static YResult createFileHandleForReadingAtPath(YString* path,
                                                                  YSmartPtr<YFileHandle>* handle);
    // Write-only, created when missing (permissions 0644 before the umask), truncated.
    static YSmartPtr<YFileHandle> fileHandleForWritingAtPath(YString* path);
    [[nodiscard]] static YResult createFileHandleForWritingAtPath(YString* path,
                                                                  YSmartPtr<YFileHandle>* handle);
    // Write-only, every write at the end; the file must exist.
    static YSmartPtr<YFileHandle> fileHandleForAppendingAtPath(YString* path);
    [[nodiscard]] static YResult createFileHandleForAppendingAtPath(YString* path,
                                                                    YSmartPtr<YFileHandle>* handle);
    // Wraps an existing descriptor; closeOnRelease decides whether the handle's release closes it.
    static YSmartPtr<YFileHandle> fileHandleWithFileDescriptor(int32_t fd, bool closeOnRelease);
    [[nodiscard]] static YResult createFileHandleWithFileDescriptor(int32_t fd,
                                                                    YSmartPtr<YFileHandle>* handle,
                                                                    bool closeOnRelease);
    // Descriptors 0, 1 and 2, never closed on release.
    static YSmartPtr<YFileHandle> fileHandleWithStandardInput();
    static YSmartPtr<YFileHandle> fileHandleWithStandardOutput();
    static YSmartPtr<YFileHandle> fileHandleWithStandardError();

protected:
    YFileHandle() = default;
};

// The POSIX handle; also a run-loop source whose native handle is the descriptor (it must stay open
// while registered). Released with close-on-release set and the descriptor open, it closes it.
Y_STATICS(YFileHandlePosix);

class YFileHandlePosix final
    : public YInheritsImplements1<YFileHandle, MRunLoopSourceNative, YFileHandlePosix_statics::typeNameVal> {
public:
    // Takes the descriptor over (any value; -1 makes a handle without descriptor).
    static YSmartPtr<YFileHandlePosix> create(int32_t fd, bool closeOnRelease);

    ~YFileHandlePosix() override;

    YResult waitForDataWithTimeout(double seconds) override;
    YResult readBytes(void* buffer, uint64_t size, uint64_t* count) override;
    YResult writeBytes(const void* bytes, uint64_t length, uint64_t* count) override;
    int64_t seekToEndOfFile() override;
    YResult seekToFileOffset(uint64_t offset) override;
    int64_t offsetInFile() override;
    YResult unnamedSlot17() override;
    // The base algorithm with the handle mutex held across its steps.
    YSmartPtr<YMutableData> readDataToEndOfFile() override;
    YResult synchronizeFile() override;
    YResult closeFile() override;
    int32_t fileDescriptor() override;

    // MRunLoopSourceNative.
    int32_t nativeHandle() override { return fileDescriptor(); }

private:
    YFileHandlePosix(int32_t fd, bool closeOnRelease);

    void lock() Y_ACQUIRE(m_mutex) { m_mutex.lock(); }
    void unlock() Y_RELEASE(m_mutex) { m_mutex.unlock(); }

    YRecursiveMutex m_mutex;  // recursive; guards m_fd
    const bool m_closeOnRelease;
    int32_t m_fd;  // -1 when none or closed
};
