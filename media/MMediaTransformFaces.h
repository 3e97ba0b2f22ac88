#pragma once

#include <cstdint>

#include "foundation/YInherits.h"
#include "foundation/YResult.h"
#include "foundation/YSmartPtr.h"

class YArray;
class YMediaSample;
class YMediaType;

// Receiving face of a stage: told its input type, then fed samples.
class MMediaDest : public MObject {
public:
    Y_INTERFACE(MMediaDest, MObject);
    // 0 when the stage accepts the type and will expect samples of it, -1 when it refuses.
    [[nodiscard]] virtual YResult setInputType(YMediaType* type) = 0;
    // Consumes the sample and queues what it produced. flags bit 0 asks a video encoder for a key
    // frame.
    [[nodiscard]] virtual YResult processSample(YMediaSample* sample, uint32_t flags) = 0;

protected:
    MMediaDest() = default;
    ~MMediaDest() override = default;
};

// Pull face of a stage: its possible and chosen output types and the produced samples.
class MMediaSourcePull : public MObject {
public:
    Y_INTERFACE(MMediaSourcePull, MObject);
    // The oldest queued output sample, or null.
    virtual YSmartPtr<YMediaSample> takeSample() = 0;
    // The types the stage can produce from its current input; may be empty or null before an input
    // type is set.
    virtual YSmartPtr<YArray> supportedOutputTypes() = 0;
    virtual YSmartPtr<YMediaType> outputType() = 0;
    // 0, or -1 when the stage cannot produce the type.
    [[nodiscard]] virtual YResult setOutputType(YMediaType* type) = 0;

protected:
    MMediaSourcePull() = default;
    ~MMediaSourcePull() override = default;
};
