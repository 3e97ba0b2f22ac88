/*
 * Drives the epoll poller with real descriptors: pipes, Unix socket pairs and a loopback connect.
 * A test wraps a descriptor in a small native source, registers it with interest 1 (read), 2
 * (write) or 3 (both), makes it ready and checks the result and the items of wait. A wait with
 * items answers 0, while a time-out, a wake and a signal share the answer -102 with a count of 0.
 * Sources do not close their descriptors, so a pipe or socket pair is declared before the source
 * that uses it and outlives it. The last tests cover the defaults of the abstract poller and the
 * conversions of time-outs and event bits.
 */
#include "net/YSocketPoll.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/YClassFactory.h"
#include "foundation/YDebugConsole.h"
#include "net/YSocketAddressResolver.h"
#include "net/YSocketPollEPoll.h"
#include "net/YSocketPosix.h"
#include "tests/support/YTestLogging.h"

namespace {

// Time-outs given to wait are in microseconds; this one becomes 10,000 ms for epoll.
constexpr int64_t kLongWait = 10 * 1000 * 1000;  // 10 s: only reached when the poller is broken

// A native source over any descriptor (the poller only needs nativeHandle). Closes nothing.
Y_STATICS(YPollTestSource);
class YPollTestSource
    : public YInheritsImplements1<YObject, MRunLoopSourceNative, YPollTestSource_statics::typeNameVal> {
public:
    explicit YPollTestSource(int fd) : m_fd(fd) {}
    int32_t nativeHandle() override { return m_fd; }

private:
    int m_fd;
};

// A source that answers the type query of the socket class.
Y_STATICS(YPollTestSocketLike);
class YPollTestSocketLike
    : public YInheritsImplements1<YObject, MRunLoopSourceNative, YPollTestSocketLike_statics::typeNameVal> {
public:
    // No real descriptor: this source serves the type query and is not registered with a poller.
    int32_t nativeHandle() override { return -1; }
    void* queryClass(const char* typeName) override {
        // Compares addresses, not characters, so it matches only when the caller passes
        // typeNameVal itself.
        if (typeName == YSocketPosix_statics::typeNameVal)
            return this;
        return YInheritsImplements1::queryClass(typeName);
    }
};

// A pipe owned for one test.
struct Pipe {
    int readEnd = -1;
    int writeEnd = -1;
    Pipe() {
        int fds[2];
        // EXPECT rather than ASSERT, because a fatal assertion returns from the function in a way
        // a constructor does not allow.
        EXPECT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
        readEnd = fds[0];
        writeEnd = fds[1];
    }
    ~Pipe() {
        close(readEnd);
        close(writeEnd);
    }
    // A copy would close the same two descriptors a second time.
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    // No test reads the byte back, so the read end stays readable from here on.
    void fill() { ASSERT_EQ(write(writeEnd, "x", 1), 1); }
};

// Two connected stream sockets. Unlike a pipe end, each side can be readable and writable at once.
// An end set to -1 counts as closed already and is skipped by the destructor.
struct SocketPair {
    int a = -1;
    int b = -1;
    SocketPair() {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds), 0);
        a = fds[0];
        b = fds[1];
    }
    ~SocketPair() {
        if (a >= 0)
            close(a);
        if (b >= 0)
            close(b);
    }
    SocketPair(const SocketPair&) = delete;
    SocketPair& operator=(const SocketPair&) = delete;
};

// Runs body at the given console level and returns what it wrote to standard output. The previous
// level is read first and put back last, so body has to return normally for the capture to end and
// the level to be restored.
template <class F>
std::string socketPollConsoleOutputOf(int32_t level, F body) {
    const int32_t saved = consoleLogLevel;
    ySetTestConsoleLevel(level);
    testing::internal::CaptureStdout();
    body();
    std::string output = testing::internal::GetCapturedStdout();
    ySetTestConsoleLevel(saved);
    return output;
}

