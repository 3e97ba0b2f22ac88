/*
 * Checks that a host resolver turns a socket address into a name, first by a direct call and then
 * on a thread of its own. The threaded tests add a listener, start the resolver, join its thread
 * and only then look at what the listener recorded. The listener's retain count is compared before
 * and after, so a reference left behind by the resolver shows up.
 */
#include "net/YSocketHostResolver.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>

#include "foundation/YThread.h"
#include "net/YSocketAddress.h"
#include "net/YSocketHostResolverPosix.h"

namespace {

// Only 127.0.0.1 is looked up: the hosts file names it, so no query leaves the machine.

Y_STATICS(YHostResolverTestListener);
class YHostResolverTestListener : public YInherits<YObject, YHostResolverTestListener_statics::typeNameVal> {
public:
    void resolved(YSmartPtr<YSocketHostResolver> resolver,
                  YSmartPtr<YSocketAddress> address,
                  YSmartPtr<YString> name) {
        // The callback runs on the resolver's thread and the test reads the fields on its own, so
        // both sides take m_mutex.
        std::lock_guard<std::mutex> guard(m_mutex);
        ++m_calls;
        m_resolver = resolver.get();
        m_address = address;
        // The text is copied, so it does not depend on the lifetime of the YString.
        m_name = name ? name->UTF8String() : "(null)";
        m_threadName = YThread::currentThreadName();
    }

    std::mutex m_mutex;
    int m_calls = 0;
    YSocketHostResolver* m_resolver = nullptr;
    YSmartPtr<YSocketAddress> m_address;
    std::string m_name;
    std::string m_threadName;
};

TEST(YSocketHostResolverTest, LoopbackHasAName) {
    YSmartPtr<YSocketAddress> loopback = YSocketAddress::loopbackIPv4Address();
    YSmartPtr<YSocketHostResolverPosix> resolver =
        YSocketHostResolverPosix::resolverWithAddress(loopback.get());
    YSmartPtr<YString> name = resolver->hostNameForAddress(loopback.get());
    ASSERT_TRUE(name);
    EXPECT_GT(name->length(), 0u);
    EXPECT_FALSE(resolver->hostNameForAddress(nullptr));
}

TEST(YSocketHostResolverThreadTest, ListenerGetsTheNameOnTheResolverThread) {
    YSmartPtr<YSocketAddress> loopback = YSocketAddress::loopbackIPv4Address();
    YSmartPtr<YHostResolverTestListener> listener(new YHostResolverTestListener());
    // Taken before the selector exists, so it counts only what the test itself holds.
    const int32_t base = listener->retainCount();
    YSmartPtr<YSocketHostResolverPosix> resolver =
        YSocketHostResolverPosix::resolverWithAddress(loopback.get());
    resolver->addListener(ySelector(listener.get(), &YHostResolverTestListener::resolved).get());
    resolver->start();
    YSmartPtr<YThread> thread = resolver->thread();
    ASSERT_TRUE(thread);
    resolver->start();  // running: no second thread
    EXPECT_EQ(resolver->thread().get(), thread.get());
    // Once the thread has ended the callback has run, so the checks below need no further waiting.
    thread->join();

    std::lock_guard<std::mutex> guard(listener->m_mutex);
    EXPECT_EQ(listener->m_calls, 1);
    EXPECT_EQ(listener->m_resolver, resolver.get());
    EXPECT_EQ(listener->m_address.get(), loopback.get());
    EXPECT_EQ(listener->m_name, resolver->result()->UTF8String());
    EXPECT_EQ(listener->m_threadName, "YSocketAddressResolver");
    EXPECT_EQ(listener->retainCount(), base);
}

TEST(YSocketHostResolverThreadTest, CancelledLookupPerformsNoListener) {
    YSmartPtr<YSocketAddress> loopback = YSocketAddress::loopbackIPv4Address();
    YSmartPtr<YHostResolverTestListener> listener(new YHostResolverTestListener());
    const int32_t base = listener->retainCount();
    YSmartPtr<YSocketHostResolverPosix> resolver =
        YSocketHostResolverPosix::resolverWithAddress(loopback.get());
    resolver->addListener(ySelector(listener.get(), &YHostResolverTestListener::resolved).get());
    // Cancelling before the start keeps the outcome independent of how fast the lookup is.
    resolver->cancel();
    resolver->start();
    resolver->thread()->join();
    std::lock_guard<std::mutex> guard(listener->m_mutex);
    EXPECT_EQ(listener->m_calls, 0);
    EXPECT_TRUE(resolver->result());  // the lookup itself still ran
    // The resolver is still alive here, so the listener was let go without waiting for its
    // destruction.
    EXPECT_EQ(listener->retainCount(), base);
}

}  // namespace
