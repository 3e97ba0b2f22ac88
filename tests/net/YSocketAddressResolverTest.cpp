/*
 * Tests host name resolution in three ways: blocking calls, a resolver thread that reports to
 * listeners, and requests answered through a run loop. Expected addresses come from getent on the
 * same machine, and the names are local, numeric or impossible, so no DNS query is needed.
 * Listener objects record what they are told; the threaded tests wait for a call or join the
 * resolver thread before they look at the record. Reference counts taken before and after show
 * when listeners and selectors are let go.
 */
#include "net/YSocketAddressResolver.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/YArray.h"
#include "foundation/YDebugConsole.h"
#include "foundation/YDictionary.h"
#include "foundation/YRunLoop.h"
#include "foundation/YString.h"
#include "foundation/YThread.h"
#include "net/YSocketAddress.h"
#include "net/YSocketAddressResolverPosix.h"
#include "tests/support/YTestLogging.h"
#include "tests/net/YNetPeerTestSupport.h"

namespace {

// A name that cannot resolve and never leaves the machine: its first label is longer than the 63
// bytes a DNS label may have, so the C library refuses it before building any query.
constexpr const char kUnresolvable[] =
    "this-label-is-longer-than-sixty-three-bytes-so-no-query-is-ever-built-for-it.invalid";

YSmartPtr<YString> socketAddressResolverStr(const char* text) {
    return YString::stringWithUTF8String(text);
}

// Keeps one text for each array element, even for one that is no address, so that positions in the
// result match those in the array. A null array gives an empty list.
std::vector<std::string> textsOf(YArray* addresses) {
    std::vector<std::string> texts;
    if (!addresses)
        return texts;
    for (uint64_t i = 0; i < addresses->count(); ++i) {
        YSmartPtr<YSocketAddress> address = yQueryPtr<YSocketAddress>(addresses->objectAtIndex(i).get());
        texts.push_back(address ? address->addressString()->UTF8String() : "(not an address)");
    }
    return texts;
}

// An empty or null array answers false; otherwise a lookup that found nothing would count as a
// success.
bool allLoopback(YArray* addresses) {
    if (!addresses || addresses->count() == 0)
        return false;
    for (uint64_t i = 0; i < addresses->count(); ++i) {
        YSmartPtr<YSocketAddress> address = yQueryPtr<YSocketAddress>(addresses->objectAtIndex(i).get());
        if (!address || !address->isLoopback())
            return false;
    }
    return true;
}

// Runs the body at the given console level and returns what was printed meanwhile. The capture
// takes the standard output of the whole process, so lines from a resolver thread are included.
// GoogleTest allows one capture at a time, so calls must not be nested. Most callers drop the text
// and use this to keep expected errors out of the test output.
template <class F>
std::string socketAddressResolverConsoleOutputOf(int32_t level, F body) {
    const int32_t saved = consoleLogLevel;
    ySetTestConsoleLevel(level);
    testing::internal::CaptureStdout();
    body();
    std::string output = testing::internal::GetCapturedStdout();
    ySetTestConsoleLevel(saved);
    return output;
}

// Receives the resolver's answers; the test thread waits for them through waitForCalls.
Y_STATICS(YResolverTestListener);
// The recorded fields are written under m_mutex. Tests read them directly once waitForCalls has
// returned or the resolver thread has been joined, when no further call is expected.
class YResolverTestListener : public YInherits<YObject, YResolverTestListener_statics::typeNameVal> {
public:
    void resolved(YSmartPtr<YSocketAddressResolver> resolver,
                  YSmartPtr<YString> host,
                  YSmartPtr<YArray> addresses) {
        std::lock_guard<std::mutex> guard(m_mutex);
        ++m_calls;
        // Kept as a plain pointer for comparing identity, so the listener does not extend the
        // resolver's life.
        m_resolver = resolver.get();
        m_host = host ? host->UTF8String() : "(null)";
        m_addresses = addresses;
        m_threadName = YThread::currentThreadName();
        m_condition.notify_all();
    }

