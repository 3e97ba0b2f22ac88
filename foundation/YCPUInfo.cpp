/*
 * Supplies the defaults that a platform's processor description overrides: absent features, a zero
 * for slot 22, and a name derived from the architecture code. Callers reach the registered
 * implementation through sharedInfo.
 */
#include "foundation/YCPUInfo.h"

#include "foundation/YClassFactory.h"
#include "foundation/YString.h"

YSmartPtr<YString> YCPUInfo::architectureName() {
    // architecture() is virtual, so a subclass that answers code 4 gets "ARM64" without overriding
    // this method.
    return nameOfArchitecture(architecture());
}

bool YCPUInfo::hasMMX() {
    return false;
}

bool YCPUInfo::hasSSE() {
    return false;
}

bool YCPUInfo::hasSSE2() {
    return false;
}

bool YCPUInfo::unnamedSlot16() {
    return false;
}

bool YCPUInfo::unnamedSlot17() {
    return false;
}

bool YCPUInfo::unnamedSlot18() {
    return false;
}

bool YCPUInfo::hasVFP() {
    return false;
}

bool YCPUInfo::unnamedSlot20() {
    return false;
}

bool YCPUInfo::hasNEON() {
    return false;
}

int32_t YCPUInfo::unnamedSlot22() {
    return 0;
}

YSmartPtr<YString> YCPUInfo::nameOfArchitecture(int32_t code) {
    switch (code) {
        case kYCPUArchitectureX86:
            return YString::stringWithUTF8String("x86");
        case kYCPUArchitectureX86_64:
            return YString::stringWithUTF8String("x86_64");
        case kYCPUArchitectureARM:
            return YString::stringWithUTF8String("ARM");
        case kYCPUArchitectureARM64:
            return YString::stringWithUTF8String("ARM64");
        case kYCPUArchitecture68k:
            return YString::stringWithUTF8String("68k");
        // Codes outside 1 to 5, 0 included, end here, so a new architecture constant also needs
        // its own case above.
        default:
            return YString::stringWithUTF8String("Unknown");
    }
}

YSmartPtr<YCPUInfo> YCPUInfo::sharedInfo() {
    YSmartPtr<YClassFactory> factory = YClassFactory::shared();
    return factory->sharedInstanceAs<YCPUInfo>(YCPUInfo_statics::typeNameVal);
}
