#pragma once

#include <cstdint>

#include "foundation/YInherits.h"
#include "foundation/YRecursiveMutex.h"
#include "foundation/YSmartPtr.h"
#include "foundation/YString.h"

// The process identity: the mode number and the names that go with it. A named module of the class
// registry; main fixes the mode once, early, and everything else only reads it. Mode numbers:
// 0 restricted edition, 1 service, 2 capture, 3 gui, 4 info, 5 crash.
Y_STATICS(VKAgentAppInfo);

class VKAgentAppInfo final : public YInherits<YObject, VKAgentAppInfo_statics::typeNameVal> {
public:
    VKAgentAppInfo();
    ~VKAgentAppInfo() override;
    VKAgentAppInfo(const VKAgentAppInfo&) = delete;
    VKAgentAppInfo& operator=(const VKAgentAppInfo&) = delete;

    // The registry's module, or null.
    static YSmartPtr<VKAgentAppInfo> sharedInstance();

    // Stores the mode; modes 0 to 5 fill the names, others change no name.
    void setMode(int32_t mode);
    int32_t mode();
    YSmartPtr<YString> internalName();
    YSmartPtr<YString> displayName();
    YSmartPtr<YString> shortName();
    YSmartPtr<YString> bundleId();
    // The full agent's display name, whatever the mode.
    static YSmartPtr<YString> agentDisplayName();

private:
    YRecursiveMutex m_lock;
    int32_t m_mode = 0;
    YSmartPtr<YString> m_internalName;
    YSmartPtr<YString> m_displayName;
    YSmartPtr<YString> m_shortName;
    YSmartPtr<YString> m_bundleId;
};
