/*
 * Implements the parts of a thread object that need no system thread: its flags, its dictionary,
 * its list of cancellables, and the lookup of the calling thread's object through a
 * thread-specific key. The key is set to the object while a body runs on the thread and is null
 * otherwise, and the main-thread test, the current name and the current cancelled flag all derive
 * from that one pointer. Cancelling gathers its targets under the object's lock and acts on them
 * after letting it go.
 */
#include "foundation/YThread.h"

#include <atomic>
#include <cstdint>
#include <vector>

#include "foundation/YDictionary.h"
#include "foundation/YGrowableVector.h"
#include "foundation/YLocker.h"
#include "foundation/YSelector.h"
#include "foundation/YString.h"
#include "foundation/YThreadPosix.h"

namespace {

// The current-thread key: created once, on first use, under its own mutex; no destructor function,
// since the stored pointers hold no reference. After creation the key is only read.
YRecursiveMutex gCurrentThreadKeyMutex;
std::atomic<bool> gCurrentThreadKeyCreated{false};
pthread_key_t gCurrentThreadKey;

pthread_key_t currentThreadKey() {
    // The acquire load pairs with the release store below, so a thread that reads true also sees
    // the key that was written before it. Later calls then take no mutex.
    if (!gCurrentThreadKeyCreated.load(std::memory_order_acquire)) {
        gCurrentThreadKeyMutex.lock();
        // Checked again because two threads may both have read false above; the second to get the
        // mutex must not create another key. Relaxed is enough here, as the mutex orders the
        // accesses.
        if (!gCurrentThreadKeyCreated.load(std::memory_order_relaxed)) {
            pthread_key_create(&gCurrentThreadKey, nullptr);
            gCurrentThreadKeyCreated.store(true, std::memory_order_release);
        }
        gCurrentThreadKeyMutex.unlock();
    }
    return gCurrentThreadKey;
}

// Installed by the run loop. The stop function is published before the type name, and read after
// it, so a thread that sees the name also sees the function.
std::atomic<YThreadStopRunLoopFunction> gStopRunLoop{nullptr};
std::atomic<const char*> gRunLoopTypeName{nullptr};

// What the calling thread registered with yThreadAtBodyEnd since its body started.
thread_local std::vector<YThreadBodyEndFunction> t_bodyEndFunctions;

YString* runLoopKey() {
    static YSmartPtr<YString> key = YString::stringWithUTF8String("--runloop--");
    return key.get();
}

}  // namespace

void yThreadSetStopRunLoopHook(const char* runLoopTypeName, YThreadStopRunLoopFunction stop) {
    if (!runLoopTypeName || !stop) {
        // Cleared in the reverse order of installing: new cancels stop at the null name. One that
        // has already read the name may still load a null function, which is why cancel tests the
        // function before calling it.
        gRunLoopTypeName.store(nullptr, std::memory_order_release);
        gStopRunLoop.store(nullptr, std::memory_order_release);
        return;
    }
    gStopRunLoop.store(stop, std::memory_order_release);
    gRunLoopTypeName.store(runLoopTypeName, std::memory_order_release);
}

void yThreadAtBodyEnd(YThreadBodyEndFunction function) {
    std::vector<YThreadBodyEndFunction>& functions = t_bodyEndFunctions;
    // A linear search keeps each function once per round, in the order of first registration.
    for (YThreadBodyEndFunction registered : functions) {
        if (registered == function)
            return;
    }
    functions.push_back(function);
}

void yThreadRunBodyEndFunctions() {
    // A function may register again (or another one) while it runs: those run in the next round.
    while (!t_bodyEndFunctions.empty()) {
        std::vector<YThreadBodyEndFunction> functions;
        // The swap empties the thread's list before anything runs, so a function that registers
        // again pushes to the other vector and does not disturb this iteration. The loop ends with
        // the first round that registers nothing.
        functions.swap(t_bodyEndFunctions);
        for (YThreadBodyEndFunction function : functions)
            function();
    }
}

YThread::YThread()
    : m_threadDictionary(YMutableDictionary::dictionary()), m_cancellablesFlags(kYGrowthPowerOfTwo) {}

YThread::~YThread() {
    // The dictionary goes first, so the cancellables list is still whole while the dictionary lets
    // go of its values.
    m_threadDictionary.reset();
    for (uint64_t i = 0; i < m_cancellablesCount; ++i)
        m_cancellables[i]->release();
    yFree(m_cancellables);
}

YResult YThread::setPriority(int32_t) {
    return kYResultNotImplemented;
}

const char* YThread::name() {
    lock();
    const char* name = m_name;
    unlock();
    return name;
}

void YThread::setName(const char*) {}

// The lock covers copying the pointer only; it does not guard what callers later do with the
// dictionary.
YSmartPtr<YMutableDictionary> YThread::threadDictionary() {
    lock();
    YSmartPtr<YMutableDictionary> dictionary = m_threadDictionary;
    unlock();
    return dictionary;
}

void YThread::lock() {
    m_lock.lock();
}

void YThread::unlock() {
    m_lock.unlock();
}

