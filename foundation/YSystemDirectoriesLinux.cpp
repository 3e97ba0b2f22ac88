/*
 * Answers directory queries on Linux from three sources: the user record held in the object, the
 * XDG user directories file and the kernel's link to the running program. The record is filled at
 * construction, and createForUser then replaces it with given values. Desktop, downloads and
 * documents share one path: look up the XDG key, parse the file's text, and fall back to a fixed
 * name under home. Home-based queries test for a missing home first and answer null.
 */
#include "foundation/YSystemDirectoriesLinux.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "foundation/YConstantString.h"
#include "foundation/YDebugConsole.h"
#include "foundation/YFileManager.h"
#include "foundation/YMutableString.h"
#include "foundation/YString.h"

namespace {

// An entry whose strings do not fit makes getpwuid_r fail with ERANGE, which the constructor
// treats like a missing entry.
constexpr size_t kPasswordBufferSize = 4096;
constexpr char kExecutableLink[] = "/proc/self/exe";
// readlink starts with this buffer and doubles it while the answer fills it exactly.
constexpr size_t kFirstLinkBufferSize = 16;

}  // namespace

YSystemDirectoriesLinux::YSystemDirectoriesLinux() {
    passwd entry;
    passwd* found = nullptr;
    char buffer[kPasswordBufferSize];
    // Both tests are needed, because getpwuid_r returns 0 with a null result when the user has no
    // entry. The strings then stay null and the ids stay 0, which is also root's number, so the
    // ids cannot tell that the lookup failed.
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) != 0 || !found)
        return;
    // pw_name and pw_dir point into the local buffer, which ends with the constructor, so the raw
    // pointers must not be kept.
    m_userName = YString::stringWithUTF8String(entry.pw_name);
    m_homeDirectory = YString::stringWithUTF8String(entry.pw_dir);
    m_userID = entry.pw_uid;
    m_groupID = entry.pw_gid;
}

YSystemDirectoriesLinux::~YSystemDirectoriesLinux() = default;

YSmartPtr<YSystemDirectoriesLinux> YSystemDirectoriesLinux::createForUser(YString* userName,
                                                                          YString* homeDirectory,
                                                                          uint32_t userID,
                                                                          uint32_t groupID) {
    // The constructor has already done the password lookup, so all four fields are overwritten,
    // null strings included. No value of the process's user remains mixed in.
    YSmartPtr<YSystemDirectoriesLinux> directories(new YSystemDirectoriesLinux());
    directories->m_userName = userName;
    directories->m_homeDirectory = homeDirectory;
    directories->m_userID = userID;
    directories->m_groupID = groupID;
    return directories;
}

YSmartPtr<YString> YSystemDirectoriesLinux::userName() const {
    return m_userName;
}

YSmartPtr<YString> YSystemDirectoriesLinux::executablePath() {
    std::string buffer(kFirstLinkBufferSize, '\0');
    for (;;) {
        // readlink adds no terminating zero and cuts a long target without an error, so the
        // returned length is the sole guide to what is valid.
        const ssize_t length = readlink(kExecutableLink, buffer.data(), buffer.size());
        if (length < 0) {
            // A debug-console line, not a log record.
            if (consoleLogLevel > 2) {
                // errno is saved first because the calls that follow may change it. The message is
                // taken from strerror_r's return value, since the GNU form may leave the given
                // buffer unused.
                const int error = errno;
                char text[256];
                debugPrint("Can not readlink: %s, error: %s", kExecutableLink,
                           strerror_r(error, text, sizeof text));
            }
            return nullptr;
        }
        // A completely full buffer may hold a cut path, so the length must be strictly smaller. A
        // target of 20 bytes fills the 16-byte buffer, is read again with 32 and is then accepted.
        if (static_cast<size_t>(length) < buffer.size())
            return YString::stringWithBytes(buffer.data(), static_cast<uint64_t>(length),
                                            YStringEncodingUTF8);
        buffer.assign(buffer.size() * 2, '\0');
    }
}

YSmartPtr<YString> YSystemDirectoriesLinux::homeDocumentsDirectory() {
    if (!m_homeDirectory)
        return nullptr;
    // This name is fixed; the XDG file is consulted by documentsDirectory, so the two answers can
    // differ.
    return m_homeDirectory->stringByAppendingPathComponent(YSTR("Documents"));
}

YSmartPtr<YString> YSystemDirectoriesLinux::unnamedSlot13() {
    return nullptr;
}

YSmartPtr<YString> YSystemDirectoriesLinux::configurationDirectory(YString* name, bool create) {
    if (!m_homeDirectory)
        return nullptr;
    YSmartPtr<YString> path = m_homeDirectory->stringByAppendingPathComponent(YSTR(".config"));
    path = path->stringByAppendingPathComponent(name);
    // Without create the path is returned whether or not it exists. With it, a missing file
    // manager counts as a failure, just like a nonzero result.
    if (create) {
        YSmartPtr<YFileManager> manager = YFileManager::defaultManager();
        if (!manager || manager->createDirectoryAtPath(path, true, nullptr) != 0)
            return nullptr;
    }
    return path;
}

