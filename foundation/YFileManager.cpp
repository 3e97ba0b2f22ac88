/*
 * Supplies the file-manager operations that can be built from other parts of the framework, and
 * fixed answers for the rest. Whole-file reads and writes take their YFileHandle through the
 * class's own virtual handle methods, so a subclass that overrides those also changes
 * contentsAtPath and createFileAtPath. Existence tests and enumeration forward to methods that a
 * subclass has to provide. The remaining operations touch nothing on disk and return a constant
 * until they are overridden.
 */
#include "foundation/YFileManager.h"

#include "foundation/YClassFactory.h"
#include "foundation/YData.h"
#include "foundation/YDirectoryEnumerator.h"
#include "foundation/YFileHandle.h"
#include "foundation/YString.h"

// These const arrays have external linkage only because the header declares them extern first;
// without that include each would be private to this source file. The text is what dictionaries
// are matched by, so changing a string changes the key.
const char kYFileManagerFileType[] = "kYFileManagerFileType";
const char kYFileManagerFileSize[] = "kYFileManagerFileSize";
const char kYFileManagerAccessDate[] = "kYFileManagerAccessDate";
const char kYFileManagerAttributeModificationDate[] = "kYFileManagerAttributeModificationDate";
const char kYFileManagerFileModificationDate[] = "kYFileManagerFileModificationDate";
const char kYFileManagerFileCreationDate[] = "kYFileManagerFileCreationDate";
const char kYFileOwnerAccountID[] = "kYFileOwnerAccountID";
const char kYFileGroupOwnerAccountID[] = "kYFileGroupOwnerAccountID";
const char kYFilePosixPermissions[] = "kYFilePosixPermissions";

// Values stored under kYFileManagerFileType, not keys themselves.
const char kYFileManagerFileTypeFIFO[] = "kYFileManagerFileTypeFIFO";
const char kYFileManagerFileTypeCharacterSpecial[] = "kYFileManagerFileTypeCharacterSpecial";
const char kYFileManagerFileTypeDirectory[] = "kYFileManagerFileTypeDirectory";
const char kYFileManagerFileTypeBlockSpecial[] = "kYFileManagerFileTypeBlockSpecial";
const char kYFileManagerFileTypeRegular[] = "kYFileManagerFileTypeRegular";
const char kYFileManagerFileTypeSymbolicLink[] = "kYFileManagerFileTypeSymbolicLink";
const char kYFileManagerFileTypeSocket[] = "kYFileManagerFileTypeSocket";
const char kYFileManagerFileTypeUnknown[] = "kYFileManagerFileTypeUnknown";

namespace {

// Whole-file reads stop below 2 GiB: one read call and a 32-bit length must hold the file.
constexpr int64_t kMaxWholeFileSize = 2147483646;

}  // namespace

// Measures the file by seeking to its end, then rewinds and fills a buffer of exactly that size
// with one read.
YSmartPtr<YData> YFileManager::contentsAtPath(YString* path) {
    YSmartPtr<YFileHandle> handle;
    if (fileHandleForReadingAtPath(path, &handle) < 0 || !handle)
        return nullptr;
    const int64_t size = handle->seekToEndOfFile();
    // A negative size is a failed seek. 2147483646 bytes still pass; 2147483647 do not.
    if (size < 0 || size > kMaxWholeFileSize)
        return nullptr;
    YSmartPtr<YMutableData> data = YMutableData::dataWithLength(static_cast<uint64_t>(size));
    // With nothing to fetch, the rewind and the read are skipped, so reaching the end of an empty
    // file is not taken for a failure.
    if (size == 0)
        return YSmartPtr<YData>(data.get());
    // Measuring left the offset at the end; without this the read would start there.
    if (handle->seekToFileOffset(0) < 0)
        return nullptr;
    uint64_t count = 0;
    if (handle->readBytes(data->mutableBytes(), static_cast<uint64_t>(size), &count) != 0)
        return nullptr;
    return YSmartPtr<YData>(data.get());
}