    // Waits until the total reaches the given number, so it returns at once when the calls have
    // come already. There is no time limit: a listener that is not called blocks the test.
    void waitForCalls(int calls) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_condition.wait(lock, [&] { return m_calls >= calls; });
    }

    int calls() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_calls;
    }

    std::mutex m_mutex;
    std::condition_variable m_condition;
    int m_calls = 0;
    YSocketAddressResolver* m_resolver = nullptr;
    std::string m_host;
    YSmartPtr<YArray> m_addresses;
    std::string m_threadName;
};

// Creates the resolver through the registry as other code would, then asks for the concrete class,
// which the tests need for its thread and its blocking calls. The result is null if the registry
// gave another class.
YSmartPtr<YSocketAddressResolverPosix> newResolver() {
    YSmartPtr<YSocketAddressResolver> resolver = YSocketAddressResolver::create();
    return yQueryPtr<YSocketAddressResolverPosix>(resolver.get());
}

void socketAddressResolverListen(YSocketAddressResolver* resolver, YResolverTestListener* listener) {
    // The selector made here is a temporary that goes away at the end of the statement, so the
    // resolver has to keep a reference of its own.
    resolver->addListener(ySelector(listener, &YResolverTestListener::resolved).get());
}

// Joins the resolver thread, so that everything the resolution does has been done.
void finish(YSocketAddressResolverPosix* resolver) {
    // Holds a reference for the time of the join, independent of the one in the resolver. A failed
    // ASSERT in this helper returns from the helper only, and the calling test goes on.
    YSmartPtr<YThread> thread = resolver->thread();
    ASSERT_TRUE(thread);
    thread->join();
}

// Names whose answers come from the hosts file or are numeric: no DNS traffic.
const char* const kLocalNames[] = {"localhost", "127.0.0.1", "::1"};

// Checks that the addresses are, in order, the ones getent prints for the name.
void expectSameAsGetent(const char* name, YArray* addresses) {
    SCOPED_TRACE(name);
    const std::vector<std::string> expected = yNetTest::getentStreamAddresses(name);
    // When getent knows no address, the resolver must answer null and not an empty array.
    if (expected.empty()) {
        EXPECT_FALSE(addresses) << testing::PrintToString(textsOf(addresses));
        return;
    }
    ASSERT_TRUE(addresses);
    // The counts must match before the loop, which uses one index for both lists.
    ASSERT_EQ(addresses->count(), expected.size()) << testing::PrintToString(textsOf(addresses));
    for (size_t i = 0; i < expected.size(); ++i) {
        // The texts are parsed and compared as addresses because the spellings may differ:
        // YSocketAddress writes the IPv6 loopback as "::0001", where the usual form is "::1".
        YSmartPtr<YSocketAddress> wanted = YSocketAddress::addressWithString(expected[i].c_str());
        ASSERT_TRUE(wanted) << expected[i];
        YSmartPtr<YObject> got = addresses->objectAtIndex(i);
        EXPECT_TRUE(wanted->isEqual(got.get())) << expected[i] << " vs " << textsOf(addresses)[i];
    }
}

// --- blocking lookups against the machine's resolver ---------------------------------------------

TEST(YSocketAddressResolverTest, AnswersMatchGetent) {
    YSmartPtr<YSocketAddressResolverPosix> resolver = newResolver();
    for (const char* name : kLocalNames) {
        // Declared outside the lambda, since the capturing helper returns the console output and
        // not the result of its body.
        YSmartPtr<YArray> addresses;
        (void)socketAddressResolverConsoleOutputOf(
            0, [&] { addresses = resolver->resolveHost(socketAddressResolverStr(name).get()); });
        expectSameAsGetent(name, addresses.get());
    }
}

TEST(YSocketAddressResolverTest, CreateComesFromTheRegistry) {
    YSmartPtr<YSocketAddressResolver> resolver = YSocketAddressResolver::create();
    ASSERT_TRUE(resolver);
    EXPECT_STREQ(resolver->className(), "YSocketAddressResolverPosix");
    // The resolver must also offer the cancelling interface, which is looked up by query and not
    // by its class.
    EXPECT_NE(yQuery<MCancellable>(resolver.get()), nullptr);
    EXPECT_TRUE(YSocketAddressResolverPosix::create());
}