YSmartPtr<YString> YSystemDirectoriesLinux::temporaryDirectory() {
    return YString::stringWithUTF8String("/tmp");
}

YSmartPtr<YString> YSystemDirectoriesLinux::volumesDirectory() {
    return nullptr;
}

YSmartPtr<YString> YSystemDirectoriesLinux::homeDirectory() {
    return m_homeDirectory;
}

YSmartPtr<YString> YSystemDirectoriesLinux::unnamedSlot22() {
    return homeDirectory();
}

YSmartPtr<YString> YSystemDirectoriesLinux::desktopDirectory() {
    return userDirectoryOrDefault("XDG_DESKTOP_DIR", "Desktop");
}

YSmartPtr<YString> YSystemDirectoriesLinux::downloadsDirectory() {
    // The key has the singular DOWNLOAD while the fallback folder is plural; the key must match
    // the spelling in the XDG file.
    return userDirectoryOrDefault("XDG_DOWNLOAD_DIR", "Downloads");
}

YSmartPtr<YString> YSystemDirectoriesLinux::documentsDirectory() {
    return userDirectoryOrDefault("XDG_DOCUMENTS_DIR", "Documents");
}

YSmartPtr<YString> YSystemDirectoriesLinux::musicDirectory() {
    return nullptr;
}

YSmartPtr<YString> YSystemDirectoriesLinux::picturesDirectory() {
    return nullptr;
}

YSmartPtr<YString> YSystemDirectoriesLinux::videosDirectory() {
    return nullptr;
}

YSmartPtr<YString> YSystemDirectoriesLinux::userDirectoryOrDefault(const char* key, const char* defaultName) {
    if (!m_homeDirectory)
        return nullptr;
    // Null covers a missing file, a missing key and an empty value alike, and each leads to the
    // default name. Neither answer is checked for existence.
    if (YSmartPtr<YString> found = xdgUserDirectory(key))
        return found;
    return m_homeDirectory->stringByAppendingPathComponent(YString::stringWithUTF8String(defaultName));
}

YSmartPtr<YString> YSystemDirectoriesLinux::xdgUserDirectory(const char* key) {
    if (!m_homeDirectory)
        return nullptr;
    YSmartPtr<YString> path = m_homeDirectory->stringByAppendingPathComponent(YSTR(".config"));
    path = path->stringByAppendingPathComponent(YSTR("user-dirs.dirs"));
    YSmartPtr<YFileManager> manager = YFileManager::defaultManager();
    if (!manager || !manager->fileExistsAtPath(path, nullptr))
        return nullptr;
    YSmartPtr<YString> text = YString::stringWithContentsOfFile(path, YStringEncodingUTF8);
    return userDirectoryFromText(text, key, m_homeDirectory);
}

// For the key XDG_DESKTOP_DIR, the line XDG_DESKTOP_DIR="$HOME/Desk" with home "/home/u" gives
// "/home/u/Desk".
YSmartPtr<YString> YSystemDirectoriesLinux::userDirectoryFromText(YString* text,
                                                                  const char* key,
                                                                  YString* homeDirectory) {
    const char* bytes = YString::UTF8String(text);
    if (!bytes || !*bytes || !key || !*key)
        return nullptr;

    // The text without comments: "#" up to, not including, the next newline.
    std::string plain;
    // Comments go first so that a key in a commented-out line cannot match. The newline stays,
    // because it also ends an unclosed value below.
    for (const char* p = bytes; *p;) {
        if (*p == '#') {
            while (*p && *p != '\n')
                ++p;
            continue;
        }
        plain.push_back(*p++);
    }

    const size_t keyAt = plain.find(key);
    if (keyAt == std::string::npos)
        return nullptr;
    const size_t quote = plain.find('"', keyAt + std::strlen(key));
    if (quote == std::string::npos)
        return nullptr;
    const size_t start = quote + 1;
    // The bound is tested first, as the quote may be the last byte of the text. An empty value
    // answers null, which lets the caller use its default.
    if (start >= plain.size() || plain[start] == '"' || plain[start] == '\n')
        return nullptr;
    size_t end = plain.find_first_of("\"\n", start);
    // A value that lacks its closing quote runs to the end of its line, or to the end of the text
    // when no newline follows.
    if (end == std::string::npos)
        end = plain.size();

    YSmartPtr<YMutableString> value =
        YMutableString::stringWithBytes(plain.data() + start, end - start, YStringEncodingUTF8);
    if (!value)
        return nullptr;
    // Without a home the value is still returned, with "$HOME" left in it as plain text.
    if (homeDirectory)
        value->replaceOccurrencesOfString(YSTR("$HOME"), homeDirectory, 0);
    return YSmartPtr<YString>(value.get());
}