// Gives each test a fresh poller, held through the abstract type and also seen as the epoll class,
// whose pendingWakeBytes the wake tests need.
class YSocketPollTest : public testing::Test {
protected:
    void SetUp() override {
        m_poll = YSocketPoll::socketPoll();
        ASSERT_TRUE(m_poll);
        m_epoll = yQuery<YSocketPollEPoll>(m_poll.get());
        ASSERT_NE(m_epoll, nullptr);
    }

    YSmartPtr<YSocketPoll> m_poll;
    // Points at the object that m_poll owns, so it must not be used after m_poll lets go.
    YSocketPollEPoll* m_epoll = nullptr;
    // Room for 16 items more than one wait reports, so that a test can offer too much space and
    // see the limit hold.
    YSocketPollItem m_items[YSocketPoll::kMaxItemsPerWait + 16];
    // Starts at -1 so that a wait which leaves the count unwritten cannot pass a comparison with
    // 0.
    int32_t m_count = -1;
};

// The same fixture for the tests that wait on one thread and act on another (run under TSan too).
class YSocketPollCrossThreadTest : public YSocketPollTest {};

TEST(YNetRegistrationsTest, EveryAbstractNameHasAnImplementation) {
    YSmartPtr<YClassFactory> factory = YClassFactory::shared();
    for (const char* name : {YSocketPoll_statics::typeNameVal, YSocketAddressResolver_statics::typeNameVal}) {
        SCOPED_TRACE(name);
        EXPECT_GE(factory->countImplementations(true, name), 1);
    }
    // Being registered is not enough: the abstract class must also create the expected
    // implementation, so the class name of a new object is compared as text.
    EXPECT_STREQ(YSocketPoll::socketPoll()->className(), "YSocketPollEPoll");
    EXPECT_STREQ(YSocketAddressResolver::create()->className(), "YSocketAddressResolverPosix");
}

TEST_F(YSocketPollTest, EachCallMakesANewPoller) {
    YSmartPtr<YSocketPoll> other = YSocketPoll::socketPoll();
    EXPECT_NE(other.get(), m_poll.get());
    EXPECT_TRUE(m_poll->canBlock());
}

// The answer depends on the type a source claims, not on its descriptor: a real pipe end is
// refused, and an object with handle -1 that answers for the socket class is accepted. The add
// call does not ask this question, which is why the tests below can register pipes.
TEST_F(YSocketPollTest, CanPollOnlySockets) {
    Pipe pipe;
    YSmartPtr<YPollTestSource> source(new YPollTestSource(pipe.readEnd));
    EXPECT_FALSE(m_poll->canPollSource(source.get()));
    EXPECT_FALSE(m_poll->canPollSource(nullptr));
    YSmartPtr<YPollTestSocketLike> socketLike(new YPollTestSocketLike());
    EXPECT_TRUE(m_poll->canPollSource(socketLike.get()));
}

TEST_F(YSocketPollTest, NothingReadyTimesOut) {
    Pipe pipe;
    YSmartPtr<YPollTestSource> source(new YPollTestSource(pipe.readEnd));
    ASSERT_EQ(m_poll->add(source.get(), 1), 0);
    // A time-out of 0 looks once and does not block.
    EXPECT_EQ(m_poll->wait(m_items, 64, &m_count, 0), -102);
    EXPECT_EQ(m_count, 0);
    EXPECT_EQ(m_poll->remove(source.get()), 0);
}

TEST_F(YSocketPollTest, ReadablePipeIsReported) {
    Pipe pipe;
    YSmartPtr<YPollTestSource> source(new YPollTestSource(pipe.readEnd));
    ASSERT_EQ(m_poll->add(source.get(), 1), 0);
    pipe.fill();
    ASSERT_EQ(m_poll->wait(m_items, 64, &m_count, kLongWait), 0);
    ASSERT_EQ(m_count, 1);
    EXPECT_EQ(m_items[0].source, source.get());
    EXPECT_EQ(m_items[0].events, kYRunLoopEventReadable);

    // Level-triggered: still readable, so reported again.
    ASSERT_EQ(m_poll->wait(m_items, 64, &m_count, kLongWait), 0);
    EXPECT_EQ(m_count, 1);

    // Removed: no longer reported.
    ASSERT_EQ(m_poll->remove(source.get()), 0);
    EXPECT_EQ(m_poll->wait(m_items, 64, &m_count, 0), -102);
    EXPECT_EQ(m_count, 0);
}

