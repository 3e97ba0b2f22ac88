#include "foundation/YClassFactory.h"

#include "foundation/YLocker.h"
#include "foundation/YLoggerOutput.h"
#include "foundation/YNumber.h"

#include <cstdarg>
#include <cstring>
#include <limits>
#include <new>

#include "foundation/MCancellable.h"
#include "foundation/YArray.h"
#include "foundation/YDate.h"
#include "foundation/YDebugConsole.h"
#include "foundation/YGrowableVector.h"
#include "foundation/YLogger.h"
#include "foundation/YRunLoop.h"
#include "foundation/YSelector.h"
#include "foundation/YString.h"
#include "foundation/YThread.h"
#include "foundation/YThreadPosix.h"

namespace {

// Log lines of the registry, through the shared logger under the tag "ClassFactory".
void logClassFactory(int32_t level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    logMessageWithArguments("ClassFactory", nullptr, level, format, args);
    va_end(args);
}

constexpr int32_t kLogInfo = kYLogLevelInfo;
constexpr int32_t kClassFactoryLogDebug = kYLogLevelDebug;

constexpr double kInfinity = std::numeric_limits<double>::infinity();
// At shutdown a deferred release due later than this many seconds from now is released at once;
// the sooner ones are waited for, polling at kShutdownDeferredPoll seconds.
constexpr double kShutdownDeferredWait = 5.0;
constexpr double kShutdownDeferredPoll = 0.1;
// Poll of a listed thread that another owner is joining (seconds).
constexpr double kShutdownThreadPoll = 0.01;

// The process's registry. Constant-initialised, so that registration tables of other translation
// units may call shared() before this one's dynamic initialisers have run.
constinit YRecursiveMutex gSharedGuard;
constinit YClassFactory* gShared = nullptr;  // one reference
constinit int32_t gProcessUses = 0;
// A registry that has been shut down: kept, never destroyed, so that late users (threads still
// running, objects that kept a pointer) do not find it freed.
constinit YClassFactory* gTerminated = nullptr;  // one reference

bool keyMatches(const char* key, bool byAddress, const char* name) {
    if (byAddress)
        return key == name;
    return key && name && std::strcmp(key, name) == 0;
}

YClassFactoryEntry* allocateNode(const YClassFactoryEntry& value) {
    void* block = yMalloc(sizeof(YClassFactoryEntry));
    if (!block)
        std::abort();
    return new (block) YClassFactoryEntry(value);
}

}  // namespace

YClassFactory::YClassFactory() {
    m_singletons = YMutableArray::array().detach();
    m_threads = YMutableArray::array().detach();
    m_factoryLibs = YMutableArray::array().detach();
}

YClassFactory::~YClassFactory() {
    logClassFactory(kClassFactoryLogDebug, "class factory terminated");
    for (uint64_t i = 0; i < m_entryCount; ++i) {
        YClassFactoryEntry* node = m_entries[i].next;
        while (node) {
            YClassFactoryEntry* next = node->next;
            yFree(node);
            node = next;
        }
    }
    yResizeGrowable(m_entries, m_entryCapacity, 0, 0);
    for (uint64_t i = 0; i < m_deferredCount; ++i)
        m_deferred[i].object->release();
    yResizeGrowable(m_deferred, m_deferredCapacity, 0, 0);
    yResizeGrowable(m_singletonKeys, m_singletonKeyCapacity, 0, 0);
    if (m_singletons)
        m_singletons->release();
    m_threads->release();
    m_factoryLibs->release();
}

YSmartPtr<YClassFactory> YClassFactory::shared() {
    YLocker locker(&gSharedGuard);
    if (!gShared) {
        gShared = new YClassFactory();
        gShared->retain();
        gProcessUses = 1;
    }
    return gShared;
}

void YClassFactory::releaseShared() {
    YClassFactory* factory = nullptr;
    {
        YLocker locker(&gSharedGuard);
        if (!gShared || --gProcessUses > 0)
            return;
        factory = gShared;
    }
    // Outside the guard: releasing singletons may ask for shared() (and so still find this one).
    factory->terminate();
    {
        YLocker locker(&gSharedGuard);
        if (gShared == factory)
            gShared = nullptr;
        if (gTerminated)
            gTerminated->release();
        gTerminated = factory;
    }
    // Last of all the shared number caches, which singletons may still have used above.
    YNumber::releaseCaches();
}

