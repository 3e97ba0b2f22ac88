#pragma once

#include <dirent.h>

#include <cstdint>

#include "foundation/YEnumerator.h"
#include "foundation/YResult.h"
#include "foundation/YSmartPtr.h"

class YFileManager;
class YMutableDictionary;
class YString;

// A lazy walk over the entries of one directory (not recursive), made by
// YFileManager::createEnumeratorAtPath. nextObject answers each entry's name in the order the
// system returns them; the other operations describe the entry last answered. Not locked: an
// enumerator belongs to one thread at a time.
Y_STATICS(YDirectoryEnumerator);

class YDirectoryEnumerator : public YInherits<YEnumerator, YDirectoryEnumerator_statics::typeNameVal> {
public:
    // Slot 12: the entry's size from an lstat of the joined path, read once per entry; -1 when the
    // lstat fails.
    virtual int64_t fileSize() = 0;
    // Slot 13: one of the file-type strings of YFileManager.h, from the entry's type code alone;
    // "kYFileManagerFileTypeUnknown" when the file system reports no type.
    virtual YSmartPtr<YString> fileType() = 0;
    // Slot 14: YFileManager::attributesOfItemAtPath of the joined path, read once per entry; null
    // when it fails.
    virtual YSmartPtr<YMutableDictionary> fileAttributes() = 0;

protected:
    YDirectoryEnumerator() = default;
};

Y_STATICS(YDirectoryEnumeratorPosix);

class YDirectoryEnumeratorPosix final
    : public YInherits<YDirectoryEnumerator, YDirectoryEnumeratorPosix_statics::typeNameVal> {
public:
    // An enumerator that is not open yet; the manager is retained (for fileAttributes).
    static YSmartPtr<YDirectoryEnumeratorPosix> create(YFileManager* manager);

    ~YDirectoryEnumeratorPosix() override;

    // opendir of the path's UTF-8 form: 0, -5 for a null path, or the errno's code. An enumerator
    // is opened once.
    [[nodiscard]] YResult open(YString* path);

    // Skips "." and ".." when they are reported as directories; null at the end.
    YSmartPtr<YObject> nextObject() override;
    int64_t fileSize() override;
    YSmartPtr<YString> fileType() override;
    YSmartPtr<YMutableDictionary> fileAttributes() override;

private:
    explicit YDirectoryEnumeratorPosix(YFileManager* manager);

    YSmartPtr<YString> currentPath();

    YSmartPtr<YString> m_path;
    YSmartPtr<YFileManager> m_manager;
    DIR* m_directory = nullptr;  // closed on release
    uint8_t m_entryType = 0;     // d_type of the current entry (0: not reported)
    YSmartPtr<YString> m_name;
    YSmartPtr<YMutableDictionary> m_attributes;
    int64_t m_size = -1;  // -1: not read yet for this entry
};
