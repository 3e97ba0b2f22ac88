/*
 * Gathers what an audio source reports on its own thread so that a test thread can wait for it and
 * look at it. The callbacks append under one mutex and signal one condition variable; the waits
 * test their conditions under the same mutex, and the getters return copies of the vectors.
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "foundation/YInherits.h"
#include "foundation/YSelector.h"
#include "media/YAudioIn.h"
#include "media/YMediaSample.h"

// Listens to an audio source: keeps every sample and error it hears (on the capture thread) and
// lets the test wait, bounded, for a count.
Y_STATICS(AudioCollector);

class AudioCollector final : public YInherits<YObject, AudioCollector_statics::typeNameVal> {
public:
    void attach(YAudioIn* source) {
        source->addSampleListener(ySelector(this, &AudioCollector::onSample).get());
        source->addErrorListener(ySelector(this, &AudioCollector::onError).get());
    }

    void onSample(YSmartPtr<YAudioIn>, YSmartPtr<YMediaSample> sample) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_samples.push_back(sample);
        m_changed.notify_all();
    }
    void onError(YSmartPtr<YAudioIn>, YResultValue code) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_errors.push_back(code);
        m_changed.notify_all();
    }

    // True once `count` samples arrived, false after `seconds`.
    bool waitForSamples(size_t count, double seconds = 10) {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The condition is tested before sleeping, so a count reached earlier returns at once and
        // a spurious wakeup does not end the wait.
        return m_changed.wait_for(lock, std::chrono::duration<double>(seconds),
                                  [&] { return m_samples.size() >= count; });
    }
    // An error kept from earlier satisfies this immediately, because clear() drops the samples
    // only.
    bool waitForError(double seconds = 10) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return !m_errors.empty(); });
    }

    // Being a copy, the result can be walked while the capture thread goes on appending.
    std::vector<YSmartPtr<YMediaSample>> samples() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_samples;
    }
    std::vector<YResultValue> errors() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_errors;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_samples.clear();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<YSmartPtr<YMediaSample>> m_samples;
    std::vector<YResultValue> m_errors;
};
