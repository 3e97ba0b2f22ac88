/*
 * Keeps the listeners of an audio source and delivers samples and error codes to them. Changes to
 * the lists happen under the listener mutex, while delivery works on a snapshot taken under it and
 * performs the selectors after it is released.
 */
#include "media/YAudioIn.h"

#include <vector>

#include "foundation/YLocker.h"
#include "media/YMediaSample.h"

namespace {

// The list's selectors, each retained with its target, taken under the lock.
template <class List>
std::vector<YSmartPtr<typename List::Selector>> snapshot(List& list, YRecursiveMutex& mutex) {
    YLocker lock(mutex);
    std::vector<YSmartPtr<typename List::Selector>> selectors;
    selectors.reserve(list.count());
    for (uint64_t i = 0; i < list.count(); ++i) {
        selectors.emplace_back(list.selectorAtIndex(i));
        // Balanced by releaseTarget in the notify loops, which runs after each perform.
        selectors.back()->retainTarget();
    }
    return selectors;
}

}  // namespace

void YAudioIn::addSampleListener(SampleListeners::Selector* selector) {
    YLocker lock(m_listenerMutex);
    m_sampleListeners.add(selector);
}

void YAudioIn::addErrorListener(ErrorListeners::Selector* selector) {
    YLocker lock(m_listenerMutex);
    m_errorListeners.add(selector);
}

void YAudioIn::removeListeners(const YObject* target) {
    YLocker lock(m_listenerMutex);
    m_sampleListeners.removeByTarget(target);
    m_errorListeners.removeByTarget(target);
}

void YAudioIn::notifySample(YMediaSample* sample) {
    // Source and sample are held for the whole loop, since a listener may drop the last other
    // reference to either.
    YSmartPtr<YAudioIn> self(this);
    YSmartPtr<YMediaSample> held(sample);
    for (auto& selector : snapshot(m_sampleListeners, m_listenerMutex)) {
        selector->perform(self, held);
        selector->releaseTarget();
    }
}

void YAudioIn::notifyError(YResultValue code) {
    YSmartPtr<YAudioIn> self(this);
    for (auto& selector : snapshot(m_errorListeners, m_listenerMutex)) {
        selector->perform(self, code);
        selector->releaseTarget();
    }
}
