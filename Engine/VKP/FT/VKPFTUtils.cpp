/*
 * Counts what lies under a set of paths for file transfers, and also translates internal results
 * to reply codes, checks names for new items and sorts extensions into categories. The walk goes
 * depth first: statsForPaths hands over its paths one by one, and statsForPath calls itself for
 * the entries of a folder. Both add to the caller's counters and overwrite lastPath, so after an
 * early return these two show how far the walk got.
 */
#include "Engine/VKP/FT/VKPFTUtils.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cctype>
#include <memory>

#include "foundation/YLogger.h"
#include "foundation/YLoggerOutput.h"
#include "foundation/YResultPosix.h"

namespace {

// Lets DirHandle close the folder on every way out of the walk, early returns included. One folder
// stays open per level of nesting while its entries are visited.
struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

bool isSpaceCharacter(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

namespace VKPFTUtils {

YResult statsForPaths(const std::vector<std::string>& paths, VKPFileStats* stats, std::string* lastPath,
                      MVKPFileCancellator* cancellator) {
    for (const std::string& path : paths) {
        if (cancellator && cancellator->isCancelled())
            return kYResultCancelled;
        const YResult result = statsForPath(path, stats, lastPath, cancellator);
        // Cancelling is passed on as it is; other failures go through Y_FAIL.
        if (result < 0)
            return result == kYResultCancelled ? result : Y_FAIL(result);
    }
    return kYResultOK;
}

YResult statsForPath(const std::string& path, VKPFileStats* stats, std::string* lastPath,
                     MVKPFileCancellator* cancellator) {
    *lastPath = path;
    if (cancellator && cancellator->isCancelled())
        return kYResultCancelled;
    struct stat info {};
    // lstat describes a link itself instead of its target, so links inside the tree cannot lead
    // the walk in circles.
    if (lstat(path.c_str(), &info) != 0)
        return errno == ENOENT ? kYResultFail : YResultPosix::resultForLastError();
    if (S_ISLNK(info.st_mode)) {
        ++stats->links;
        return kYResultOK;
    }
    if (S_ISDIR(info.st_mode)) {
        DirHandle dir(opendir(path.c_str()));
        if (!dir)
            return YResultPosix::resultForLastError();
        while (dirent* entry = readdir(dir.get())) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            if (cancellator && cancellator->isCancelled())
                return kYResultCancelled;
            // The root gets its own case so that lastPath reads "/etc" and not "//etc".
            const YResult result =
                statsForPath(path == "/" ? "/" + name : path + "/" + name, stats, lastPath, cancellator);
            if (result < 0)
                return result;
        }
        // Reached only once the contents are done, so a folder whose walk failed or was cancelled
        // is not counted.
        ++stats->folders;
        return kYResultOK;
    }
    // A socket or device counts as a file but adds no bytes.
    stats->bytes += S_ISREG(info.st_mode) ? static_cast<int64_t>(info.st_size) : 0;
    ++stats->files;
    // The two interfaces are unrelated types, so the cast finds the second one only on an object
    // that implements both. A null cancellator gives null here, and no progress is reported.
    if (auto* progress = dynamic_cast<MVKPFTUtilsStatsProgress*>(cancellator))
        progress->statsProgress(*stats);
    return kYResultOK;
}

// Several results can share one code, and a result without a case of its own becomes -1.
int32_t protocolErrorForResult(YResult result) {
    switch (result) {
    case kYResultOK: return 0;
    case kYResultEndOfStream: return -2;
    case -14: return -3;  // EBADF
    case kYResultFileAccessDenied:
    case kYResultNoPermission: return -4;
    case kYResultInvalidArguments: return -5;
    case kYResultNotImplemented: return -7;
    case kYResultFileExists: return -8;
    case kYResultFileNotFound: return -9;
    case -507: return -10;  // EDQUOT
    case -509: return -11;  // ENOSPC
    case kYResultNotFound: return -12;
    case -15: return -13;
    case kYResultCancelled: return -14;
    default: return -1;
    }
}

bool isValidFileName(const VKPFileString& name) {
    if (!name)
        return false;
    const std::string& text = *name;
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && isSpaceCharacter(text[begin]))
        ++begin;
    while (end > begin && isSpaceCharacter(text[end - 1]))
        --end;
    if (begin == end)
        return false;
    if (text == "." || text == "..")
        return false;
    // With no slash, find gives npos, the largest size_t, which passes. For " a/b " begin is 1 and
    // end is 4; the slash at 2 lies before end, so the name is refused.
    return text.find('/', begin) >= end;
}

uint32_t fileCategoryForExtension(const VKPFileString& extension) {
    static const struct {
        const char* extension;
        uint32_t category;
    } kTable[] = {
        {"7z", 0},     {"deb", 0},  {"gz", 0},    {"rar", 0},    {"zip", 0},   {"zipx", 0},  {"aif", 1},
        {"m3u", 1},    {"m3a", 1},  {"m4a", 1},   {"mp3", 1},    {"wav", 1},   {"wma", 1},   {"c", 2},
        {"cpp", 2},    {"cs", 2},   {"cxx", 2},   {"class", 2},  {"glsl", 2},  {"h", 2},     {"html", 2},
        {"java", 2},   {"js", 2},   {"lua", 2},   {"m", 2},      {"pl", 2},    {"py", 2},    {"pyc", 2},
        {"rs", 2},     {"sh", 2},   {"sln", 2},   {"swift", 2},  {"vb", 2},    {"vcxproj", 2}, {"ai", 3},
        {"bmp", 3},    {"eps", 3},  {"gif", 3},   {"jpg", 3},    {"jpeg", 3},  {"png", 3},   {"psd", 3},
        {"ps", 3},     {"svg", 3},  {"tga", 3},   {"tif", 3},    {"tiff", 3},  {"yuv", 3},   {"pdf", 4},
        {"csv", 5},    {"doc", 5},  {"docx", 5},  {"log", 5},    {"msg", 5},   {"odt", 5},   {"pages", 5},
        {"rtf", 5},    {"txt", 5},  {"wpd", 5},   {"wps", 5},    {"3gp", 6},   {"asf", 6},   {"avi", 6},
        {"m4v", 6},    {"mkv", 6},  {"mov", 6},   {"mp4", 6},    {"mpg", 6},   {"wmv", 6},
    };
    if (!extension)
        return 7;
    // The table is in lower case and has no dots: "JPG" becomes "jpg" and gives 3, while ".jpg"
    // matches nothing and gives 7.
    std::string lower = *extension;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const auto& entry : kTable) {
        if (lower == entry.extension)
            return entry.category;
    }
    return 7;
}

}  // namespace VKPFTUtils
