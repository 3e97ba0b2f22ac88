#include "foundation/YSelector.h"

#include <atomic>

#include "foundation/YDebugConsole.h"

bool YSelectorBase::targetIsEqual(const YObject* target) {
    return target == m_target;
}

void YSelectorBase::retainTarget() {
    if (m_target)
        m_target->retain();
}

void YSelectorBase::releaseTarget() {
    if (m_target)
        m_target->release();
}

void* YSelectorWithTarget::queryClass(const char* typeName) {
    if (typeName == YSelector_statics::typeNameVal)
        return this;
    return YInherits::queryClass(typeName);
}

namespace {

// Installed once by the run loop at start-up and read on any thread that performs a thread-hopping
// selector.
std::atomic<YPerformOnRunLoopHook> gYPerformOnRunLoopHook{nullptr};

}  // namespace

YPerformOnRunLoopHook ySetPerformOnRunLoopHook(YPerformOnRunLoopHook hook) {
    return gYPerformOnRunLoopHook.exchange(hook);
}

void yPerformOnRunLoop(YObject* runLoop, YSelectorWithTarget* selector) {
    YPerformOnRunLoopHook hook = gYPerformOnRunLoopHook.load();
    if (!hook) {
        // Performing here would run the call on the wrong thread; without a run loop it is dropped.
        debugPrint("YSelector: no run loop, call dropped");
        return;
    }
    hook(runLoop, selector);
}
