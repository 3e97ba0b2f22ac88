#pragma once

#include <dirent.h>

#include <memory>
#include <string>
#include <thread>

#include "Engine/VKP/FT/VKPFileServer.h"
#include "foundation/YResult.h"

struct VKPDirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};
using VKPDirHandle = std::unique_ptr<DIR, VKPDirCloser>;

// Removes a file, a link or a whole tree. Links are removed, never followed, and each folder is
// entered through a descriptor opened with O_NOFOLLOW, so a folder swapped for a link meanwhile
// does not lead the removal outside the tree. -506 when the item is missing.
[[nodiscard]] YResult vkpRemoveTree(const std::string& path);

// One open listing: the resolved directory and its stream.
struct VKPFileServer::DirEntry {
    std::string path;
    VKPDirHandle dir;
};

// One worker thread "ThreadTask".
struct VKPFileServer::Worker {
    std::thread thread;
    bool finished = false;  // set under the module mutex as the loop ends
};
