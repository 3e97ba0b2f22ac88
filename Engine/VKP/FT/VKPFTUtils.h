#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Engine/VKP/Protocol/File/VKPFileProto.h"
#include "foundation/YResult.h"

// Counters of a statistics walk. Callers zero the record before a walk; the walk only adds.
struct VKPFileStats {
    int64_t files = 0;    // regular files (and anything else that is not a folder or a link)
    int64_t folders = 0;  // each folder after its contents
    int64_t links = 0;    // symbolic links met, never followed
    int64_t bytes = 0;    // sum of the regular files' sizes
    bool operator==(const VKPFileStats&) const = default;
};

// Implemented by the file-transfer tasks; asked before each listed path and each folder entry.
class MVKPFileCancellator {
public:
    virtual bool isCancelled() = 0;

protected:
    virtual ~MVKPFileCancellator() = default;
};

// Implemented by the path-statistics task beside MVKPFileCancellator: the walk finds it on the
// cancellator and calls it on the walking thread after every regular file.
class MVKPFTUtilsStatsProgress {
public:
    virtual void statsProgress(VKPFileStats totals) = 0;

protected:
    virtual ~MVKPFTUtilsStatsProgress() = default;
};

// Free helpers of the file-transfer module. No state, no locks: any thread.
namespace VKPFTUtils {

// Walks each path in order with statsForPath; -3 when the cancellator reports cancelled before a
// path. The first failure ends the walk; the counters keep what was added and *lastPath names the
// item where it stopped.
[[nodiscard]] YResult statsForPaths(const std::vector<std::string>& paths, VKPFileStats* stats,
                                    std::string* lastPath, MVKPFileCancellator* cancellator);
// One item: a link counts as a link, a folder is walked (its links are not followed), anything
// else adds its size. -1 when the item does not exist, -3 when cancelled, the system's code when a
// folder cannot be listed or an item's attributes cannot be read.
[[nodiscard]] YResult statsForPath(const std::string& path, VKPFileStats* stats, std::string* lastPath,
                                   MVKPFileCancellator* cancellator);

// The code a file-transfer reply carries for an internal result.
int32_t protocolErrorForResult(YResult result);

// A name an item may be created under: not null, not blank, not "." or "..", no "/" in it.
bool isValidFileName(const VKPFileString& name);

// 0 archives, 1 audio, 2 source code, 3 images, 4 PDF, 5 documents, 6 video, 7 anything else.
uint32_t fileCategoryForExtension(const VKPFileString& extension);

}  // namespace VKPFTUtils
