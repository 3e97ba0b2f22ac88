/*
 * Carries out the file manager's operations with POSIX calls such as stat, mkdir, fts, readdir and
 * rename. A typical method checks its path, makes the call on the UTF-8 form and, on failure,
 * turns errno into a YResult before logging, since a log call may change errno. Creating
 * directories with intermediates and removing items both probe with fileExistsAtPathTraverseLink
 * first; removal then deletes a single item or hands the path to removeTree. Nothing is kept from
 * one call to the next, so the disk may change between a probe and the step after it.
 */
#include "foundation/YFileManagerPosix.h"

#include <dirent.h>
#include <fts.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "foundation/YArray.h"
#include "foundation/YConstantString.h"
#include "foundation/YDate.h"
#include "foundation/YDictionary.h"
#include "foundation/YDirectoryEnumerator.h"
#include "foundation/YError.h"
#include "foundation/YFilesLogPrivate.h"
#include "foundation/YHandle.h"
#include "foundation/YMutableString.h"
#include "foundation/YNumber.h"
#include "foundation/YResultPosix.h"
#include "foundation/YString.h"

namespace {

constexpr char kFileManagerPosixLogTag[] = "FileManagerPosix";
// readlink answers at most this many bytes of a link's target.
constexpr size_t kLinkBufferSize = 4096;
// The umask still applies: with 022 a new directory ends up as 0755.
constexpr mode_t kDefaultDirectoryMode = 0777;

// Both strings are passed to every format, so a format may hold one or two %s, filled in the order
// a, b. One with two needs b given, or a null would reach the second %s.
void logWarn(const char* format, const char* a, const char* b = nullptr) {
    yFilesLog(kFileManagerPosixLogTag, kYFilesLogWarn, format, a, b);
}

// Called on failure paths only, so after a success *error still holds its earlier value. Callers
// should judge by the null result, not by *error.
void storeError(YSmartPtr<YError>* error, YResult code) {
    if (error)
        *error = YError::errorWithCode(code, nullptr);
}

// The macros compare the type bits of the mode, which hold one type at a time, so the order of the
// tests does not matter: 0100644 is regular, 0040755 a directory. A symbolic link shows up only in
// a mode taken from lstat, because stat describes the target.
const char* fileTypeForMode(mode_t mode) {
    if (S_ISFIFO(mode))
        return kYFileManagerFileTypeFIFO;
    if (S_ISCHR(mode))
        return kYFileManagerFileTypeCharacterSpecial;
    if (S_ISDIR(mode))
        return kYFileManagerFileTypeDirectory;
    if (S_ISBLK(mode))
        return kYFileManagerFileTypeBlockSpecial;
    if (S_ISREG(mode))
        return kYFileManagerFileTypeRegular;
    if (S_ISLNK(mode))
        return kYFileManagerFileTypeSymbolicLink;
    if (S_ISSOCK(mode))
        return kYFileManagerFileTypeSocket;
    return kYFileManagerFileTypeUnknown;
}

// Compares text rather than addresses, so a key string that a caller built itself matches too.
bool isKey(YString* key, const char* name) {
    return YString::isEqualStrings(key, yConstantString(name));
}

// The value under key as a number; null when absent or of another type.
YNumber* numberValue(YObject* value) {
    return yQuery<YNumber>(value);
}

// Compares the whole name, so entries such as ".config" or "..." do not match.
bool fileManagerPosixIsDotOrDotDot(const char* name) {
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// The fts walk, closed on every way out.
using YFTSPtr = YHandle<FTS, fts_close>;

}  // namespace

// Without intermediates one mkdir does the work, and a directory that already exists is a failure.
// With them, components are joined one by one, existing prefixes are stepped over and creation
// starts at the first missing one. For components a, b, c with only a present, the loop stops at
// index 1, a/b gets the requested mode and a/b/c gets 0777, both less the umask. Directories made
// before a failure are not removed again.
YResult YFileManagerPosix::createDirectoryAtPath(YString* path,
                                                 bool withIntermediateDirectories,
                                                 YDictionary* attributes) {
    if (!path)
        return kYResultInvalidArguments;
    YSmartPtr<YArray> components = path->pathComponents();
    const uint64_t count = components ? components->count() : 0;
    if (count == 0)
        return kYResultInvalidArguments;

    mode_t mode = kDefaultDirectoryMode;
    if (attributes) {
        // A missing value, or one that is not a YNumber, keeps the default instead of failing,
        // unlike setAttributesOfItemAtPath. The number is the mode itself: 0700 is passed as 448.
        YSmartPtr<YObject> value = attributes->objectForKey(yConstantString(kYFilePosixPermissions));
        if (YNumber* number = numberValue(value))
            mode = static_cast<mode_t>(number->intValue());
    }

    if (!withIntermediateDirectories) {
        const char* name = path->UTF8String();
        if (mkdir(name, mode) != 0) {
            const YResult code = YResultPosix::resultForLastError();
            logWarn("mkdir(%s) 1 error: %s.", name, resultName(code));
            return code;
        }
        return kYResultOK;
    }

    // Walk the existing prefixes; prefix holds components [0, index].
    YSmartPtr<YMutableString> prefix = YMutableString::string();
    uint64_t index = 0;
    for (; index < count; ++index) {
        YString* component = yQuery<YString>(components->objectAtIndexNoRetain(index));
        if (index == 0)
            prefix->setString(component);
        else
            prefix->appendPathComponent(component);
        bool isDirectory = false;
        // Links are followed, so a link to a directory serves as a prefix like the directory
        // itself.
        if (!fileExistsAtPathTraverseLink(prefix, true, &isDirectory))
            break;
        // A file stands where a directory is needed. The answer comes before any mkdir, so nothing
        // has been created.
        if (!isDirectory)
            return kYResultFail;
    }
    // No prefix was missing: the full path is already a directory. Its permissions are left as
    // they are, even when attributes name others.
    if (index == count)
        return kYResultOK;

    // The loop broke off with the missing component already appended, so prefix names exactly the
    // first directory to make.
    if (mkdir(prefix->UTF8String(), mode) != 0) {
        const YResult code = YResultPosix::resultForLastError();
        logWarn("mkdir(%s) 1 error: %s.", prefix->UTF8String(), resultName(code));
        return code;
    }
    // Starts one past the directory just made. Its parent being new, each deeper level is taken as
    // missing and created without a probe.
    for (++index; index < count; ++index) {
        prefix->appendPathComponent(yQuery<YString>(components->objectAtIndexNoRetain(index)));
        if (mkdir(prefix->UTF8String(), kDefaultDirectoryMode) != 0) {
            const YResult code = YResultPosix::resultForLastError();
            logWarn("mkdir(%s) 2 error: %s.", prefix->UTF8String(), resultName(code));
            return code;
        }
    }
    return kYResultOK;
}

bool YFileManagerPosix::fileExistsAtPathTraverseLink(YString* path, bool traverseLink, bool* isDirectory) {
    const char* name = YString::UTF8String(path);
    if (!name)
        return false;
    struct stat info;
    if ((traverseLink ? stat(name, &info) : lstat(name, &info)) != 0)
        return false;
    // Written only when the item exists, so callers initialise their flag first, as
    // createDirectoryAtPath and removeItemAtPath do. Without traversal a link to a directory gives
    // false, since the link itself is described.
    if (isDirectory)
        *isDirectory = S_ISDIR(info.st_mode);
    return true;
}

bool YFileManagerPosix::isSymbolicLinkAtPath(YString* path) {
    if (!isValidPath(path)) {
        yFilesLog(kFileManagerPosixLogTag, kYFilesLogDebug, "path invalid!");
        return false;
    }
    struct stat info;
    // It has to be lstat: stat would follow the link and report its target's type. A failure also
    // answers false, so false does not prove that the item exists.
    if (lstat(path->UTF8String(), &info) != 0) {
        const YResult code = YResultPosix::resultForLastError();
        yFilesLog(kFileManagerPosixLogTag, kYFilesLogDebug, "lstat() error: %s.", resultName(code));
        return false;
    }
    return S_ISLNK(info.st_mode);
}

// Builds the dictionary from a single lstat, so the values belong to one moment. For a symbolic
// link the size is the length of its target text, not the size of the file it points to.
YSmartPtr<YMutableDictionary> YFileManagerPosix::attributesOfItemAtPath(YString* path,
                                                                        YSmartPtr<YError>* error) {
    const char* name = YString::UTF8String(path);
    if (!name) {
        storeError(error, kYResultInvalidArguments);
        return nullptr;
    }
    struct stat info;
    if (lstat(name, &info) != 0) {
        storeError(error, YResultPosix::resultForLastError());
        return nullptr;
    }
    YSmartPtr<YMutableDictionary> attributes = YMutableDictionary::dictionary();
    attributes->setObjectForKey(yConstantString(fileTypeForMode(info.st_mode)),
                                yConstantString(kYFileManagerFileType));
    attributes->setObjectForKey(YNumber::numberWithInt64(info.st_size),
                                yConstantString(kYFileManagerFileSize));
    // Each date is stored only if its object could be made, so readers must allow for a missing
    // key.
    if (YSmartPtr<YDate> date = YDate::dateWithTimeIntervalSince1970(static_cast<double>(info.st_atime)))
        attributes->setObjectForKey(date, yConstantString(kYFileManagerAccessDate));
    if (YSmartPtr<YDate> date = YDate::dateWithTimeIntervalSince1970(static_cast<double>(info.st_ctime)))
        attributes->setObjectForKey(date, yConstantString(kYFileManagerAttributeModificationDate));
    if (YSmartPtr<YDate> date = YDate::dateWithTimeIntervalSince1970(static_cast<double>(info.st_mtime)))
        attributes->setObjectForKey(date, yConstantString(kYFileManagerFileModificationDate));
    attributes->setObjectForKey(YNumber::numberWithUnsignedInt(info.st_uid),
                                yConstantString(kYFileOwnerAccountID));
    attributes->setObjectForKey(YNumber::numberWithUnsignedInt(info.st_gid),
                                yConstantString(kYFileGroupOwnerAccountID));
    // Type bits are included: a regular file with 0644 gives 0100644, which is 33188. Mask with
    // 07777 to get the permissions alone.
    attributes->setObjectForKey(YNumber::numberWithUnsignedInt(info.st_mode),
                                yConstantString(kYFilePosixPermissions));
    return attributes;
}

// Applies the attributes one by one in the dictionary's iteration order and carries on after a
// failure, so a negative answer can mean that some were applied. A later failure replaces the code
// of an earlier one.
YResult YFileManagerPosix::setAttributesOfItemAtPath(YDictionary* attributes, YString* path) {
    const char* name = YString::UTF8String(path);
    if (!attributes || !name)
        return kYResultFail;
    YResult answer = kYResultOK;
    bool touchTimes = false;
    YDictionaryIterator iterator(attributes, kYDictionaryIterateKeys);
    YSmartPtr<YObject> value;
    // nextKey returns the key and puts its value into value; a null key ends the loop.
    while (YSmartPtr<YObject> keyObject = iterator.nextKey(value)) {
        YString* key = yQuery<YString>(keyObject.get());
        if (isKey(key, kYFilePosixPermissions) || isKey(key, kYFileOwnerAccountID) ||
            isKey(key, kYFileGroupOwnerAccountID)) {
            // A value that is not a number cannot be applied: the key fails with -5.
            YNumber* number = numberValue(value);
            if (!number) {
                answer = kYResultInvalidArguments;
                continue;
            }
            // For chown an id of -1 means "leave unchanged", which lets owner and group be set
            // separately, each without reading the other.
            int done;
            if (isKey(key, kYFilePosixPermissions))
                done = chmod(name, static_cast<mode_t>(number->unsignedIntValue()));
            else if (isKey(key, kYFileOwnerAccountID))
                done = chown(name, static_cast<uid_t>(number->unsignedIntValue()), static_cast<gid_t>(-1));
            else
                done = chown(name, static_cast<uid_t>(-1), static_cast<gid_t>(number->unsignedIntValue()));
            if (done != 0)
                answer = YResultPosix::resultForLastError();
        } else if (isKey(key, kYFileManagerAccessDate) || isKey(key, kYFileManagerFileModificationDate)) {
            // Only noted here, so that both date keys together cause a single utimes call after
            // the loop.
            touchTimes = true;
        } else if (isKey(key, kYFileManagerFileCreationDate) ||
                   isKey(key, kYFileManagerAttributeModificationDate)) {
            // Accepted; they have no effect.
        } else {
            // An unknown key is logged and does not change the answer. Passing on a dictionary
            // from attributesOfItemAtPath logs two such warnings, for the file type and the file
            // size. A key that is not a YString is shown by its description.
            YSmartPtr<YString> text = key ? YSmartPtr<YString>(key) : keyObject->description();
            yFilesLog(kFileManagerPosixLogTag, kYFilesLogWarn,
                      "setAttributesOfItemAtPath: unknown attribute: [%s].",
                      YString::UTF8String(text) ? YString::UTF8String(text) : "");
        }
    }
    if (touchTimes) {
        timeval now;
        gettimeofday(&now, nullptr);
        // The first entry is the access time, the second the modification time; utimes always sets
        // both.
        const timeval times[2] = {now, now};
        if (utimes(name, times) != 0)
            answer = YResultPosix::resultForLastError();
    }
    return answer;
}

// The probe follows links, so a link to a directory also goes to removeTree. There the walk sees
// the link itself and unlinks it, leaving the target directory alone.
YResult YFileManagerPosix::removeItemAtPath(YString* path) {
    if (!isValidPath(path)) {
        yFilesLog(kFileManagerPosixLogTag, kYFilesLogDebug, "path invalid!");
        return kYResultInvalidArguments;
    }
    bool isDirectory = false;
    if (!fileExistsAtPathTraverseLink(path, true, &isDirectory)) {
        yFilesLog(kFileManagerPosixLogTag, kYFilesLogDebug, "item not found.");
        return kYResultFileNotFound;
    }
    const char* name = path->UTF8String();
    if (!isDirectory) {
        if (remove(name) != 0) {
            const YResult code = YResultPosix::resultForLastError();
            logWarn("remove() error: %s.", resultName(code));
            return code;
        }
        return kYResultOK;
    }
    return removeTree(name);
}

// Walks the tree depth first. For a directory d holding a file f the entries are d before its
// contents (ignored), f (unlinked), then d again as FTS_DP (removed). A failed unlink or rmdir
// ends the walk at once, and what was deleted by then stays deleted.
YResult YFileManagerPosix::removeTree(const char* path) {
    // fts_open takes a null-terminated array of non-const strings, hence the cast and the second
    // element.
    char* roots[] = {const_cast<char*>(path), nullptr};
    // FTS_PHYSICAL reports links instead of following them, which keeps the removal inside the
    // tree. FTS_NOCHDIR stops fts from changing the working directory, which all threads share;
    // relative paths used elsewhere would otherwise resolve wrongly during the walk.
    YFTSPtr walk(fts_open(roots, FTS_PHYSICAL | FTS_NOCHDIR, nullptr));
    if (!walk)
        return YResultPosix::resultForLastError();
    YResult answer = kYResultOK;
    for (;;) {
        // fts_read returns null both at the end and on an error, and only errno tells them apart,
        // so a value left by an earlier call must be cleared before each read.
        errno = 0;
        FTSENT* entry = fts_read(walk.get());
        if (!entry) {
            if (errno != 0) {
                yFilesLog(kFileManagerPosixLogTag, kYFilesLogDebug, "err");
                answer = kYResultFail;
            }
            break;
        }
        switch (entry->fts_info) {
            case FTS_F:
            case FTS_SL:
            case FTS_SLNONE: {
                const int done = unlink(entry->fts_accpath);
                if (done != 0) {
                    // Taken before the log call, which could overwrite errno; the logged number is
                    // just unlink's return value.
                    const YResult code = YResultPosix::resultForLastError();
                    yFilesLog(kFileManagerPosixLogTag, kYFilesLogDebug, "failed to unlink %d", done);
                    return code;
                }
                break;
            }
            // The visit after the contents: rmdir needs an empty directory, so it cannot be done
            // on the first visit.
            case FTS_DP: {
                const int done = rmdir(entry->fts_accpath);
                if (done != 0) {
                    const YResult code = YResultPosix::resultForLastError();
                    yFilesLog(kFileManagerPosixLogTag, kYFilesLogDebug, "failed to remove dir %d", done);
                    return code;
                }
                break;
            }
            // An unreadable directory is noted and the walk goes on, so other items are still
            // removed. A later error may replace this code.
            case FTS_DNR:
                yFilesLog(kFileManagerPosixLogTag, kYFilesLogDebug, "dnr");
                answer = kYResultNoPermission;
                break;
            case FTS_ERR:
                yFilesLog(kFileManagerPosixLogTag, kYFilesLogDebug, "err");
                answer = kYResultFail;
                break;
            default:
                // Directories before their contents, FIFOs, sockets and devices: left alone.
                break;
        }
    }
    return answer;
}

YSmartPtr<YMutableArray> YFileManagerPosix::contentsOfDirectoryAtPath(YString* path,
                                                                      YSmartPtr<YError>* error) {
    const char* name = YString::UTF8String(path);
    if (!name) {
        yFilesLog(kFileManagerPosixLogTag, kYFilesLogDebug, "path invalid!");
        storeError(error, kYResultInvalidArguments);
        return nullptr;
    }
    DIR* directory = opendir(name);
    if (!directory) {
        // Saved at once because the log call may change errno before it is turned into a code.
        const int number = errno;
        yFilesLog(kFileManagerPosixLogTag, kYFilesLogDebug, "opendir err %d", number);
        storeError(error, number != 0 ? YResultPosix::resultForErrno(number) : kYResultFail);
        return nullptr;
    }
    YSmartPtr<YMutableArray> names = YMutableArray::array();
    while (const dirent* entry = readdir(directory)) {
        if (entry->d_type == DT_DIR && fileManagerPosixIsDotOrDotDot(entry->d_name))
            continue;
        // A name that is not UTF-8 cannot be handed on as a string; it is left out.
        if (YSmartPtr<YString> entryName = YString::stringWithUTF8String(entry->d_name))
            names->addObject(entryName);
    }
    // The names are complete by now, so a failed close is only logged and the list is still
    // returned.
    if (closedir(directory) != 0) {
        const YResult code = YResultPosix::resultForLastError();
        logWarn("closedir() error: %s.", resultName(code));
    }
    return names;
}

YResult YFileManagerPosix::createEnumeratorAtPath(YString* path,
                                                  YSmartPtr<YDirectoryEnumerator>* enumerator) {
    YSmartPtr<YDirectoryEnumeratorPosix> made = YDirectoryEnumeratorPosix::create(this);
    // The enumerator is opened before the caller's pointer is touched, so a failure leaves
    // *enumerator as it was. A null enumerator argument merely tests whether the path can be
    // opened.
    const YResult result = made->open(path);
    if (result < 0)
        return result;
    if (enumerator)
        *enumerator = made;
    return kYResultOK;
}

// Only the paths are checked, source first; no file is read or written, and two valid paths still
// end in kYResultFail.
YResult YFileManagerPosix::copyItemAtPath(YString* source, YString* destination) {
    if (!isValidPath(source)) {
        yFilesLog(kFileManagerPosixLogTag, kYFilesLogDebug, "sourcePath invalid!");
        return kYResultInvalidArguments;
    }
    if (!isValidPath(destination)) {
        yFilesLog(kFileManagerPosixLogTag, kYFilesLogDebug, "destinationPath invalid!");
        return kYResultInvalidArguments;
    }
    return kYResultFail;
}

YResult YFileManagerPosix::moveItemAtPath(YString* source, YString* destination) {
    if (!isValidPath(source)) {
        yFilesLog(kFileManagerPosixLogTag, kYFilesLogDebug, "sourcePath invalid!");
        return kYResultInvalidArguments;
    }
    if (!isValidPath(destination)) {
        yFilesLog(kFileManagerPosixLogTag, kYFilesLogDebug, "destinationPath invalid!");
        return kYResultInvalidArguments;
    }
    // rename replaces an existing destination file without asking and cannot cross file systems;
    // in that case it fails and the source stays in place.
    if (rename(source->UTF8String(), destination->UTF8String()) != 0) {
        const YResult code = YResultPosix::resultForLastError();
        logWarn("rename() error: %s.", resultName(code));
        return code;
    }
    return kYResultOK;
}

YResult YFileManagerPosix::createSymbolicLinkAtPath(YString* path, YString* destination) {
    if (!isValidPath(path)) {
        yFilesLog(kFileManagerPosixLogTag, kYFilesLogDebug, "path invalid!");
        return kYResultInvalidArguments;
    }
    if (!isValidPath(destination)) {
        yFilesLog(kFileManagerPosixLogTag, kYFilesLogInfo, "linkToPath invalid!");
        return kYResultInvalidArguments;
    }
    // symlink takes the target first and the new link second, the reverse of this method's
    // parameters. The target need not exist.
    if (symlink(destination->UTF8String(), path->UTF8String()) != 0) {
        const YResult code = YResultPosix::resultForLastError();
        logWarn("symlink() error: %s.", resultName(code));
        return code;
    }
    return kYResultOK;
}

YResult YFileManagerPosix::destinationOfSymbolicLinkAtPath(YString* path, YSmartPtr<YString>* destination) {
    if (!isValidPath(path)) {
        yFilesLog(kFileManagerPosixLogTag, kYFilesLogDebug, "path invalid!");
        return kYResultFail;
    }
    char buffer[kLinkBufferSize];
    // readlink adds no terminating zero, so the string below must be built from length and never
    // by scanning buffer.
    const ssize_t length = readlink(path->UTF8String(), buffer, sizeof buffer);
    if (length < 0) {
        const YResult code = YResultPosix::resultForLastError();
        logWarn("readlink() error: %s.", resultName(code));
        return code;
    }
    YSmartPtr<YString> target =
        YString::stringWithBytes(buffer, static_cast<uint64_t>(length), YStringEncodingUTF8);
    // A target that is not UTF-8 has no string form: a failure rather than a null answer.
    if (!target)
        return kYResultFail;
    // With a null destination the call still tells whether the link can be read and its target is
    // UTF-8.
    if (destination)
        *destination = target;
    return kYResultOK;
}

// Does nothing and reports success, where the base class answers kYResultFail.
YResult YFileManagerPosix::unnamedSlot27() {
    return kYResultOK;
}