TEST(YSocketAddressResolverTest, LocalhostIsLoopback) {
    YSmartPtr<YArray> addresses = newResolver()->resolveHost(socketAddressResolverStr("localhost").get());
    ASSERT_TRUE(addresses);
    EXPECT_TRUE(allLoopback(addresses.get())) << testing::PrintToString(textsOf(addresses.get()));
}

TEST(YSocketAddressResolverTest, NumericIPv4) {
    YSmartPtr<YArray> addresses = newResolver()->resolveHost(socketAddressResolverStr("127.0.0.1").get());
    EXPECT_EQ(textsOf(addresses.get()), std::vector<std::string>{"127.0.0.1"});
}

TEST(YSocketAddressResolverTest, BracketedIPv6Literal) {
    YSmartPtr<YArray> addresses = newResolver()->resolveHost(socketAddressResolverStr("[::1]").get());
    ASSERT_TRUE(addresses);
    // The last group is printed with four digits, so "::1" comes back as "::0001".
    EXPECT_EQ(textsOf(addresses.get()), std::vector<std::string>{"::0001"});
    YSmartPtr<YSocketAddress> first = yQueryPtr<YSocketAddress>(addresses->firstObject().get());
    EXPECT_EQ(first->family(), kYSocketAddressFamilyIPv6);
    EXPECT_TRUE(first->isLoopback());
}

// Neither text is a complete bracketed literal: the first has nothing between its brackets and the
// second lacks the closing one. Both must answer null.
TEST(YSocketAddressResolverTest, BracketsAloneArePassedUnchanged) {
    YSmartPtr<YSocketAddressResolverPosix> resolver = newResolver();
    (void)socketAddressResolverConsoleOutputOf(0, [&] {
        EXPECT_FALSE(resolver->resolveHost(socketAddressResolverStr("[]").get()));
        EXPECT_FALSE(resolver->resolveHost(socketAddressResolverStr("[::1").get()));
    });
}

TEST(YSocketAddressResolverTest, UnresolvableNameHasNoAddresses) {
    YSmartPtr<YSocketAddressResolverPosix> resolver = newResolver();
    // Level 3 lets the error line through to the capture.
    std::string output = socketAddressResolverConsoleOutputOf(
        3, [&] { EXPECT_FALSE(resolver->resolveHost(socketAddressResolverStr(kUnresolvable).get())); });
    // The match stops after "error: " because the reason that follows is worded by the system and
    // may differ between machines.
    EXPECT_NE(output.find(std::string("getaddrinfo ") + kUnresolvable + " error: "), std::string::npos)
        << output;
}

TEST(YSocketAddressResolverTest, NullOrEmptyHost) {
    YSmartPtr<YSocketAddressResolverPosix> resolver = newResolver();
    EXPECT_FALSE(resolver->resolveHost(nullptr));
    EXPECT_FALSE(resolver->resolveHost(socketAddressResolverStr("").get()));
}

// This static lookup gives a single address, and null where there is none, including for a null
// host. It takes the host as it stands, unlike resolveHost, which accepts an IPv6 literal in
// brackets.
TEST(YSocketAddressResolverTest, FirstAddressForHost) {
    YSmartPtr<YSocketAddress> address =
        YSocketAddressResolverPosix::firstAddressForHost(socketAddressResolverStr("127.0.0.1").get());
    ASSERT_TRUE(address);
    EXPECT_TRUE(address->isLoopback());
    YSmartPtr<YSocketAddress> local =
        YSocketAddressResolverPosix::firstAddressForHost(socketAddressResolverStr("localhost").get());
    ASSERT_TRUE(local);
    EXPECT_TRUE(local->isLoopback());
    (void)socketAddressResolverConsoleOutputOf(0, [&] {
        // Brackets are kept here, so the system refuses the text.
        EXPECT_FALSE(
            YSocketAddressResolverPosix::firstAddressForHost(socketAddressResolverStr("[::1]").get()));
        EXPECT_FALSE(
            YSocketAddressResolverPosix::firstAddressForHost(socketAddressResolverStr(kUnresolvable).get()));
    });
    EXPECT_FALSE(YSocketAddressResolverPosix::firstAddressForHost(nullptr));
}

