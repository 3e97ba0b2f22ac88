// The class registrations of the foundation library, in their fixed order.
//
// C++ does not order dynamic initialisers across translation units, so every registration of this
// library is one row of the table below and one initialiser runs the table from top to bottom. The
// order of the rows is the order of each chain (the first implementation registered under an
// abstract name heads its chain, the later ones follow newest first). Each library that registers
// classes has one such file; every chain lies within one library, so the order across libraries does
// not matter.
//
// Nothing refers to this file, and a static library would drop it: it is built as an object library
// that every binary linking foundation links (yk_add_library in cmake/YkLibrary.cmake).

#include "foundation/YAppSettings.h"
#include "foundation/YCPUInfoLinux.h"
#include "foundation/YClassFactory.h"
#include "foundation/YCommandLine.h"
#include "foundation/YFileManagerPosix.h"
#include "foundation/YIOLoop.h"
#include "foundation/YLocale.h"
#include "foundation/YNull.h"
#include "foundation/YRegex.h"
#include "foundation/YSystemDirectoriesLinux.h"

namespace {

// Rows in the order of the system's registration list.
constexpr YClassRegistration kRegistrations[] = {
    {YFileManagerPosix_statics::typeNameVal, YFileManager_statics::typeNameVal,
     yClassCreator<YFileManagerPosix>},
    {YLocaleLinux_statics::typeNameVal, YLocale_statics::typeNameVal, yClassCreator<YLocaleLinux>},
    {YCPUInfoLinux_statics::typeNameVal, YCPUInfo_statics::typeNameVal, yClassCreator<YCPUInfoLinux>},
    {YSystemDirectoriesLinux_statics::typeNameVal, YSystemDirectories_statics::typeNameVal,
     yClassCreator<YSystemDirectoriesLinux>},
    {YNull_statics::typeNameVal, nullptr, yClassCreator<YNull>},
    {YCommandLine_statics::typeNameVal, nullptr, yClassCreator<YCommandLine>},
    {YAppSettingsGeneric_statics::typeNameVal, YAppSettings_statics::typeNameVal,
     yClassCreator<YAppSettingsGeneric>},
    {YIOLoop_statics::typeNameVal, YRunLoop_statics::typeNameVal, yClassCreator<YIOLoop>},
    {YRegexCache_statics::typeNameVal, nullptr, yClassCreator<YRegexCache>},
};

[[maybe_unused]] const bool gRegistered = yRegisterClasses(kRegistrations);

}  // namespace
