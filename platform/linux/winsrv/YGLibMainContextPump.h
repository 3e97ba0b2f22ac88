#pragma once

#include "foundation/YInherits.h"
#include "foundation/YSmartPtr.h"
#include "foundation/YTimerEntry.h"

class YRunLoop;

// Iterates GLib's default main context from a run loop of the process, every 0.01 s: the D-Bus
// remote-desktop sessions get their signals (new PipeWire streams, the portal's responses) and
// asynchronous replies only through that context. The pump lives as long as its owner keeps it;
// the context's handlers run on the run loop's thread.
Y_STATICS(YGLibMainContextPump);

class YGLibMainContextPump final : public YInherits<YObject, YGLibMainContextPump_statics::typeNameVal> {
public:
    static YSmartPtr<YGLibMainContextPump> attach(YRunLoop* runLoop);

    // Dispatches everything ready in the default main context, without waiting.
    static void iterate();

private:
    YGLibMainContextPump() = default;
    void fire(YSmartPtr<YRunLoop> runLoop, int64_t timer);

    YTimerEntry m_timer;
};
