#pragma once

#include <cstdint>
#include <vector>

#include "foundation/YInherits.h"
#include "foundation/YLocker.h"
#include "foundation/YRecursiveMutex.h"
#include "foundation/YResult.h"
#include "foundation/YSelector.h"
#include "foundation/YSmartPtr.h"
#include "foundation/YString.h"

// The selectors told of the service's answer to an add or remove request: performed in order with
// 1 (done) or 0 (failed) on the thread that delivers the answer. Guarded by its own lock; the
// selectors run without it, so one may remove itself (and others) while it runs.
class VKAgentPrinterResultDelegates {
public:
    using Selector = YSelectorOf<void(int64_t)>;

    void add(Selector* selector) {
        YLocker locker(m_lock);
        if (selector)
            m_selectors.emplace_back(selector);
    }
    void removeByTarget(const YObject* target) {
        YLocker locker(m_lock);
        std::erase_if(m_selectors, [target](const YSmartPtr<Selector>& s) { return s->targetIsEqual(target); });
    }
    // Each selector of the list as it is now, its target kept alive while it runs; a selector
    // removed by an earlier one in the same walk is skipped.
    void performAll(int64_t result) {
        std::vector<YSmartPtr<Selector>> list;
        {
            YLocker locker(m_lock);
            list = m_selectors;
            for (auto& selector : list)
                selector->retainTarget();
        }
        for (auto& selector : list) {
            if (contains(selector.get()))
                selector->perform(result);
            selector->releaseTarget();
        }
    }
    bool empty() {
        YLocker locker(m_lock);
        return m_selectors.empty();
    }

private:
    bool contains(Selector* selector) {
        YLocker locker(m_lock);
        for (auto& s : m_selectors) {
            if (s.get() == selector)
                return true;
        }
        return false;
    }

    YRecursiveMutex m_lock;
    std::vector<YSmartPtr<Selector>> m_selectors;
};

// The session agent's printer requests to the service (its RPC client implements it): the printer
// module asks for the virtual printer through it.
//
// Interface slots after MObject's six: 6 addPrinter, 7 removePrinter, 8 resultDelegates.
class MVKAgentPrinterManager : public MObject {
public:
    Y_INTERFACE(MVKAgentPrinterManager, MObject);

    // Sends the request and answers the send's result; the service's answer comes later through
    // resultDelegates. Must not wait for that answer.
    [[nodiscard]] virtual YResult addPrinter(YString* humanName, YString* systemName) = 0;
    [[nodiscard]] virtual YResult removePrinter(YString* systemName) = 0;
    virtual VKAgentPrinterResultDelegates& resultDelegates() = 0;

protected:
    MVKAgentPrinterManager() = default;
    ~MVKAgentPrinterManager() override = default;
};
