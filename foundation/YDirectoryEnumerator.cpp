/*
 * Walks one directory with opendir and readdir and answers each entry's name as a string object. A
 * caller creates the enumerator, opens it once with a path, then calls nextObject until it answers
 * null. Each step resets the state kept for the current entry, and the size, type and attribute
 * queries work from that state. Size and attributes are looked up on demand through the directory
 * path joined with the entry name, then cached until the next step.
 */
#include "foundation/YDirectoryEnumerator.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "foundation/YConstantString.h"
#include "foundation/YDictionary.h"
#include "foundation/YFileManager.h"
#include "foundation/YFilesLogPrivate.h"
#include "foundation/YResultPosix.h"
#include "foundation/YString.h"

namespace {

constexpr char kDirectoryEnumeratorLogTag[] = "YDirectoryEnumeratorPosix";

bool isDotOrDotDot(const char* name) {
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

}  // namespace

YSmartPtr<YDirectoryEnumeratorPosix> YDirectoryEnumeratorPosix::create(YFileManager* manager) {
    return YSmartPtr<YDirectoryEnumeratorPosix>(new YDirectoryEnumeratorPosix(manager));
}

YDirectoryEnumeratorPosix::YDirectoryEnumeratorPosix(YFileManager* manager) : m_manager(manager) {}

YDirectoryEnumeratorPosix::~YDirectoryEnumeratorPosix() {
    if (m_directory && closedir(m_directory) != 0) {
        const YResult code = YResultPosix::resultForLastError();
        yFilesLog(kDirectoryEnumeratorLogTag, kYFilesLogWarn, "closedir() error: %s.", resultName(code));
    }
}

YResult YDirectoryEnumeratorPosix::open(YString* path) {
    const char* name = YString::UTF8String(path);
    if (!name)
        return kYResultInvalidArguments;
    // A second open is refused before opendir runs, so the stream and path already in use stay
    // paired and no DIR is leaked.
    if (m_directory)
        return kYResultFail;
    DIR* directory = opendir(name);
    if (!directory)
        return YResultPosix::resultForLastError();
    m_directory = directory;
    m_path = path;
    return kYResultOK;
}

YSmartPtr<YObject> YDirectoryEnumeratorPosix::nextObject() {
    // Everything cached for the previous entry is dropped first, even when no further entry
    // follows. After the end, currentPath is therefore null, fileSize answers -1 and fileType
    // answers the unknown type.
    m_attributes = nullptr;
    m_name = nullptr;
    m_size = -1;
    m_entryType = DT_UNKNOWN;
    if (!m_directory)
        return nullptr;
    for (;;) {
        const dirent* entry = readdir(m_directory);
        if (!entry)
            return nullptr;
        if (entry->d_type == DT_DIR && isDotOrDotDot(entry->d_name))
            continue;
        YSmartPtr<YString> name = YString::stringWithUTF8String(entry->d_name);
        if (!name)
            continue;  // a name that is not UTF-8 cannot be handed on as a path component
        m_entryType = entry->d_type;
        m_name = name;
        return YSmartPtr<YObject>(name.get());
    }
}

YSmartPtr<YString> YDirectoryEnumeratorPosix::currentPath() {
    if (!m_path || !m_name)
        return nullptr;
    return m_path->stringByAppendingPathComponent(m_name);
}

int64_t YDirectoryEnumeratorPosix::fileSize() {
    // An empty file caches 0, which counts as read. A failed lstat leaves -1, so the next call
    // tries again.
    if (m_size >= 0)
        return m_size;
    YSmartPtr<YString> path = currentPath();
    const char* name = YString::UTF8String(path);
    struct stat info;
    // lstat does not follow links: for a symbolic link this is the size of the link itself, not of
    // its target.
    if (!name || lstat(name, &info) != 0)
        return -1;
    m_size = info.st_size;
    return m_size;
}

YSmartPtr<YString> YDirectoryEnumeratorPosix::fileType() {
    switch (m_entryType) {
        case DT_FIFO:
            return yConstantString(kYFileManagerFileTypeFIFO);
        case DT_CHR:
            return yConstantString(kYFileManagerFileTypeCharacterSpecial);
        case DT_DIR:
            return yConstantString(kYFileManagerFileTypeDirectory);
        case DT_BLK:
            return yConstantString(kYFileManagerFileTypeBlockSpecial);
        case DT_REG:
            return yConstantString(kYFileManagerFileTypeRegular);
        case DT_LNK:
            return yConstantString(kYFileManagerFileTypeSymbolicLink);
        case DT_SOCK:
            return yConstantString(kYFileManagerFileTypeSocket);
        default:
            return yConstantString(kYFileManagerFileTypeUnknown);
    }
}

YSmartPtr<YMutableDictionary> YDirectoryEnumeratorPosix::fileAttributes() {
    if (m_attributes)
        return m_attributes;
    YSmartPtr<YString> path = currentPath();
    if (!path || !m_manager)
        return nullptr;
    // A null answer is not remembered as a failure; the next call asks the manager again.
    m_attributes = m_manager->attributesOfItemAtPath(path, nullptr);
    return m_attributes;
}