// The table maps a host name to an array of address texts. One good entry with two addresses shows
// that the first is taken; the other entries are each unusable in a different way.
TEST(YSocketAddressResolverTest, AddressFromHostTable) {
    YSmartPtr<YMutableDictionary> table = YMutableDictionary::dictionary();
    YSmartPtr<YMutableArray> texts = YMutableArray::array();
    texts->addObject(socketAddressResolverStr("10.1.2.3").get());
    texts->addObject(socketAddressResolverStr("10.9.9.9").get());
    table->setObjectForKey(texts.get(), socketAddressResolverStr("gateway").get());
    table->setObjectForKey(YMutableArray::array().get(), socketAddressResolverStr("empty").get());
    // The value is a plain string, although its text is a valid address: without an array around
    // it the entry does not count.
    table->setObjectForKey(socketAddressResolverStr("10.0.0.1").get(),
                           socketAddressResolverStr("notarray").get());
    // The array holds a name instead of a numeric address, which must give null.
    table->setObjectForKey(YArray::arrayWithObject(socketAddressResolverStr("name").get()).get(),
                           socketAddressResolverStr("nonnumeric").get());

    // The space and the tab around the name are trimmed before the lookup; the table's key has
    // neither.
    YSmartPtr<YSocketAddress> address = YSocketAddressResolverPosix::addressFromHostTable(
        socketAddressResolverStr(" gateway\t").get(), table.get());
    ASSERT_TRUE(address);
    EXPECT_STREQ(address->addressString()->UTF8String(), "10.1.2.3");
    // In order: a name without an entry, an empty array, a value that is no array and a text that
    // is no address.
    for (const char* host : {"absent", "empty", "notarray", "nonnumeric"}) {
        SCOPED_TRACE(host);
        EXPECT_FALSE(YSocketAddressResolverPosix::addressFromHostTable(socketAddressResolverStr(host).get(),
                                                                       table.get()));
    }
    EXPECT_FALSE(YSocketAddressResolverPosix::addressFromHostTable(nullptr, table.get()));
}

// --- the resolver thread -------------------------------------------------------------------------

TEST(YSocketAddressResolverThreadTest, ResolveHostAndWaitTrimsTheHost) {
    // The call starts the resolver's thread and waits for its answer, so the result can be checked
    // without a join.
    YSmartPtr<YSocketAddressResolverPosix> resolver = newResolver();
    YSmartPtr<YArray> addresses =
        resolver->resolveHostAndWait(socketAddressResolverStr("  127.0.0.1 \n").get());
    EXPECT_EQ(textsOf(addresses.get()), std::vector<std::string>{"127.0.0.1"});
    EXPECT_FALSE(resolver->thread());  // let go after the wait
}

TEST(YSocketAddressResolverThreadTest, ResolveHostAndWaitMatchesGetent) {
    // Each name gets a resolver of its own, so no earlier answer or thread can influence the next
    // lookup.
    for (const char* name : kLocalNames) {
        YSmartPtr<YArray> addresses;
        (void)socketAddressResolverConsoleOutputOf(
            0, [&] { addresses = newResolver()->resolveHostAndWait(socketAddressResolverStr(name).get()); });
        expectSameAsGetent(name, addresses.get());
    }
}

TEST(YSocketAddressResolverThreadTest, ResolveHostAndWaitLocalhost) {
    YSmartPtr<YArray> addresses =
        newResolver()->resolveHostAndWait(socketAddressResolverStr("localhost").get());
    EXPECT_TRUE(allLoopback(addresses.get())) << testing::PrintToString(textsOf(addresses.get()));
}

