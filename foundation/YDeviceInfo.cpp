/*
 * Provides the fallback answers of the device query interface, which a platform subclass completes
 * through its pure virtual methods. Some fallbacks are computed from those methods by virtual
 * calls, so the operating-system name, tag and macOS checks follow whatever osType and osVersion
 * report. Others have nothing to derive from and give null, zero or an empty action until
 * overridden. Callers reach the shared object through the class factory, which looks it up by type
 * name.
 */
#include "foundation/YDeviceInfo.h"

#include "foundation/YCPUInfo.h"
#include "foundation/YClassFactory.h"
#include "foundation/YDictionary.h"
#include "foundation/YLocker.h"
#include "foundation/YString.h"

namespace {

struct OSType {
    const char* tag;
    const char* name;
};

// By type code.
constexpr OSType kOSTypes[] = {
    {"macOS", "Mac OS X"},   {"iOS", "iOS"},         {"android", "Android"},
    {"windows", "Windows"},  {"windowsrt", "Windows RT"}, {"windowsphone", "Windows Phone"},
    {"linux", "Linux"},      {"freebsd", "FreeBSD"}, {"tvOS", "tvOS"},
    {"wasm", "wasm"},
};

// A row's position is its type code, so the rows must keep the order of the kYDeviceOS constants:
// code 6 gives the Linux row. With ten rows, codes 0 to 9 pass, while -1 and 10 give null.
const OSType* osTypeEntry(int32_t type) {
    if (type < 0 || static_cast<size_t>(type) >= sizeof kOSTypes / sizeof kOSTypes[0])
        return nullptr;
    return &kOSTypes[type];
}

}  // namespace

YDeviceInfo::YDeviceInfo() {}

YDeviceInfo::~YDeviceInfo() {}

YSmartPtr<YDeviceInfo> YDeviceInfo::sharedInstance() {
    YSmartPtr<YClassFactory> factory = YClassFactory::shared();
    if (!factory)
        return nullptr;
    return factory->sharedInstanceAs<YDeviceInfo>(YDeviceInfo_statics::typeNameVal);
}

YSmartPtr<YString> YDeviceInfo::additionalDeviceInfoString() {
    return nullptr;
}

YSmartPtr<YDictionary> YDeviceInfo::additionalDeviceInfoDict() {
    return nullptr;
}

YSmartPtr<YString> YDeviceInfo::deviceInfoString() {
    return nullptr;
}

YSmartPtr<YDictionary> YDeviceInfo::deviceInfoDict() {
    return nullptr;
}

YSmartPtr<YString> YDeviceInfo::deviceUIDHardware() {
    return deviceUID();
}

YSmartPtr<YString> YDeviceInfo::deviceUIDSoftware() {
    return nullptr;
}

void YDeviceInfo::regenerateDeviceUIDSoftware() {}

YSmartPtr<YString> YDeviceInfo::deviceUIDSoftwareIfAny() {
    return nullptr;
}

YSmartPtr<YString> YDeviceInfo::machineName() {
    return nullptr;
}

YSmartPtr<YObject> YDeviceInfo::spareSlot13() {
    return nullptr;
}

YSmartPtr<YString> YDeviceInfo::cpuModel() {
    return nullptr;
}

int32_t YDeviceInfo::cpuLogicalCores() {
    return cpuCount();
}

int32_t YDeviceInfo::cpuPhysicalCores() {
    return cpuCount();
}

double YDeviceInfo::processCPUUsage() {
    return 0.0;
}

YSmartPtr<YString> YDeviceInfo::osDescription() {
    const OSType* entry = osTypeEntry(osType());
    return entry ? YString::stringWithUTF8String(entry->name) : nullptr;
}

YSmartPtr<YString> YDeviceInfo::osVersionString() {
    // Zeroed first so that a part the implementation leaves untouched prints as 0 and not as an
    // indeterminate value; 10, 15 and 7 become "10.15.7".
    int32_t major = 0, minor = 0, patch = 0;
    osVersion(&major, &minor, &patch);
    return YString::stringWithUTF8Format("%d.%d.%d", major, minor, patch);
}

YSmartPtr<YString> YDeviceInfo::osName() {
    return nullptr;
}

YSmartPtr<YString> YDeviceInfo::osEdition() {
    return nullptr;
}

YSmartPtr<YString> YDeviceInfo::osServicePack() {
    return nullptr;
}

YSmartPtr<YString> YDeviceInfo::osTag() {
    const OSType* entry = osTypeEntry(osType());
    return YString::stringWithUTF8String(entry ? entry->tag : "unknown");
}

bool YDeviceInfo::isMacOSAtLeast(int32_t minor) {
    // Tested first because the comparison below looks at numbers alone: version 14 of another
    // system would pass it.
    if (osType() != kYDeviceOSMacOS)
        return false;
    int32_t major = 0, actualMinor = 0;
    osVersion(&major, &actualMinor, nullptr);
    // The argument counts within 10.x, and a later major passes whatever its minor. For minor 15,
    // version 11.2 passes on its major, 10.15 passes on its minor and 10.14 fails.
    return major > 10 || (major == 10 && actualMinor >= minor);
}

bool YDeviceInfo::isMacOS10_6OrLater() {
    return isMacOSAtLeast(6);
}
bool YDeviceInfo::isMacOS10_7OrLater() {
    return isMacOSAtLeast(7);
}
bool YDeviceInfo::isMacOS10_8OrLater() {
    return isMacOSAtLeast(8);
}
bool YDeviceInfo::isMacOS10_9OrLater() {
    return isMacOSAtLeast(9);
}
bool YDeviceInfo::isMacOS10_10OrLater() {
    return isMacOSAtLeast(10);
}
bool YDeviceInfo::isMacOS10_11OrLater() {
    return isMacOSAtLeast(11);
}
bool YDeviceInfo::isMacOS10_12OrLater() {
    return isMacOSAtLeast(12);
}
bool YDeviceInfo::isMacOS10_13OrLater() {
    return isMacOSAtLeast(13);
}
bool YDeviceInfo::isMacOS10_14OrLater() {
    return isMacOSAtLeast(14);
}
bool YDeviceInfo::isMacOS10_15OrLater() {
    return isMacOSAtLeast(15);
}

int32_t YDeviceInfo::spareSlot38() {
    return 0;
}

int32_t YDeviceInfo::spareSlot39() {
    return 0;
}

int32_t YDeviceInfo::cpuArchitecture() {
    YSmartPtr<YCPUInfo> info = YCPUInfo::sharedInfo();
    return info ? info->architecture() : 0;
}
