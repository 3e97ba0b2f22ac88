/*
 * Answers device queries on Linux mostly with fixed placeholders; only the processor count is read
 * from the system.
 */
#include "Agent/Sources/YDeviceInfo_Linux.h"

#include <unistd.h>

#include "foundation/YString.h"

YSmartPtr<YString> YDeviceInfo_Linux::deviceUID() {
    return nullptr;
}

YSmartPtr<YString> YDeviceInfo_Linux::serialNumber() {
    return YString::stringWithUTF8String("<unknownlinuxserial>");
}

YSmartPtr<YString> YDeviceInfo_Linux::model() {
    return YString::stringWithUTF8String("<unknownmodel>");
}

int32_t YDeviceInfo_Linux::cpuCount() {
    const long count = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf gives -1 when it cannot tell, so callers can divide by the result without meeting
    // zero.
    return count > 0 ? static_cast<int32_t>(count) : 1;
}

int32_t YDeviceInfo_Linux::cpuMHz() {
    return 0;
}

int32_t YDeviceInfo_Linux::osType() {
    return kYDeviceOSLinux;
}

void YDeviceInfo_Linux::osVersion(int32_t* major, int32_t* minor, int32_t* patch) {
    // Each pointer is tested on its own, so a caller may pass null for the parts it does not want.
    for (int32_t* part : {major, minor, patch}) {
        if (part)
            *part = 0;
    }
}

YSmartPtr<YString> YDeviceInfo_Linux::osTag() {
    return YString::stringWithUTF8String("linux");
}
