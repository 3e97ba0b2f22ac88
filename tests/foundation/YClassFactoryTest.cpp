/*
 * Drives the class registry through registration, priority chains, lookup by name address or by
 * text, shared instances, plug-in factories, the thread list and shutdown. Tests built on the
 * fixture get a private registry and zeroed counters, so what they register or terminate stays out
 * of the process-wide registry that the registration and YNull tests read. Small local classes
 * serve as implementations, and some count their constructions and destructions in globals, which
 * is how the tests see what the registry created or released. Creators that call back into the
 * registry reach it through gReentrantFactory, which has to be set before the first request for
 * such a class.
 */
#include "foundation/YClassFactory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/MCancellable.h"
#include "foundation/YAppSettings.h"
#include "foundation/YCPUInfo.h"
#include "foundation/YCommandLine.h"
#include "foundation/YDebugConsole.h"
#include "foundation/YFileManager.h"
#include "foundation/YLocale.h"
#include "foundation/YNull.h"
#include "foundation/YString.h"
#include "foundation/YSystemDirectories.h"
#include "tests/support/YTestLogging.h"

namespace {

// Atomic because creators run on several threads in the concurrency tests. Only some of the
// classes below touch these counters, so an expected count covers those classes and not every
// object the registry made.
std::atomic<int> gCreated{0};
std::atomic<int> gDestroyed{0};

// These two are names without a class. Implementations are chained under YTestAbstract, while
// YTestOther is never registered and serves as the unknown name.
Y_STATICS(YTestAbstract);
Y_STATICS(YTestOther);

Y_STATICS(YTestP);
// The counting implementation: tests that check how many objects were made or released register
// this class, since YTestQ, YTestR and YTestS leave the counters alone.
class YTestP : public YInherits<YObject, YTestP_statics::typeNameVal> {
public:
    YTestP() { ++gCreated; }
    ~YTestP() override { ++gDestroyed; }
};

Y_STATICS(YTestQ);
class YTestQ : public YInherits<YObject, YTestQ_statics::typeNameVal> {};

Y_STATICS(YTestR);
class YTestR : public YInherits<YObject, YTestR_statics::typeNameVal> {};

Y_STATICS(YTestS);
class YTestS : public YInherits<YObject, YTestS_statics::typeNameVal> {};

// Class names along a chain, in walking order.
std::vector<std::string> chainOf(YClassFactory* factory, const char* name) {
    std::vector<std::string> names;
    // Position 0 is the head of the chain and count - 1 its end. An object is built at each
    // position just to read its class name and is released at the end of the iteration, so a walk
    // also moves gCreated and gDestroyed for YTestP.
    int64_t count = factory->countImplementations(true, name);
    for (int64_t i = 0; i < count; ++i) {
        YSmartPtr<YObject> object = factory->createInstance(true, name, i);
        // A position that yields no object still adds an entry, so a gap shows up in the compared
        // list instead of shortening it.
        names.push_back(object ? object->className() : "(null)");
    }
    return names;
}

// Output printed on the debug console while `body` runs, at console level `level`.
template <class F>
std::string classFactoryConsoleOutputOf(int32_t level, F body) {
    // The level is global, so it is put back after the capture ends. The body has to return
    // normally for that restore to run.
    int32_t saved = consoleLogLevel;
    ySetTestConsoleLevel(level);
    // GoogleTest allows one stdout capture at a time, so calls to this helper must not be nested.
    testing::internal::CaptureStdout();
    body();
    std::string output = testing::internal::GetCapturedStdout();
    ySetTestConsoleLevel(saved);
    return output;
}

// Gives each test an empty registry of its own and counters at zero, which lets the tests expect
// absolute values such as index 0 or one creation.
class ClassFactoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        gCreated = 0;
        gDestroyed = 0;
        m_factory = YClassFactory::create();
    }

    // The fixture's own reference to the registry. Setting it to null, as the destruction test
    // does, drops that reference before the test ends.
    YSmartPtr<YClassFactory> m_factory;
};