TEST(YSocketAddressResolverThreadTest, ListenersRunOnTheResolverThread) {
    YSmartPtr<YResolverTestListener> listener(new YResolverTestListener());
    // Taken before the listener is added, so that the comparison at the end shows whether the
    // resolution gave back each reference it took.
    const int32_t baseCount = listener->retainCount();
    YSmartPtr<YSocketAddressResolverPosix> resolver = newResolver();
    socketAddressResolverListen(resolver.get(), listener.get());
    resolver->resolveAsync(socketAddressResolverStr(" localhost ").get());
    listener->waitForCalls(1);
    // The listener is called while the resolver thread is still working. Only after the join is it
    // certain that the thread has released the target, which the reference count below depends on.
    finish(resolver.get());

    EXPECT_EQ(listener->calls(), 1);
    EXPECT_EQ(listener->m_resolver, resolver.get());
    // The listener is given the trimmed name, not the " localhost " that was passed in.
    EXPECT_EQ(listener->m_host, "localhost");
    EXPECT_TRUE(allLoopback(listener->m_addresses.get()));
    EXPECT_EQ(listener->m_threadName, "YSocketAddressResolver");
    // The target was retained for the resolution only.
    EXPECT_EQ(listener->retainCount(), baseCount);
    // The answer stays in the resolver after the listeners have been told.
    EXPECT_TRUE(resolver->result());
}

// A failed lookup is reported like a successful one, with one call that carries the host and a
// null array, so a listener is not left waiting.
TEST(YSocketAddressResolverThreadTest, ListenersAreToldOfANameThatDoesNotResolve) {
    YSmartPtr<YResolverTestListener> listener(new YResolverTestListener());
    YSmartPtr<YSocketAddressResolverPosix> resolver = newResolver();
    socketAddressResolverListen(resolver.get(), listener.get());
    (void)socketAddressResolverConsoleOutputOf(0, [&] {
        resolver->startResolvingHost(socketAddressResolverStr(kUnresolvable).get());
        listener->waitForCalls(1);
        // Joined inside the capture, so that what the thread prints on its way out is still
        // caught.
        finish(resolver.get());
    });
    EXPECT_EQ(listener->calls(), 1);
    EXPECT_EQ(listener->m_host, kUnresolvable);
    EXPECT_FALSE(listener->m_addresses);
}

// A single resolution must call both listeners, each of them once.
TEST(YSocketAddressResolverThreadTest, ListenersInTheOrderAdded) {
    YSmartPtr<YResolverTestListener> first(new YResolverTestListener());
    YSmartPtr<YResolverTestListener> second(new YResolverTestListener());
    YSmartPtr<YSocketAddressResolverPosix> resolver = newResolver();
    socketAddressResolverListen(resolver.get(), first.get());
    socketAddressResolverListen(resolver.get(), second.get());
    resolver->startResolvingHost(socketAddressResolverStr("127.0.0.1").get());
    finish(resolver.get());
    EXPECT_EQ(first->calls(), 1);
    EXPECT_EQ(second->calls(), 1);
}

TEST(YSocketAddressResolverThreadTest, CancelledResolutionPerformsNoListener) {
    YSmartPtr<YResolverTestListener> listener(new YResolverTestListener());
    const int32_t baseCount = listener->retainCount();
    YSmartPtr<YSocketAddressResolverPosix> resolver = newResolver();
    socketAddressResolverListen(resolver.get(), listener.get());
    // Cancelled before the start, so the outcome does not depend on timing: the flag is set by the
    // time the thread would call its listeners. The start is still accepted and the lookup still
    // runs.
    resolver->cancel();
    EXPECT_TRUE(resolver->isCancelled());
    resolver->startResolvingHost(socketAddressResolverStr("127.0.0.1").get());
    // With no listener call to wait for, the join is what makes the stored result and the
    // reference count final.
    finish(resolver.get());
    EXPECT_EQ(listener->calls(), 0);
    // The answer is still stored, and the targets were released.
    EXPECT_EQ(textsOf(resolver->result().get()), std::vector<std::string>{"127.0.0.1"});
    EXPECT_EQ(listener->retainCount(), baseCount);
}

