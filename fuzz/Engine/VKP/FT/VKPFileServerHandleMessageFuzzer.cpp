// The file-transfer module fed a channel stream of viewer messages, on a private tree: a folder
// "/tmp/vkpft-??????" holding the share "root" (also HOME) and a folder "outside" that no share
// admits. Every input starts from the same fixture: inside the share a file, a folder, a FIFO and
// links to the file, to "../outside" and to the outside folder's absolute path. Whatever the
// messages, nothing outside the share is created, changed or removed, and what the module sends
// is whole framed messages.
//
// Seeds name the tree as "/tmp/vkpft-XXXXXX": every occurrence in an input is replaced by the
// tree's real path (of the same length) before the stream is fed.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Engine/VKP/FT/VKPFileServer.h"
#include "foundation/YData.h"
#include "foundation/YDataOutputStream.h"
#include "foundation/Common/YReadByteBuffer.h"
#include "fuzz/YFuzzCheck.h"

namespace {

constexpr char kPlaceholder[] = "/tmp/vkpft-XXXXXX";

Y_STATICS(FuzzShares);
class FuzzShares final : public YInheritsImplements1<YObject, MVKPFileShareProvider, FuzzShares_statics::typeNameVal> {
public:
    std::optional<std::vector<VKPFileServerShare>> fileShares() override { return shares; }
    std::vector<VKPFileServerShare> shares;
};

// What one item looks like from outside: inode, type and mode, size, modification time, and the
// bytes of a file or the target of a link.
struct Item {
    ino_t inode = 0;
    mode_t mode = 0;
    off_t size = 0;
    int64_t mtime = 0;
    std::string content;
    bool operator==(const Item&) const = default;
};

std::string readAll(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    return text;
}

// The names in an open folder, "." and ".." left out. Read straight into a buffer kept for the
// process: opendir would allocate a new one for every folder the target looks at.
std::vector<std::string> namesIn(int fd) {
    alignas(dirent64) static char buffer[16384];
    std::vector<std::string> names;
    ssize_t n = 0;
    while ((n = getdents64(fd, buffer, sizeof buffer)) > 0) {
        for (ssize_t at = 0; at < n;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.push_back(entry->d_name);
            at += entry->d_reclen;
        }
    }
    return names;
}

// Every item below `path` (the folder `top` itself left out), keyed by path; `skip` is left out with
// everything below it.
void snapshot(const std::string& top, const std::string& path, const std::string& skip,
              std::map<std::string, Item>* items) {
    if (path == skip)
        return;
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0)
        return;
    Item item;
    item.inode = info.st_ino;
    item.mode = info.st_mode;
    item.size = S_ISDIR(info.st_mode) ? 0 : info.st_size;
    item.mtime = int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec;
    if (S_ISREG(info.st_mode)) {
        const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            item.content = readAll(fd);
            close(fd);
        }
    } else if (S_ISLNK(info.st_mode)) {
        char target[4096];
        const ssize_t n = readlink(path.c_str(), target, sizeof target);
        if (n > 0)
            item.content.assign(target, static_cast<size_t>(n));
    }
    // The tree's own folder changes whenever the share is made afresh; only what it holds counts.
    if (path != top)
        (*items)[path] = item;
    if (!S_ISDIR(info.st_mode))
        return;
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    const std::vector<std::string> names = namesIn(fd);
    close(fd);
    for (const std::string& name : names)
        snapshot(top, path + "/" + name, skip, items);
}

// Removes an item and everything below it without following links; folders the module left
// without rights are opened up first.
void removeTree(int parent, const char* name) {
    struct stat info {};
    if (fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    if (S_ISDIR(info.st_mode)) {
        (void)fchmodat(parent, name, 0700, 0);
        const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            for (const std::string& child : namesIn(fd))
                removeTree(fd, child.c_str());
            close(fd);
        }
        (void)unlinkat(parent, name, AT_REMOVEDIR);
    } else {
        (void)unlinkat(parent, name, 0);
    }
}