TEST_F(YSocketPollTest, UpdateChangesTheInterest) {
    SocketPair pair;
    YSmartPtr<YPollTestSource> source(new YPollTestSource(pair.a));
    ASSERT_EQ(m_poll->add(source.get(), 1), 0);
    EXPECT_EQ(m_poll->wait(m_items, 64, &m_count, 0), -102);  // nothing to read

    // Nothing has been written to the socket, so its send buffer has room and interest 2 is ready
    // at once.
    ASSERT_EQ(m_poll->update(source.get(), 2), 0);
    ASSERT_EQ(m_poll->wait(m_items, 64, &m_count, kLongWait), 0);
    ASSERT_EQ(m_count, 1);
    EXPECT_EQ(m_items[0].events, kYRunLoopEventWritable);

    ASSERT_EQ(write(pair.b, "y", 1), 1);
    // Interest 3 is 1 | 2. The byte from the peer and the free send buffer are then reported
    // together, as one item with both bits and not as two items.
    ASSERT_EQ(m_poll->update(source.get(), 3), 0);
    ASSERT_EQ(m_poll->wait(m_items, 64, &m_count, kLongWait), 0);
    ASSERT_EQ(m_count, 1);
    EXPECT_EQ(m_items[0].events, kYRunLoopEventReadable | kYRunLoopEventWritable);
    EXPECT_EQ(m_poll->remove(source.get()), 0);
}

TEST_F(YSocketPollTest, PeerClosingItsSideIsBit8) {
    SocketPair pair;
    YSmartPtr<YPollTestSource> source(new YPollTestSource(pair.a));
    ASSERT_EQ(m_poll->add(source.get(), 1), 0);
    // Closes only the peer's sending direction. epoll reports EPOLLRDHUP only when asked for it,
    // so a registration with interest 1 has to include it for the bits 1 | 8 = 9 to come back.
    ASSERT_EQ(shutdown(pair.b, SHUT_WR), 0);
    ASSERT_EQ(m_poll->wait(m_items, 64, &m_count, kLongWait), 0);
    ASSERT_EQ(m_count, 1);
    EXPECT_EQ(m_items[0].events, kYRunLoopEventReadable | kYRunLoopEventEndOfStream);

    // A peer that is gone altogether also hangs up the socket.
    close(pair.b);
    // Keeps the destructor from closing this number again, which by then could belong to another
    // descriptor.
    pair.b = -1;
    ASSERT_EQ(m_poll->wait(m_items, 64, &m_count, kLongWait), 0);
    ASSERT_EQ(m_count, 1);
    // The bits are tested one by one because a full hang-up can add more, such as the error bit
    // that EPOLLHUP maps to.
    EXPECT_TRUE(m_items[0].events & kYRunLoopEventEndOfStream);
    EXPECT_TRUE(m_items[0].events & kYRunLoopEventReadable);
    EXPECT_EQ(m_poll->remove(source.get()), 0);
}

// A connect to a port where nobody listens, reported through the write registration.
TEST_F(YSocketPollTest, FailedConnectIsWritableAndError) {
    // A bound but not listening socket holds a loopback port that refuses connections.
    const int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(holder, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still 0, so the system picks a free one; getsockname then writes it into address
    // for the connect below.
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);

    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_GE(fd, 0);
    const int connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // Saved at once, before another call can change errno.
    const int connectError = errno;
    // The failure has to arrive through the poller, so the connect must still be in progress. An
    // immediate answer leaves nothing to wait for, and the test is skipped.
    if (connected == 0 || connectError != EINPROGRESS) {
        close(fd);
        close(holder);
        GTEST_SKIP() << "the system refused the connect at once (errno " << connectError << ")";
    }
    YSmartPtr<YPollTestSource> source(new YPollTestSource(fd));
    ASSERT_EQ(m_poll->add(source.get(), 2), 0);
    ASSERT_EQ(m_poll->wait(m_items, 64, &m_count, kLongWait), 0);
    ASSERT_EQ(m_count, 1);
    // Masked to the two required bits, 2 | 4 = 6, because the end-of-stream bit may come with
    // them.
    EXPECT_EQ(m_items[0].events & (kYRunLoopEventWritable | kYRunLoopEventError),
              kYRunLoopEventWritable | kYRunLoopEventError);
    // Removed while the descriptor is still open, since epoll_ctl refuses a closed one.
    EXPECT_EQ(m_poll->remove(source.get()), 0);
    close(fd);
    close(holder);
}

