#pragma once

#include <cstdint>

#include "foundation/YInherits.h"
#include "foundation/YResult.h"
#include "foundation/YSmartPtr.h"

class YData;
class YDictionary;
class YDirectoryEnumerator;
class YError;
class YFileHandle;
class YMutableArray;
class YMutableDictionary;
class YString;

// Keys of attribute dictionaries; use them as constant strings: yConstantString(kYFileManagerFileType).
extern const char kYFileManagerFileType[];                   // one of the file-type strings below
extern const char kYFileManagerFileSize[];                   // YNumber, signed 64-bit, bytes
extern const char kYFileManagerAccessDate[];                 // YDate, whole seconds
extern const char kYFileManagerAttributeModificationDate[];  // YDate: last status change
extern const char kYFileManagerFileModificationDate[];       // YDate
extern const char kYFileManagerFileCreationDate[];           // accepted when setting; never produced
extern const char kYFileOwnerAccountID[];                    // YNumber, unsigned 32-bit user id
extern const char kYFileGroupOwnerAccountID[];               // YNumber, unsigned 32-bit group id
extern const char kYFilePosixPermissions[];                  // YNumber, unsigned 32-bit: the whole mode

// File types (kYFileManagerFileType values).
extern const char kYFileManagerFileTypeFIFO[];
extern const char kYFileManagerFileTypeCharacterSpecial[];
extern const char kYFileManagerFileTypeDirectory[];
extern const char kYFileManagerFileTypeBlockSpecial[];
extern const char kYFileManagerFileTypeRegular[];
extern const char kYFileManagerFileTypeSymbolicLink[];
extern const char kYFileManagerFileTypeSocket[];
extern const char kYFileManagerFileTypeUnknown[];

// The framework's interface to the file system. Paths are YStrings handed to the system in their
// UTF-8 form; a path is valid when it is neither null nor empty. Failures are answered as a negative
// code, null or false, never retried; system errors become codes as in foundation/YResultPosix.h.
// The manager has no state: any thread, concurrently; operations on the same paths are not ordered.
//
// Callers take the shared instance from defaultManager(); its class is YFileManagerPosix. "Base"
// marks operations the abstract class implements in terms of the others.
Y_STATICS(YFileManager);

class YFileManager : public YInherits<YObject, YFileManager_statics::typeNameVal> {
public:
    // Slot 11 (base): the whole file through a file handle; empty data for an empty file; null when
    // it cannot be opened or read, or is 2^31 - 1 bytes or larger.
    virtual YSmartPtr<YData> contentsAtPath(YString* path);
    // Slot 12 (base): created or truncated (0644 before the umask), then one write of the data. -1
    // without a handle or without data (the file is created all the same) or when fewer bytes were
    // taken (a full disk); the attributes are not used.
    [[nodiscard]] virtual YResult createFileAtPath(YString* path, YData* data, YDictionary* attributes);
    // Slot 13: permissions 0777 or the YNumber under kYFilePosixPermissions (the umask applies).
    // With intermediates, existing directories are fine (0), a prefix that is not a directory is -1,
    // the first missing prefix gets the permissions and deeper ones 0777. No components: -5.
    [[nodiscard]] virtual YResult createDirectoryAtPath(YString* path,
                                                        bool withIntermediateDirectories,
                                                        YDictionary* attributes) = 0;
    // Slot 14 (base): slot 15 following links.
    virtual bool fileExistsAtPath(YString* path, bool* isDirectory);
    // Slot 15: stat (traverse) or lstat; false when it fails. isDirectory (may be null) is set only
    // when the item exists.
    virtual bool fileExistsAtPathTraverseLink(YString* path, bool traverseLink, bool* isDirectory) = 0;
    // Slot 16: whether the item itself is a symbolic link. Base: false.
    virtual bool isSymbolicLinkAtPath(YString* path);
    // Slot 17: lstat's answers under the keys above (a final link is described itself). On failure
    // null, and *error (when given) a new YError with the errno's code.
    virtual YSmartPtr<YMutableDictionary> attributesOfItemAtPath(YString* path, YSmartPtr<YError>* error) = 0;
    // Slot 18: permissions, owner and group from YNumbers; any access or modification date sets both
    // times to now (the date values are not used). Answers the last failure's code, or 0. Base: -1.
    [[nodiscard]] virtual YResult setAttributesOfItemAtPath(YDictionary* attributes, YString* path);
    // Slot 19: a file or link, or a whole tree (links are removed, never followed). Invalid path
    // -5, missing -506.
    [[nodiscard]] virtual YResult removeItemAtPath(YString* path) = 0;
    // Slot 20: the entry names in the system's order, without "." and ".."; on failure null and
    // *error (when given) a new YError with the errno's code.
    virtual YSmartPtr<YMutableArray> contentsOfDirectoryAtPath(YString* path, YSmartPtr<YError>* error) = 0;
    // Slot 21 (base): slot 22; null when it fails.
    virtual YSmartPtr<YDirectoryEnumerator> enumeratorAtPath(YString* path);
    // Slot 22: an enumerator opened at the path; *enumerator replaced only on success.
    [[nodiscard]] virtual YResult createEnumeratorAtPath(YString* path,
                                                         YSmartPtr<YDirectoryEnumerator>* enumerator) = 0;
    // Slot 23: copying is not supported: -5 for an invalid path, else -1. Base: -1.
    [[nodiscard]] virtual YResult copyItemAtPath(YString* source, YString* destination);
    // Slot 24: rename(). Invalid paths -5. Base: -1.
    [[nodiscard]] virtual YResult moveItemAtPath(YString* source, YString* destination);
    // Slot 25: a symbolic link at path whose target is destination. Invalid paths -5. Base: -1.
    [[nodiscard]] virtual YResult createSymbolicLinkAtPath(YString* path, YString* destination);
    // Slot 26: the link's target text (at most 4096 bytes). Invalid path -1. Base: -7.
    [[nodiscard]] virtual YResult destinationOfSymbolicLinkAtPath(YString* path,
                                                                  YSmartPtr<YString>* destination);
    // Slot 27 (purpose not given). Base: -1.
    [[nodiscard]] virtual YResult unnamedSlot27();
    // Slots 28 to 30 (base): the file-handle factories (foundation/YFileHandle.h); *handle replaced
    // only on success.
    [[nodiscard]] virtual YResult fileHandleForReadingAtPath(YString* path, YSmartPtr<YFileHandle>* handle);
    [[nodiscard]] virtual YResult fileHandleForWritingAtPath(YString* path, YSmartPtr<YFileHandle>* handle);
    [[nodiscard]] virtual YResult fileHandleForAppendingAtPath(YString* path, YSmartPtr<YFileHandle>* handle);
    // Slots 31 to 34 (purposes not given): -1.
    [[nodiscard]] virtual YResult unnamedSlot31();
    [[nodiscard]] virtual YResult unnamedSlot32();
    [[nodiscard]] virtual YResult unnamedSlot33();
    [[nodiscard]] virtual YResult unnamedSlot34();

    // The registry's shared instance for "YFileManager"; null when nothing is registered.
    static YSmartPtr<YFileManager> defaultManager();

    // True for a path that is neither null nor empty.
    static bool isValidPath(YString* path);

protected:
    YFileManager() = default;
};