YSmartPtr<YClassFactory> YClassFactory::create() {
    return YSmartPtr<YClassFactory>(new YClassFactory());
}

// Registration

void YClassFactory::registerModule(const char* name, YClassCreator creator) {
    if (indexOfClassName(true, name) != kYClassNotFound) {
        logClassFactory(kLogInfo, "Module %s ALREADY REGISTERED!", name);
        return;
    }
    appendEntry(YClassFactoryEntry{name, name, creator, 1, nullptr});
}

void YClassFactory::appendEntry(const YClassFactoryEntry& entry) {
    // Growth flags 0: exactly one more entry per registration.
    yResizeGrowable(m_entries, m_entryCapacity, m_entryCount + 1, m_growthFlags);
    m_entries[m_entryCount++] = entry;
}

void YClassFactory::registerImplementation(const char* implementationName,
                                           const char* abstractName,
                                           YClassCreator creator,
                                           int32_t priority) {
    registerModule(implementationName, creator);

    YClassFactoryEntry* head = findEntry(true, abstractName, nullptr);
    if (!head) {
        appendEntry(YClassFactoryEntry{abstractName, implementationName, creator, priority, nullptr});
        return;
    }
    if (priority < head->priority) {
        // The old head moves into a new node directly behind the head.
        head->next = allocateNode(*head);
        head->className = implementationName;
        head->creator = creator;
        head->priority = priority;
        return;
    }
    YClassFactoryEntry* node = head;
    while (priority > node->priority && node->next)
        node = node->next;
    node->next =
        allocateNode(YClassFactoryEntry{abstractName, implementationName, creator, priority, node->next});
}

// Lookups

YClassFactoryEntry* YClassFactory::findEntry(bool byAddress, const char* name, int64_t* index) {
    for (uint64_t i = 0; i < m_entryCount; ++i) {
        if (keyMatches(m_entries[i].key, byAddress, name)) {
            if (index)
                *index = static_cast<int64_t>(i);
            return &m_entries[i];
        }
    }
    if (index)
        *index = kYClassNotFound;
    return nullptr;
}

int64_t YClassFactory::indexOfClassName(bool byAddress, const char* name) {
    int64_t index;
    findEntry(byAddress, name, &index);
    return index;
}

int64_t YClassFactory::countImplementations(bool byAddress, const char* name) {
    if (YClassFactoryEntry* entry = findEntry(byAddress, name, nullptr)) {
        int64_t count = 0;
        for (; entry; entry = entry->next)
            ++count;
        return count;
    }
    YLocker locker(&m_lock);
    YArrayIterator it(m_factoryLibs);
    while (YSmartPtr<YObject> object = it.nextObject()) {
        int64_t count = static_cast<YClassFactoryLib*>(object.get())->countImplementations(byAddress, name);
        if (count > 0)
            return count;
    }
    return 0;
}

YSmartPtr<YObject> YClassFactory::createInstance(bool byAddress, const char* name, int64_t position) {
    if (YClassFactoryEntry* entry = findEntry(byAddress, name, nullptr)) {
        if (position < 0)
            return nullptr;
        for (int64_t i = 0; i < position && entry; ++i)
            entry = entry->next;
        if (!entry)
            return nullptr;
        return YSmartPtr<YObject>(entry->creator());
    }
    // The plug-in list is guarded; the creators run without the lock.
    YSmartPtr<YMutableArray> libs;
    {
        YLocker locker(&m_lock);
        if (m_factoryLibs->count() == 0)
            return nullptr;
        libs = YMutableArray::arrayWithArray(m_factoryLibs);
    }
    YArrayIterator it(libs);
    while (YSmartPtr<YObject> object = it.nextObject()) {
        YSmartPtr<YObject> instance =
            static_cast<YClassFactoryLib*>(object.get())->createInstance(byAddress, name, position);
        if (instance)
            return instance;
    }
    return nullptr;
}

