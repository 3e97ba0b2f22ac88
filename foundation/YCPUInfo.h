#pragma once

#include <cstdint>

#include "foundation/YInherits.h"
#include "foundation/YSmartPtr.h"

class YString;

// Architecture codes of YCPUInfo::architecture.
enum : int32_t {
    kYCPUArchitectureX86 = 1,
    kYCPUArchitectureX86_64 = 2,
    kYCPUArchitectureARM = 3,
    kYCPUArchitectureARM64 = 4,
    kYCPUArchitecture68k = 5,
};

// The processor's architecture and feature flags. The shared instance is parsed once, at its
// creation, and never changes: any thread may read it.
Y_STATICS(YCPUInfo);

class YCPUInfo : public YInherits<YObject, YCPUInfo_statics::typeNameVal> {
public:
    // Slot 11.
    virtual int32_t architecture() = 0;
    // Slot 12: "x86", "x86_64", "ARM", "ARM64", "68k" for codes 1 to 5, else "Unknown".
    virtual YSmartPtr<YString> architectureName();
    // Slots 13 to 21. Base: false.
    virtual bool hasMMX();
    virtual bool hasSSE();
    virtual bool hasSSE2();
    virtual bool unnamedSlot16();
    virtual bool unnamedSlot17();
    virtual bool unnamedSlot18();
    virtual bool hasVFP();
    virtual bool unnamedSlot20();
    virtual bool hasNEON();
    // Slot 22 (purpose not given): 0.
    virtual int32_t unnamedSlot22();

    // The name of an architecture code.
    static YSmartPtr<YString> nameOfArchitecture(int32_t code);

    // The registry's shared instance for "YCPUInfo"; null when none is registered.
    static YSmartPtr<YCPUInfo> sharedInfo();

protected:
    YCPUInfo() = default;
};
