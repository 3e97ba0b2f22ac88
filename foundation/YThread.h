#pragma once

#include <pthread.h>
#include <cstdint>
#include <ctime>

#include "foundation/MCancellable.h"
#include "foundation/YInherits.h"
#include "foundation/YRecursiveMutex.h"
#include "foundation/YResult.h"
#include "foundation/YSmartPtr.h"

class YMutableDictionary;
template <class Signature>
class YSelectorOf;

// What a thread runs: a selector without arguments and without result.
using YThreadBodySelector = YSelectorOf<void()>;

// A named object that runs one selector on a system thread of its own, can be cancelled, and
// carries a per-thread dictionary and a list of cancellables to cancel with it. Every thread of the
// process except the first is one; the implementation is YThreadPosix, made by threadWithSelector.
//
// Calling order: threadWithSelector, optionally setPriority and setName, start; later, from
// another thread, cancel and then join. Cancelling only sets a flag and cancels the registered
// objects: the selector must notice isCancelled (of currentThread) between its steps and return.
// A thread that serves a run loop is stopped by its owner: stop the run loop, cancel the thread,
// release the owner's lock, join.
//
// Locking: the object's recursive mutex (slots 18 and 19) guards the selector, the flags, the
// priority, the name read, the dictionary pointer and the cancellables. It is never held while the
// selector runs, while the system thread is joined, or while the cancellables and the run loop are
// cancelled, so each of those may call back into the thread object.
//
// Slots from 11, in order; slot 23 is also the MCancellable operation (interface slot 6).
Y_STATICS(YThread);

class YThread : public YInheritsImplements1<YObject, MCancellable, YThread_statics::typeNameVal> {
public:
    // Slot 11: the selector, retained (null until one is set).
    virtual YSmartPtr<YThreadBodySelector> selector() = 0;
    // Slot 12: 0 asks for the highest round-robin real-time priority, 1 (the default) leaves the
    // scheduling as the system made it. This class answers -7 (not implemented).
    [[nodiscard]] virtual YResult setPriority(int32_t priority);
    // Slot 13: retains the new selector and releases the old one.
    virtual void setSelector(YThreadBodySelector* selector) = 0;
    // Slot 14: creates the system thread and runs the selector on it; does nothing once started.
    virtual void start() = 0;
    // Slot 15: the name (UTF-8, not copied), or null.
    virtual const char* name();
    // Slot 16: stores the name pointer in YThreadPosix, does nothing here. The text is held by
    // reference: callers pass string literals. Not locked: call it before start.
    virtual void setName(const char* name);
    // Slot 17: the per-thread dictionary, retained; the same dictionary for the object's life.
    virtual YSmartPtr<YMutableDictionary> threadDictionary();
    // Slots 18 and 19: the object's recursive mutex, for callers that need several reads at once.
    virtual void lock() Y_ACQUIRE(m_lock);
    virtual void unlock() Y_RELEASE(m_lock);
    // Slot 20: waits for the system thread to end. Exactly one of the joins and the body's own
    // detach acts on the system thread; a join after that one, or of a thread never started, logs
    // the skip line and returns at once. Not to be called on the thread itself.
    virtual void join() = 0;
    // Slot 21: retains the object and appends it; the same object may be added more than once.
    virtual void addCancellable(MCancellable* cancellable);
    // Slot 22: removes and releases the first entry with this pointer; unknown objects are ignored.
    virtual void removeCancellable(MCancellable* cancellable);
    // Slot 23 and MCancellable slot 6: sets the cancelled flag, stops the run loop kept under the
    // "--runloop--" key of the thread dictionary (if any), then cancels every registered cancellable
    // in the order they were added, with the lock released. Any thread may call it.
    void cancel() override;

    // A new YThreadPosix, not started: the name (a string literal, or null) and the managed flag
    // stored, priority 1, the selector set. A managed thread keeps the selector's target alive
    // while it runs and is listed in the class registry from start to the end of its body, so that
    // shutdown can cancel and join it; it must have a selector.
    static YSmartPtr<YThread> threadWithSelector(YThreadBodySelector* selector,
                                                 const char* name,
                                                 bool managed);
    // The calling thread's object, retained; null on a thread not started through YThreadPosix
    // (the first thread of the process, threads made by libraries).
    static YSmartPtr<YThread> currentThread();
    // True when the calling thread has no thread object (so also on library threads).
    static bool isMainThread();
    // The calling thread's name (slot 15; null for a thread object made without a name), or "Main"
    // when the calling thread has no thread object.
    static const char* currentThreadName();
    // The calling thread's cancelled flag; false when it has no thread object.
    static bool isCurrentThreadCancelled();
    // The flags, read under the thread's lock.
    static bool isCancelled(YThread* thread);
    static bool isFinished(YThread* thread);
    // The calling thread's system identifier (pthread_self); the logger prints it as "%08x ".
    static pthread_t currentThreadId();
    // One system sleep of sleepIntervalTimespec(seconds), not resumed when a signal interrupts it.
    static void sleepForTimeInterval(double seconds);
    // Whole seconds: the value truncated to unsigned 32 bits; nanoseconds: the rest times 1e9,
    // truncated. For a non-negative interval below 2^32 seconds.
    static timespec sleepIntervalTimespec(double seconds);

protected:
    YThread();
    ~YThread() override;

    // For YThreadPosix: the flags, written under the lock.
    void setFinished();
    // The thread object stored for the calling thread (plain pointer, not retained), or null.
    static YThread* currentThreadNoRetain();
    // Stores `thread` (plain pointer, not retained) as the calling thread's object.
    static void setCurrentThread(YThread* thread);
    // The object's mutex, for a condition's wait on it.
    YRecursiveMutex* mutex() Y_RETURN_CAPABILITY(m_lock) { return &m_lock; }

    const char* m_name = nullptr;

private:
    mutable YRecursiveMutex m_lock;
    YSmartPtr<YMutableDictionary> m_threadDictionary;
    bool m_cancelled = false;
    bool m_finished = false;
    // Retained entries; the vector follows the growth policy of YGrowableVector.h.
    MCancellable** m_cancellables = nullptr;
    uint64_t m_cancellablesCapacity = 0;
    uint64_t m_cancellablesCount = 0;
    uint8_t m_cancellablesFlags;
};

// The run loop is built after the threads. Until it installs this hook, cancel finds
// no run loop: nothing in the system stores one under "--runloop--" anyway.
// runLoopTypeName is the address of YRunLoop's type-name string (the type query cancel makes under
// the thread's lock); stop is called after the lock is released, with the run loop held by a
// reference for the call. Install once, before any thread is cancelled; null uninstalls.
using YThreadStopRunLoopFunction = void (*)(YObject* runLoop);
void yThreadSetStopRunLoopHook(const char* runLoopTypeName, YThreadStopRunLoopFunction stop);

// The system thread of a YThread may go on to run the body of a later YThread (see YThreadPosix).
// State that the calling thread keeps for itself (a thread_local that a new system thread would
// start without) registers a function here that puts it back as a new thread has it: it runs on
// this thread when the body that runs on it ends, before a join of that body returns, and is then
// forgotten (register again once the state is set again). A function registered twice runs once.
// On threads that are not a YThread's (the first thread, library threads) nothing runs it: their
// thread_local destructors do the work when they end.
using YThreadBodyEndFunction = void (*)();
void yThreadAtBodyEnd(YThreadBodyEndFunction function);
// Runs and forgets what the calling thread registered (YThreadPosix, at the end of a body).
void yThreadRunBodyEndFunctions();