YSmartPtr<YClassFactoryLib> YClassFactory::firstFactoryLib() {
    if (m_factoryLibs->count() == 0)
        return nullptr;
    return YSmartPtr<YClassFactoryLib>(
        static_cast<YClassFactoryLib*>(m_factoryLibs->objectAtIndexNoRetain(0)));
}

int64_t YClassFactory::indexOfSingletonKey(int64_t key) {
    for (uint64_t i = 0; i < m_singletonKeyCount; ++i) {
        if (m_singletonKeys[i] == key)
            return static_cast<int64_t>(i);
    }
    return -1;
}

YSmartPtr<YObject> YClassFactory::sharedInstance(bool byAddress, const char* name) {
    YLocker locker(&m_lock);
    if (!m_singletons)
        return nullptr;
    int64_t key;
    YClassFactoryEntry* entry = findEntry(byAddress, name, &key);
    if (!entry) {
        // Not cached: the singletons are keyed by this registry's entry indexes.
        YSmartPtr<YClassFactoryLib> lib = firstFactoryLib();
        if (!lib)
            return nullptr;
        return lib->createInstance(byAddress, name, 0);
    }
    int64_t found = indexOfSingletonKey(key);
    if (found >= 0)
        return m_singletons->objectAtIndex(static_cast<uint64_t>(found));

    YClassCreator creator = entry->creator;
    locker.unlock();
    YSmartPtr<YObject> instance(creator());
    locker.lock();

    if (!m_singletons)
        return nullptr;  // terminated while the creator ran; the new instance goes with `instance`
    found = indexOfSingletonKey(key);
    if (found >= 0)
        return m_singletons->objectAtIndex(static_cast<uint64_t>(found));  // another thread won
    if (!instance)
        return nullptr;
    yResizeGrowable(m_singletonKeys, m_singletonKeyCapacity, m_singletonKeyCount + 1, kYGrowthPowerOfTwo);
    m_singletonKeys[m_singletonKeyCount++] = key;
    m_singletons->addObject(instance);
    return instance;
}

uint64_t YClassFactory::singletonCount() {
    YLocker locker(&m_lock);
    return m_singletons ? m_singletons->count() : 0;
}

// Threads and plug-ins

void YClassFactory::registerThread(YObject* thread) {
    if (!thread)
        return;
    YLocker locker(&m_lock);
    if (m_terminating)
        logClassFactory(kLogInfo, "register thread while terminating!");
    m_threads->addObject(thread);
}

void YClassFactory::unregisterThread(YObject* thread) {
    if (!thread)
        return;
    YLocker locker(&m_lock);
    m_threads->removeObject(thread);
}

uint64_t YClassFactory::threadCount() {
    YLocker locker(&m_lock);
    return m_threads->count();
}

void YClassFactory::addFactoryLib(YClassFactoryLib* lib) {
    if (!lib)
        return;
    YLocker locker(&m_lock);
    m_factoryLibs->addObject(lib);
}

void YClassFactory::dumpRegistrations() {
    for (uint64_t i = 0; i < m_entryCount; ++i) {
        int32_t position = 0;
        for (YClassFactoryEntry* node = &m_entries[i]; node; node = node->next, ++position) {
            debugPrint("mod[%d] %s (%p) %s (%p) %d", position, node->key, static_cast<const void*>(node->key),
                       node->className, static_cast<const void*>(node->className), node->priority);
        }
    }
}

// Deferred releases

double YClassFactory::deferredClockNow() {
    YSmartPtr<YRunLoop> mainRunLoop = YRunLoop::mainRunLoop();
    return mainRunLoop ? mainRunLoop->now() : referenceTimeNow();
}

void YClassFactory::releaseLater(YObject* object, double delay) {
    if (!object)
        return;
    const double now = deferredClockNow();
    {
        YLocker locker(&m_lock);
        // Once shutdown has begun no drain is coming any more: the caller's reference is all there
        // is, and it goes when the caller drops it.
        if (m_terminating)
            return;
        yResizeGrowable(m_deferred, m_deferredCapacity, m_deferredCount + 1, kYGrowthPowerOfTwo);
        object->retain();
        m_deferred[m_deferredCount++] = DeferredRelease{object, now + delay};
    }
    scheduleDrain(delay);
}

