/*
 * Holds the running process's mode number and the four names that follow from it. setMode copies
 * one row of a constant table into the string fields, and the getters hand those strings out, all
 * under one recursive lock. Until setMode has been given a mode from 0 to 5 the name getters
 * return null.
 */
#include "Agent/Sources/VKAgentAppInfo.h"

#include "foundation/YClassFactory.h"
#include "foundation/YLocker.h"

namespace {

struct ModeNames {
    const char* internalName;
    const char* displayName;
    const char* shortName;
    const char* bundleId;
};

// Kept apart from the table because modes 2 to 5 share it and agentDisplayName reads it without
// any mode. Mode 1 differs from it only in the internal and display names.
constexpr ModeNames kFullAgent = {"CorvaneTLVAgent", "Corvane Talvio Agent", "corvanetlvagent",
                                  "com.tessmar.vkagentlinux"};

// By mode number.
constexpr ModeNames kModes[] = {
    {"CorvaneTLVZV", "Corvane Talvio Tarrow", "corvanetlvzv", "com.tessmar.vkagentlinuxjx"},
    {"CorvaneTLVService", "Corvane Talvio Agent Service", "corvanetlvagent", "com.tessmar.vkagentlinux"},
    kFullAgent,
    kFullAgent,
    kFullAgent,
    kFullAgent,
};

}  // namespace

VKAgentAppInfo::VKAgentAppInfo() = default;

VKAgentAppInfo::~VKAgentAppInfo() = default;

YSmartPtr<VKAgentAppInfo> VKAgentAppInfo::sharedInstance() {
    YSmartPtr<YClassFactory> factory = YClassFactory::shared();
    return factory ? factory->sharedInstanceAs<VKAgentAppInfo>(VKAgentAppInfo_statics::typeNameVal) : nullptr;
}

void VKAgentAppInfo::setMode(int32_t mode) {
    YLocker locker(m_lock);
    m_mode = mode;
    // Keeps the index inside the six rows. After setMode(2) and then setMode(7), mode() answers 7
    // while the names stay those of mode 2.
    if (mode < 0 || mode > 5)
        return;
    const ModeNames& names = kModes[mode];
    m_internalName = YString::stringWithUTF8String(names.internalName);
    m_displayName = YString::stringWithUTF8String(names.displayName);
    m_shortName = YString::stringWithUTF8String(names.shortName);
    m_bundleId = YString::stringWithUTF8String(names.bundleId);
}

int32_t VKAgentAppInfo::mode() {
    YLocker locker(m_lock);
    return m_mode;
}

YSmartPtr<YString> VKAgentAppInfo::internalName() {
    YLocker locker(m_lock);
    return m_internalName;
}

YSmartPtr<YString> VKAgentAppInfo::displayName() {
    YLocker locker(m_lock);
    return m_displayName;
}

YSmartPtr<YString> VKAgentAppInfo::shortName() {
    YLocker locker(m_lock);
    return m_shortName;
}

YSmartPtr<YString> VKAgentAppInfo::bundleId() {
    YLocker locker(m_lock);
    return m_bundleId;
}

YSmartPtr<YString> VKAgentAppInfo::agentDisplayName() {
    return YString::stringWithUTF8String(kFullAgent.displayName);
}
