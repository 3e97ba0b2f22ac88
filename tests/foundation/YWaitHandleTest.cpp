/*
 * Checks that a wait handle's event state, its descriptor and its wait result agree. Signalling
 * makes the descriptor readable and wait return 0; after a reset, wait gives -2 once its timeout
 * runs out. A handle built directly, without the factory, has descriptor -1 and wait returns -1.
 */
#include "foundation/YWaitHandle.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <thread>

namespace {

bool descriptorReadable(int fd) {
    pollfd entry = {fd, POLLIN, 0};
    // The zero timeout makes this a pure probe: it neither blocks nor consumes the event.
    return poll(&entry, 1, 0) == 1 && (entry.revents & POLLIN);
}

TEST(YWaitHandleTest, SignalAndResetDriveTheDescriptorAndTheWait) {
    YSmartPtr<YWaitHandlePosix> handle = YWaitHandlePosix::waitHandle();
    ASSERT_TRUE(handle);
    const int fd = handle->nativeHandle();
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(yQuery<MRunLoopSourceNative>(handle.get()));

    EXPECT_EQ(handle->wait(0.0), -2);
    EXPECT_FALSE(descriptorReadable(fd));

    // A second signal before the reset adds nothing: one reset clears the event.
    handle->signal();
    handle->signal();
    EXPECT_TRUE(handle->isSignalled());
    EXPECT_EQ(handle->wait(0.0), 0);
    EXPECT_TRUE(descriptorReadable(fd));
    handle->reset();
    EXPECT_FALSE(handle->isSignalled());
    EXPECT_EQ(handle->wait(0.0), -2);
    EXPECT_FALSE(descriptorReadable(fd));

    // A reset without a signal does not block or consume anything later.
    handle->reset();
    handle->signal();
    EXPECT_EQ(handle->wait(0.0), 0);
}

TEST(YWaitHandleTest, AnUnopenedHandleAnswersWithoutBlocking) {
    YSmartPtr<YWaitHandlePosix> handle(new YWaitHandlePosix());
    EXPECT_EQ(handle->nativeHandle(), -1);
    handle->signal();
    handle->reset();
    EXPECT_EQ(handle->wait(10.0), -1);
}

TEST(YWaitHandleCrossThreadTest, ASignalFromAnotherThreadEndsABlockedWait) {
    YSmartPtr<YWaitHandlePosix> handle = YWaitHandlePosix::waitHandle();
    ASSERT_TRUE(handle);
    std::thread signaller([&] { handle->signal(); });
    // The signal may come before or during this wait; it stays set, so either order returns 0.
    EXPECT_EQ(handle->wait(30.0), 0);
    signaller.join();
}

}  // namespace
