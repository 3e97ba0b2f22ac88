#pragma once

#include <cstdint>

#include "foundation/YInherits.h"
#include "foundation/YRecursiveMutex.h"
#include "foundation/YSelector.h"
#include "foundation/YSmartPtr.h"

class YMutableArray;
class YNotification;
class YString;

// What an observer registers: performed with the notification, on the poster's thread (or on the
// main thread for postNotificationNameOnMainThread).
using YNotificationSelector = YSelectorOf<void(YSmartPtr<YNotification>)>;

Y_STATICS(YNotification);
Y_STATICS(YNotificationEntry);
Y_STATICS(YNotificationCenter);

// One posted event: its name, the sending object and a user-info object, all retained and fixed at
// construction. Any thread may read them.
class YNotification final : public YInherits<YObject, YNotification_statics::typeNameVal> {
public:
    // `object` and `userInfo` may be null.
    static YSmartPtr<YNotification> notificationWithName(YString* name, YObject* object, YObject* userInfo);

    YString* name() const { return m_name.get(); }
    // The sending object (named so apart from YObject::object, the object behind an interface).
    YObject* sender() const { return m_object.get(); }
    YObject* userInfo() const { return m_userInfo.get(); }

private:
    YNotification(YString* name, YObject* object, YObject* userInfo);

    YSmartPtr<YString> m_name;
    YSmartPtr<YObject> m_object;
    YSmartPtr<YObject> m_userInfo;
};

// One observer registration. The sender to filter on is compared by address only and not retained
// (null matches every sender); the selector is retained, its target is not.
class YNotificationEntry final : public YInherits<YObject, YNotificationEntry_statics::typeNameVal> {
public:
    YNotificationEntry(YNotificationSelector* selector,
                       YString* name,
                       const YObject* object,
                       uint64_t sequence);

    // The name equals the notification's (by value) and the filter is null or its very sender.
    bool matches(YNotification* notification) const;

    YString* name() const { return m_name.get(); }
    YNotificationSelector* selector() const { return m_selector.get(); }
    // The sender filtered on, compared by identity only; null for any sender.
    const YObject* senderFilter() const { return m_object; }
    // Registration order within the centre: strictly increasing, never reused.
    uint64_t sequence() const { return m_sequence; }

private:
    YSmartPtr<YString> m_name;
    YSmartPtr<YNotificationSelector> m_selector;
    const YObject* m_object;  // not retained
    uint64_t m_sequence;
};

// Broadcasts named events between parts of the process that do not know each other. There is one
// centre per process (defaultCenter).
//
// Observers are delivered in registration order; the same observer added twice runs twice. The
// centre does not hold the observers' targets: an observer removes itself (removeObserver with its
// own pointer) before it is destroyed. While a selector runs its target is held (retainTarget).
//
// Threads: every operation may be called from any thread. One recursive mutex guards the entries;
// it is released while each observer runs, so observers may post, add and remove during a callback,
// also on this centre. An entry removed during a delivery is not reached by it afterwards; an entry
// added during a delivery is. A removal from another thread does not wait for a callback of that
// observer that has already begun.
class YNotificationCenter final : public YInherits<YObject, YNotificationCenter_statics::typeNameVal> {
public:
    // The process's centre, made on first use (once, whichever threads ask) and released at exit.
    static YSmartPtr<YNotificationCenter> defaultCenter();
    // A centre of its own, apart from the process's one (for tests).
    static YSmartPtr<YNotificationCenter> create();

    ~YNotificationCenter() override;

    // Appends an entry for the name, filtered on `object` when it is not null.
    void addObserver(YNotificationSelector* selector, YString* name, const YObject* object);
    // Removes every entry whose selector's target is `target` and, when given, whose name equals
    // `name` and whose sender filter is `object`.
    void removeObserver(const YObject* target, YString* name, const YObject* object);

    // Delivers a new notification to every matching observer on the calling thread before it
    // returns. `object` and `userInfo` may be null.
    void postNotificationName(YString* name, YObject* object, YObject* userInfo);
    // Queues the delivery for the main thread (YRunLoop::performOnMainThread) and returns at once.
    // The queued selector holds the centre and the notification until it has run or is dropped.
    void postNotificationNameOnMainThread(YString* name, YObject* object, YObject* userInfo);

    // The delivery itself: the target function of the selector that postNotificationNameOnMainThread
    // queues.
    void deliverNotification(YSmartPtr<YNotification> notification);

    uint64_t observerCount();

private:
    YNotificationCenter();

    YRecursiveMutex m_lock;              // recursive; guards m_entries and m_nextSequence
    YSmartPtr<YMutableArray> m_entries;  // of YNotificationEntry, in registration order
    uint64_t m_nextSequence = 0;
};