// Every name the process looks up so far must have a non-empty chain: this catches a registration
// table dropped by the linker (see cmake/YkLibrary.cmake).
TEST(ClassFactoryRegistrations, EveryRegisteredNameHasAnImplementation) {
    // The constants themselves are listed, not string literals, because the lookups below pass
    // true and so match a name by its address.
    const char* const names[] = {
        YLocale_statics::typeNameVal,
        YLocaleLinux_statics::typeNameVal,
        YNull_statics::typeNameVal,
        YCommandLine_statics::typeNameVal,
        YFileManager_statics::typeNameVal,
        YCPUInfo_statics::typeNameVal,
        YSystemDirectories_statics::typeNameVal,
        YAppSettings_statics::typeNameVal,
    };
    YSmartPtr<YClassFactory> factory = YClassFactory::shared();
    for (const char* name : names) {
        SCOPED_TRACE(name);
        // A name passes only if its chain has an entry and the creator at the head also delivers
        // an object.
        EXPECT_GE(factory->countImplementations(true, name), 1);
        EXPECT_TRUE(factory->createInstance(true, name, 0));
    }
    // For these names the implementation at the head is a platform class, so the object's class
    // name differs from the name asked for.
    EXPECT_STREQ(factory->createInstance(true, YLocale_statics::typeNameVal, 0)->className(), "YLocaleLinux");
    EXPECT_STREQ(factory->createInstance(true, YFileManager_statics::typeNameVal, 0)->className(), "YFileManagerPosix");
    EXPECT_STREQ(factory->createInstance(true, YCPUInfo_statics::typeNameVal, 0)->className(), "YCPUInfoLinux");
    EXPECT_STREQ(factory->createInstance(true, YSystemDirectories_statics::typeNameVal, 0)->className(),
                 "YSystemDirectoriesLinux");
}

TEST(ClassFactoryRegistrations, SharedAnswersTheSameRegistry) {
    YSmartPtr<YClassFactory> a = YClassFactory::shared();
    YSmartPtr<YClassFactory> b = YClassFactory::shared();
    EXPECT_EQ(a.get(), b.get());
    // Holds only while nothing in this process has shut the shared registry down, which is why the
    // shutdown test at the end works in a child process.
    EXPECT_FALSE(a->isTerminating());
}

// With all priorities at 1, YTestP is the head. YTestQ is not lower, so it goes behind it. For
// YTestR the walk stops at the head again and inserts directly behind it, ahead of YTestQ, giving
// P, R, Q.
TEST_F(ClassFactoryTest, EqualPrioritiesKeepTheFirstAtTheHeadAndTheRestNewestFirst) {
    m_factory->registerImplementation(YTestP_statics::typeNameVal, YTestAbstract_statics::typeNameVal,
                                      yClassCreator<YTestP>, 1);
    m_factory->registerImplementation(YTestQ_statics::typeNameVal, YTestAbstract_statics::typeNameVal,
                                      yClassCreator<YTestQ>, 1);
    m_factory->registerImplementation(YTestR_statics::typeNameVal, YTestAbstract_statics::typeNameVal,
                                      yClassCreator<YTestR>, 1);

    EXPECT_EQ(m_factory->countImplementations(true, YTestAbstract_statics::typeNameVal), 3);
    EXPECT_EQ(chainOf(m_factory, YTestAbstract_statics::typeNameVal),
              (std::vector<std::string>{"YTestP", "YTestR", "YTestQ"}));
    // Valid positions are 0 to 2 here; one past the end and a negative position both answer null.
    EXPECT_FALSE(m_factory->createInstance(true, YTestAbstract_statics::typeNameVal, 3));
    EXPECT_FALSE(m_factory->createInstance(true, YTestAbstract_statics::typeNameVal, -1));
}

