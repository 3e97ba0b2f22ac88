/*
 * Creates a private directory with mkdtemp and deletes the whole tree in the destructor. m_base is
 * what gets deleted and m_path what callers see; they differ when an inner name is given. An empty
 * m_path marks a failed construction.
 */
#include "tests/support/YTestTemporaryDirectory.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace ytest {

namespace {

// Removes the tree at `path` without following links; directories are made accessible first.
void removeTree(const std::string& path) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0)
        return;
    if (!S_ISDIR(info.st_mode)) {
        unlink(path.c_str());
        return;
    }
    // Listing and unlinking need read, write and search permission on the directory, which a test
    // may have taken away.
    chmod(path.c_str(), 0700);
    std::vector<std::string> names;
    if (DIR* dir = opendir(path.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(dir);
    }
    // The names were gathered first, so the recursion neither changes a directory being read nor
    // holds a handle open per level.
    for (const std::string& name : names)
        removeTree(path + "/" + name);
    rmdir(path.c_str());
}

}  // namespace

TemporaryDirectory::TemporaryDirectory(const std::string& prefix, const char* innerName) {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
    if (!mkdtemp(pattern.data()))
        return;
    m_base = pattern;
    chmod(m_base.c_str(), 0755);
    m_path = m_base;
    if (innerName) {
        m_path = m_base + "/" + innerName;
        // m_base stays set on failure, so the destructor still removes the outer directory.
        if (mkdir(m_path.c_str(), 0755) != 0)
            m_path.clear();
    }
}

TemporaryDirectory::~TemporaryDirectory() {
    if (!m_base.empty())
        removeTree(m_base);
}

std::string TemporaryDirectory::write(const std::string& name, const std::string& contents) const {
    const std::string file = path(name);
    if (FILE* out = fopen(file.c_str(), "wb")) {
        fwrite(contents.data(), 1, contents.size(), out);
        fclose(out);
    }
    return file;
}

}  // namespace ytest