void writeFile(const std::string& path, const char* text) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    yFuzzCheck(fd >= 0);
    yFuzzCheck(write(fd, text, std::strlen(text)) == static_cast<ssize_t>(std::strlen(text)));
    close(fd);
}

struct Tree {
    std::string base;
    std::string root;
    std::map<std::string, Item> outside;
    // The share as reset made it last, the share folder itself included.
    std::map<std::string, Item> fixture;

    Tree() {
        char name[] = "/tmp/vkpft-XXXXXX";
        yFuzzCheck(mkdtemp(name) != nullptr);
        base = name;
        root = base + "/root";
        yFuzzCheck(mkdir((base + "/outside").c_str(), 0755) == 0);
        yFuzzCheck(mkdir((base + "/outside/dir").c_str(), 0755) == 0);
        writeFile(base + "/outside/o", "outside");
        writeFile(base + "/outside/dir/p", "deeper");
        yFuzzCheck(setenv("HOME", root.c_str(), 1) == 0);
        snapshot(base, base, root, &outside);
    }
    ~Tree() {
        const int fd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        removeTree(fd, base.c_str() + 1);
        close(fd);
    }

    // The share as every input finds it. A share that the last input left exactly as it was made
    // (the same items, inodes, modes, sizes, times and contents) is kept: making it again costs more
    // than the input.
    void reset() {
        if (!fixture.empty()) {
            std::map<std::string, Item> now;
            snapshot(base, root, "", &now);
            if (now == fixture)
                return;
        }
        const int fd = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        removeTree(fd, "root");
        close(fd);
        yFuzzCheck(mkdir(root.c_str(), 0755) == 0);
        yFuzzCheck(mkdir((root + "/d").c_str(), 0755) == 0);
        writeFile(root + "/a", "hello");
        writeFile(root + "/d/f", "inner file");
        yFuzzCheck(mkfifo((root + "/fifo").c_str(), 0644) == 0);
        yFuzzCheck(symlink("a", (root + "/in").c_str()) == 0);
        yFuzzCheck(symlink("../outside", (root + "/up").c_str()) == 0);
        yFuzzCheck(symlink((base + "/outside").c_str(), (root + "/abs").c_str()) == 0);
        fixture.clear();
        snapshot(base, root, "", &fixture);
    }
};

Tree& tree() {
    static Tree instance;
    return instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Tree& t = tree();
    t.reset();
    std::string stream(reinterpret_cast<const char*>(data), size);
    for (size_t at = stream.find(kPlaceholder); at != std::string::npos; at = stream.find(kPlaceholder, at))
        stream.replace(at, t.base.size(), t.base);

    YSmartPtr<YMutableData> sent = YMutableData::data();
    {
        YSmartPtr<FuzzShares> shares(new FuzzShares());
        shares->shares.push_back(VKPFileServerShare::make("Home", t.root, 27));
        YSmartPtr<VKPFileServer> module(new VKPFileServer());
        yFuzzCheck(module->acceptChannel(3, YData::dataWithBytes("FILE", 4).get()));
        module->setShareProvider(shares.get());
        module->setChannelStream(YDataOutputStream::outputStreamToData(sent.get()).get());
        module->dataReceived(3, reinterpret_cast<const uint8_t*>(stream.data()), stream.size());
        module->stop();
    }

    // Nothing outside the share moved: the outside folder as it was, and no new item beside it.
    std::map<std::string, Item> now;
    snapshot(t.base, t.base, t.root, &now);
    yFuzzCheck(now == t.outside);

    // What was sent parses as framed messages, each with a type byte.
    YReadByteBuffer reader(sent->bytes(), sent->length());
    while (reader.remaining() > 0) {
        int64_t length = 0;
        yFuzzCheck(reader.readVarint(&length) == kYResultOK);
        yFuzzCheck(length >= 1 && static_cast<uint64_t>(length) <= reader.remaining());
        yFuzzCheck(reader.skip(static_cast<uint64_t>(length)) == kYResultOK);
    }
    return 0;
}
