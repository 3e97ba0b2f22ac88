#pragma once

#include <cstdint>
#include <memory>

#include "foundation/YInherits.h"
#include "foundation/YRecursiveMutex.h"
#include "foundation/YResult.h"
#include "foundation/YSmartPtr.h"

class YArray;
class YData;
class YThread;
struct YXWaylandClipboardState;

// Who hears of the XWayland selection: the Wayland connection. Called on "XWaylandClipboard Loop"
// after the watcher released its own lock.
class MXWaylandClipboardMonitor : public MObject {
public:
    Y_INTERFACE(MXWaylandClipboardMonitor, MObject);
    // Slot 6: another application owns the clipboard, offering these type indexes (0..9, never
    // empty), in the order of its targets.
    virtual void clipboardChanged(YArray* typeIndexes) = 0;
    // Slot 7: a client asks for the data of the agent's offer.
    virtual void clipboardDataRequested(int32_t typeIndex) = 0;
    // Slot 8: the clipboard now holds the agent's own offer.
    virtual void ownClipboardSeen() = 0;
};

// Watches and reads the Wayland clipboard through XWayland's mirror of it: the "CLIPBOARD" selection
// of the XWayland server (DISPLAY), followed with XFixes and read with ordinary conversions on a
// display connection and a 1x1 window of its own. Offers that carry "marker/ywln" are the agent's
// own and are reported as such, never as a foreign change.
//
// Threads: the loop "XWaylandClipboard Loop" polls the selection every 0.01 s; read comes from the
// connection's callers. The watcher's lock serialises them (a read holds it while it waits for its
// answer, so the loop cannot take the answer away).
Y_STATICS(YXWaylandClipboard);

class YXWaylandClipboard final : public YInherits<YObject, YXWaylandClipboard_statics::typeNameVal> {
public:
    // The observer is borrowed; it stops the watcher before it goes.
    static YSmartPtr<YXWaylandClipboard> create(MXWaylandClipboardMonitor* observer);
    ~YXWaylandClipboard() override;

    // Opens the X display, watches "CLIPBOARD" and starts the loop: 0, or -1 (logged) without an X
    // server or XFixes.
    [[nodiscard]] YResult start();
    // Ends the loop and closes the X connection.
    void stop();
    void stopThread();
    // Starts the loop unless it runs (and only with an open display).
    void startThread();
    // The next owner change is the agent's own offer.
    void expectOwnChange();
    // The offer announced by expectOwnChange did not happen: the next change is foreign again.
    void cancelOwnChange();
    // The clipboard's content of type index 0..16, or null (no owner seen, no answer within 0.1 s,
    // incremental transfer, or nothing of that type).
    YSmartPtr<YData> read(int32_t typeIndex);

private:
    explicit YXWaylandClipboard(MXWaylandClipboardMonitor* observer);
    void run();
    // One pass over the queued events (lock held); what to report afterwards.
    void processEvents(bool* ownSeen, YSmartPtr<YArray>* changed);

    MXWaylandClipboardMonitor* m_observer;
    YRecursiveMutex m_lock;
    std::unique_ptr<YXWaylandClipboardState> m_x;
    YSmartPtr<YThread> m_thread;
};
