#include "Engine/VKP/Server/VKPRelayServer.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "foundation/YData.h"
#include "foundation/YRunLoop.h"
#include "net/YCryptInputStream.h"
#include "net/YCryptOutputStream.h"
#include "net/YSocketInputStream.h"
#include "net/YSocketOutputStream.h"
#include "net/YSocketPosix.h"
#include "tests/support/YTestChildProcess.h"
#include "tests/support/YTestRunLoop.h"

namespace {

using Bytes = std::vector<uint8_t>;

Y_STATICS(VKPRelayServerTestRecorder);

// Keeps the codes of onFailure, performed on the run loop.
class VKPRelayServerTestRecorder final
    : public YInherits<YObject, VKPRelayServerTestRecorder_statics::typeNameVal> {
public:
    void failed(YSmartPtr<VKPRelayServer>, YResultValue code) { codes.push_back(code.result()); }
    std::vector<YResult> codes;
};

// The viewer's end: a socket pair whose far end the test reads and writes; the relay gets the near
// end's streams (record streams over them when encrypted).
struct RelayViewer {
    RelayViewer() {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
            return;
        near = YSocketPosix::socketWithAcceptedDescriptor(fds[0], nullptr, 0);
        far = YSocketPosix::socketWithAcceptedDescriptor(fds[1], nullptr, 0);
        input = YSocketInputStream::inputStreamWithSocket(far);
        output = YSocketOutputStream::outputStreamWithSocket(far);
    }
    // The far end speaks the record streams under `key`.
    void encrypt(YData* key) {
        YSmartPtr<YCryptInputStream> records = YCryptInputStream::streamWithSource(input);
        YSmartPtr<YCryptOutputStream> sending = YCryptOutputStream::streamWithDestination(output);
        (void)records->setKey(key);
        (void)sending->setKey(key);
        input = records;
        output = sending;
    }
    // Reads `length` bytes within 10 s.
    bool read(Bytes* bytes, uint64_t length) {
        bytes->resize(length);
        uint64_t done = 0;
        while (done < length) {
            uint64_t count = 0;
            const YResult result = input->read(bytes->data() + done, length - done, &count);
            done += count;
            if (result == kYResultWouldBlockRead && input->waitForData(10.0) < 0)
                return false;
            if (result < 0 && result != kYResultWouldBlockRead)
                return done == length;
        }
        return true;
    }
    YSmartPtr<YSocketPosix> near;
    YSmartPtr<YSocketPosix> far;
    YSmartPtr<YInputStream> input;
    YSmartPtr<YOutputStream> output;
};

// The local service: echoes one connection until its peer closes, or closes it after `closeAfter`
// bytes.
struct LocalEcho {
    explicit LocalEcho(uint64_t closeAfter = UINT64_MAX) {
        if (!listener.open())
            return;
        thread = std::thread([this, closeAfter] {
            const int fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                return;
            std::vector<uint8_t> buffer(65536);
            uint64_t total = 0;
            while (total < closeAfter) {
                const ssize_t n = ::read(fd, buffer.data(), buffer.size());
                if (n <= 0)
                    break;
                total += static_cast<uint64_t>(n);
                if (::write(fd, buffer.data(), static_cast<size_t>(n)) != n)
                    break;
            }
            ::close(fd);
        });
    }
    ~LocalEcho() {
        ::shutdown(listener.fd(), SHUT_RDWR);
        if (thread.joinable())
            thread.join();
    }
    ytest::LoopbackListener listener;
    std::thread thread;
};

Bytes pattern(uint64_t length) {
    Bytes bytes(length);
    for (uint64_t i = 0; i < length; ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + (i >> 10));
    return bytes;
}

struct Variant {
    const char* name;
    bool threads;
    bool encrypted;
};
const Variant kVariants[] = {
    {"run loop, plain", false, false},
    {"run loop, type 1", false, true},
    {"threads, plain", true, false},
    {"threads, type 1", true, true},
};

YSmartPtr<YData> testKey() {
    const uint8_t key[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    return YData::dataWithBytes(key, sizeof key);
}

// A relay of the viewer's near end to the port, on a run loop that the test turns, its failures
// recorded. Encrypted, the viewer's far end speaks the record streams under the same key.
struct RelayUnderTest {
    RelayUnderTest(int port, bool threads, bool encrypted) : loop(YRunLoop::newRunLoop()), key(testKey()) {
        if (encrypted)
            viewer.encrypt(key.get());
        relay = YSmartPtr<VKPRelayServer>(
            new VKPRelayServer(loop.get(), YSocketInputStream::inputStreamWithSocket(viewer.near).get(),
                               YSocketOutputStream::outputStreamWithSocket(viewer.near).get(), port,
                               encrypted ? 1 : 0, key.get(), threads));
        relay->onFailure().add(
            yThreadSelector(recorder.get(), &VKPRelayServerTestRecorder::failed, loop.get()));
        relay->connect();
    }
    ~RelayUnderTest() {
        relay->stop();
        viewer.far->cancel();
    }
    // Turns the loop for `seconds`.
    void turn(double seconds) {
        (void)ytest::runUntil(
            loop.get(), [] { return false; }, seconds);
    }
    YSmartPtr<YRunLoop> loop;
    YSmartPtr<YData> key;
    RelayViewer viewer;
    YSmartPtr<VKPRelayServerTestRecorder> recorder{new VKPRelayServerTestRecorder};
    YSmartPtr<VKPRelayServer> relay;
};

// Both variants carry a megabyte each way (records when encrypted, plain bytes to the service);
// the service closing ends the relay with one failure, reported on the run loop.
TEST(VKPRelayServer, CarriesBothWaysAndReportsTheServiceClosing) {
    for (const Variant& variant : kVariants) {
        SCOPED_TRACE(variant.name);
        const Bytes bytes = pattern(1 << 20);
        LocalEcho echo(bytes.size());
        ASSERT_GT(echo.listener.port(), 0);
        RelayUnderTest run(echo.listener.port(), variant.threads, variant.encrypted);
        ASSERT_TRUE(ytest::runUntil(run.loop.get(), [&] { return run.relay->isRunning(); }));
        EXPECT_EQ(run.relay->isEncrypted(), variant.encrypted);

        // The viewer writes and reads on threads of its own while this one turns the loop.
        std::atomic<bool> readDone{false};
        Bytes echoed;
        bool readOk = false;
        std::thread writer(
            [&] { EXPECT_EQ(run.viewer.output->write(bytes.data(), bytes.size()), kYResultOK); });
        std::thread reader([&] {
            readOk = run.viewer.read(&echoed, bytes.size());
            readDone = true;
        });
        EXPECT_TRUE(ytest::runUntil(
            run.loop.get(), [&] { return readDone.load(); }, 30));
        writer.join();
        reader.join();
        EXPECT_TRUE(readOk);
        EXPECT_TRUE(echoed == bytes);

        ASSERT_TRUE(ytest::runUntil(
            run.loop.get(), [&] { return !run.recorder->codes.empty(); }, 10));
        EXPECT_LT(run.recorder->codes[0], 0);
        run.turn(0.2);
        EXPECT_EQ(run.recorder->codes.size(), 1u);
    }
}

// Stopped while both directions wait for input: stop returns and nothing is reported. A port
// where nothing listens reports -1.
TEST(VKPRelayServer, StopReportsNothingAndAClosedPortReportsMinusOne) {
    for (const Variant& variant : kVariants) {
        SCOPED_TRACE(variant.name);
        LocalEcho echo;
        RelayUnderTest run(echo.listener.port(), variant.threads, variant.encrypted);
        ASSERT_TRUE(ytest::runUntil(run.loop.get(), [&] { return run.relay->isRunning(); }));
        run.turn(0.1);
        run.relay->stop();
        EXPECT_FALSE(run.relay->isRunning());
        run.turn(0.2);
        EXPECT_TRUE(run.recorder->codes.empty());
    }
    for (const bool threads : {false, true}) {
        SCOPED_TRACE(threads ? "threads" : "run loop");
        int port = 0;
        {
            ytest::LoopbackListener closed;
            ASSERT_TRUE(closed.open());
            port = closed.port();
        }
        RelayUnderTest run(port, threads, false);
        ASSERT_TRUE(ytest::runUntil(
            run.loop.get(), [&] { return !run.recorder->codes.empty(); }, 10));
        EXPECT_EQ(run.recorder->codes[0], kYResultFail);
        EXPECT_FALSE(run.relay->isRunning());
    }
}

}  // namespace
