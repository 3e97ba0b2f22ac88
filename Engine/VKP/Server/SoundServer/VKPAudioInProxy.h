#pragma once

#include <cstdint>

#include "foundation/YInherits.h"
#include "foundation/YRecursiveMutex.h"
#include "foundation/YResult.h"
#include "foundation/YSmartPtr.h"
#include "media/YAudioIn.h"

class YCondition;
class YMediaSample;
class YMediaSamplesBuffer;

// Hands an audio source's samples and errors from its capture thread to the sound module's
// thread: a queue and an error code under the proxy's own mutex, and a broadcast of the module's
// wake-up condition (not owned: the module outlives its proxies). The queue keeps at most
// `limit` samples; when the module falls behind the oldest are dropped, so memory stays bounded
// whatever the source delivers.
Y_STATICS(VKPAudioInProxy);

class VKPAudioInProxy final : public YInherits<YObject, VKPAudioInProxy_statics::typeNameVal> {
public:
    static constexpr uint64_t kDefaultLimit = 100;  // 2 s of 20 ms blocks

    VKPAudioInProxy(YCondition* wakeUp, uint64_t limit = kDefaultLimit);
    ~VKPAudioInProxy() override;

    VKPAudioInProxy(const VKPAudioInProxy&) = delete;
    VKPAudioInProxy& operator=(const VKPAudioInProxy&) = delete;

    // Listener entry points, on the capture thread.
    void sampleReceived(YSmartPtr<YAudioIn> source, YSmartPtr<YMediaSample> sample);
    void errorReceived(YSmartPtr<YAudioIn> source, YResultValue code);

    // The oldest queued sample (null when none) and the error code (0 until one came).
    YSmartPtr<YMediaSample> takeSample(YResult* error);
    uint64_t droppedCount();

private:
    YRecursiveMutex m_mutex;
    YCondition* m_wakeUp;
    YSmartPtr<YMediaSamplesBuffer> m_queue;
    uint64_t m_limit;
    uint64_t m_dropped = 0;
    YResult m_error = 0;
};