TEST_F(ClassFactoryTest, ChainPlacementFollowsPriorities) {
    // One scenario: the priorities are registered left to right, and the length of the list
    // decides how many of the four classes take part.
    struct Row {
        const char* name;
        std::vector<int32_t> priorities;  // of P, Q, R, S in registration order
        std::vector<std::string> expected;
    };
    // Only a priority lower than the head's replaces the head, and the result need not be sorted.
    // With 1, 3, 2 the new 2 passes P (1), stops at Q (3) and lands behind it, so the chain reads
    // 1, 3, 2. With 1, 2, 3, 2 the last one passes P, stops at Q (2) and lands between Q and R.
    const Row rows[] = {
        {"lower priority becomes the head", {2, 1}, {"YTestQ", "YTestP"}},
        {"higher priority goes behind the head when it is alone", {1, 3}, {"YTestP", "YTestQ"}},
        // The walk stops at the first node whose priority is not below the new one, and the new one
        // goes behind that node.
        {"walk stops at the first node not below", {1, 3, 2}, {"YTestP", "YTestQ", "YTestR"}},
        {"equal to a later node goes behind it", {1, 2, 3, 2}, {"YTestP", "YTestQ", "YTestS", "YTestR"}},
        {"walk reaches the end", {1, 2, 3}, {"YTestP", "YTestQ", "YTestR"}},
        {"walk passes lower nodes", {1, 2, 3, 5}, {"YTestP", "YTestQ", "YTestR", "YTestS"}},
        {"a new head keeps the old chain behind it", {2, 3, 1}, {"YTestR", "YTestP", "YTestQ"}},
    };
    // Names, creators and a row's priorities are matched by index, so the arrays must keep the
    // same P, Q, R, S order.
    const char* const names[] = {YTestP_statics::typeNameVal, YTestQ_statics::typeNameVal,
                                 YTestR_statics::typeNameVal, YTestS_statics::typeNameVal};
    const YClassCreator creators[] = {yClassCreator<YTestP>, yClassCreator<YTestQ>, yClassCreator<YTestR>,
                                      yClassCreator<YTestS>};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row needs an empty registry; in the fixture's one the chains of earlier rows would
        // still be under the same abstract name.
        YSmartPtr<YClassFactory> factory = YClassFactory::create();
        for (size_t i = 0; i < row.priorities.size(); ++i)
            factory->registerImplementation(names[i], YTestAbstract_statics::typeNameVal, creators[i],
                                            row.priorities[i]);
        EXPECT_EQ(chainOf(factory, YTestAbstract_statics::typeNameVal), row.expected);
    }
}

// Registering an implementation for an abstract name also enters the class under its own name,
// with a chain of one. YTestQ is therefore found directly although it is not the head of the
// abstract chain.
TEST_F(ClassFactoryTest, ImplementationsAreReachableByTheirOwnName) {
    m_factory->registerImplementation(YTestP_statics::typeNameVal, YTestAbstract_statics::typeNameVal,
                                      yClassCreator<YTestP>, 1);
    m_factory->registerImplementation(YTestQ_statics::typeNameVal, YTestAbstract_statics::typeNameVal,
                                      yClassCreator<YTestQ>, 1);

    YSmartPtr<YObject> q = m_factory->sharedInstance(true, YTestQ_statics::typeNameVal);
    ASSERT_TRUE(q);
    EXPECT_STREQ(q->className(), "YTestQ");
    EXPECT_EQ(m_factory->countImplementations(true, YTestQ_statics::typeNameVal), 1);
    EXPECT_NE(m_factory->indexOfClassName(true, YTestQ_statics::typeNameVal), kYClassNotFound);
    // The shared instance of the abstract name is made from the head, and is a different object.
    YSmartPtr<YObject> head = m_factory->sharedInstance(true, YTestAbstract_statics::typeNameVal);
    ASSERT_TRUE(head);
    EXPECT_STREQ(head->className(), "YTestP");
}

TEST_F(ClassFactoryTest, LookupByTextFindsACopyOfTheNameAndByAddressDoesNot) {
    // The first module entered in an empty registry, which is why the lookup by text below expects
    // index 0.
    m_factory->registerModule(YTestP_statics::typeNameVal, yClassCreator<YTestP>);
    // Same characters as the registered name but stored in a local array, so only a comparison of
    // the text can match it.
    char copy[] = "YTestP";

    EXPECT_EQ(m_factory->indexOfClassName(true, copy), kYClassNotFound);
    EXPECT_EQ(m_factory->indexOfClassName(false, copy), 0);
    EXPECT_EQ(m_factory->countImplementations(true, copy), 0);
    EXPECT_EQ(m_factory->countImplementations(false, copy), 1);
    EXPECT_FALSE(m_factory->createInstance(true, copy, 0));
    EXPECT_TRUE(m_factory->createInstance(false, copy, 0));
    EXPECT_FALSE(m_factory->sharedInstance(true, copy));
    YSmartPtr<YObject> byText = m_factory->sharedInstance(false, copy);
    ASSERT_TRUE(byText);
    // Both kinds of lookup lead to the same entry, so the instance made through the text lookup is
    // the one the address lookup receives.
    EXPECT_EQ(byText.get(), m_factory->sharedInstance(true, YTestP_statics::typeNameVal).get());
}