YResult YFileManager::createFileAtPath(YString* path, YData* data, YDictionary* attributes) {
    (void)attributes;
    YSmartPtr<YFileHandle> handle;
    // The open comes before the test of data, which is why a null data still leaves a created or
    // truncated file behind.
    if (fileHandleForWritingAtPath(path, &handle) < 0 || !handle || !data)
        return kYResultFail;
    uint64_t written = 0;
    const YResult result = handle->writeBytes(data->bytes(), data->length(), &written);
    if (result < 0)
        return result;
    // A write can succeed for part of the data: with 10 bytes given and 6 taken the answer is
    // kYResultFail, and the 6 bytes stay in the file.
    if (written < data->length())
        return kYResultFail;
    return kYResultOK;
}

bool YFileManager::fileExistsAtPath(YString* path, bool* isDirectory) {
    return fileExistsAtPathTraverseLink(path, true, isDirectory);
}

bool YFileManager::isSymbolicLinkAtPath(YString* path) {
    (void)path;
    return false;
}

YResult YFileManager::setAttributesOfItemAtPath(YDictionary* attributes, YString* path) {
    (void)attributes;
    (void)path;
    return kYResultFail;
}

// Drops the failure code; callers that need the reason use createEnumeratorAtPath.
YSmartPtr<YDirectoryEnumerator> YFileManager::enumeratorAtPath(YString* path) {
    YSmartPtr<YDirectoryEnumerator> enumerator;
    if (createEnumeratorAtPath(path, &enumerator) < 0)
        return nullptr;
    return enumerator;
}

YResult YFileManager::copyItemAtPath(YString* source, YString* destination) {
    (void)source;
    (void)destination;
    return kYResultFail;
}

YResult YFileManager::moveItemAtPath(YString* source, YString* destination) {
    (void)source;
    (void)destination;
    return kYResultFail;
}

YResult YFileManager::createSymbolicLinkAtPath(YString* path, YString* destination) {
    (void)path;
    (void)destination;
    return kYResultFail;
}

// Answers a different code from its neighbours and leaves *destination as it was.
YResult YFileManager::destinationOfSymbolicLinkAtPath(YString* path, YSmartPtr<YString>* destination) {
    (void)path;
    (void)destination;
    return kYResultNotImplemented;
}

YResult YFileManager::unnamedSlot27() {
    return kYResultFail;
}

YResult YFileManager::fileHandleForReadingAtPath(YString* path, YSmartPtr<YFileHandle>* handle) {
    return YFileHandle::createFileHandleForReadingAtPath(path, handle);
}

YResult YFileManager::fileHandleForWritingAtPath(YString* path, YSmartPtr<YFileHandle>* handle) {
    return YFileHandle::createFileHandleForWritingAtPath(path, handle);
}

YResult YFileManager::fileHandleForAppendingAtPath(YString* path, YSmartPtr<YFileHandle>* handle) {
    return YFileHandle::createFileHandleForAppendingAtPath(path, handle);
}

YResult YFileManager::unnamedSlot31() {
    return kYResultFail;
}

YResult YFileManager::unnamedSlot32() {
    return kYResultFail;
}

YResult YFileManager::unnamedSlot33() {
    return kYResultFail;
}

YResult YFileManager::unnamedSlot34() {
    return kYResultFail;
}

// The lookup uses the abstract class's name, so whatever is registered under it decides the
// implementation. Test the result for null before use.
YSmartPtr<YFileManager> YFileManager::defaultManager() {
    YSmartPtr<YClassFactory> factory = YClassFactory::shared();
    return factory->sharedInstanceAs<YFileManager>(YFileManager_statics::typeNameVal);
}

// Looks at the string only, not at the disk: a path to a missing item is valid.
bool YFileManager::isValidPath(YString* path) {
    return path && path->length() != 0;
}
