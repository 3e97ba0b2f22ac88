#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "foundation/YInherits.h"
#include "foundation/YRecursiveMutex.h"
#include "foundation/YResult.h"
#include "foundation/YSmartPtr.h"
#include "media/YAudioIn.h"
#include "media/YMediaType.h"

class VKPSplitterAudioIn;

// Lets several consumers capture from one system audio source: the first consumer creates,
// configures and starts the source (stereo 48000 or 44100 Hz PCM, the first the source offers),
// later ones attach to it, and every sample (to running consumers) and every error (to all) is
// fanned out. The source is stopped by the first sample or error after the last consumer left.
// A named singleton module "VKPAudioInSplitter".
//
// Threads: creation and removal on the callers' threads, fan-out on the source's capture thread,
// all under the splitter's mutex; the switcher's mutex is taken inside it. No module of this
// system asks for consumers, and with the PulseAudio source (which takes no device) the first
// creation ends at the device hand-over.
Y_STATICS(VKPAudioInSplitter);
Y_STATICS(VKPSplitterAudioIn);

class VKPAudioInSplitter final : public YInherits<YObject, VKPAudioInSplitter_statics::typeNameVal> {
public:
    VKPAudioInSplitter() = default;
    ~VKPAudioInSplitter() override;

    VKPAudioInSplitter(const VKPAudioInSplitter&) = delete;
    VKPAudioInSplitter& operator=(const VKPAudioInSplitter&) = delete;

    static YSmartPtr<VKPAudioInSplitter> sharedSplitter();

    // A new consumer, stopped, or null. Every consumer made is one switch-on; its destruction is
    // the switch-off.
    YSmartPtr<VKPSplitterAudioIn> createAudioIn();
    // Called by a consumer's destructor.
    void removeAudioIn(VKPSplitterAudioIn* consumer);

    // Listener entry points on the base source.
    void sampleReceived(YSmartPtr<YAudioIn> source, YSmartPtr<YMediaSample> sample);
    void errorReceived(YSmartPtr<YAudioIn> source, YResultValue code);

    // The first type of more than one channel at exactly 48000 or 44100 Hz, as stereo pcm of its
    // rate and depth; null when there is none.
    static YSmartPtr<YMediaType> choosePCMType(YArray* types);

    bool playing();
    uint64_t consumerCount();

private:
    void stopWhenIdle();

    YRecursiveMutex m_mutex;
    YSmartPtr<YObject> m_captureDevice;
    YSmartPtr<YAudioIn> m_baseSource;
    bool m_playing = false;
    YSmartPtr<YMediaType> m_pcmType;
    std::vector<VKPSplitterAudioIn*> m_consumers;  // not retained: each removes itself as it goes
};

// One consumer of the shared source. Offers exactly the splitter's PCM type, accepts any output
// type, takes no device; receives samples only while running.
//
// The splitter's list does not hold its consumers, so a fan-out may reach a consumer whose last
// reference has just gone: deletion first takes the consumer out of the list under the splitter's
// mutex, and a reference the fan-out takes and drops meanwhile does not delete it a second time.
// Listeners therefore must not keep the source argument they are given.
class VKPSplitterAudioIn final : public YInherits<YAudioIn, VKPSplitterAudioIn_statics::typeNameVal> {
public:
    VKPSplitterAudioIn(VKPAudioInSplitter* splitter, YMediaType* type);
    ~VKPSplitterAudioIn() override;

    VKPSplitterAudioIn(const VKPSplitterAudioIn&) = delete;
    VKPSplitterAudioIn& operator=(const VKPSplitterAudioIn&) = delete;

    [[nodiscard]] YResult setDevice(YString*) override { return kYResultNotImplemented; }
    YSmartPtr<YArray> supportedOutputTypes() override;
    [[nodiscard]] YResult setOutputType(YMediaType*) override { return kYResultOK; }
    [[nodiscard]] YResult setState(int32_t state) override;
    int32_t state();
    void deleteThis() override;

private:
    std::atomic<bool> m_deleting{false};
    YRecursiveMutex m_mutex;
    YSmartPtr<VKPAudioInSplitter> m_splitter;
    int32_t m_state = kStateStop;
    YSmartPtr<YMediaType> m_outputType;
};
