#pragma once

#include "foundation/YInherits.h"
#include "foundation/YSmartPtr.h"

class YString;

// The well-known directories of the current user. Each operation answers a new path string or null.
// An object has no lock: its fields are fixed at construction and every query reads the file system
// anew, so it may be used from several threads.
Y_STATICS(YSystemDirectories);

class YSystemDirectories : public YInherits<YObject, YSystemDirectories_statics::typeNameVal> {
public:
    // Slot 11: the running program's file. Base: null.
    virtual YSmartPtr<YString> executablePath();
    // Slot 12: home joined with "Documents".
    virtual YSmartPtr<YString> homeDocumentsDirectory() = 0;
    // Slot 13 (purpose not given).
    virtual YSmartPtr<YString> unnamedSlot13() = 0;
    // Slot 14: home/.config/name, made with intermediate directories when create is set (null when
    // that fails).
    virtual YSmartPtr<YString> configurationDirectory(YString* name, bool create) = 0;
    // Slots 15 to 18 (purposes not given): null.
    virtual YSmartPtr<YString> unnamedSlot15();
    virtual YSmartPtr<YString> unnamedSlot16();
    virtual YSmartPtr<YString> unnamedSlot17();
    virtual YSmartPtr<YString> unnamedSlot18();
    // Slot 19. Base: null.
    virtual YSmartPtr<YString> temporaryDirectory();
    // Slot 20. Base: null.
    virtual YSmartPtr<YString> volumesDirectory();
    // Slot 21.
    virtual YSmartPtr<YString> homeDirectory() = 0;
    // Slot 22 (purpose not given): slot 21.
    virtual YSmartPtr<YString> unnamedSlot22();
    // Slots 23, 24.
    virtual YSmartPtr<YString> desktopDirectory() = 0;
    virtual YSmartPtr<YString> downloadsDirectory() = 0;
    // Slot 25. Base: slot 21.
    virtual YSmartPtr<YString> documentsDirectory();
    // Slots 26 to 28: null.
    virtual YSmartPtr<YString> musicDirectory();
    virtual YSmartPtr<YString> picturesDirectory();
    virtual YSmartPtr<YString> videosDirectory();
    // Slots 29, 30 (purposes not given): null.
    virtual YSmartPtr<YString> unnamedSlot29();
    virtual YSmartPtr<YString> unnamedSlot30();

    // A new, newly filled instance of the registry's first implementation of "YSystemDirectories";
    // null when none is registered.
    static YSmartPtr<YSystemDirectories> systemDirectories();

protected:
    YSystemDirectories() = default;
};
