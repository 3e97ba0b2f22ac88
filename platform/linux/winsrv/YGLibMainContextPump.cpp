#include "platform/linux/winsrv/YGLibMainContextPump.h"

#include <glib.h>

#include "foundation/YRunLoop.h"
#include "foundation/YSelector.h"

namespace {
constexpr double kInterval = 0.01;  // seconds between two iterations
}

YSmartPtr<YGLibMainContextPump> YGLibMainContextPump::attach(YRunLoop* runLoop) {
    YSmartPtr<YGLibMainContextPump> pump(new YGLibMainContextPump());
    // The timer holds the selector but not its target: the pump's owner keeps it alive, and the
    // timer goes with the pump.
    pump->m_timer = runLoop->addTimer(ySelector(pump.get(), &YGLibMainContextPump::fire).get(), true,
                                      "GLib main context", kInterval);
    return pump;
}

void YGLibMainContextPump::iterate() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

void YGLibMainContextPump::fire(YSmartPtr<YRunLoop>, int64_t) {
    iterate();
}
