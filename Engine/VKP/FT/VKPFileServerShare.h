#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/YInherits.h"

// One gate of the file-transfer path rule: a request's path is admitted when it lies in a share's
// match path, and changes need a writable share.
struct VKPFileServerShare {
    enum Flag : uint32_t {
        kReadable = 1,
        kWritable = 2,
        kVolume = 4,
        kWellKnown = 8,
        kHome = 16,
        kDesktop = 32,
        kDocuments = 64,
        kDownloads = 128,
        kMusic = 256,
        kPictures = 512,
        kVideos = 1024,
        kVolumesFolder = 2048,
    };

    std::string name;       // label shown to the viewer
    std::string matchPath;  // the path re-joined from its components: no trailing "/"
    uint32_t flags = 0;
    std::string path;       // the share's directory as given

    static VKPFileServerShare make(std::string name, std::string path, uint32_t flags);
    // Whether the path (slashes only) is the match path or lies below it.
    bool covers(const std::string& path) const;
    // Whether the path is the folder or lies below it (both slashes only, no trailing "/").
    static bool pathLiesIn(const std::string& folder, const std::string& path);

    // The built-in list of a process with the given effective user: the user's well-known folders
    // that exist on this platform, then "/" (flags 7). Empty for uid 0: the login-screen agent runs
    // as root, and a viewer there holds nobody's rights.
    static std::vector<VKPFileServerShare> builtInShares(uid_t effectiveUid);
};

// Supplies the share list instead of the built-in one (set in the server parameters). The list is
// asked for once per channel; nullopt gives an empty list, so that every path is refused.
class MVKPFileShareProvider : public MObject {
public:
    Y_INTERFACE(MVKPFileShareProvider, MObject);
    virtual std::optional<std::vector<VKPFileServerShare>> fileShares() = 0;

protected:
    MVKPFileShareProvider() = default;
    ~MVKPFileShareProvider() override = default;
};
