#pragma once

#include <cstdint>

#include "foundation/YCPUInfo.h"
#include "foundation/YClassFactory.h"

// Feature flags from the first "Features" or "flags" line of /proc/cpuinfo (on a multi-processor
// machine the first processor's), matched word by word: "mmx", "sse", "sse2", "vfp", "neon". The
// architecture is answered as code 1 ("x86") on every machine. Logs under the tag "CPUInfoLinux".
Y_STATICS(YCPUInfoLinux);

class YCPUInfoLinux final : public YInherits<YCPUInfo, YCPUInfoLinux_statics::typeNameVal> {
public:
    // Parses /proc/cpuinfo.
    YCPUInfoLinux();

    // An instance parsed from the given text instead of /proc/cpuinfo (tests); a null text gives
    // the "no cpuinfo string." warning.
    static YSmartPtr<YCPUInfoLinux> createWithCPUInfoText(YString* text);

    int32_t architecture() override;
    bool hasMMX() override;
    bool hasSSE() override;
    bool hasSSE2() override;
    bool unnamedSlot16() override;
    bool unnamedSlot17() override;
    bool unnamedSlot18() override;
    bool hasVFP() override;
    bool unnamedSlot20() override;
    bool hasNEON() override;
    int32_t unnamedSlot22() override;

private:
    struct NoParse {};
    explicit YCPUInfoLinux(NoParse) {}

    void readProcCPUInfo();
    void parseCPUInfoText(YString* text);

    // Slots 13 to 21 in order; the parser sets only those of mmx, sse, sse2, vfp and neon.
    enum Flag { kMMX, kSSE, kSSE2, kSlot16, kSlot17, kSlot18, kVFP, kSlot20, kNEON, kFlagCount };
    bool m_flags[kFlagCount] = {};
};