TEST_F(YSocketPollTest, WakeReturnsAtOnceAndIsCoalesced) {
    m_poll->wake();
    // A wake stays pending until a wait consumes it, so one sent before the wait is not lost.
    EXPECT_EQ(m_epoll->pendingWakeBytes(), 1);
    m_poll->wake();  // already pending: no second byte
    EXPECT_EQ(m_epoll->pendingWakeBytes(), 1);
    // The pending wake ends this wait long before its limit, and the answer looks like a time-out:
    // -102 and no items.
    EXPECT_EQ(m_poll->wait(m_items, 64, &m_count, kLongWait), -102);
    EXPECT_EQ(m_count, 0);
    EXPECT_EQ(m_epoll->pendingWakeBytes(), 0);
    // Consumed: the next wait does not return early.
    EXPECT_EQ(m_poll->wait(m_items, 64, &m_count, 0), -102);

    m_poll->wake();  // a new wake after the wait writes again
    EXPECT_EQ(m_epoll->pendingWakeBytes(), 1);
    EXPECT_EQ(m_poll->wait(m_items, 64, &m_count, kLongWait), -102);
}

TEST_F(YSocketPollTest, WakeByteIsConsumedAndNotReported) {
    Pipe pipe;
    YSmartPtr<YPollTestSource> source(new YPollTestSource(pipe.readEnd));
    ASSERT_EQ(m_poll->add(source.get(), 1), 0);
    pipe.fill();
    m_poll->wake();
    // The pipe and the wake are both pending, but only the pipe becomes an item. With an item to
    // report the answer is 0, not -102.
    ASSERT_EQ(m_poll->wait(m_items, 64, &m_count, kLongWait), 0);
    ASSERT_EQ(m_count, 1);
    EXPECT_EQ(m_items[0].source, source.get());
    EXPECT_EQ(m_epoll->pendingWakeBytes(), 0);
    EXPECT_EQ(m_poll->remove(source.get()), 0);
}

TEST_F(YSocketPollCrossThreadTest, WakeFromAnotherThreadEndsABlockedWait) {
    // Neither 0 nor -102, so a result that was never stored cannot pass the check.
    std::atomic<YResult> result{1};
    int32_t count = -1;
    YSocketPollItem items[4];
    std::thread waiter([&] { result = m_poll->wait(items, 4, &count, -1); });
    // Whether the wake comes before or during the wait, the wait returns.
    m_poll->wake();
    // The join also orders the waiter's write to the plain count before the read below.
    waiter.join();
    EXPECT_EQ(result.load(), -102);
    EXPECT_EQ(count, 0);
}

TEST_F(YSocketPollTest, AtMost64ItemsPerWait) {
    constexpr int kPipes = 70;
    // Held by pointer because a Pipe can be neither copied nor moved, which a growing vector would
    // need.
    std::vector<std::unique_ptr<Pipe>> pipes;
    std::vector<YSmartPtr<YPollTestSource>> sources;
    for (int i = 0; i < kPipes; ++i) {
        pipes.push_back(std::make_unique<Pipe>());
        pipes.back()->fill();
        sources.emplace_back(new YPollTestSource(pipes.back()->readEnd));
        ASSERT_EQ(m_poll->add(sources.back().get(), 1), 0);
    }
    // There is room for 64 + 16 = 80 items and 70 pipes are ready, so the poller's own limit of 64
    // decides. In the next wait the caller's smaller room of 10 does.
    ASSERT_EQ(m_poll->wait(m_items, YSocketPoll::kMaxItemsPerWait + 16, &m_count, kLongWait), 0);
    EXPECT_EQ(m_count, 64);
    ASSERT_EQ(m_poll->wait(m_items, 10, &m_count, kLongWait), 0);
    EXPECT_EQ(m_count, 10);
    for (const YSmartPtr<YPollTestSource>& source : sources)
        EXPECT_EQ(m_poll->remove(source.get()), 0);
}