void YClassFactory::scheduleDrain(double delay) {
    YSmartPtr<YSpecificSelectorMethod<YClassFactory>> drain =
        ySelector(this, &YClassFactory::releaseDueObjects);
    YRunLoop::performOnMainThreadAfterDelay(drain.get(), delay > 0 ? delay : 0.0);
}

YObject* YClassFactory::takeFirstDueDeferred(double now, double releaseBeyond) {
    for (uint64_t i = 0; i < m_deferredCount; ++i) {
        const double dueTime = m_deferred[i].dueTime;
        if (dueTime > now && dueTime <= releaseBeyond)
            continue;
        YObject* object = m_deferred[i].object;
        std::memmove(&m_deferred[i], &m_deferred[i + 1], (m_deferredCount - i - 1) * sizeof(DeferredRelease));
        --m_deferredCount;
        yResizeGrowable(m_deferred, m_deferredCapacity, m_deferredCount, kYGrowthPowerOfTwo);
        return object;
    }
    return nullptr;
}

double YClassFactory::earliestDeferredDueTime() {
    double earliest = 0.0;
    for (uint64_t i = 0; i < m_deferredCount; ++i) {
        if (i == 0 || m_deferred[i].dueTime < earliest)
            earliest = m_deferred[i].dueTime;
    }
    return earliest;
}

void YClassFactory::releaseDueObjects() {
    const double now = deferredClockNow();
    double earliest;
    {
        YLocker locker(&m_lock);
        // Released without the lock: a destructor may call back into the registry.
        while (YObject* due = takeFirstDueDeferred(now, kInfinity)) {
            locker.unlock();
            due->release();
            locker.lock();
        }
        earliest = earliestDeferredDueTime();
    }
    if (earliest > 0)
        scheduleDrain(earliest - deferredClockNow());
}

uint64_t YClassFactory::deferredReleaseCount() {
    YLocker locker(&m_lock);
    return m_deferredCount;
}

void YClassFactory::drainDeferredForShutdown() {
    for (;;) {
        {
            YLocker locker(&m_lock);
            if (m_deferredCount == 0)
                return;
        }
        // Read without the lock: the main run loop may have to be made, and making it asks the
        // registry under the run loop's own lock.
        const double now = deferredClockNow();
        YObject* object;
        {
            YLocker locker(&m_lock);
            object = takeFirstDueDeferred(now, now + kShutdownDeferredWait);
        }
        if (object)
            object->release();
        else
            YThread::sleepForTimeInterval(kShutdownDeferredPoll);
    }
}

// Threads

void YClassFactory::joinThreads() {
    YSmartPtr<YMutableArray> listed;
    {
        YLocker locker(&m_lock);
        listed = YMutableArray::arrayWithArray(m_threads);
    }
    // Cancelled and joined without the registry's lock: YThread::start registers a thread while
    // holding the thread's lock.
    YArrayIterator cancelling(listed);
    while (YSmartPtr<YObject> object = cancelling.nextObject()) {
        if (YThread* thread = yQuery<YThread>(object.get()))
            thread->cancel();
    }

    YSmartPtr<YThread> current = YThread::currentThread();
    YSmartPtr<YObject> joined;  // the thread joined last, held so that its address stays its own
    for (;;) {
        YSmartPtr<YObject> first;
        {
            YLocker locker(&m_lock);
            if (m_threads->count() == 0)
                return;
            first = m_threads->objectAtIndex(0);
        }
        YThread* thread = yQuery<YThread>(first.get());
        bool leavesByItself = false;
        if (thread && thread != current.get()) {
            if (first.get() != joined.get()) {
                // A thread registered after the cancels above (started by a cancel, say).
                if (!YThread::isCancelled(thread))
                    thread->cancel();
                logClassFactory(kClassFactoryLogDebug, "Waiting for thread %s", thread->name());
                thread->join();
                joined = first;
            }
            // Still listed after the join, a thread leaves by itself only while its body still runs,
            // joined by another owner first. Never started, already ended or joined, or not a thread
            // at all: it would stay listed for ever.
            YThreadPosix* threadPosix = yQuery<YThreadPosix>(thread);
            leavesByItself = threadPosix && threadPosix->isJoinedOrDetached() && !YThread::isFinished(thread);
        }
        YLocker locker(&m_lock);
        if (m_threads->count() == 0 || m_threads->objectAtIndexNoRetain(0) != first.get())
            continue;
        if (leavesByItself) {
            locker.unlock();
            YThread::sleepForTimeInterval(kShutdownThreadPoll);
            continue;
        }
        m_threads->removeObjectAtIndex(0);  // `first` still holds it: not destroyed under the lock
    }
}

