#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/YInherits.h"
#include "foundation/YRecursiveMutex.h"
#include "foundation/YSmartPtr.h"

class YMutableArray;

// Makes a new instance of one implementation with reference count 0 (the caller's YSmartPtr takes
// the first reference). Creators take no arguments; yClassCreator<T> is the usual one.
using YClassCreator = YObject* (*)();

template <class T>
YObject* yClassCreator() {
    return new T();
}

// One row of a library's registration table: an implementation under its abstract name, or a
// module when abstractName is null. Names are the typeNameVal of the classes' statics records.
struct YClassRegistration {
    const char* name;
    const char* abstractName;
    YClassCreator creator;
};

// Runs a library's registration table from top to bottom, the one static initialiser of that
// library (C++ does not order initialisers across translation units, so the table's order is the
// order of each chain). Each row takes the shared registry and releases it again; nothing is
// instantiated. Rows with a null name are skipped. Answers true, for use as the initialiser's value.
bool yRegisterClasses(const YClassRegistration* rows, size_t count);
template <size_t N>
bool yRegisterClasses(const YClassRegistration (&rows)[N]) {
    return yRegisterClasses(rows, N);
}

// Index answered by YClassFactory::indexOfClassName for a name that is not registered: the largest
// signed 64-bit number (the same value as kYNotFound).
constexpr int64_t kYClassNotFound = INT64_MAX;

// One implementation of a registered name. The registry's entry array holds the head of each chain;
// further implementations of the same name hang off it as separately allocated nodes.
struct YClassFactoryEntry {
    const char* key;        // the registered name that lookups match
    const char* className;  // type-name string of the implementation class
    YClassCreator creator;
    int32_t priority;          // lower numbers go first; every registration of the system uses 1
    YClassFactoryEntry* next;  // next implementation of the same name, or null
};

// A plug-in factory the registry consults for names it does not know itself. Nothing in the system
// adds one; the declaration exists so that the consultations have something to call.
Y_STATICS(YClassFactoryLib);

class YClassFactoryLib : public YInherits<YObject, YClassFactoryLib_statics::typeNameVal> {
public:
    // Slot 11: a new instance of the entry at index, position in its chain; null when there is none.
    virtual YSmartPtr<YObject> createInstanceAtIndex(int64_t index, int64_t position) = 0;
    // Slot 12: the index of the entry for the name, or kYClassNotFound.
    virtual int64_t indexOfClassName(bool byAddress, const char* name) = 0;
    // Slot 13: a new instance of the name's implementation at position; null when there is none.
    virtual YSmartPtr<YObject> createInstance(bool byAddress, const char* name, int64_t position) = 0;
    // Slot 14: the number of implementations of the name (0 when unknown).
    virtual int64_t countImplementations(bool byAddress, const char* name) = 0;
};

// The process-wide class registry: finds implementations of abstract names and named singletons.
//
// Names are type-name strings (the typeNameVal of a class's statics record). byAddress true matches
// names by the address of that string (the normal way); false compares their bytes.
//
// Registrations happen before main, from the ordered registration table of each library
// (foundation/YFoundationRegistrations.cpp); entries never change afterwards, so registration,
// lookups by name, countImplementations and createInstance take no lock. One recursive mutex guards
// the singletons, the thread list, the deferred releases and the terminating flag; it is released
// while a creator runs, so creators may call back into the registry from any thread.
//
// Tests may make registries of their own with create(); the process's registry is shared().
Y_STATICS(YClassFactory);

class YClassFactory final : public YInherits<YObject, YClassFactory_statics::typeNameVal> {
public:
    // The process's registry. The first call creates it (held by a global reference) and counts the
    // process's one use of it. Any thread; safe during static initialisation.
    static YSmartPtr<YClassFactory> shared();
    // Drops the process's use; when it drops to none, terminates the registry and clears the global
    // reference without destroying the object (a later shared() makes a new, empty registry).
    // Called once, by main, at the end of the process.
    static void releaseShared();
    // A new, empty registry apart from the process's one.
    static YSmartPtr<YClassFactory> create();

    ~YClassFactory() override;

    // Appends an entry {name, name, creator, priority 1}. A name already registered (by address) is
    // refused with "Module %s ALREADY REGISTERED!" and the first registration stays.
    void registerModule(const char* name, YClassCreator creator);
    // Registers the implementation under its own name as a module, then adds it to the chain of
    // abstractName: the head when its priority is lower than the head's, otherwise behind the node
    // where a walk from the head stops (the first whose priority is not below the new one, or the
    // last). With equal priorities the first registered heads the chain and each later one goes
    // directly behind the head.
    void registerImplementation(const char* implementationName,
                                const char* abstractName,
                                YClassCreator creator,
                                int32_t priority);

