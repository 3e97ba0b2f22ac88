#pragma once

#include <cstdint>

#include "foundation/YArray.h"
#include "foundation/YDelegateList.h"
#include "foundation/YInherits.h"
#include "foundation/YResult.h"
#include "foundation/YSelector.h"
#include "foundation/YSmartPtr.h"
#include "foundation/YString.h"

class YMediaSample;
class YMediaType;

// The abstract audio source. Listeners hear of each captured sample and of capture failures; the
// source performs them on its capture thread, and its owner adds and removes them under the
// source's own lock (implementations say which).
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

    SampleListeners& sampleListeners() { return m_sampleListeners; }
    ErrorListeners& errorListeners() { return m_errorListeners; }

private:
    SampleListeners m_sampleListeners;
    ErrorListeners m_errorListeners;
};