void YThread::addCancellable(MCancellable* cancellable) {
    if (!cancellable)
        return;
    lock();
    cancellable->retain();
    // Room is asked for before the write: with 3 entries the call asks for 4 and the new one lands
    // at index 3.
    yResizeGrowable(m_cancellables, m_cancellablesCapacity, m_cancellablesCount + 1, m_cancellablesFlags);
    m_cancellables[m_cancellablesCount++] = cancellable;
    unlock();
}

void YThread::removeCancellable(MCancellable* cancellable) {
    lock();
    for (uint64_t i = 0; i < m_cancellablesCount; ++i) {
        if (m_cancellables[i] != cancellable)
            continue;
        // Shifting down keeps the order of adding, in which cancel works. Removing A from A, B, A
        // leaves B, A with a count of 2: only the first match goes.
        for (uint64_t j = i + 1; j < m_cancellablesCount; ++j)
            m_cancellables[j - 1] = m_cancellables[j];
        --m_cancellablesCount;
        yResizeGrowable(m_cancellables, m_cancellablesCapacity, m_cancellablesCount, m_cancellablesFlags);
        // Released last: its destruction may call back into this thread object.
        cancellable->release();
        break;
    }
    unlock();
}

void YThread::cancel() {
    YSmartPtr<YObject> runLoop;
    // References of its own: an entry that another thread removes once the lock is free stays
    // alive until its cancel has returned. It is still cancelled, since the copy was already
    // taken.
    std::vector<YSmartPtr<MCancellable>> cancellables;
    YThreadStopRunLoopFunction stopRunLoop = nullptr;

    lock();
    m_cancelled = true;
    // The name is loaded before the function, the opposite of the order in which they are stored.
    // Without a name the dictionary is not searched at all.
    if (const char* runLoopTypeName = gRunLoopTypeName.load(std::memory_order_acquire)) {
        stopRunLoop = gStopRunLoop.load(std::memory_order_acquire);
        YSmartPtr<YObject> candidate = m_threadDictionary->objectForKey(runLoopKey());
        // The dictionary may hold any object under this key, so the type is checked before the
        // object is handed to the stop function.
        if (candidate && candidate->queryClass(runLoopTypeName))
            runLoop = candidate;
    }
    cancellables.reserve(m_cancellablesCount);
    for (uint64_t i = 0; i < m_cancellablesCount; ++i)
        cancellables.emplace_back(m_cancellables[i]);
    unlock();

    if (runLoop && stopRunLoop)
        stopRunLoop(runLoop.get());
    for (const YSmartPtr<MCancellable>& cancellable : cancellables)
        cancellable->cancel();
}

// YThreadPosix calls this before it claims its system thread at the end of a body; applyPriority
// takes the two flags together as the sign that the handle must no longer be used.
void YThread::setFinished() {
    lock();
    m_finished = true;
    unlock();
}

YThread* YThread::currentThreadNoRetain() {
    return static_cast<YThread*>(pthread_getspecific(currentThreadKey()));
}

void YThread::setCurrentThread(YThread* thread) {
    pthread_setspecific(currentThreadKey(), thread);
}

YSmartPtr<YThread> YThread::threadWithSelector(YThreadBodySelector* selector,
                                               const char* name,
                                               bool managed) {
    YSmartPtr<YThread> thread(new YThreadPosix(name, managed));
    thread->setSelector(selector);
    return thread;
}

YSmartPtr<YThread> YThread::currentThread() {
    return YSmartPtr<YThread>(currentThreadNoRetain());
}

bool YThread::isMainThread() {
    return currentThreadNoRetain() == nullptr;
}

const char* YThread::currentThreadName() {
    YThread* thread = currentThreadNoRetain();
    return thread ? thread->name() : "Main";
}

bool YThread::isCurrentThreadCancelled() {
    YThread* thread = currentThreadNoRetain();
    return thread ? isCancelled(thread) : false;
}

// The pointer is used unchecked, so it must not be null; isCurrentThreadCancelled tests for that
// first.
bool YThread::isCancelled(YThread* thread) {
    thread->lock();
    const bool cancelled = thread->m_cancelled;
    thread->unlock();
    return cancelled;
}

bool YThread::isFinished(YThread* thread) {
    thread->lock();
    const bool finished = thread->m_finished;
    thread->unlock();
    return finished;
}

pthread_t YThread::currentThreadId() {
    return pthread_self();
}

timespec YThread::sleepIntervalTimespec(double seconds) {
    timespec interval{};
    // The conversions below are defined only inside the unsigned 32-bit range; a negative or NaN
    // interval does not sleep and a longer one sleeps the longest the range allows.
    if (!(seconds > 0))
        return interval;
    if (seconds >= 4294967296.0) {
        interval.tv_sec = UINT32_MAX;
        interval.tv_nsec = 999999999;
        return interval;
    }
    // For 2.75 this gives 2 whole seconds, and the remaining 0.75 becomes 750000000 nanoseconds.
    // The remainder is below 1, which keeps tv_nsec under the 1e9 that nanosleep requires.
    const uint32_t whole = static_cast<uint32_t>(seconds);
    interval.tv_sec = whole;
    interval.tv_nsec = static_cast<long>((seconds - whole) * 1e9);
    return interval;
}

void YThread::sleepForTimeInterval(double seconds) {
    const timespec interval = sleepIntervalTimespec(seconds);
    nanosleep(&interval, nullptr);
}