// An unregistered name is an ordinary answer on every path: kYClassNotFound for the index, zero
// for the count, and null for objects, including the typed variant, which has nothing to query.
TEST_F(ClassFactoryTest, UnknownNamesAreNotFound) {
    EXPECT_EQ(m_factory->indexOfClassName(true, YTestOther_statics::typeNameVal), kYClassNotFound);
    EXPECT_EQ(m_factory->countImplementations(true, YTestOther_statics::typeNameVal), 0);
    EXPECT_FALSE(m_factory->createInstance(true, YTestOther_statics::typeNameVal, 0));
    EXPECT_FALSE(m_factory->sharedInstance(true, YTestOther_statics::typeNameVal));
    EXPECT_FALSE(m_factory->createInstanceAs<YTestP>(YTestOther_statics::typeNameVal, 0));
}

TEST_F(ClassFactoryTest, CreateInstanceMakesANewObjectEachTime) {
    m_factory->registerModule(YTestP_statics::typeNameVal, yClassCreator<YTestP>);
    YSmartPtr<YTestP> a = m_factory->createInstanceAs<YTestP>(YTestP_statics::typeNameVal, 0);
    YSmartPtr<YTestP> b = m_factory->createInstanceAs<YTestP>(YTestP_statics::typeNameVal, 0);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a.get(), b.get());
    // The caller's pointer is the sole owner: the registry keeps no reference to what
    // createInstance makes.
    EXPECT_EQ(a->retainCount(), 1);
    // The wrong type query answers null (and the instance is released).
    EXPECT_FALSE(m_factory->createInstanceAs<YTestQ>(YTestP_statics::typeNameVal, 0));
    // Three constructions: a, b and the object made for the failed YTestQ query. Only that last
    // one has been destroyed, since a and b are still held.
    EXPECT_EQ(gCreated, 3);
    EXPECT_EQ(gDestroyed, 1);
}

TEST_F(ClassFactoryTest, DuplicateModuleIsRefusedAndLogged) {
    m_factory->registerModule(YTestP_statics::typeNameVal, yClassCreator<YTestP>);
    // The second call passes a creator for a different class on purpose: the class name read at
    // the end then shows which of the two creators the registry kept.
    std::string output = classFactoryConsoleOutputOf(
        2, [&] { m_factory->registerModule(YTestP_statics::typeNameVal, yClassCreator<YTestQ>); });
    EXPECT_NE(output.find("Module YTestP ALREADY REGISTERED!"), std::string::npos) << output;
    EXPECT_EQ(m_factory->countImplementations(true, YTestP_statics::typeNameVal), 1);
    EXPECT_STREQ(m_factory->createInstance(true, YTestP_statics::typeNameVal, 0)->className(), "YTestP");
}

// Unlike registerModule, a repeated registerImplementation is not refused as a whole. The message
// concerns the class's own name, which is already known, while the abstract chain still gains a
// second node.
TEST_F(ClassFactoryTest, ImplementationRegisteredTwiceLogsAndJoinsTheChainTwice) {
    m_factory->registerImplementation(YTestP_statics::typeNameVal, YTestAbstract_statics::typeNameVal,
                                      yClassCreator<YTestP>, 1);
    std::string output = classFactoryConsoleOutputOf(2, [&] {
        m_factory->registerImplementation(YTestP_statics::typeNameVal, YTestAbstract_statics::typeNameVal,
                                          yClassCreator<YTestP>, 1);
    });
    EXPECT_NE(output.find("Module YTestP ALREADY REGISTERED!"), std::string::npos) << output;
    EXPECT_EQ(m_factory->countImplementations(true, YTestAbstract_statics::typeNameVal), 2);
}

TEST_F(ClassFactoryTest, SharedInstanceIsMadeOnce) {
    m_factory->registerModule(YTestP_statics::typeNameVal, yClassCreator<YTestP>);
    YSmartPtr<YObject> a = m_factory->sharedInstance(true, YTestP_statics::typeNameVal);
    YSmartPtr<YObject> b = m_factory->sharedInstance(true, YTestP_statics::typeNameVal);
    ASSERT_TRUE(a);
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(gCreated, 1);
    EXPECT_EQ(a->retainCount(), 3);  // a, b and the registry
    EXPECT_EQ(m_factory->singletonCount(), 1u);
    // The typed request returns the stored object when the type fits. A type that does not fit
    // answers null.
    EXPECT_EQ(m_factory->sharedInstanceAs<YTestP>(YTestP_statics::typeNameVal).get(), a.get());
    EXPECT_FALSE(m_factory->sharedInstanceAs<YTestQ>(YTestP_statics::typeNameVal));
}

