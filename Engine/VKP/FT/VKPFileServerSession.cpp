/*
 * Builds a received tree of files, links and folders below a target directory, and separately
 * deletes a tree by path. m_levels is a stack with the target at the bottom and the current folder
 * on top: createFolder pushes, levelUp pops. At most one file is open at a time; createFile opens
 * it, writeData fills it, and the create calls and levelUp close it before they touch the tree. A
 * big file borrows the shared writer from createFile until it is closed or removed. m_written and
 * m_writeFailed then decide whether the file gets its attributes.
 */
#include "Engine/VKP/FT/VKPFileServerSession.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "Engine/VKP/FT/VKPFileServerFileWriter.h"
#include "Engine/VKP/FT/VKPFileServerPrivate.h"
#include "foundation/YLogger.h"
#include "foundation/YLoggerOutput.h"
#include "foundation/YResultPosix.h"

namespace {

constexpr const char* kVKPFileServerSessionTag = "VKPFileServerSession";

// The access and modification dates of a block as utimensat times (UTIME_OMIT where absent).
void timesFor(const VKPFileAttributes& attributes, timespec times[2]) {
    // utimensat and futimens take the access time in slot 0 and the modification time in slot 1,
    // so this order must stay.
    const int dateIndex[2] = {3, 1};  // access, modification
    for (int i = 0; i < 2; ++i) {
        times[i].tv_sec = 0;
        times[i].tv_nsec = UTIME_OMIT;
        if (!attributes.hasDate(dateIndex[i]))
            continue;
        // Milliseconds since 2001, floored to whole seconds plus the remainder.
        const int64_t ms = attributes.dates[dateIndex[i]];
        int64_t seconds = ms / 1000;
        int64_t rest = ms % 1000;
        // C++ division rounds towards zero, but tv_nsec must lie in 0 to 999999999. For -1500 ms
        // the division gives -1 and -500, corrected here to -2 seconds and 500 ms, which is the
        // same moment.
        if (rest < 0) {
            rest += 1000;
            --seconds;
        }
        times[i].tv_sec = static_cast<time_t>(seconds + VKPFileAttributes::kUnixToReferenceSeconds);
        times[i].tv_nsec = static_cast<long>(rest * 1000000);
    }
}

// Tries a plain unlink first and treats the item as a folder only when that is refused, so no
// separate type check can go stale in between. Folders are emptied by recursion, with one
// descriptor held open for each level.
YResult removeEntry(int parent, const char* name) {
    if (unlinkat(parent, name, 0) == 0)
        return kYResultOK;
    if (errno != EISDIR && errno != EPERM)
        return YResultPosix::resultForLastError();
    YFileDescriptor fd(openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        return YResultPosix::resultForLastError();
    VKPDirHandle dir(fdopendir(fd.get()));
    if (!dir)
        return YResultPosix::resultForLastError();
    // The stream owns the descriptor once fdopendir succeeds, so fd must let go of it or it would
    // be closed twice. The number stays usable for the recursion as long as dir lives.
    const int dirFd = fd.release();
    YResult result = kYResultOK;
    while (dirent* entry = readdir(dir.get())) {
        const std::string child = entry->d_name;
        if (child == "." || child == "..")
            continue;
        // A failed child does not stop the loop: the rest is still removed, and the last failure
        // is the one returned.
        const YResult removed = removeEntry(dirFd, entry->d_name);
        if (removed < 0)
            result = removed;
    }
    // Removing a folder that still has content would fail too, and its error would hide the real
    // cause.
    if (result < 0)
        return result;
    return unlinkat(parent, name, AT_REMOVEDIR) == 0 ? kYResultOK : YResultPosix::resultForLastError();
}

}  // namespace

YResult vkpRemoveTree(const std::string& path) {
    if (path.empty())
        return kYResultInvalidArguments;
    // The path is split so that the last component is removed relative to its parent's descriptor.
    // "/a/b" gives "/a" and "b"; "/a" has its slash at 0 and needs "/" spelled out, since the
    // substring would be empty. A trailing slash leaves no name and is refused.
    const size_t slash = path.find_last_of('/');
    const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = path.substr(slash + 1);
    if (name.empty())
        return kYResultInvalidArguments;
    YFileDescriptor fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        return YResultPosix::resultForLastError();
    return removeEntry(fd.get(), name.c_str());
}

VKPFileServerSession::VKPFileServerSession(int64_t id, std::string targetPath, YFileDescriptor target, mode_t umask,
                                           VKPFileServerFileWriter* writer)
    : m_id(id), m_umask(umask), m_writer(writer) {
    m_levels.push_back(Level{std::move(target), std::move(targetPath), VKPFileAttributes()});
}

// Only the queued data is settled here, while m_file is still open; the members close the
// descriptors afterwards. Attributes are not applied, so a file or folder still open at this point
// keeps its creation mode.
VKPFileServerSession::~VKPFileServerSession() {
    logMessage(kVKPFileServerSessionTag, this, kYLogLevelDebug, "destroy");
    // The open file is kept with every byte that arrived.
    releaseWriter(true);
}

void VKPFileServerSession::releaseWriter(bool drain) {
    if (!m_writingBehind)
        return;
    // Cleared first, so that a second call for the same file does nothing and the writer is
    // released once for each acquire.
    m_writingBehind = false;
    if (drain) {
        // There is no caller to answer at this point, so a failure is only remembered in
        // m_writeFailed, which closeOpenFile reads right after.
        const YResult result = m_writer->drain();
        if (result < 0) {
            m_writeFailed = true;
            logMessage(kVKPFileServerSessionTag, this, kYLogLevelDebug, "write failed %d", result);
        }
    } else {
        m_writer->abandon();
    }
    m_writer->release(this);
}

std::string VKPFileServerSession::childPath(const std::string& name) const {
    const std::string& directory = currentDirectory();
    return directory == "/" ? "/" + name : directory + "/" + name;
}

bool VKPFileServerSession::itemExists(const std::string& name) const {
    struct stat info {};
    return fstatat(currentFd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

// Failures are logged and not returned: the data has arrived, so a refused date or mode does not
// fail the session.
void VKPFileServerSession::applyAttributes(int fd, const VKPFileAttributes& attributes) {
    timespec times[2];
    timesFor(attributes, times);
    if (attributes.hasDate(1) || attributes.hasDate(3)) {
        if (futimens(fd, times) != 0)
            logMessage(kVKPFileServerSessionTag, this, kYLogLevelDebug, "Failed to set file attribute %d",
                       YResultPosix::resultForLastError());
    }
    if (attributes.flags & VKPFileAttributes::kPermissions) {
        // With a umask of 022, a sent mode of 0666 becomes 0644. The 0777 mask drops the set-id
        // and sticky bits, so 04755 becomes 0755.
        const mode_t mode = static_cast<mode_t>(attributes.permissions) & 0777 & ~m_umask;
        if (fchmod(fd, mode) != 0)
            logMessage(kVKPFileServerSessionTag, this, kYLogLevelDebug, "Failed to set file attribute %d",
                       YResultPosix::resultForLastError());
    }
}

YResult VKPFileServerSession::createFile(const std::string& name, int64_t size, const VKPFileAttributes& attributes) {
    if (size < 0)
        return kYResultInvalidArguments;
    closeOpenFile();
    // O_EXCL makes the call fail when anything already has the name, a link included, even if it
    // appeared after the caller's itemExists check.
    YFileDescriptor fd(openat(currentFd(), name.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!fd)
        return YResultPosix::resultForLastError();
    m_file = std::move(fd);
    m_filePath = childPath(name);
    m_fileName = name;
    m_fileParent = currentFd();
    m_written = 0;
    m_size = size;
    m_fileAttributes = attributes;
    // Must come after closeOpenFile above, which may set the flag for the previous file.
    m_writeFailed = false;
    // When the writer is absent or cannot be acquired, the file is simply written directly by
    // writeData.
    m_writingBehind = size >= kWriteBehindBytes && m_writer && m_writer->acquire(this);
    logMessage(kVKPFileServerSessionTag, this, kYLogLevelDebug, "create file %s len %lld", m_filePath.c_str(),
               static_cast<long long>(size));
    // An empty file is complete at once.
    if (size == 0)
        closeOpenFile();
    return kYResultOK;
}

YResult VKPFileServerSession::createLink(const std::string& name, const std::string& target,
                                         const VKPFileAttributes& attributes) {
    closeOpenFile();
    if (symlinkat(target.c_str(), currentFd(), name.c_str()) != 0)
        return YResultPosix::resultForLastError();
    // The dates go on the link itself; a link has no mode of its own on Linux.
    timespec times[2];
    timesFor(attributes, times);
    if ((attributes.hasDate(1) || attributes.hasDate(3)) &&
        utimensat(currentFd(), name.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        logMessage(kVKPFileServerSessionTag, this, kYLogLevelDebug, "Failed to set symlink attribute %d",
                   YResultPosix::resultForLastError());
    return kYResultOK;
}

YResult VKPFileServerSession::createFolder(const std::string& name, const VKPFileAttributes& attributes) {
    closeOpenFile();
    // m_levels counts the target too, so 256 folders below it are allowed and the next one is
    // refused.
    if (m_levels.size() > kMaxDepth)
        return kYResultInvalidArguments;
    if (mkdirat(currentFd(), name.c_str(), 0700) != 0)
        return YResultPosix::resultForLastError();
    YFileDescriptor fd(openat(currentFd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        return YResultPosix::resultForLastError();
    m_levels.push_back(Level{std::move(fd), childPath(name), attributes});
    return kYResultOK;
}

void VKPFileServerSession::levelUp() {
    if (m_levels.size() <= 1)
        return;
    closeOpenFile();
    // The folder's attributes come last because each item made or removed inside changes its
    // modification date, and a mode without write permission could block further items. Popping
    // the level then closes its descriptor.
    applyAttributes(m_levels.back().fd.get(), m_levels.back().attributes);
    m_levels.pop_back();
}

void VKPFileServerSession::finishFolders() {
    closeOpenFile();
    // Stops at the target, whose own mode and dates are left alone.
    while (m_levels.size() > 1)
        levelUp();
}

YResult VKPFileServerSession::writeData(const uint8_t* bytes, int64_t length) {
    YResult result = kYResultOK;
    // Bytes are queued only while they fit the announced size. With 100 bytes left, a block of 100
    // is queued and then drained, so a failure of the last block is answered by this call; a block
    // of 101 takes the direct path.
    if (m_writingBehind && length <= m_size - m_written) {
        result = m_writer->write(m_file.get(), bytes, static_cast<size_t>(length));
        if (result == kYResultOK && m_written + length == m_size)
            result = m_writer->drain();
    } else {
        // Data beyond the announced size follows what is queued.
        result = settleWrites();
        if (result == kYResultOK)
            result = vkpWriteAll(m_file.get(), bytes, static_cast<size_t>(length));
    }
    if (result < 0) {
        m_writeFailed = true;
        return result;
    }
    m_written += length;
    // A block that overruns the size skips this test, so the file stays open until the next item,
    // levelUp or the end of the session closes it.
    if (m_written == m_size) {
        logMessage(kVKPFileServerSessionTag, this, kYLogLevelDebug, "file %s completed", m_filePath.c_str());
        closeOpenFile();
    }
    return kYResultOK;
}

YResult VKPFileServerSession::settleWrites() {
    if (!m_writingBehind)
        return kYResultOK;
    // The writer stays acquired, so further data of the same file can still be queued.
    const YResult result = m_writer->drain();
    if (result < 0)
        m_writeFailed = true;
    return result;
}

void VKPFileServerSession::closeOpenFile() {
    if (!m_file)
        return;
    // The writer was given the bare descriptor number, so its queue must be empty before m_file is
    // closed. The drain may also set m_writeFailed, which the next test depends on.
    releaseWriter(true);
    if (m_written >= m_size && !m_writeFailed)
        applyAttributes(m_file.get(), m_fileAttributes);
    m_file.reset();
    m_fileParent = -1;
}

void VKPFileServerSession::removeOpenFile() {
    if (!m_file)
        return;
    // Queued data is dropped because the file is about to be deleted, but the writer must still be
    // done with the descriptor before it is closed.
    releaseWriter(false);
    m_file.reset();
    logMessage(kVKPFileServerSessionTag, this, kYLogLevelDebug, "removing incomplete file %s",
               m_filePath.c_str());
    // By name in the folder it was made in: the descriptor is still open in m_levels.
    (void)unlinkat(m_fileParent, m_fileName.c_str(), 0);
    m_fileParent = -1;
}
