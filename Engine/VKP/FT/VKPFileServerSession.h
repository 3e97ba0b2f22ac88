#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Engine/VKP/FT/VKPFTUtils.h"
#include "Engine/VKP/Protocol/File/VKPFileProto.h"
#include "foundation/YHandle.h"
#include "foundation/YResult.h"

// One receive session: a tree arriving from the viewer below a target directory. Items are made
// through the descriptor of the folder they go into (mkdirat, openat with O_CREAT | O_EXCL |
// O_NOFOLLOW, symlinkat), so a link planted in the tree, or a folder swapped for one, never
// redirects a write. Folders are made 0700 and files 0600; their own modes (masked with 0777 and
// the umask) and dates are set once they are complete: a file at its last byte, a folder when it
// is left (or at the end of the session).
//
// The data of a file of kWriteBehindBytes or more goes through the module's file writer when it is
// free: writeData then only queues the bytes, and a failed write is answered by a later writeData
// or by settleWrites, which the handlers call before anything else of the session happens. The
// file is complete (closed, its attributes set) only once all its bytes are written.
//
// Used only on the connection's reader thread under the module mutex.
class VKPFileServerFileWriter;

class VKPFileServerSession {
public:
    // Folders a session may be inside at once (each holds a descriptor); deeper ones answer -5.
    static constexpr size_t kMaxDepth = 256;
    static constexpr int64_t kWriteBehindBytes = int64_t{1} << 20;

    // `writer` (may be null) outlives the session.
    VKPFileServerSession(int64_t id, std::string targetPath, YFileDescriptor target, mode_t umask,
                         VKPFileServerFileWriter* writer = nullptr);
    ~VKPFileServerSession();
    VKPFileServerSession(const VKPFileServerSession&) = delete;
    VKPFileServerSession& operator=(const VKPFileServerSession&) = delete;

    int64_t sessionId() const { return m_id; }
    bool cancelled() const { return m_cancelled; }
    void setCancelled() { m_cancelled = true; }
    // Folders entered below the target.
    size_t depth() const { return m_levels.size() - 1; }
    const std::string& currentDirectory() const { return m_levels.back().path; }
    void setTotals(const VKPFileStats& totals) { m_totals = totals; }

    // Whether anything (a dangling link too) exists under the name in the current folder.
    bool itemExists(const std::string& name) const;
    [[nodiscard]] YResult createFile(const std::string& name, int64_t size, const VKPFileAttributes& attributes);
    [[nodiscard]] YResult createLink(const std::string& name, const std::string& target,
                                     const VKPFileAttributes& attributes);
    [[nodiscard]] YResult createFolder(const std::string& name, const VKPFileAttributes& attributes);
    // The folder's own mode and dates, then back to its parent. Only at depth above 0.
    void levelUp();

    bool hasOpenFile() const { return m_file.valid(); }
    const std::string& openFilePath() const { return m_filePath; }
    bool openFileIsShort() const { return m_written < m_size; }
    // Appends to the open file; completes it when the announced size is reached. -6 for a short
    // write. Answers a failure of data queued earlier too.
    [[nodiscard]] YResult writeData(const uint8_t* bytes, int64_t length);
    // Waits until the queued data of the open file is written: 0, or the failure of a write (the
    // file then stays open, as after a failed writeData).
    [[nodiscard]] YResult settleWrites();
    // Closes the open file; a complete one gets its attributes.
    void closeOpenFile();
    // Closes and removes the open file (an incomplete one at a cancel).
    void removeOpenFile();
    // Sets the attributes of the folders still entered (the end of the session).
    void finishFolders();

private:
    struct Level {
        YFileDescriptor fd;
        std::string path;
        VKPFileAttributes attributes;  // applied when the level is left; none for the target
    };
    void applyAttributes(int fd, const VKPFileAttributes& attributes);
    // Gives the file writer back: its queued data is written (drain) or dropped.
    void releaseWriter(bool drain);
    int currentFd() const { return m_levels.back().fd.get(); }
    std::string childPath(const std::string& name) const;

    int64_t m_id;
    mode_t m_umask;
    bool m_cancelled = false;
    VKPFileStats m_totals;
    std::vector<Level> m_levels;
    YFileDescriptor m_file;
    std::string m_filePath;
    std::string m_fileName;
    int m_fileParent = -1;  // descriptor of the folder holding the open file (one of m_levels)
    int64_t m_written = 0;
    int64_t m_size = 0;
    VKPFileAttributes m_fileAttributes;
    bool m_writeFailed = false;  // the open file lost data: it gets no attributes
    VKPFileServerFileWriter* m_writer;
    bool m_writingBehind = false;  // the open file's data goes through m_writer
};
