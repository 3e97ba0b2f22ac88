/*
 * Decides whether the desktop clipboard may be used and tells listeners when that answer, or the
 * clipboard itself, changes. An availability query is true while both the switch and the matching
 * capability flag are set; the flags start false and the platform class raises them. Delegates run
 * with the lock held, and because the lock is recursive a call back into this object on the same
 * thread does not block.
 */
#include "Engine/VKP/Server/Clipboard/VKAgentUserPBHelper.h"

#include "Engine/VKP/Protocol/Clipboard/VKClipboard.h"
#include "foundation/YArray.h"
#include "foundation/YClassFactory.h"
#include "foundation/YLocker.h"
#include "foundation/YLogger.h"

namespace {

constexpr const char* kVKAgentUserPBHelperTag = "PBHelper";

}  // namespace

VKAgentUserPBHelper::VKAgentUserPBHelper() = default;

VKAgentUserPBHelper::~VKAgentUserPBHelper() = default;

YSmartPtr<VKAgentUserPBHelper> VKAgentUserPBHelper::sharedHelper() {
    YSmartPtr<YClassFactory> factory = YClassFactory::shared();
    return factory ? factory->sharedInstanceAs<VKAgentUserPBHelper>(VKAgentUserPBHelper_statics::typeNameVal)
                   : nullptr;
}

bool VKAgentUserPBHelper::autoSyncAvailable() {
    YLocker locker(m_lock);
    return m_enabled && m_autoSyncCapable;
}

bool VKAgentUserPBHelper::getSetAvailable() {
    YLocker locker(m_lock);
    return m_enabled && m_getSetCapable;
}

YSmartPtr<VKClipboard> VKAgentUserPBHelper::clipboardWithTypes(YArray* types) {
    // Merging by type gives one entry per type, so a type listed twice does not appear twice. With
    // a null list, or when no type gave data, the result is null and not an empty clipboard.
    YSmartPtr<YMutableDictionary> merged = YMutableDictionary::dictionary();
    for (uint64_t i = 0; types && i < types->count(); ++i) {
        YString* type = yQuery<YString>(types->objectAtIndexNoRetain(i));
        if (!type)
            continue;
        if (YSmartPtr<YDictionary> item = itemDictionaryForType(type))
            merged->addEntriesFromDictionary(item);
    }
    if (merged->count() == 0)
        return nullptr;
    YSmartPtr<VKClipboard> contents = VKClipboard::clipboard();
    contents->setItemsFromDictionary(merged, true);
    return contents;
}

void VKAgentUserPBHelper::addClipboardModifiedDelegate(Delegate* selector) {
    YLocker locker(m_lock);
    m_clipboardModifiedDelegates.add(selector);
}

void VKAgentUserPBHelper::addStatusChangedDelegate(Delegate* selector) {
    YLocker locker(m_lock);
    m_statusChangedDelegates.add(selector);
}

void VKAgentUserPBHelper::removeDelegatesWithTarget(const YObject* target) {
    YLocker locker(m_lock);
    m_clipboardModifiedDelegates.removeByTarget(target);
    m_statusChangedDelegates.removeByTarget(target);
}

void VKAgentUserPBHelper::setEnabled(bool enabled) {
    YLocker locker(m_lock);
    logMessage(kVKAgentUserPBHelperTag, nullptr, kYLogLevelDebug, "set enabled to %d.", enabled ? 1 : 0);
    // Setting the same value again is silent. The new value is stored before the delegates run, so
    // a delegate that asks for availability gets the new answer.
    const bool changed = m_enabled != enabled;
    m_enabled = enabled;
    if (changed)
        m_statusChangedDelegates.performAll();
}

bool VKAgentUserPBHelper::isEnabled() {
    YLocker locker(m_lock);
    return m_enabled;
}

void VKAgentUserPBHelper::handleClipboardModified() {
    YLocker locker(m_lock);
    logMessage(kVKAgentUserPBHelperTag, nullptr, kYLogLevelDebug, "clipboard modified.");
    if (!m_enabled) {
        logMessage(kVKAgentUserPBHelperTag, nullptr, kYLogLevelDebug,
                   "clipboard syncronization is disabled.");
        return;
    }
    // The desktop has new contents, so the old promises are dropped before listeners hear of the
    // change.
    dropPromiseDataSource(nullptr);
    m_clipboardModifiedDelegates.performAll();
}