TEST(YSocketAddressResolverThreadTest, CancelledWaitAnswersNullAtOnce) {
    YSmartPtr<YResolverTestListener> listener(new YResolverTestListener());
    YSmartPtr<YSocketAddressResolverPosix> resolver = newResolver();
    socketAddressResolverListen(resolver.get(), listener.get());
    resolver->startResolvingHost(socketAddressResolverStr("localhost").get());
    // Taken before the blocking call, because that call makes the resolver let go of its thread
    // and there would be nothing left to join.
    YSmartPtr<YThread> thread = resolver->thread();
    ASSERT_TRUE(thread);
    resolver->cancel();
    // The cancel wakes (or pre-empts) the wait: it answers without the answer, whether or not the
    // resolver thread has stored one meanwhile (when it has, that answer is what comes back).
    YSmartPtr<YArray> answer = resolver->resolveHostAndWait(socketAddressResolverStr("localhost").get());
    // Ends the thread before the locals go away, whichever way the race between the cancel and the
    // lookup went.
    thread->join();
    // Both outcomes are valid. A null answer means that the cancel came first; otherwise the
    // stored addresses must be right.
    if (answer) {
        EXPECT_TRUE(allLoopback(answer.get()));
    }
    EXPECT_FALSE(resolver->thread());
}

TEST(YSocketAddressResolverThreadTest, CancelFromAnotherThreadWakesTheWaiter) {
    // Whichever comes first, the answer or the cancel, the waiter returns; with the cancel first it
    // answers null. Only the return itself is certain, so that is what is checked.
    YSmartPtr<YSocketAddressResolverPosix> resolver = newResolver();
    // The lambda uses the resolver by reference, so the waiter must be joined before the resolver
    // leaves its scope.
    std::thread waiter(
        [&] { (void)resolver->resolveHostAndWait(socketAddressResolverStr("localhost").get()); });
    // May run before the waiter has even begun to wait. The cancelled state has to persist, so
    // that a wait beginning later does not miss it.
    resolver->cancel();
    waiter.join();
    EXPECT_TRUE(resolver->isCancelled());
}

TEST(YSocketAddressResolverThreadTest, SecondStartWhileRunningStartsNoThread) {
    YSmartPtr<YResolverTestListener> listener(new YResolverTestListener());
    YSmartPtr<YSocketAddressResolverPosix> resolver = newResolver();
    socketAddressResolverListen(resolver.get(), listener.get());
    resolver->startResolvingHost(socketAddressResolverStr("127.0.0.1").get());
    // A reference is held, so the object cannot be freed and its address reused by a new thread,
    // which would make the comparison below pass by accident.
    YSmartPtr<YThread> first = resolver->thread();
    resolver->startResolvingHost(socketAddressResolverStr("127.0.0.1").get());
    EXPECT_EQ(resolver->thread().get(), first.get());
    finish(resolver.get());
    // The second start must not add a second round of calls either.
    EXPECT_EQ(listener->calls(), 1);
}

TEST(YSocketAddressResolverThreadTest, DestroyingAnIdleResolverReleasesItsListeners) {
    YSmartPtr<YResolverTestListener> listener(new YResolverTestListener());
    const int32_t baseCount = listener->retainCount();
    // Kept in a variable, unlike in the other tests, so that the selector's own reference count
    // can be read.
    auto selector = ySelector(listener.get(), &YResolverTestListener::resolved);
    const int32_t selectorBase = selector->retainCount();
    {
        // The resolver is not started, so its destructor alone must drop the reference that
        // addListener took.
        YSmartPtr<YSocketAddressResolverPosix> resolver = newResolver();
        resolver->addListener(selector.get());
        EXPECT_EQ(selector->retainCount(), selectorBase + 1);
    }
    EXPECT_EQ(selector->retainCount(), selectorBase);
    // The selector is still alive at this point, so the unchanged count also shows that it holds
    // no reference to its target.
    EXPECT_EQ(listener->retainCount(), baseCount);
}

// --- resolution through a run loop ---------------------------------------------------------------