// A creator that asks the registry for another shared instance: on its own thread (the lock is
// recursive) and from a second thread while it waits (the lock is not held while a creator runs).
YClassFactory* gReentrantFactory = nullptr;
// Kept as a bare address for comparison only; it holds no reference and must not be dereferenced.
// It is atomic because the second thread writes it.
std::atomic<YObject*> gInnerSeenByThread{nullptr};

Y_STATICS(YTestOuter);
class YTestOuter : public YInherits<YObject, YTestOuter_statics::typeNameVal> {
public:
    // Runs inside the registry's creator call, so both requests below happen while the outer
    // shared instance is still being made.
    YTestOuter() {
        m_inner = gReentrantFactory->sharedInstance(true, YTestP_statics::typeNameVal);
        std::thread other([] {
            YSmartPtr<YObject> inner = gReentrantFactory->sharedInstance(true, YTestP_statics::typeNameVal);
            gInnerSeenByThread = inner.get();
        });
        // The join makes the creator wait for the other thread's request. If the registry held its
        // lock while running a creator, that thread could not get in and the join would not
        // return.
        other.join();
    }
    YSmartPtr<YObject> m_inner;
};

TEST_F(ClassFactoryTest, CreatorMayAskForOtherSharedInstances) {
    // Set before the outer instance is requested, because the constructor of YTestOuter reads it
    // at once. It is a plain pointer and is cleared at the end so that it does not outlast this
    // test's registry.
    gReentrantFactory = m_factory;
    gInnerSeenByThread = nullptr;
    m_factory->registerModule(YTestP_statics::typeNameVal, yClassCreator<YTestP>);
    m_factory->registerModule(YTestOuter_statics::typeNameVal, yClassCreator<YTestOuter>);

    YSmartPtr<YTestOuter> outer = m_factory->sharedInstanceAs<YTestOuter>(YTestOuter_statics::typeNameVal);
    ASSERT_TRUE(outer);
    ASSERT_TRUE(outer->m_inner);
    EXPECT_EQ(gInnerSeenByThread.load(), outer->m_inner.get());
    EXPECT_EQ(m_factory->sharedInstance(true, YTestP_statics::typeNameVal).get(), outer->m_inner.get());
    // YTestP is requested from the constructor, from the second thread and from the test itself,
    // yet only the first request builds it.
    EXPECT_EQ(gCreated, 1);
    gReentrantFactory = nullptr;
}

// Two threads that ask at once for a shared instance not yet made: both run the creator (it waits
// until both are inside it, which the registry allows because it releases its lock meanwhile), both
// receive the instance stored first, and the other is released.
std::mutex gRaceMutex;
// Together with gRaceMutex this guards gRaceInside. The counter rises and is tested under the
// mutex, so a creator cannot miss the other's arrival between its test and its wait.
std::condition_variable gRaceCondition;
int gRaceInside = 0;

Y_STATICS(YTestRacer);
class YTestRacer : public YInherits<YObject, YTestRacer_statics::typeNameVal> {
public:
    // The first creator raises the counter to 1 and waits, releasing the mutex. The second raises
    // it to 2, wakes the first and finds its own condition already true, so it passes without
    // blocking.
    YTestRacer() {
        ++gCreated;
        std::unique_lock<std::mutex> lock(gRaceMutex);
        ++gRaceInside;
        gRaceCondition.notify_all();
        // Bounded only so that a broken registry fails the test instead of hanging the suite.
        gRaceCondition.wait_for(lock, std::chrono::seconds(30), [] { return gRaceInside >= 2; });
    }
    ~YTestRacer() override { ++gDestroyed; }
};