    // The index of the entry whose key matches, or kYClassNotFound.
    int64_t indexOfClassName(bool byAddress, const char* name);
    // The length of the name's chain; for an unknown name the first positive answer of the plug-in
    // factories, else 0.
    int64_t countImplementations(bool byAddress, const char* name);
    // A new instance from the chain's implementation at position (0 is the head); null when the name
    // is unknown (and no plug-in factory makes one) or the chain is shorter.
    YSmartPtr<YObject> createInstance(bool byAddress, const char* name, int64_t position);
    // The one shared instance of the name, made from the head of its chain on first request; null
    // when the name is unknown or the registry has terminated. When two threads make it at once the
    // first one stored is answered to both and the other is released.
    YSmartPtr<YObject> sharedInstance(bool byAddress, const char* name);

    // Typed forms (by address), confirmed by the type query for T; null when it fails.
    template <class T>
    YSmartPtr<T> createInstanceAs(const char* name, int64_t position) {
        YSmartPtr<YObject> object = createInstance(true, name, position);
        return yQueryPtr<T>(object.get());
    }
    template <class T>
    YSmartPtr<T> sharedInstanceAs(const char* name) {
        YSmartPtr<YObject> object = sharedInstance(true, name);
        return yQueryPtr<T>(object.get());
    }

    // The thread list: called by each managed thread just before its system thread is
    // created and as the last act of its body. The list holds each thread retained. Registering while
    // terminating logs "register thread while terminating!" and lists the thread all the same.
    void registerThread(YObject* thread);
    void unregisterThread(YObject* thread);
    uint64_t threadCount();

    // Adds a plug-in factory (retained) to the end of the list. Nothing in the system calls it.
    void addFactoryLib(YClassFactoryLib* lib);

    // Prints every chain on the debug console, one line per implementation. Nothing calls it.
    void dumpRegistrations();

    // Keeps the object retained until `delay` seconds have passed, then releases it on the main run
    // loop (through YRunLoop::performOnMainThreadAfterDelay). Times are read from the main run loop's
    // clock (the wall clock unless a test installed its own). Any thread. On a registry whose
    // shutdown has finished the object is released at once, since no drain would ever come.
    void releaseLater(YObject* object, double delay);
    // The drain of the deferred releases, performed on the main run loop: releases, in list order,
    // every object whose due time is earlier than now, without the lock, then schedules itself again
    // for the earliest due time left, if any.
    void releaseDueObjects();
    uint64_t deferredReleaseCount();

    // The shutdown run by releaseShared once the process's use is dropped, on the thread that ends
    // main. In order:
    // - sets the terminating flag;
    // - releases the deferred objects in list order, each one as soon as it is due or at once when it
    //   is due more than 5 seconds from now, so it waits at most about 5 seconds for them;
    // - cancels every listed thread, then joins them one by one ("Waiting for thread %s") until the
    //   list is empty; each thread leaves the list by itself as the last act of its body, and one
    //   that can never leave (never started, or already joined) is taken off the list;
    // - cancels the singletons that are MCancellable, destroys pass by pass the singletons held by
    //   the registry alone, logs the ones still held elsewhere and drops the singletons
    //   (sharedInstance answers null from then on).
    // No thread is cancelled or joined and no object is released with the registry's lock held:
    // YThread::start holds the thread's lock while it registers the thread here.
    void terminate();
    bool isTerminating();

    // The number of shared instances held (0 once terminated).
    uint64_t singletonCount();

private:
    YClassFactory();

    void appendEntry(const YClassFactoryEntry& entry);
    YClassFactoryEntry* findEntry(bool byAddress, const char* name, int64_t* index);
    YSmartPtr<YClassFactoryLib> firstFactoryLib();
    // The position of the key in the singleton keys, or -1. Lock held.
    int64_t indexOfSingletonKey(int64_t key);
    void removeSingletonAtIndex(uint64_t index);
    // Deferred releases. The clock is read without the lock (the run loop takes its own).
    static double deferredClockNow();
    // Removes and answers the first pair, in list order, that qualifies (null when none); lock held.
    YObject* takeFirstDueDeferred(double now, double releaseBeyond);
    // The earliest due time in the list, 0 when it is empty; lock held.
    double earliestDeferredDueTime();
    void scheduleDrain(double delay);
    void drainDeferredForShutdown();
    void joinThreads();

    // Guards m_singletonKeys/m_singletons, m_threads, m_factoryLibs, the deferred releases and
    // m_terminating.
    YRecursiveMutex m_lock;

    int64_t* m_singletonKeys = nullptr;
    uint64_t m_singletonKeyCapacity = 0;
    uint64_t m_singletonKeyCount = 0;
    YMutableArray* m_singletons = nullptr;   // retained; null once terminated
    YMutableArray* m_threads = nullptr;      // retained
    YMutableArray* m_factoryLibs = nullptr;  // retained

    // Deferred releases, in the order releaseLater was called.
    struct DeferredRelease {
        YObject* object;  // retained
        double dueTime;   // seconds since the reference date, on the main run loop's clock
    };
    DeferredRelease* m_deferred = nullptr;
    uint64_t m_deferredCapacity = 0;
    uint64_t m_deferredCount = 0;

    // Grows by exactly one entry per registration.
    YClassFactoryEntry* m_entries = nullptr;
    uint64_t m_entryCapacity = 0;
    uint64_t m_entryCount = 0;

    uint8_t m_growthFlags = 0;
    bool m_terminating = false;
};
