#pragma once

#include <cstdint>

#include "foundation/YGeometry.h"
#include "foundation/YInherits.h"
#include "foundation/YResult.h"
#include "foundation/YSmartPtr.h"
#include "media/MMediaTransformFaces.h"

class YString;

// The shape of every encoder, decoder and codec-side converter: a receiving face (MMediaDest) and a
// pull face (MMediaSourcePull). A transform is configured, given its input type and fed samples on
// one thread; the base answers -7 (or null) for every face operation, which subclasses replace.
//
// Calling order: create, query the control interfaces (MEncoderControls.h), configure,
// setInputType, choose an output type among supportedOutputTypes and setOutputType, then per input
// sample processSample and takeSample until it answers null; read outputType again after each
// sample, since it may change once the stage learns its parameter sets.
Y_STATICS(YMediaTransform);
Y_STATICS(YVideoEncoder);
Y_STATICS(YAudioEncoder);
Y_STATICS(YAudioDecoder);
Y_STATICS(YVideoDecoder);

class YMediaTransform
    : public YInheritsImplements2<YObject, MMediaDest, MMediaSourcePull, YMediaTransform_statics::typeNameVal> {
public:
    YMediaTransform() = default;
    ~YMediaTransform() override = default;

    YMediaTransform(const YMediaTransform&) = delete;
    YMediaTransform& operator=(const YMediaTransform&) = delete;

    // The first transform operation; only hardware H.264 encoders answer 0.
    virtual YResult transformOperation() { return kYResultNotImplemented; }

    [[nodiscard]] YResult setInputType(YMediaType*) override { return kYResultNotImplemented; }
    [[nodiscard]] YResult processSample(YMediaSample*, uint32_t) override { return kYResultNotImplemented; }
    YSmartPtr<YMediaSample> takeSample() override;
    YSmartPtr<YArray> supportedOutputTypes() override;
    YSmartPtr<YMediaType> outputType() override;
    [[nodiscard]] YResult setOutputType(YMediaType*) override { return kYResultNotImplemented; }
};

// Video encoders registered under "YVideoEncoder".
class YVideoEncoder : public YInherits<YMediaTransform, YVideoEncoder_statics::typeNameVal> {
public:
    // The display name as a new string; null by default.
    virtual YSmartPtr<YString> name();

    // Bytes per second for a frame size and a quality of 0 to 1: 307200 below 2700 macroblocks,
    // else (macroblocks / 2700) * 200000 * 0.6 scaled by the quality factor, truncated.
    static int32_t estimatedBitrate(int64_t width, int64_t height, double quality);
    // H.264 level limits (level times ten); 0 and 0 x 0 for unknown levels.
    static int32_t maxFrameMacroblocksForLevel(int32_t level);
    static YIntSize maxFrameSizeForLevel(int32_t level);
};

class YAudioEncoder : public YInherits<YMediaTransform, YAudioEncoder_statics::typeNameVal> {
public:
    virtual YSmartPtr<YString> name();
};

class YAudioDecoder : public YInherits<YMediaTransform, YAudioDecoder_statics::typeNameVal> {
public:
    virtual YSmartPtr<YString> name();
};

class YVideoDecoder : public YInherits<YMediaTransform, YVideoDecoder_statics::typeNameVal> {
public:
    virtual YSmartPtr<YString> name();
    virtual YResult decoderOperation() { return kYResultOK; }
};