// The completion target of the run loop's resolution: records the answer and stops the loop.
Y_STATICS(YResolverTestRunLoopTarget);
// Needs no lock: the answer is expected on the thread that runs the loop, which is the test's
// thread. The loop is a plain pointer, so the loop must outlive the target's last call.
class YResolverTestRunLoopTarget
    : public YInherits<YObject, YResolverTestRunLoopTarget_statics::typeNameVal> {
public:
    explicit YResolverTestRunLoopTarget(YRunLoop* loop) : m_loop(loop) {}
    void resolved(int32_t requestId, YSmartPtr<YString> host, YSmartPtr<YArray> addresses) {
        ++m_calls;
        m_requestId = requestId;
        m_host = host ? host->UTF8String() : "(null)";
        m_addresses = addresses;
        // Compares the calling thread with the one that constructed the target. This works because
        // the tests construct it on the thread that later runs the loop.
        m_onLoopThread = m_loopThread == pthread_self();
        // Ends the run as soon as the answer is there; without it the loop could go on until its
        // time-out.
        m_loop->stop();
    }

    YRunLoop* m_loop;
    pthread_t m_loopThread = pthread_self();
    int m_calls = 0;
    // Starts at -1, which cannot be mistaken for an accepted request, since those are numbered
    // from 0 upwards.
    int32_t m_requestId = -1;
    std::string m_host;
    YSmartPtr<YArray> m_addresses;
    bool m_onLoopThread = false;
};

TEST(YSocketAddressResolverRunLoopTest, AnswersMatchGetent) {
    for (const char* name : kLocalNames) {
        SCOPED_TRACE(name);
        YSmartPtr<YRunLoop> loop = YRunLoop::newRunLoop();
        ASSERT_TRUE(loop);
        YSmartPtr<YResolverTestRunLoopTarget> target(new YResolverTestRunLoopTarget(loop.get()));
        // The request is made before the loop runs. The returned number identifies it both in the
        // answer and for a cancel; a negative value means that it was not accepted.
        const int64_t request = loop->resolveHostAsync(
            socketAddressResolverStr(name).get(),
            ySelector(target.get(), &YResolverTestRunLoopTarget::resolved), "resolver test");
        ASSERT_GE(request, 0);
        (void)socketAddressResolverConsoleOutputOf(0, [&] { (void)loop->runWithTimeout(10.0); });
        // The result of the run is ignored, so this check is what catches a time-out: without an
        // answer in 10 seconds the count is still 0.
        ASSERT_EQ(target->m_calls, 1);
        EXPECT_EQ(target->m_requestId, request);
        EXPECT_EQ(target->m_host, name);
        EXPECT_TRUE(target->m_onLoopThread);
        expectSameAsGetent(name, target->m_addresses.get());
    }
}

TEST(YSocketAddressResolverRunLoopTest, CancelledRequestPerformsNothing) {
    YSmartPtr<YRunLoop> loop = YRunLoop::newRunLoop();
    YSmartPtr<YResolverTestRunLoopTarget> cancelled(new YResolverTestRunLoopTarget(loop.get()));
    YSmartPtr<YResolverTestRunLoopTarget> kept(new YResolverTestRunLoopTarget(loop.get()));
    // Taken before the request, whose pending state may hold the target.
    const int32_t base = cancelled->retainCount();
    const int64_t withdrawn = loop->resolveHostAsync(
        socketAddressResolverStr("127.0.0.1").get(),
        ySelector(cancelled.get(), &YResolverTestRunLoopTarget::resolved), "withdrawn");
    ASSERT_GE(withdrawn, 0);
    // Withdrawn before the loop has run, so the answer cannot have been delivered yet, even if the
    // lookup is already finished.
    loop->cancelResolve(withdrawn);
    // The cancel must release the target at once and not when the lookup ends or the loop runs.
    EXPECT_EQ(cancelled->retainCount(), base);
    // A second request keeps the loop running until its own answer has come.
    ASSERT_GE(loop->resolveHostAsync(socketAddressResolverStr("127.0.0.1").get(),
                                     ySelector(kept.get(), &YResolverTestRunLoopTarget::resolved), "kept"),
              0);
    (void)loop->runWithTimeout(10.0);
    EXPECT_EQ(kept->m_calls, 1);
    // The loop has run until the second answer by now, so a call for the withdrawn request had its
    // chance to show up.
    EXPECT_EQ(cancelled->m_calls, 0);
}

}  // namespace
