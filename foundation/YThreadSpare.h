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
        bool& lent = lentFlag();
        if (lent) {
            m_own = std::forward<Factory>(factory)();
            m_object = m_own.get();
            return;
        }
        YSmartPtr<T>& spare = spareSlot();
        if (!spare || spare->retainCount() != 1) {
            spare = std::forward<Factory>(factory)();
            yThreadAtBodyEnd(&releaseSpare);
        }
        m_object = spare.get();
        m_lent = true;
        lent = true;
    }
    ~YThreadSpare() {
        if (m_lent)
            lentFlag() = false;
    }
    YThreadSpare(const YThreadSpare&) = delete;
    YThreadSpare& operator=(const YThreadSpare&) = delete;

    T* get() const { return m_object; }
    T* operator->() const { return m_object; }

private:
    static void releaseSpare() { spareSlot().reset(); }
    static YSmartPtr<T>& spareSlot() {
        thread_local YSmartPtr<T> spare;
        return spare;
    }
    static bool& lentFlag() {
        thread_local bool lent = false;
        return lent;
    }

    YSmartPtr<T> m_own;  // a new object when the spare was lent already
    T* m_object = nullptr;
    bool m_lent = false;
};
