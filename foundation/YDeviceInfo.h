#pragma once

#include "foundation/YRecursiveMutex.h"

#include <cstdint>

#include "foundation/YInherits.h"
#include "foundation/YSmartPtr.h"

class YDictionary;
class YString;

// Operating-system type codes of YDeviceInfo::osType.
enum : int32_t {
    kYDeviceOSMacOS = 0,
    kYDeviceOSiOS = 1,
    kYDeviceOSAndroid = 2,
    kYDeviceOSWindows = 3,
    kYDeviceOSWindowsRT = 4,
    kYDeviceOSWindowsPhone = 5,
    kYDeviceOSLinux = 6,
    kYDeviceOSFreeBSD = 7,
    kYDeviceOStvOS = 8,
    kYDeviceOSWasm = 9,
};

// Who and what the computer is: identifiers, machine and processor facts, the operating system.
// Declared here so that every layer can ask for it; the implementation of the platform registers
// itself in the class registry under "YDeviceInfo" and sharedInstance answers it.
//
// Every string or object result is retained by the caller; null means none. Threads: any; the
// implementation guards what it caches with the recursive mutex.
Y_STATICS(YDeviceInfo);

class YDeviceInfo : public YInherits<YObject, YDeviceInfo_statics::typeNameVal> {
public:
    ~YDeviceInfo() override;
    YDeviceInfo(const YDeviceInfo&) = delete;
    YDeviceInfo& operator=(const YDeviceInfo&) = delete;

    // The registry's shared "YDeviceInfo", or null when no implementation is linked.
    static YSmartPtr<YDeviceInfo> sharedInstance();

    // Slots 11 to 50, in this order.
    virtual YSmartPtr<YString> additionalDeviceInfoString();
    virtual YSmartPtr<YDictionary> additionalDeviceInfoDict();
    virtual YSmartPtr<YString> deviceInfoString();
    virtual YSmartPtr<YDictionary> deviceInfoDict();
    virtual YSmartPtr<YString> deviceUID() = 0;
    // Base: deviceUID.
    virtual YSmartPtr<YString> deviceUIDHardware();
    virtual YSmartPtr<YString> deviceUIDSoftware();
    virtual void regenerateDeviceUIDSoftware();
    virtual YSmartPtr<YString> deviceUIDSoftwareIfAny();
    virtual YSmartPtr<YString> serialNumber() = 0;
    virtual YSmartPtr<YString> model() = 0;
    virtual YSmartPtr<YString> machineName();
    virtual YSmartPtr<YObject> spareSlot13();
    virtual YSmartPtr<YString> cpuModel();
    virtual int32_t cpuCount() = 0;
    // Base: cpuCount.
    virtual int32_t cpuLogicalCores();
    virtual int32_t cpuPhysicalCores();
    // MHz.
    virtual int32_t cpuMHz() = 0;
    // Percent; base 0.
    virtual double processCPUUsage();
    virtual int32_t osType() = 0;
    // Each out-parameter may be null.
    virtual void osVersion(int32_t* major, int32_t* minor, int32_t* patch) = 0;
    // Base: the name of the osType ("Linux" for 6), null for an unknown type.
    virtual YSmartPtr<YString> osDescription();
    // Base: "%d.%d.%d" of osVersion.
    virtual YSmartPtr<YString> osVersionString();
    virtual YSmartPtr<YString> osName();
    virtual YSmartPtr<YString> osEdition();
    virtual YSmartPtr<YString> osServicePack();
    // Base: the tag of the osType ("linux" for 6), "unknown" for an unknown type.
    virtual YSmartPtr<YString> osTag();
    // True only on macOS of at least that version.
    virtual bool isMacOS10_6OrLater();
    virtual bool isMacOS10_7OrLater();
    virtual bool isMacOS10_8OrLater();
    virtual bool isMacOS10_9OrLater();
    virtual bool isMacOS10_10OrLater();
    virtual bool isMacOS10_11OrLater();
    virtual bool isMacOS10_12OrLater();
    virtual bool isMacOS10_13OrLater();
    virtual bool isMacOS10_14OrLater();
    virtual bool isMacOS10_15OrLater();
    virtual int32_t spareSlot38();
    virtual int32_t spareSlot39();
    // The shared YCPUInfo's architecture code, 0 without one.
    virtual int32_t cpuArchitecture();

protected:
    YDeviceInfo();
    YRecursiveMutex* lock() { return &m_lock; }

private:
    bool isMacOSAtLeast(int32_t minor);
    YRecursiveMutex m_lock;  // recursive
};
