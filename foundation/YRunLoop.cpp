#include "foundation/YRunLoop.h"

#include <atomic>
#include <cstdarg>

#include "foundation/YClassFactory.h"
#include "foundation/YLogger.h"
#include "foundation/YLoggerOutput.h"
#include "foundation/YRecursiveMutex.h"
#include "foundation/YRunLoopPrivate.h"
#include "foundation/YString.h"
#include "foundation/YThread.h"

namespace {

std::atomic<YRunLoopLogObserver> gLogObserver{nullptr};
std::atomic<void*> gLogObserverContext{nullptr};

// The main run loop cache: one retained pointer under its own recursive mutex, empty before main
// and released at process exit by the holder's destructor.
struct MainRunLoopCache {
    YRecursiveMutex lock;
    YRunLoop* runLoop = nullptr;  // retained

    ~MainRunLoopCache() {
        lock.lock();
        YRunLoop* held = runLoop;
        runLoop = nullptr;
        lock.unlock();
        if (held)
            held->release();
    }
};
MainRunLoopCache gMainRunLoop;

std::atomic<YRunLoopPerformHook> gPerformHook{nullptr};
std::atomic<YRunLoopDelayHook> gDelayHook{nullptr};

// The thread-hopping selectors' way onto a run loop (YSelector.h): the queue retains the selector.
void performOnRunLoopHook(YObject* runLoop, YSelectorWithTarget* selector) {
    if (!runLoop) {
        YRunLoop::performOnMainThread(selector, false);
        return;
    }
    YRunLoop* loop = yQuery<YRunLoop>(runLoop);
    if (!loop) {
        yRunLoopLog("YRunLoop", kYLogLevelWarn, "not a run loop: %p, selector dropped", runLoop);
        return;
    }
    loop->performSelector(selector, false);
}

// YThread::cancel's stop of the run loop kept under "--runloop--"; the object answered the type
// query for YRunLoop and is held for the call.
void stopRunLoopHook(YObject* runLoop) {
    if (YRunLoop* loop = yQuery<YRunLoop>(runLoop))
        loop->stop();
}

// Before main, so that the hooks are in place before any thread-hopping selector can be performed
// and before any thread is cancelled.
[[maybe_unused]] const bool gLowerLayerHooksInstalled = [] {
    YRunLoop::installLowerLayerHooks();
    return true;
}();

}  // namespace

void yRunLoopLog(const char* tag, int32_t level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    if (YRunLoopLogObserver observer = gLogObserver.load(std::memory_order_acquire)) {
        va_list copy;
        va_copy(copy, args);
        YSmartPtr<YString> text = YString::stringWithUTF8Formatv(format, copy);
        va_end(copy);
        observer(tag, level, text, gLogObserverContext.load(std::memory_order_acquire));
    }
    logMessageWithArguments(tag, nullptr, level, format, args);
    va_end(args);
}

void yRunLoopSetLogObserver(YRunLoopLogObserver observer, void* context) {
    gLogObserverContext.store(context, std::memory_order_release);
    gLogObserver.store(observer, std::memory_order_release);
}

YRunLoop::YRunLoop() = default;

YResult YRunLoop::run() {
    // A callback may drop the last other reference to the loop: it goes when the run is over.
    YSmartPtr<YRunLoop> keepAlive(this);
    YResult result = runWithTimeout(-1.0);
    stop();
    return result;
}

YSmartPtr<YRunLoop> YRunLoop::newRunLoop() {
    YSmartPtr<YClassFactory> factory = YClassFactory::shared();
    return factory->createInstanceAs<YRunLoop>(YRunLoop_statics::typeNameVal, 0);
}

YSmartPtr<YRunLoop> YRunLoop::mainRunLoop() {
    gMainRunLoop.lock.lock();
    if (!gMainRunLoop.runLoop) {
        YSmartPtr<YRunLoop> made = newRunLoop();
        gMainRunLoop.runLoop = made.detach();
    }
    YSmartPtr<YRunLoop> answer(gMainRunLoop.runLoop);
    gMainRunLoop.lock.unlock();
    return answer;
}

void YRunLoop::performOnMainThread(YRunLoopWorkSelector* selector, bool wait) {
    if (YRunLoopPerformHook hook = gPerformHook.load(std::memory_order_acquire)) {
        hook(selector, wait);
        return;
    }
    YSmartPtr<YRunLoop> main = mainRunLoop();
    if (!main) {
        yRunLoopLog("YRunLoop", kYLogLevelWarn, "no main run loop, selector dropped");
        return;
    }
    main->performSelector(selector, wait);
}

void YRunLoop::performOnRunLoop(YRunLoopWorkSelector* selector, YRunLoop* runLoop, bool wait) {
    if (!runLoop) {
        performOnMainThread(selector, wait);
        return;
    }
    runLoop->performSelector(selector, wait);
}

void YRunLoop::performOnMainThreadAfterDelay(YRunLoopWorkSelector* selector, double seconds) {
    if (YRunLoopDelayHook hook = gDelayHook.load(std::memory_order_acquire)) {
        hook(selector, seconds);
        return;
    }
    YSmartPtr<YRunLoop> main = mainRunLoop();
    if (!main) {
        yRunLoopLog("YRunLoop", kYLogLevelWarn, "no main run loop, selector dropped");
        return;
    }
    main->performSelectorAfterDelay(selector, seconds);
}

void YRunLoop::performOnRunLoopAfterDelay(YRunLoopWorkSelector* selector, YRunLoop* runLoop, double seconds) {
    if (!runLoop) {
        performOnMainThreadAfterDelay(selector, seconds);
        return;
    }
    runLoop->performSelectorAfterDelay(selector, seconds);
}

void YRunLoop::setPerformHook(YRunLoopPerformHook hook) {
    gPerformHook.store(hook, std::memory_order_release);
}

void YRunLoop::setDelayHook(YRunLoopDelayHook hook) {
    gDelayHook.store(hook, std::memory_order_release);
}

YRunLoopPerformHook YRunLoop::performHook() {
    return gPerformHook.load(std::memory_order_acquire);
}

YRunLoopDelayHook YRunLoop::delayHook() {
    return gDelayHook.load(std::memory_order_acquire);
}

void YRunLoop::installLowerLayerHooks() {
    ySetPerformOnRunLoopHook(&performOnRunLoopHook);
    yThreadSetStopRunLoopHook(YRunLoop_statics::typeNameVal, &stopRunLoopHook);
}
