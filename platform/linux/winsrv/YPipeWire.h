#pragma once

#include <cstdint>
#include <memory>

#include "foundation/MCancellable.h"
#include "foundation/YInherits.h"
#include "foundation/YRecursiveMutex.h"
#include "foundation/YSmartPtr.h"

class MDBusRemoteDesktopMonitor;
class YLibPipeWire;
class YThread;
struct pw_main_loop;

// One PipeWire main loop, made with the object and destroyed with it. Running blocks in the loop;
// cancelling (from any thread) makes it return.
Y_STATICS(YPipeWireLoop);

class YPipeWireLoop final
    : public YInheritsImplements1<YObject, MCancellable, YPipeWireLoop_statics::typeNameVal> {
public:
    // Null when the library is missing or the loop cannot be made.
    static YSmartPtr<YPipeWireLoop> create(YLibPipeWire* library);
    ~YPipeWireLoop() override;

    pw_main_loop* loop() const { return m_loop; }
    void run();
    void cancel() override;

private:
    YPipeWireLoop(YLibPipeWire* library, pw_main_loop* loop);

    YSmartPtr<YLibPipeWire> m_library;
    pw_main_loop* m_loop;
};

// Consumes one screen-cast stream of a remote-desktop session: connects to the PipeWire daemon (by
// node id) or over a descriptor the portal handed out, offers BGRx at the monitor's size, answers
// the format with buffer and metadata requirements, and hands every frame and every new cursor image
// to the observer, tagged with its monitor index.
//
// Threads: the stream's callbacks, and so the observer's frameReceived, cursorChanged and stream
// failures, run on "PipeWire Loop"; the thread retains this object while it runs. pause and resume
// may come from any thread. The end of a pause countdown reaches the observer's remoteDesktopClosed
// through the main run loop, because the observer's answer stops this very stream. stop may be
// called from the observer's callbacks on the loop thread: the loop then ends after the callback
// and the thread frees the stream when it finishes.
Y_STATICS(YPipeWire);

class YPipeWire final : public YInherits<YObject, YPipeWire_statics::typeNameVal> {
public:
    // Frames delivered after pause before the stream ends itself.
    static constexpr int32_t kPauseFrames = 100;

    // The observer is borrowed: it outlives the stream's thread (its owner stops the stream first).
    static YSmartPtr<YPipeWire> create(MDBusRemoteDesktopMonitor* observer, int32_t monitor);
    ~YPipeWire() override;

    // Over a descriptor of a restricted PipeWire connection (taken over, also on failure), to the
    // node the portal named: the session manager links a stream without target only to a default
    // source, which a screen cast is not. A negative descriptor connects to the default daemon. 0 is
    // a valid descriptor.
    void connectWithFd(int fd, uint32_t node);
    // To the default daemon, targeting the node.
    void connectToNode(uint32_t node);
    void pause();
    void resume();
    void stop();

    int32_t monitor() const { return m_monitor; }
    // The pause countdown: -1 running, 0 ended, 1..100 frames left.
    int32_t pauseCountdown();

    struct State;  // PipeWire objects and listeners (YPipeWire.cpp)

private:
    YPipeWire(MDBusRemoteDesktopMonitor* observer, int32_t monitor);
    void connect(int fd, bool byNode, uint32_t node);
    void runLoop();
    void reportClosed();
    void releaseObjects();

    MDBusRemoteDesktopMonitor* m_observer;
    const int32_t m_monitor;
    YRecursiveMutex m_lock;  // guards m_countdown and m_thread
    int32_t m_countdown = -1;
    YSmartPtr<YThread> m_thread;
    std::unique_ptr<State> m_state;  // touched by the loop thread, and by stop once it was joined

    friend struct YPipeWireCallbacks;
};
