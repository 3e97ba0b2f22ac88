#include "foundation/YApp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

Y_STATICS(YTestApp);

// A minimal application class, as a process mode derives one.
class YTestApp final : public YInherits<YApp, YTestApp_statics::typeNameVal> {
public:
    YResult start(int32_t options) override {
        m_startOptions = options;
        return kYResultOK;
    }
    void applicationWillTerminate() override {
        ++m_willTerminateCalls;
        YApp::applicationWillTerminate();
    }

    int32_t m_startOptions = -1;
    int m_willTerminateCalls = 0;
};

TEST(YApp, TerminatingFlagAndDefaultOperations) {
    YSmartPtr<YTestApp> app(new YTestApp);
    YApp* base = app.get();
    EXPECT_FALSE(base->isTerminating());
    EXPECT_EQ(base->start(0), kYResultOK);
    EXPECT_EQ(app->m_startOptions, 0);
    EXPECT_EQ(base->reservedOperation1(), 0);
    EXPECT_EQ(base->reservedOperation2(), 0);

    base->applicationWillTerminate();
    EXPECT_EQ(app->m_willTerminateCalls, 1);
    EXPECT_FALSE(base->isTerminating());  // shutting down is not the same as being asked to stop

    base->terminate();
    EXPECT_TRUE(base->isTerminating());
    base->terminate();
    EXPECT_TRUE(base->isTerminating());

    EXPECT_EQ(yQuery<YApp>(app.get()), base);
    EXPECT_EQ(yQuery<YTestApp>(base), app.get());
    EXPECT_STREQ(base->className(), "YTestApp");
}

// A signal handler's thread or a quit request may ask for termination while the main thread polls.
TEST(YApp, AnyThreadMayRequestTermination) {
    YSmartPtr<YTestApp> app(new YTestApp);
    std::atomic<bool> seen{false};
    std::thread poller([&] {
        while (!app->isTerminating()) {
        }
        seen = true;
    });
    std::vector<std::thread> requesters;
    for (int i = 0; i < 4; ++i)
        requesters.emplace_back([&] { app->terminate(); });
    for (std::thread& t : requesters)
        t.join();
    poller.join();
    EXPECT_TRUE(seen);
}

TEST(YApp, NoSharedApplicationWithoutARegisteredClass) {
    // The framework itself registers no application class; the process modes do.
    EXPECT_FALSE(YApp::sharedApp());
}

}  // namespace