// Shutdown

bool YClassFactory::isTerminating() {
    YLocker locker(&m_lock);
    return m_terminating;
}

void YClassFactory::removeSingletonAtIndex(uint64_t index) {
    m_singletons->removeObjectAtIndex(index);
    std::memmove(&m_singletonKeys[index], &m_singletonKeys[index + 1],
                 (m_singletonKeyCount - index - 1) * sizeof(int64_t));
    --m_singletonKeyCount;
    yResizeGrowable(m_singletonKeys, m_singletonKeyCapacity, m_singletonKeyCount, kYGrowthPowerOfTwo);
}

void YClassFactory::terminate() {
    {
        YLocker locker(&m_lock);
        m_terminating = true;
    }
    drainDeferredForShutdown();
    joinThreads();

    // Cancel every cancellable singleton, without the lock: a cancel may stop a thread, and a
    // thread's lock is taken before the registry's when a thread starts.
    {
        YSmartPtr<YMutableArray> singletons;
        {
            YLocker locker(&m_lock);
            if (!m_singletons)
                return;
            singletons = YMutableArray::arrayWithArray(m_singletons);
        }
        YArrayIterator it(singletons);
        while (YSmartPtr<YObject> singleton = it.nextObject()) {
            if (MCancellable* cancellable = yQuery<MCancellable>(singleton.get()))
                cancellable->cancel();
        }
    }

    YLocker locker(&m_lock);
    if (!m_singletons)
        return;

    // Pass by pass, destroy the singletons held by the registry alone; destroying one may leave
    // others held by the registry alone for the next pass. Each is destroyed without the lock, so
    // that its destructor may call into the registry (or join a thread that does).
    bool removed = true;
    while (removed) {
        removed = false;
        uint64_t i = 0;
        while (m_singletons && i < m_singletons->count()) {
            YObject* singleton = m_singletons->objectAtIndexNoRetain(i);
            if (singleton->retainCount() != 1) {
                ++i;
                continue;
            }
            YSmartPtr<YObject> last(singleton);
            removeSingletonAtIndex(i);
            locker.unlock();
            last.reset();
            locker.lock();
            removed = true;
        }
        if (!m_singletons)
            return;
    }

    for (uint64_t i = 0; i < m_singletons->count(); ++i) {
        YObject* singleton = m_singletons->objectAtIndexNoRetain(i);
        logClassFactory(kClassFactoryLogDebug, "singleton %N is still retained with %d count", singleton,
                        singleton->retainCount() - 1);
    }

    // Dropping the array drops the registry's references; the outside holders keep theirs.
    YMutableArray* singletons = m_singletons;
    m_singletons = nullptr;
    m_singletonKeyCount = 0;
    yResizeGrowable(m_singletonKeys, m_singletonKeyCapacity, 0, kYGrowthPowerOfTwo);
    logClassFactory(kClassFactoryLogDebug, "cleaned");
    locker.unlock();
    singletons->release();
}

bool yRegisterClasses(const YClassRegistration* rows, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const YClassRegistration& row = rows[i];
        if (!row.name)
            continue;
        YSmartPtr<YClassFactory> factory = YClassFactory::shared();
        if (row.abstractName)
            factory->registerImplementation(row.name, row.abstractName, row.creator, 1);
        else
            factory->registerModule(row.name, row.creator);
    }
    return true;
}
