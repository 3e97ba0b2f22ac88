#pragma once

#include <cstdint>
#include <cstring>

#include "foundation/YGrowableVector.h"
#include "foundation/YSelector.h"
#include "foundation/YSmartPtr.h"

// A delegate list: for one event, the selectors that want to hear of it, performed in the order
// they were added and removed by target before their targets go away.
//
// Ownership: the list keeps the selectors it is given (one reference each; a selector made for the
// list and handed over is destroyed when it is removed or the list goes). It does not hold the
// selectors' targets; owners that perform from another thread call retainAllTargets() before and
// releaseAllTargets() after. Storage follows the power-of-two growth policy.
//
// Threads: no lock of its own; every operation runs under the owner's lock.
// Re-entrancy: performAll holds each selector while it runs and reads the count at every step, so a
// selector may add to or remove from the list during the walk (later selectors then shift under the
// walk as in any index loop).
template <class... Args>
class YDelegateList {
public:
    using Selector = YSelectorOf<void(Args...)>;

    YDelegateList() = default;
    YDelegateList(const YDelegateList&) = delete;
    YDelegateList& operator=(const YDelegateList&) = delete;
    ~YDelegateList() { removeAll(); }

    // Appends the selector; null is ignored.
    void add(Selector* selector) {
        if (!selector)
            return;
        selector->retain();
        yResizeGrowable(m_items, m_capacity, m_count + 1, kYGrowthPowerOfTwo);
        m_items[m_count++] = selector;
    }

    // Performs every selector in order with the event's arguments (object arguments as YSmartPtr
    // copies).
    void performAll(Args... args) {
        for (uint64_t i = 0; i < m_count; ++i) {
            YSmartPtr<Selector> selector(m_items[i]);
            selector->perform(args...);
        }
    }

    // Removes (and releases) every selector whose target is `target`, closing the gaps.
    void removeByTarget(const YObject* target) {
        uint64_t i = 0;
        while (i < m_count) {
            Selector* selector = m_items[i];
            if (!selector->targetIsEqual(target)) {
                ++i;
                continue;
            }
            std::memmove(m_items + i, m_items + i + 1, (m_count - i - 1) * sizeof(Selector*));
            --m_count;
            yResizeGrowable(m_items, m_capacity, m_count, kYGrowthPowerOfTwo);
            selector->release();
        }
    }

    // Removes and releases every selector.
    void removeAll() {
        Selector** items = m_items;
        uint64_t count = m_count;
        m_items = nullptr;
        m_capacity = 0;
        m_count = 0;
        for (uint64_t i = 0; i < count; ++i)
            items[i]->release();
        yFree(items);
    }

    void retainAllTargets() {
        for (uint64_t i = 0; i < m_count; ++i)
            m_items[i]->retainTarget();
    }
    void releaseAllTargets() {
        for (uint64_t i = 0; i < m_count; ++i)
            m_items[i]->releaseTarget();
    }

    uint64_t count() const { return m_count; }
    bool isEmpty() const { return m_count == 0; }
    // Not retained; valid while the list holds it.
    Selector* selectorAtIndex(uint64_t index) const { return m_items[index]; }
    uint64_t capacity() const { return m_capacity; }

private:
    Selector** m_items = nullptr;
    uint64_t m_capacity = 0;
    uint64_t m_count = 0;
};
