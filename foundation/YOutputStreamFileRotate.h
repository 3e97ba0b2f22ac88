#pragma once

#include <cstdint>

#include "foundation/YOutputStream.h"
#include "foundation/YRecursiveMutex.h"
#include "foundation/YSmartPtr.h"

class YFileManager;
class YFileOutputStream;
class YString;

// An output stream that writes a log file and bounds its size by renaming it into numbered
// copies: the current file at the path, the older ones at the path plus ".1" (newest) to ".N"
// (oldest, N the kept files).
//
// After every successful write the size is tested: once the file holds more than the maximum
// size it is closed, the copies move up one number (".N" is removed first, the chain stops at the
// first missing number), the file becomes ".1" and a new empty file is created. A file thus grows
// past the maximum by at most one write, and the write that crossed it stays in the old file. Each
// write goes to one file whole: a caller that writes one record per write (the logger does) never
// sees a record split between two files.
//
// Failures: an open that fails answers -1 and prints "Failed to open log file at %N" on the debug
// console (not through the logger, which is the caller); the bytes of that write are lost. A write
// error of the file closes it and answers the error. A rotation step that fails answers -1 and
// leaves no file open. With no file open, the next write opens the path again (appending to an
// existing file) and rotates again when it is still over the maximum.
//
// Locking: writes and setPath take the stream's own recursive mutex. The logger calls write with
// its logger mutex held, so the order is always logger mutex, then this mutex. While this mutex is
// held the thread logs nothing (the file manager's own lines are dropped), so that order holds
// even for callers that write to the stream directly. Cancel and the time-out have no effect.
Y_STATICS(YOutputStreamFileRotate);

class YOutputStreamFileRotate final
    : public YInherits<YOutputStream, YOutputStreamFileRotate_statics::typeNameVal> {
public:
    static constexpr int64_t kDefaultMaximumSize = 1048576;  // bytes
    static constexpr int64_t kDefaultKeptFiles = 5;

    // No path and no file yet, the default limits, the shared file manager.
    YOutputStreamFileRotate();
    ~YOutputStreamFileRotate() override;

    static YSmartPtr<YOutputStreamFileRotate> create();

    // Replaces the path (closing any file open at the old one), stores the limits (bytes per file,
    // number of copies kept) and opens the file, rotating it at once when it is already over the
    // maximum. Answers the open's result.
    [[nodiscard]] YResult setPath(YString* path, int64_t maximumSize, int64_t keptFiles);

    // Slot 11: see above.
    [[nodiscard]] YResult write(const void* bytes, uint64_t length) override;

    // Opens the current file: appends to an existing one (its size as found, rotated when over the
    // maximum), else creates it (0644 before the umask). 0 or -1.
    [[nodiscard]] YResult openCurrentFile();
    // Rotates when the current size is above the maximum: 0 when nothing was needed or the new file
    // is open, else -1.
    [[nodiscard]] YResult rotateIfNeeded();
    // Moves copy n up to n + 1 after moving the ones above it; removes it when n is at least the
    // number of kept files. 0 when nothing exists at n; else the removal's or the move's result.
    [[nodiscard]] YResult shiftNumberedFile(int64_t n);

private:
    // The two steps above with the mutex already held: a write takes it once for the whole record
    // (it is a recursive lock and each nested acquisition is a locked instruction of its own).
    YResult openCurrentFileLocked();
    YResult rotateIfNeededLocked();
    YSmartPtr<YString> numberedPath(int64_t n);
    // Every change of m_stream goes through here, so that m_descriptor follows it.
    void setStream(YSmartPtr<YFileOutputStream> stream);
    // One write of the record to the current file, answered as the file stream's write answers it.
    YResult writeToFile(const void* bytes, uint64_t length);

    YRecursiveMutex m_mutex;
    YSmartPtr<YString> m_path;
    int64_t m_maximumSize = kDefaultMaximumSize;
    int64_t m_keptFiles = kDefaultKeptFiles;
    YSmartPtr<YFileOutputStream> m_stream;
    int64_t m_currentSize = 0;
    // m_stream's descriptor (-1 without a stream), which the write uses directly, under this
    // object's mutex only. The stream and its handle are made here and never handed out, so no other
    // thread can close or replace the descriptor, and the locks of the stream and the handle, taken
    // on every record by the stream's write, would guard nothing the mutex does not already.
    int32_t m_descriptor = -1;
    YSmartPtr<YFileManager> m_fileManager;
};
