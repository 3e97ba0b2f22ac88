#pragma once

#include "foundation/YClassFactory.h"
#include "foundation/YFileManager.h"

// The POSIX file manager, registered as the implementation of "YFileManager". No fields; logs under
// the tag "FileManagerPosix" (warn for refused system calls, debug for invalid input).
Y_STATICS(YFileManagerPosix);

class YFileManagerPosix final : public YInherits<YFileManager, YFileManagerPosix_statics::typeNameVal> {
public:
    YFileManagerPosix() = default;

    YResult createDirectoryAtPath(YString* path,
                                  bool withIntermediateDirectories,
                                  YDictionary* attributes) override;
    bool fileExistsAtPathTraverseLink(YString* path, bool traverseLink, bool* isDirectory) override;
    bool isSymbolicLinkAtPath(YString* path) override;
    YSmartPtr<YMutableDictionary> attributesOfItemAtPath(YString* path, YSmartPtr<YError>* error) override;
    YResult setAttributesOfItemAtPath(YDictionary* attributes, YString* path) override;
    YResult removeItemAtPath(YString* path) override;
    YSmartPtr<YMutableArray> contentsOfDirectoryAtPath(YString* path, YSmartPtr<YError>* error) override;
    YResult createEnumeratorAtPath(YString* path, YSmartPtr<YDirectoryEnumerator>* enumerator) override;
    YResult copyItemAtPath(YString* source, YString* destination) override;
    YResult moveItemAtPath(YString* source, YString* destination) override;
    YResult createSymbolicLinkAtPath(YString* path, YString* destination) override;
    YResult destinationOfSymbolicLinkAtPath(YString* path, YSmartPtr<YString>* destination) override;
    YResult unnamedSlot27() override;

private:
    // Removes a directory tree, contents first, without following links.
    YResult removeTree(const char* path);
};
