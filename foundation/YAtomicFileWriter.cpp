/*
 * Replaces a file's content by building a complete new file beside it and renaming it over the
 * target, so the old content stays until that rename. The step indicator is set ahead of the work,
 * so an early return leaves it at the stage that failed. After a failure the remaining write
 * stages are skipped, but the descriptor is still closed and the temporary file removed. A failed
 * directory sync shows only in the step, not in the result.
 */
#include "foundation/YAtomicFileWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>

#include "foundation/YHandle.h"
#include "foundation/YResultPosix.h"

namespace {

// Names tried for the new file before giving up on finding a free one.
constexpr int kTemporaryNameAttempts = 16;

YResult writeAll(int fd, const uint8_t* bytes, uint64_t left) {
    while (left > 0) {
        const ssize_t written = write(fd, bytes, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return YResultPosix::resultForLastError();
        // A zero result makes no progress and could repeat forever, so it ends the loop as an I/O
        // error.
        if (written == 0)
            return kYResultFileIOError;
        bytes += written;
        left -= static_cast<uint64_t>(written);
    }
    return kYResultOK;
}

// The directory part of `path` ("." for a bare name).
std::string directoryOf(const std::string& path) {
    const std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

}  // namespace

YResult yReplaceFileAtomically(const char* path,
                               const void* bytes,
                               uint64_t length,
                               int32_t mode,
                               YAtomicReplaceStep* failedStep) {
    YAtomicReplaceStep ignored;
    YAtomicReplaceStep& step = failedStep ? *failedStep : ignored;
    step = kYAtomicReplaceCreate;
    if (!path || !*path || (!bytes && length > 0))
        return kYResultInvalidArguments;
    const std::string target(path);

    static std::atomic<uint32_t> counter{0};
    const mode_t createMode = mode >= 0 ? static_cast<mode_t>(mode) : 0644;
    std::string temporary;
    YFileDescriptor fd;
    YResult code = kYResultFileExists;
    // Only a taken name leads to another attempt, and the counter gives each attempt a new suffix.
    // For target /a/b in process 1234 the first name is /a/b.1234-1.tmp, the next /a/b.1234-2.tmp.
    for (int attempt = 0; attempt < kTemporaryNameAttempts && !fd; ++attempt) {
        char suffix[32];
        snprintf(suffix, sizeof suffix, ".%d-%u.tmp", static_cast<int>(getpid()), ++counter);
        temporary = target + suffix;
        fd.reset(open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, createMode));
        if (!fd) {
            const bool taken = errno == EEXIST;
            code = YResultPosix::resultForLastError();
            if (!taken)
                break;
        }
    }
    if (!fd)
        return code;

    step = kYAtomicReplaceWrite;
    code = kYResultOK;
    // open() applies the umask, so 0666 under umask 022 would give 0644; fchmod sets the exact
    // bits.
    if (mode >= 0 && fchmod(fd.get(), static_cast<mode_t>(mode)) != 0)
        code = YResultPosix::resultForLastError();
    if (ySucceeded(code))
        code = writeAll(fd.get(), static_cast<const uint8_t*>(bytes), length);
    // The data must reach the disk before the rename, or a crash could leave the target name with
    // incomplete content.
    if (ySucceeded(code) && fsync(fd.get()) != 0)
        code = YResultPosix::resultForLastError();
    // close() can report a delayed write error.
    if (fd.close() != 0 && ySucceeded(code))
        code = YResultPosix::resultForLastError();
    if (ySucceeded(code) && rename(temporary.c_str(), target.c_str()) != 0)
        code = YResultPosix::resultForLastError();
    if (yFailed(code)) {
        unlink(temporary.c_str());
        return code;
    }

    // The rename itself reaches the disk with the directory.
    step = kYAtomicReplaceDone;
    const YFileDescriptor directory(open(directoryOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory && fsync(directory.get()) != 0)
        step = kYAtomicReplaceDirectorySync;
    return kYResultOK;
}