TEST_F(YSocketPollTest, RefusedRegistrationsAnswerTheMappedError) {
    YSmartPtr<YPollTestSource> bad(new YPollTestSource(-1));
    std::string output =
        socketPollConsoleOutputOf(3, [&] { EXPECT_EQ(m_poll->add(bad.get(), 1), -14); });  // EBADF
    EXPECT_NE(output.find("err epoll add -1"), std::string::npos) << output;

    Pipe pipe;
    YSmartPtr<YPollTestSource> source(new YPollTestSource(pipe.readEnd));
    // This source was not added to the poller, so update and remove both find no registration.
    output =
        socketPollConsoleOutputOf(3, [&] { EXPECT_EQ(m_poll->update(source.get(), 1), -506); });  // ENOENT
    EXPECT_NE(output.find("err epoll update -506"), std::string::npos) << output;
    EXPECT_NE(output.find("fail"), std::string::npos) << output;
    output = socketPollConsoleOutputOf(3, [&] { EXPECT_EQ(m_poll->remove(source.get()), -506); });
    EXPECT_NE(output.find("err epoll remove -506"), std::string::npos) << output;

    // Adding the same descriptor twice is the EEXIST case. The refused second add leaves the first
    // registration in place, so the remove below still succeeds.
    ASSERT_EQ(m_poll->add(source.get(), 1), 0);
    (void)socketPollConsoleOutputOf(0, [&] { EXPECT_EQ(m_poll->add(source.get(), 1), -503); });  // EEXIST
    EXPECT_EQ(m_poll->remove(source.get()), 0);

    // A missing source and an item buffer with no room are both answered as invalid arguments.
    EXPECT_EQ(m_poll->add(nullptr, 1), kYResultInvalidArguments);
    EXPECT_EQ(m_poll->wait(m_items, 0, &m_count, 0), kYResultInvalidArguments);
}

// Global because a plain signal handler receives no context, and atomic because the waiting thread
// counts while the test thread reads.
std::atomic<int> gSignals{0};
void countSignal(int) {
    ++gSignals;
}

TEST_F(YSocketPollCrossThreadTest, InterruptedWaitAnswersWouldBlock) {
    struct sigaction action {};
    struct sigaction previous {};
    action.sa_handler = countSignal;
    sigemptyset(&action.sa_mask);
    // The old handler is kept in previous and put back once the waiter has been joined.
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

    std::atomic<bool> done{false};
    std::atomic<YResult> result{1};
    int32_t count = -1;
    YSocketPollItem items[4];
    // The waiter runs inside the captured body so that the message about the interruption lands in
    // output.
    std::string output = socketPollConsoleOutputOf(3, [&] {
        std::thread waiter([&] {
            result = m_poll->wait(items, 4, &count, 60LL * 1000 * 1000);
            done = true;
        });
        // A signal that lands before the thread enters epoll_wait only runs the handler, so keep
        // signalling until the wait has been interrupted (its 60 s time-out is never reached).
        const pthread_t thread = waiter.native_handle();
        while (!done) {
            // The waiter has not been joined yet, so its handle stays valid even if its function
            // has just returned.
            pthread_kill(thread, SIGUSR1);
            // 1000 * 1000 ns, a pause of 1 ms between signals.
            const timespec pause{0, 1000 * 1000};
            nanosleep(&pause, nullptr);
        }
        waiter.join();
    });
    sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_EQ(result.load(), -102);
    EXPECT_EQ(count, 0);
    // Signals may have landed before the wait began, so only a lower bound is known.
    EXPECT_GE(gSignals.load(), 1);
    EXPECT_NE(output.find("epoll interrupted"), std::string::npos) << output;
}

