#include "foundation/YNotificationCenter.h"

#include "foundation/YArray.h"
#include "foundation/YLocker.h"
#include "foundation/YRunLoop.h"
#include "foundation/YString.h"

namespace {

// The process's centre: one retained pointer under its own mutex, made on first use and released
// at process exit by the holder's destructor.
struct DefaultCenterHolder {
    YRecursiveMutex lock;
    YNotificationCenter* center = nullptr;  // retained

    ~DefaultCenterHolder() {
        lock.lock();
        YNotificationCenter* held = center;
        center = nullptr;
        lock.unlock();
        if (held)
            held->release();
    }
};
DefaultCenterHolder gDefaultCenter;

}  // namespace

// YNotification

YNotification::YNotification(YString* name, YObject* object, YObject* userInfo)
    : m_name(name), m_object(object), m_userInfo(userInfo) {}

YSmartPtr<YNotification> YNotification::notificationWithName(YString* name,
                                                             YObject* object,
                                                             YObject* userInfo) {
    return YSmartPtr<YNotification>(new YNotification(name, object, userInfo));
}

// YNotificationEntry

YNotificationEntry::YNotificationEntry(YNotificationSelector* selector,
                                       YString* name,
                                       const YObject* object,
                                       uint64_t sequence)
    : m_name(name), m_selector(selector), m_object(object), m_sequence(sequence) {}

bool YNotificationEntry::matches(YNotification* notification) const {
    YString* name = notification->name();
    if (!name || !m_name->isEqual(name))
        return false;
    return !m_object || m_object == notification->sender();
}

// YNotificationCenter

YNotificationCenter::YNotificationCenter() : m_entries(YMutableArray::array()) {}

YNotificationCenter::~YNotificationCenter() {
    m_entries.reset();
}

YSmartPtr<YNotificationCenter> YNotificationCenter::defaultCenter() {
    gDefaultCenter.lock.lock();
    if (!gDefaultCenter.center)
        gDefaultCenter.center = create().detach();
    YSmartPtr<YNotificationCenter> center(gDefaultCenter.center);
    gDefaultCenter.lock.unlock();
    return center;
}

YSmartPtr<YNotificationCenter> YNotificationCenter::create() {
    return YSmartPtr<YNotificationCenter>(new YNotificationCenter());
}

void YNotificationCenter::addObserver(YNotificationSelector* selector, YString* name, const YObject* object) {
    if (!selector || !name)
        return;
    YLocker locker(&m_lock);
    YSmartPtr<YNotificationEntry> entry(new YNotificationEntry(selector, name, object, m_nextSequence++));
    m_entries->addObject(entry);
}

void YNotificationCenter::removeObserver(const YObject* target, YString* name, const YObject* object) {
    // The removed entries go after the lock is let go; they hold nothing of the observer.
    YSmartPtr<YMutableArray> removed = YMutableArray::array();
    YLocker locker(&m_lock);
    uint64_t i = 0;
    while (i < m_entries->count()) {
        YNotificationEntry* entry = static_cast<YNotificationEntry*>(m_entries->objectAtIndexNoRetain(i));
        const bool match = entry->selector()->targetIsEqual(target) &&
                           (!name || entry->name()->isEqual(name)) && (!object || entry->senderFilter() == object);
        if (!match) {
            ++i;
            continue;
        }
        removed->addObject(entry);
        m_entries->removeObjectAtIndex(i);
    }
}

void YNotificationCenter::postNotificationName(YString* name, YObject* object, YObject* userInfo) {
    deliverNotification(YNotification::notificationWithName(name, object, userInfo));
}

void YNotificationCenter::postNotificationNameOnMainThread(YString* name,
                                                           YObject* object,
                                                           YObject* userInfo) {
    YSmartPtr<YNotification> notification = YNotification::notificationWithName(name, object, userInfo);
    YSmartPtr<YSpecificSelectorMethod<YNotificationCenter, YSmartPtr<YNotification>>> deliver =
        ySelector(this, &YNotificationCenter::deliverNotification);
    YSmartPtr<YSelectorWithTarget> bound = deliver->bindArguments(notification);
    YRunLoop::performOnMainThread(bound.get(), false);
}

void YNotificationCenter::deliverNotification(YSmartPtr<YNotification> notification) {
    if (!notification)
        return;
    YLocker locker(&m_lock);
    // The walk goes by registration sequence rather than by position alone: an observer that
    // removes entries (itself included) during its callback shifts the later entries down, and a
    // plain position walk would then skip the one that moved into its place.
    auto entryAt = [this](uint64_t index) {
        return static_cast<YNotificationEntry*>(m_entries->objectAtIndexNoRetain(index));
    };
    uint64_t position = 0;
    uint64_t wanted = 0;  // the lowest sequence not visited yet
    for (;;) {
        const uint64_t count = m_entries->count();
        if (position > count)
            position = count;
        while (position > 0 && entryAt(position - 1)->sequence() >= wanted)
            --position;
        while (position < count && entryAt(position)->sequence() < wanted)
            ++position;
        if (position >= count)
            break;
        YNotificationEntry* entry = entryAt(position);
        wanted = entry->sequence() + 1;
        ++position;
        if (!entry->matches(notification.get()))
            continue;

        YSmartPtr<YNotificationSelector> selector(entry->selector());
        selector->retainTarget();
        locker.unlock();
        selector->perform(notification);
        // The target's last reference may go here: its destructor may call back into the centre,
        // and it runs without the centre's lock.
        selector->releaseTarget();
        selector.reset();
        locker.lock();
    }
}

uint64_t YNotificationCenter::observerCount() {
    YLocker locker(&m_lock);
    return m_entries->count();
}
