#pragma once

#include <vector>

#include "foundation/YArray.h"
#include "foundation/YInherits.h"
#include "media/YAudioIn.h"
#include "media/YMediaType.h"

// An audio source the test drives: it offers the types it was given, accepts any of them, records
// its state and type changes, and delivers what the test pushes (on the test's thread).
Y_STATICS(FakeAudioSource);

class FakeAudioSource final : public YInherits<YAudioIn, FakeAudioSource_statics::typeNameVal> {
public:
    explicit FakeAudioSource(std::vector<YSmartPtr<YMediaType>> types, bool acceptsDevice = true)
        : m_types(std::move(types)), m_acceptsDevice(acceptsDevice) {}

    YResult setDevice(YString*) override { return m_acceptsDevice ? kYResultOK : kYResultFail; }
    YSmartPtr<YArray> supportedOutputTypes() override {
        YSmartPtr<YMutableArray> types = YMutableArray::array();
        for (const YSmartPtr<YMediaType>& t : m_types)
            types->addObject(t);
        return types;
    }
    YResult setOutputType(YMediaType* type) override {
        for (const YSmartPtr<YMediaType>& t : m_types) {
            if (t->isEqual(type)) {
                outputType = type;
                return kYResultOK;
            }
        }
        return kYResultFail;
    }
    YResult setState(int32_t value) override {
        const bool wasRunning = state == kStateRun;
        state = value;
        states.push_back(value);
        // As PulseAudio's capture does: a stop ends the blocked read, and its listeners hear -1.
        if (errorOnStop && wasRunning && value == kStateStop)
            notifyError(-1);
        return kYResultOK;
    }

    YSmartPtr<YMediaType> outputType;
    int32_t state = kStateStop;
    bool errorOnStop = false;
    std::vector<int32_t> states;

private:
    std::vector<YSmartPtr<YMediaType>> m_types;
    bool m_acceptsDevice;
};

// PulseAudio's four capture types.
inline std::vector<YSmartPtr<YMediaType>> pulseTypes() {
    return {YMediaType::pcmType(1, 44100, 16), YMediaType::pcmType(2, 44100, 16), YMediaType::pcmType(1, 48000, 16),
            YMediaType::pcmType(2, 48000, 16)};
}