// A poller that only states the required operations, to see the abstract class's defaults.
Y_STATICS(YPollTestMinimal);
class YPollTestMinimal : public YInherits<YSocketPoll, YPollTestMinimal_statics::typeNameVal> {
public:
    bool canPollSource(MRunLoopSource*) override { return false; }
    YResult add(MRunLoopSourceNative*, int32_t) override { return kYResultNotImplemented; }
    YResult update(MRunLoopSourceNative*, int32_t) override { return kYResultNotImplemented; }
    YResult remove(MRunLoopSourceNative*) override { return kYResultNotImplemented; }
    YResult wait(YSocketPollItem*, int32_t, int32_t*, int64_t) override { return kYResultNotImplemented; }
};

TEST(YSocketPollAbstractTest, Defaults) {
    YSmartPtr<YPollTestMinimal> poll(new YPollTestMinimal());
    // The epoll poller answers true to the same question, so a poller that can block has to say so
    // itself.
    EXPECT_FALSE(poll->canBlock());
    poll->wake();  // does nothing
    EXPECT_EQ(poll->reservedOperation18(), 0);
    EXPECT_EQ(poll->reservedOperation19(), kYResultNotImplemented);
    EXPECT_EQ(poll->reservedOperation20(), kYResultNotImplemented);
    EXPECT_NE(poll->queryClass(YSocketPoll_statics::typeNameVal), nullptr);
}

// Microseconds are divided by 1000 and the fraction is dropped, so 1999 gives 1 and -999 gives 0.
// A negative result, which epoll_wait takes as no limit, therefore begins at -1000.
TEST(YSocketPollEPollTest, TimeoutConversion) {
    EXPECT_EQ(YSocketPollEPoll::epollTimeoutMilliseconds(999), 0);
    EXPECT_EQ(YSocketPollEPoll::epollTimeoutMilliseconds(1000), 1);
    EXPECT_EQ(YSocketPollEPoll::epollTimeoutMilliseconds(1999), 1);
    EXPECT_EQ(YSocketPollEPoll::epollTimeoutMilliseconds(0), 0);
    EXPECT_EQ(YSocketPollEPoll::epollTimeoutMilliseconds(60000000), 60000);
    EXPECT_EQ(YSocketPollEPoll::epollTimeoutMilliseconds(-999), 0);  // truncated toward zero
    EXPECT_EQ(YSocketPollEPoll::epollTimeoutMilliseconds(-1000), -1);
    // INT64_MAX / 1000 is far beyond the int that epoll_wait takes, so the result is held at
    // INT32_MAX instead of wrapping.
    EXPECT_EQ(YSocketPollEPoll::epollTimeoutMilliseconds(INT64_MAX), INT32_MAX);
}

TEST(YSocketPollEPollTest, EventBits) {
    struct Row {
        const char* name;
        uint32_t epollEvents;
        uint32_t bits;
    };
    // Each epoll flag maps to one bit and the bits are combined. EPOLLERR and EPOLLHUP share bit
    // 4, so a failed connect gives 2 | 4 = 6, and EPOLLRDHUP on top makes it 14. A flag without a
    // bit, such as EPOLLPRI, gives 0.
    const Row rows[] = {
        {"in", EPOLLIN, 1},
        {"out", EPOLLOUT, 2},
        {"err", EPOLLERR, 4},
        {"hup", EPOLLHUP, 4},
        {"rdhup", EPOLLRDHUP, 8},
        {"failed connect", EPOLLOUT | EPOLLERR | EPOLLHUP, 6},
        {"reset connect", EPOLLOUT | EPOLLERR | EPOLLHUP | EPOLLRDHUP, 14},
        {"priority only is skipped", EPOLLPRI, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(YSocketPollEPoll::eventBitsForEpollEvents(row.epollEvents), row.bits);
    }
}

}  // namespace
