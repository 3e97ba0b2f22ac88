#pragma once

#include <utility>

#include "foundation/YSmartPtr.h"
#include "foundation/YThread.h"

// Lends the calling thread's spare object of type T for one run of an operation that is not
// re-entrant, so that a hot path does not make and destroy an object each time. A lease taken while
// the thread's spare is lent (the operation reached itself again) gets a new object of its own; a
// spare that somebody else still holds is left to them and replaced. The factory, a callable
// answering YSmartPtr<T>, makes new objects.
//
// Threads: one spare per thread and type, released when the thread ends; on a YThread's system
// thread, when its body ends (the system thread may go on to serve another YThread, which starts
// without one). Not for objects that must not outlive a run: the spare lives on with whatever the
// last run left in it.
template <class T>
class YThreadSpare {
public:
    template <class Factory>
    explicit YThreadSpare(Factory&& factory) {
        Slot& slot = threadSlot();
        if (slot.lent) {
            m_own = std::forward<Factory>(factory)();
            m_object = m_own.get();
            return;
        }
        if (!slot.spare || slot.spare->retainCount() != 1) {
            slot.spare = std::forward<Factory>(factory)();
            yThreadAtBodyEnd(&releaseSpare);
        }
        m_object = slot.spare.get();
        m_slot = &slot;
        slot.lent = true;
    }
    ~YThreadSpare() {
        if (m_slot)
            m_slot->lent = false;
    }
    YThreadSpare(const YThreadSpare&) = delete;
    YThreadSpare& operator=(const YThreadSpare&) = delete;

    T* get() const { return m_object; }
    T* operator->() const { return m_object; }

private:
    // The spare and whether it is lent, in one thread-local object: one address to find and one
    // guard of its initialisation a lease.
    struct Slot {
        YSmartPtr<T> spare;
        bool lent = false;
    };
    static void releaseSpare() { threadSlot().spare.reset(); }
    static Slot& threadSlot() {
        thread_local Slot slot;
        return slot;
    }

    YSmartPtr<T> m_own;  // a new object when the spare was lent already
    T* m_object = nullptr;
    Slot* m_slot = nullptr;  // the thread's slot while its spare is lent to this lease
};
