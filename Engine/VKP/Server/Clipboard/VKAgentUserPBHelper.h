#pragma once

#include "Engine/VKP/Server/Clipboard/MVKClipboardProvider.h"
#include "foundation/YDelegateList.h"
#include "foundation/YDictionary.h"
#include "foundation/YInherits.h"
#include "foundation/YRecursiveMutex.h"

// The platform-independent half of the desktop clipboard bridge: the enable switch, the
// availability flags and the change notification. One recursive lock guards everything; the
// platform class takes it for each of its operations too.
//
// The switch covers both directions: while it is off, nothing is taken from the desktop (changes
// are not announced, reads answer null) and nothing is given to it (setting answers -1).
Y_STATICS(VKAgentUserPBHelper);

class VKAgentUserPBHelper : public YInheritsImplements1<YObject, MVKClipboardProvider, VKAgentUserPBHelper_statics::typeNameVal> {
public:
    ~VKAgentUserPBHelper() override;
    VKAgentUserPBHelper(const VKAgentUserPBHelper&) = delete;
    VKAgentUserPBHelper& operator=(const VKAgentUserPBHelper&) = delete;

    // The process's bridge: the registry's shared "VKAgentUserPBHelper", or null.
    static YSmartPtr<VKAgentUserPBHelper> sharedHelper();

    // {type: {"data": bytes}} for one type, or null.
    virtual YSmartPtr<YDictionary> itemDictionaryForType(YString* type) = 0;
    virtual void dropPromiseDataSource(MVKClipboardPromiseKeeperDataSource* source) = 0;

    bool autoSyncAvailable() override;
    bool getSetAvailable() override;
    bool supportsPromises() override { return false; }
    bool toleratesIncompleteKeeping() override { return false; }
    bool optionalCapability() override { return false; }
    // Every type through itemDictionaryForType, merged; null when none answered.
    YSmartPtr<VKClipboard> clipboardWithTypes(YArray* types) override;

    void addClipboardModifiedDelegate(Delegate* selector) override;
    void addStatusChangedDelegate(Delegate* selector) override;
    void removeDelegatesWithTarget(const YObject* target) override;

    // Any thread (the session agent's GUI thread calls it on every settings update). A change of
    // the flag performs the status-changed delegates, so a module announces the new availability.
    void setEnabled(bool enabled);
    bool isEnabled();
    // A change reported by the desktop: drops the promise source and performs the clipboard-
    // modified delegates, unless the switch is off.
    void handleClipboardModified();

protected:
    VKAgentUserPBHelper();

    YRecursiveMutex m_lock;
    bool m_enabled = true;
    bool m_autoSyncCapable = false;
    bool m_getSetCapable = false;

private:
    YDelegateList<> m_clipboardModifiedDelegates;
    YDelegateList<> m_statusChangedDelegates;
};
