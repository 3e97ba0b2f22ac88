#pragma once

#include "foundation/YDeviceInfo.h"

// The device information of Linux: operating-system type 6 ("linux"), version 0.0.0 (the kernel
// release is not a version of the system the viewer knows).
Y_STATICS(YDeviceInfo_Linux);

class YDeviceInfo_Linux final : public YInherits<YDeviceInfo, YDeviceInfo_Linux_statics::typeNameVal> {
public:
    YDeviceInfo_Linux() = default;

    YSmartPtr<YString> deviceUID() override;
    YSmartPtr<YString> serialNumber() override;
    YSmartPtr<YString> model() override;
    // Online logical processors, at least 1.
    int32_t cpuCount() override;
    int32_t cpuMHz() override;
    int32_t osType() override;
    void osVersion(int32_t* major, int32_t* minor, int32_t* patch) override;
    YSmartPtr<YString> osTag() override;
};
