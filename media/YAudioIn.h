#pragma once

#include <cstdint>

#include "foundation/YArray.h"
#include "foundation/YDelegateList.h"
#include "foundation/YInherits.h"
#include "foundation/YRecursiveMutex.h"
#include "foundation/YResult.h"
#include "foundation/YSelector.h"
#include "foundation/YSmartPtr.h"
#include "foundation/YString.h"

class YMediaSample;
class YMediaType;

// The abstract audio source. Listeners hear of each captured sample and of capture failures; the
// source performs them on its capture thread. addSampleListener, addErrorListener and
// removeListeners take the listener lock, so an owner may add and remove on its own thread while
// the source delivers; notifySample and notifyError perform a snapshot of the lists with the lock
// released (a listener may then hear one more event after its removal, its target kept alive for
// that call), so a listener may take locks of its own without ordering them against this one.
//
// Slots after YObject's: setDevice, device, supportedOutputTypes, setOutputType, setState.
Y_STATICS(YAudioIn);

class YAudioIn : public YInherits<YObject, YAudioIn_statics::typeNameVal> {
public:
    enum State : int32_t { kStateStop = 0, kStateRun = 1, kStatePause = 2 };

    using SampleListeners = YDelegateList<YSmartPtr<YAudioIn>, YSmartPtr<YMediaSample>>;
    using ErrorListeners = YDelegateList<YSmartPtr<YAudioIn>, YResultValue>;

    YAudioIn() = default;
    ~YAudioIn() override = default;
    YAudioIn(const YAudioIn&) = delete;
    YAudioIn& operator=(const YAudioIn&) = delete;

    [[nodiscard]] virtual YResult setDevice(YString* device) = 0;
    // The base has no device.
    virtual YSmartPtr<YString> device() { return nullptr; }
    // YMediaType elements.
    virtual YSmartPtr<YArray> supportedOutputTypes() = 0;
    // -1 for a type the source cannot deliver.
    [[nodiscard]] virtual YResult setOutputType(YMediaType* type) = 0;
    [[nodiscard]] virtual YResult setState(int32_t state) = 0;

    // The lists themselves, for owners that hold no concurrent capture.
    SampleListeners& sampleListeners() { return m_sampleListeners; }
    ErrorListeners& errorListeners() { return m_errorListeners; }

    void addSampleListener(SampleListeners::Selector* selector);
    void addErrorListener(ErrorListeners::Selector* selector);
    // Removes every sample and error listener whose target is `target`.
    void removeListeners(const YObject* target);
    // Performs every sample (error) listener with this source and the sample (code).
    void notifySample(YMediaSample* sample);
    void notifyError(YResultValue code);

private:
    YRecursiveMutex m_listenerMutex;
    SampleListeners m_sampleListeners;
    ErrorListeners m_errorListeners;
};
