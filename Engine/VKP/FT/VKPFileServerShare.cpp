/*
 * Builds the shares that decide which paths file transfer may reach, and tests paths against them.
 * make reduces a directory to a normal form for comparing, covers compares a path with that form,
 * and builtInShares lists the user's folders followed by the root.
 */
#include "Engine/VKP/FT/VKPFileServerShare.h"

#include "foundation/YString.h"
#include "foundation/YSystemDirectories.h"
#include "foundation/YSystemDirectoriesLinux.h"

#include <unistd.h>

#include <cstdlib>

VKPFileServerShare VKPFileServerShare::make(std::string name, std::string path, uint32_t flags) {
    VKPFileServerShare share;
    share.name = std::move(name);
    share.flags = flags;
    // Re-joined from its components: "/home/u/" and "/home//u" both match as "/home/u".
    std::string match;
    // Each round skips a run of slashes and takes one component. For "/home//u/" it appends
    // "/home", then "/u", and the trailing slash yields an empty component that is ignored. "."
    // and ".." are kept as they are.
    size_t i = 0;
    while (i < path.size()) {
        while (i < path.size() && path[i] == '/')
            ++i;
        const size_t end = path.find('/', i);
        const std::string component = path.substr(i, end == std::string::npos ? std::string::npos : end - i);
        if (!component.empty())
            match += "/" + component;
        i = end == std::string::npos ? path.size() : end;
    }
    // An empty path or one made of slashes alone has no components and becomes the root.
    share.matchPath = match.empty() ? "/" : match;
    share.path = std::move(path);
    return share;
}

bool VKPFileServerShare::covers(const std::string& candidate) const {
    return pathLiesIn(matchPath, candidate);
}

bool VKPFileServerShare::pathLiesIn(const std::string& folder, const std::string& candidate) {
    // The root needs its own case: it ends in a slash, so for "/tmp" the boundary test below would
    // look at the "t" and refuse.
    if (folder == "/")
        return true;
    if (candidate.compare(0, folder.size(), folder) != 0)
        return false;
    // A shared prefix is not enough: "/home/user" begins with "/home/u" but has "e" at index 7, so
    // it is outside, while "/home/u/x" has a slash there.
    return candidate.size() == folder.size() || candidate[folder.size()] == '/';
}

std::vector<VKPFileServerShare> VKPFileServerShare::builtInShares(uid_t effectiveUid) {
    std::vector<VKPFileServerShare> shares;
    if (effectiveUid == 0)
        return shares;
    YSmartPtr<YSystemDirectories> directories = YSystemDirectories::systemDirectories();
    // The session's home is $HOME when it is set, as for the session's own programs; the account's
    // entry only stands in without it.
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/' && (!directories || !directories->homeDirectory() ||
                                   std::string(directories->homeDirectory()->UTF8String()) != home)) {
        YSmartPtr<YSystemDirectoriesLinux> own = YSystemDirectoriesLinux::createForUser(
            nullptr, YString::stringWithUTF8String(home).get(), static_cast<uint32_t>(getuid()),
            static_cast<uint32_t>(getgid()));
        // If no object can be made for $HOME, the account's directories stay in use.
        if (own)
            directories = own;
    }
    if (directories) {
        // The numbers are sums of Flag values. Each has readable, writable and well-known (1 + 2 +
        // 8 = 11) plus the folder's own bit: Home is 11 + 16 = 27, Downloads 11 + 128 = 139.
        const struct {
            const char* name;
            YSmartPtr<YString> (YSystemDirectories::*directory)();
            uint32_t flags;
        } kFolders[] = {
            {"Home", &YSystemDirectories::homeDirectory, 27},
            {"Desktop", &YSystemDirectories::desktopDirectory, 43},
            {"Downloads", &YSystemDirectories::downloadsDirectory, 139},
            {"Documents", &YSystemDirectories::documentsDirectory, 75},
            {"Music", &YSystemDirectories::musicDirectory, 267},
            {"Pictures", &YSystemDirectories::picturesDirectory, 523},
            {"Videos", &YSystemDirectories::videosDirectory, 1035},
            {"Volumes", &YSystemDirectories::volumesDirectory, 2059},
        };
        for (const auto& folder : kFolders) {
            YSmartPtr<YString> path = (directories.get()->*folder.directory)();
            if (path && path->length() > 0)
                shares.push_back(make(folder.name, path->UTF8String(), folder.flags));
        }
    }
    // Added even when no directories were found.
    shares.push_back(make("/", "/", kReadable | kWritable | kVolume));
    return shares;
}
