/*
 * Supplies the default answers for directory queries, mostly null for "not known here", and
 * creates the concrete object that overrides them through the class factory.
 */
#include "foundation/YSystemDirectories.h"

#include "foundation/YClassFactory.h"
#include "foundation/YString.h"

YSmartPtr<YString> YSystemDirectories::executablePath() {
    return nullptr;
}

YSmartPtr<YString> YSystemDirectories::unnamedSlot15() {
    return nullptr;
}

YSmartPtr<YString> YSystemDirectories::unnamedSlot16() {
    return nullptr;
}

YSmartPtr<YString> YSystemDirectories::unnamedSlot17() {
    return nullptr;
}

YSmartPtr<YString> YSystemDirectories::unnamedSlot18() {
    return nullptr;
}

YSmartPtr<YString> YSystemDirectories::temporaryDirectory() {
    return nullptr;
}

YSmartPtr<YString> YSystemDirectories::volumesDirectory() {
    return nullptr;
}

YSmartPtr<YString> YSystemDirectories::unnamedSlot22() {
    // Goes through the virtual homeDirectory, so a subclass that supplies the home gets this
    // answer as well, including null when it has none.
    return homeDirectory();
}

YSmartPtr<YString> YSystemDirectories::documentsDirectory() {
    return homeDirectory();
}

YSmartPtr<YString> YSystemDirectories::musicDirectory() {
    return nullptr;
}

YSmartPtr<YString> YSystemDirectories::picturesDirectory() {
    return nullptr;
}

YSmartPtr<YString> YSystemDirectories::videosDirectory() {
    return nullptr;
}

YSmartPtr<YString> YSystemDirectories::unnamedSlot29() {
    return nullptr;
}

YSmartPtr<YString> YSystemDirectories::unnamedSlot30() {
    return nullptr;
}

YSmartPtr<YSystemDirectories> YSystemDirectories::systemDirectories() {
    // The lookup uses the abstract type's name, so callers need not know the platform class. Each
    // call asks for a new instance, and the result must be checked for null before use.
    YSmartPtr<YClassFactory> factory = YClassFactory::shared();
    return factory->createInstanceAs<YSystemDirectories>(YSystemDirectories_statics::typeNameVal, 0);
}
