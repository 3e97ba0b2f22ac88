#include "Engine/VKP/Server/SoundServer/VKPAudioInProxy.h"

#include "foundation/YCondition.h"
#include "foundation/YLocker.h"
#include "media/YMediaSample.h"
#include "media/YMediaSamplesBuffer.h"

VKPAudioInProxy::VKPAudioInProxy(YCondition* wakeUp, uint64_t limit)
    : m_wakeUp(wakeUp), m_queue(new YMediaSamplesBuffer()), m_limit(limit > 0 ? limit : 1) {}

VKPAudioInProxy::~VKPAudioInProxy() = default;

void VKPAudioInProxy::sampleReceived(YSmartPtr<YAudioIn>, YSmartPtr<YMediaSample> sample) {
    {
        YLocker lock(m_mutex);
        m_queue->addSample(sample);
        while (m_queue->count() > m_limit) {
            (void)m_queue->takeFirstSample();
            ++m_dropped;
        }
    }
    m_wakeUp->broadcast();
}

void VKPAudioInProxy::errorReceived(YSmartPtr<YAudioIn>, YResultValue code) {
    {
        YLocker lock(m_mutex);
        m_error = code;
    }
    m_wakeUp->broadcast();
}

YSmartPtr<YMediaSample> VKPAudioInProxy::takeSample(YResult* error) {
    YLocker lock(m_mutex);
    *error = m_error;
    return m_queue->takeFirstSample();
}

uint64_t VKPAudioInProxy::droppedCount() {
    YLocker lock(m_mutex);
    return m_dropped;
}
