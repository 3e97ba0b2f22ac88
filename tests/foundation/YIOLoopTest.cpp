#include "foundation/YIOLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "foundation/YInherits.h"
#include "foundation/YSelector.h"
#include "foundation/YSmartPtr.h"

namespace {

Y_STATICS(YLoopThreadProbe);

// Asks the loop, on the loop's thread, whether it counts as the loop's thread.
class YLoopThreadProbe : public YInherits<YObject, YLoopThreadProbe_statics::typeNameVal> {
public:
    explicit YLoopThreadProbe(YRunLoop* loop) : m_loop(loop) {}
    void probe() {
        m_onLoop = yIsOnRunLoopThread(m_loop);
        m_ran = true;
    }

    YRunLoop* m_loop;
    std::atomic<bool> m_onLoop{false};
    std::atomic<bool> m_ran{false};
};

// A loop running on its own thread until the fixture ends; running once the probe has run there.
class YIOLoopThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_loop = YRunLoop::newRunLoop();
        ASSERT_TRUE(m_loop);
        m_probe = new YLoopThreadProbe(m_loop);
    }
    void startLoop() {
        m_runner = std::thread([loop = m_loop] { (void)loop->run(); });
        m_loop->performSelector(ySelector(m_probe.get(), &YLoopThreadProbe::probe), false);
        // Only reached late when something is broken.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!m_probe->m_ran && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    }
    void TearDown() override {
        if (m_runner.joinable()) {
            m_loop->stop();
            m_runner.join();
        }
    }

    YSmartPtr<YRunLoop> m_loop;
    YSmartPtr<YLoopThreadProbe> m_probe;
    std::thread m_runner;
};

TEST_F(YIOLoopThreadTest, AnyThreadWhileIdleOnlyTheLoopsThreadWhileRunning) {
    EXPECT_TRUE(yIsOnRunLoopThread(m_loop));  // set-up before the first run
    startLoop();
    EXPECT_TRUE(m_probe->m_onLoop);
    EXPECT_FALSE(yIsOnRunLoopThread(m_loop));
    m_loop->stop();
    m_runner.join();
    EXPECT_TRUE(yIsOnRunLoopThread(m_loop));  // tear-down after the last run
    EXPECT_TRUE(yIsOnRunLoopThread(nullptr));
}

#ifndef NDEBUG
TEST_F(YIOLoopThreadTest, LoopOnlyCheckTrapsOnAnotherThreadWhileRunning) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            startLoop();
            Y_ASSERT_ON_RUN_LOOP(m_loop.get());
        },
        "");
}
#endif

}  // namespace