TEST_F(ClassFactoryTest, ConcurrentRequestsReceiveTheSameInstance) {
    // Has to be back at zero before the threads start, or a count left from an earlier run would
    // let the first creator through alone.
    gRaceInside = 0;
    m_factory->registerModule(YTestRacer_statics::typeNameVal, yClassCreator<YTestRacer>);

    // Each thread writes its own element and the test reads them only after both joins, so the
    // array needs no lock.
    YSmartPtr<YObject> results[2];
    std::thread threads[2];
    for (int i = 0; i < 2; ++i) {
        threads[i] = std::thread([this, &results, i] {
            results[i] = m_factory->sharedInstance(true, YTestRacer_statics::typeNameVal);
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_EQ(gRaceInside, 2);
    ASSERT_TRUE(results[0]);
    EXPECT_EQ(results[0].get(), results[1].get());
    // Both creators completed, so two objects existed. The one that was not stored is gone
    // already, while the stored one lives on in the registry and in results.
    EXPECT_EQ(gCreated, 2);
    EXPECT_EQ(gDestroyed, 1);
    EXPECT_EQ(m_factory->singletonCount(), 1u);
}

TEST_F(ClassFactoryTest, ManyThreadsAskingForOneInstanceAgree) {
    m_factory->registerModule(YTestP_statics::typeNameVal, yClassCreator<YTestP>);
    constexpr int kThreads = 8;
    // Addresses without a reference: they are only compared, and the registry's own reference
    // keeps the shared object alive after each thread's temporary pointer is gone.
    YObject* seen[kThreads] = {};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([this, &seen, i] {
            seen[i] = m_factory->sharedInstance(true, YTestP_statics::typeNameVal).get();
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    YSmartPtr<YObject> kept = m_factory->sharedInstance(true, YTestP_statics::typeNameVal);
    for (YObject* object : seen)
        EXPECT_EQ(object, kept.get());
    // How many threads get into the creator depends on timing, so neither counter has a fixed
    // value. Their difference does: if three objects were made, two must have been released again.
    EXPECT_EQ(gCreated - gDestroyed, 1);
}

// A plug-in factory that knows one name, to see that the registry consults it for unknown names.
Y_STATICS(YTestFactoryLib);
// Serves YTestQ as its sole entry, with index 0 and one implementation at position 0. The
// name-based calls go through indexOfClassName, so the decision about what is known sits in one
// place.
class YTestFactoryLib : public YInherits<YClassFactoryLib, YTestFactoryLib_statics::typeNameVal> {
public:
    YSmartPtr<YObject> createInstanceAtIndex(int64_t index, int64_t position) override {
        if (index != 0 || position != 0)
            return nullptr;
        return YSmartPtr<YObject>(new YTestQ());
    }
    int64_t indexOfClassName(bool, const char* name) override {
        // Compares addresses whatever the first argument asks for, so callers have to pass the
        // typeNameVal constant itself.
        return name == YTestQ_statics::typeNameVal ? 0 : kYClassNotFound;
    }
    YSmartPtr<YObject> createInstance(bool byAddress, const char* name, int64_t position) override {
        int64_t index = indexOfClassName(byAddress, name);
        // An unknown name answers null here; a known one passes its position on, and
        // createInstanceAtIndex rejects anything but 0.
        return index == kYClassNotFound ? nullptr : createInstanceAtIndex(index, position);
    }
    int64_t countImplementations(bool byAddress, const char* name) override {
        return indexOfClassName(byAddress, name) == kYClassNotFound ? 0 : 1;
    }
};

TEST_F(ClassFactoryTest, PlugInFactoriesAreConsultedForUnknownNames) {
    m_factory->registerModule(YTestP_statics::typeNameVal, yClassCreator<YTestP>);
    YSmartPtr<YTestFactoryLib> lib(new YTestFactoryLib());
    // From here on the registry can answer for YTestQ without an entry of its own. Counting,
    // creating and sharing are all checked, since each has to fall through to the plug-in.
    m_factory->addFactoryLib(lib);

    EXPECT_EQ(m_factory->countImplementations(true, YTestQ_statics::typeNameVal), 1);
    EXPECT_STREQ(m_factory->createInstance(true, YTestQ_statics::typeNameVal, 0)->className(), "YTestQ");
    EXPECT_FALSE(m_factory->createInstance(true, YTestQ_statics::typeNameVal, 1));
    EXPECT_TRUE(m_factory->sharedInstance(true, YTestQ_statics::typeNameVal));
    // Neither the registry nor the plug-in knows this name, so consulting the plug-in still ends
    // in a count of zero.
    EXPECT_EQ(m_factory->countImplementations(true, YTestR_statics::typeNameVal), 0);
    // Names the registry knows never reach the plug-in.
    EXPECT_STREQ(m_factory->createInstance(true, YTestP_statics::typeNameVal, 0)->className(), "YTestP");
}

TEST_F(ClassFactoryTest, ThreadListHoldsRegisteredThreads) {
    YSmartPtr<YObject> thread(new YTestS());
    m_factory->registerThread(thread);
    EXPECT_EQ(m_factory->threadCount(), 1u);
    // One reference is the test's and one the registry's. Unregistering must give the second back,
    // which the count of 1 below confirms.
    EXPECT_EQ(thread->retainCount(), 2);
    m_factory->unregisterThread(thread);
    EXPECT_EQ(m_factory->threadCount(), 0u);
    EXPECT_EQ(thread->retainCount(), 1);
}

TEST_F(ClassFactoryTest, RegisteringAThreadWhileTerminatingIsLoggedAndListed) {
    // Termination comes first so that the registration meets a registry already shutting down. The
    // call is reported but not refused, hence the thread count of 1.
    m_factory->terminate();
    YSmartPtr<YObject> thread(new YTestS());
    std::string output = classFactoryConsoleOutputOf(2, [&] { m_factory->registerThread(thread); });
    EXPECT_NE(output.find("register thread while terminating!"), std::string::npos) << output;
    EXPECT_EQ(m_factory->threadCount(), 1u);
    m_factory->unregisterThread(thread);
}

// Shutdown of the singletons.
std::atomic<int> gCancelled{0};

Y_STATICS(YTestHolder);
// Makes one singleton own another, so that shutdown cannot free them both in a single pass.
class YTestHolder : public YInherits<YObject, YTestHolder_statics::typeNameVal> {
public:
    // Holds the shared YTestP of the registry being shut down, so that YTestP is held twice until
    // the holder goes.
    YTestHolder() { m_held = gReentrantFactory->sharedInstance(true, YTestP_statics::typeNameVal); }
    ~YTestHolder() override { ++gDestroyed; }
    YSmartPtr<YObject> m_held;
};

Y_STATICS(YTestCancellable);
// Offers the MCancellable interface, through which shutdown can tell a singleton to stop; the
// counter shows that it was told exactly once.
class YTestCancellable
    : public YInheritsImplements1<YObject, MCancellable, YTestCancellable_statics::typeNameVal> {
public:
    void cancel() override { ++gCancelled; }
};

TEST_F(ClassFactoryTest, TerminateReleasesSingletonsPassByPassAndLogsTheRetainedOnes) {
    // The constructor of YTestHolder fetches YTestP through this pointer, so it must be set before
    // the holder is requested.
    gReentrantFactory = m_factory;
    gCancelled = 0;
    m_factory->registerModule(YTestP_statics::typeNameVal, yClassCreator<YTestP>);
    m_factory->registerModule(YTestHolder_statics::typeNameVal, yClassCreator<YTestHolder>);
    m_factory->registerModule(YTestCancellable_statics::typeNameVal, yClassCreator<YTestCancellable>);
    m_factory->registerModule(YTestR_statics::typeNameVal, yClassCreator<YTestR>);

    // YTestP is stored first and held by the holder: the first pass frees only the holder.
    ASSERT_TRUE(m_factory->sharedInstance(true, YTestHolder_statics::typeNameVal));
    ASSERT_TRUE(m_factory->sharedInstance(true, YTestCancellable_statics::typeNameVal));
    // This reference outlives the shutdown on purpose, which makes YTestR the one singleton that
    // no pass can free.
    YSmartPtr<YObject> keptOutside = m_factory->sharedInstance(true, YTestR_statics::typeNameVal);
    // Three requests are made, but the holder's constructor adds YTestP, so four singletons are
    // stored.
    ASSERT_EQ(m_factory->singletonCount(), 4u);

    std::string output = classFactoryConsoleOutputOf(3, [&] { m_factory->terminate(); });

    EXPECT_EQ(gCancelled, 1);
    EXPECT_EQ(gDestroyed, 2);  // the holder and the YTestP it held
    // The 1 in the message is the reference in keptOutside; the registry's own is not counted.
    // YTestP must not be reported, because it is freed once the holder has gone.
    EXPECT_NE(output.find("singleton YTestR is still retained with 1 count"), std::string::npos) << output;
    EXPECT_EQ(output.find("singleton YTestP"), std::string::npos) << output;
    EXPECT_NE(output.find("cleaned"), std::string::npos) << output;
    EXPECT_EQ(keptOutside->retainCount(), 1);
    EXPECT_TRUE(m_factory->isTerminating());
    EXPECT_EQ(m_factory->singletonCount(), 0u);

    // No shared instances after shutdown; creating by name still works.
    EXPECT_FALSE(m_factory->sharedInstance(true, YTestR_statics::typeNameVal));
    EXPECT_TRUE(m_factory->createInstance(true, YTestR_statics::typeNameVal, 0));
    m_factory->terminate();  // a second shutdown finds nothing to do
    gReentrantFactory = nullptr;
}

TEST_F(ClassFactoryTest, DestructionIsLoggedAtDebugLevel) {
    // Dropping the fixture's reference inside the captured call destroys the registry there, so
    // its closing message lands in the output.
    std::string output = classFactoryConsoleOutputOf(3, [&] { m_factory = nullptr; });
    EXPECT_NE(output.find("class factory terminated"), std::string::npos) << output;
}

// A single registration yields two lines, one for the class's own name and one for the abstract
// name, and both carry the number 0.
TEST_F(ClassFactoryTest, DumpPrintsOneLinePerImplementation) {
    m_factory->registerImplementation(YTestP_statics::typeNameVal, YTestAbstract_statics::typeNameVal,
                                      yClassCreator<YTestP>, 1);
    std::string output = classFactoryConsoleOutputOf(2, [&] { m_factory->dumpRegistrations(); });
    EXPECT_NE(output.find("mod[0] YTestP ("), std::string::npos) << output;
    EXPECT_NE(output.find("mod[0] YTestAbstract ("), std::string::npos) << output;
}

// YNull

TEST(NullTest, IsOneSharedPlaceholder) {
    YSmartPtr<YNull> a = YNull::null();
    YSmartPtr<YNull> b = YNull::null();
    ASSERT_TRUE(a);
    EXPECT_EQ(a.get(), b.get());
    EXPECT_TRUE(a->isEqual(b));
    EXPECT_EQ(a->hash(), 0u);
    EXPECT_STREQ(a->className(), "YNull");
    EXPECT_STREQ(a->description()->UTF8String(), "YNull");
    // The placeholder cannot be duplicated: both kinds of copy answer null, not the same object.
    EXPECT_FALSE(a->copy());
    EXPECT_FALSE(a->mutableCopy());
    // The placeholder is the process registry's shared instance for its name, so both ways of
    // asking must meet at one address.
    EXPECT_EQ(YClassFactory::shared()->sharedInstance(true, YNull_statics::typeNameVal).get(), a.get());
}

// Equality is refused both for an object of another class and for a null pointer, so a missing
// object does not count as equal to the placeholder.
TEST(NullTest, IsEqualOnlyToItself) {
    YSmartPtr<YNull> null = YNull::null();
    YSmartPtr<YObject> other(new YTestS());
    EXPECT_FALSE(null->isEqual(other));
    EXPECT_FALSE(null->isEqual(nullptr));
}

// Shutdown of the process's registry, in a child process so the rest of the suite keeps it.
TEST(ClassFactoryShutdownDeathTest, ReleaseSharedEndsTheProcessRegistry) {
    // In this style GoogleTest runs the test program anew for the child, which avoids forking a
    // process that may already have threads. The child reports through its exit code: 0 only if
    // all the checks in the block held. There, the reference in before keeps the old registry
    // usable after its release, and YNull is asked for before shared() builds the new registry.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            YSmartPtr<YClassFactory> before = YClassFactory::shared();
            YSmartPtr<YNull> null = YNull::null();
            YClassFactory::releaseShared();
            bool ok = null && before->isTerminating() && !YNull::null() &&
                      !before->sharedInstance(true, YNull_statics::typeNameVal);
            // A later shared() makes a new, empty registry.
            YSmartPtr<YClassFactory> after = YClassFactory::shared();
            ok = ok && after.get() != before.get() &&
                 after->countImplementations(true, YNull_statics::typeNameVal) == 0;
            std::exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
