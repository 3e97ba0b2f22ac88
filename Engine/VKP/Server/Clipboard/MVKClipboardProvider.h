#pragma once

#include "foundation/YInherits.h"
#include "foundation/YResult.h"
#include "foundation/YSelector.h"
#include "foundation/YSmartPtr.h"

class VKClipboard;
class YArray;
class YString;

// The clipboard module's side of promised data: the provider calls it when a desktop application
// pastes a type whose data is still with the viewer. Called on the provider's desktop-event thread,
// possibly with the provider's and the window server's locks held, so an implementation must not
// wait for a lock of its own there: it hands the work to its run loop.
class MVKClipboardPromiseKeeperDataSource : public MObject {
public:
    Y_INTERFACE(MVKClipboardPromiseKeeperDataSource, MObject);
    // Asks the viewer for the data of a promised type; it comes back through keepPromise.
    virtual YResult requestPromisedData(YString* type, bool isLast, bool notifyUser) = 0;
    virtual YResult promiseKeepingCanceled() = 0;
};

// The desktop clipboard as the clipboard module sees it. Operations may be called from any thread;
// an implementation guards its state with its own lock.
class MVKClipboardProvider : public MObject {
public:
    Y_INTERFACE(MVKClipboardProvider, MObject);
    using Delegate = YSelectorOf<void()>;

    virtual bool autoSyncAvailable() = 0;
    virtual bool getSetAvailable() = 0;
    virtual bool supportsPromises() = 0;
    // A keepPromise result of -6 (incomplete) is no error for the caller.
    virtual bool toleratesIncompleteKeeping() = 0;
    virtual bool optionalCapability() = 0;
    // 0 when the desktop clipboard now offers the contents.
    virtual YResult setClipboard(VKClipboard* contents) = 0;
    // 0 when the desktop now offers these types; their data is asked of source on a paste.
    virtual YResult setPromises(MVKClipboardPromiseKeeperDataSource* source, YArray* types) = 0;
    // The data of the promise being asked for; 0 when it reached the waiting application.
    virtual YResult keepPromise(MVKClipboardPromiseKeeperDataSource* source, VKClipboard* data) = 0;
    virtual YResult stopKeepingPromises(MVKClipboardPromiseKeeperDataSource* source) = 0;
    virtual void optionalNotification() {}
    // New snapshots of the desktop clipboard: every type with its data, the types alone, or the
    // given types with their data. Null when it cannot be read.
    virtual YSmartPtr<VKClipboard> clipboard() = 0;
    virtual YSmartPtr<VKClipboard> promises() = 0;
    virtual YSmartPtr<VKClipboard> clipboardWithTypes(YArray* types) = 0;

    // The two delegate lists: clipboard modified (another application took the desktop clipboard)
    // and status changed (the availability flags changed). Each selector is performed without
    // arguments, in list order, under the provider's lock: it must only hand work to a run loop.
    // The lists keep their selectors; a target removes its selectors before it goes away.
    virtual void addClipboardModifiedDelegate(Delegate* selector) = 0;
    virtual void addStatusChangedDelegate(Delegate* selector) = 0;
    // Removes the target's selectors from both lists.
    virtual void removeDelegatesWithTarget(const YObject* target) = 0;
};
