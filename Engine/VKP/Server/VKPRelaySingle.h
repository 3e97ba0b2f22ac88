#pragma once

#include <cstdint>
#include <vector>

#include "foundation/YDelegateList.h"
#include "foundation/YInherits.h"
#include "foundation/YRecursiveMutex.h"
#include "foundation/YResult.h"
#include "foundation/YSelector.h"
#include "foundation/YSmartPtr.h"

class YInputStream;
class YOutputStream;
class YThread;

// One direction of a local service relay on a thread of its own ("VKPRelaySingle"): reads what
// the input has, up to kMaxRead bytes, and writes all of it to the output, until a read, a wait or
// a write fails. A wait that times out logs and waits again; it never ends the direction.
//
// Threads: start and stop from any thread but the direction's own. The failure list is performed
// on the direction's thread with (this, code), unless stop came first; its selectors must only
// post (thread-bound selectors). The thread holds the object while it runs.
Y_STATICS(VKPRelaySingle);

class VKPRelaySingle final : public YInherits<YObject, VKPRelaySingle_statics::typeNameVal> {
public:
    // Bytes one read takes at most: what the relay's local socket buffers at most, so that a full
    // buffer goes on in one write.
    static constexpr uint64_t kMaxRead = 131072;

    using FailureList = YDelegateList<YSmartPtr<VKPRelaySingle>, YResultValue>;

    // Both streams are retained.
    VKPRelaySingle(YInputStream* input, YOutputStream* output);
    ~VKPRelaySingle() override;
    VKPRelaySingle(const VKPRelaySingle&) = delete;
    VKPRelaySingle& operator=(const VKPRelaySingle&) = delete;

    // Starts the thread once.
    void start();
    // Cancels both streams and the thread, then waits for the thread to end. Reports nothing.
    void stop();

    // Appended to before start.
    FailureList& onFailure() { return m_onFailure; }
    // Under the mutex, so not while the thread performs the list.
    void removeFailureDelegatesWithTarget(const YObject* target);

private:
    void threadBody();

    YRecursiveMutex m_mutex;
    YSmartPtr<YInputStream> m_input;
    YSmartPtr<YOutputStream> m_output;
    YSmartPtr<YThread> m_thread;
    bool m_stopped = false;
    std::vector<uint8_t> m_buffer;  // the thread's
    FailureList m_onFailure;
};
