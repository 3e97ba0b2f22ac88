#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/YInherits.h"
#include "foundation/YSmartPtr.h"
#include "media/MEncoderControls.h"
#include "media/YMediaTransform.h"

class YMediaSampleBuffer;
class YRawVideoConverter;
struct TagEncParamExt;
class ISVCEncoder;

// The software H.264 encoder over OpenH264: planar (300) or semi-planar (302, 303, 304) 4:2:0
// frames in, one sample per frame out holding its NAL units, each behind a 4-byte big-endian
// length. The output type (400 with Annex B extra data, or 410 with an AVC configuration record)
// is made from the parameter sets before the first frame.
//
// No lock: the user drives it from one thread (the video module's encoding thread).
Y_STATICS(YOpenH264Encoder);

class YOpenH264Encoder final : public YInherits<YVideoEncoder, YOpenH264Encoder_statics::typeNameVal>,
                               public MH264EncoderParams,
                               public MEncoderRateControl,
                               public MEncoderQualityControl,
                               public MHardwareCodecParams {
public:
    YOpenH264Encoder();
    ~YOpenH264Encoder() override;

    YOpenH264Encoder(const YOpenH264Encoder&) = delete;
    YOpenH264Encoder& operator=(const YOpenH264Encoder&) = delete;

    using YVideoEncoder::release;
    using YVideoEncoder::retain;
    using YVideoEncoder::retainCount;
    const char* className() const override { return YOpenH264Encoder_statics::typeNameVal; }
    YObject* object() override { return YVideoEncoder::object(); }
    void* queryClass(const char* typeName) override;
    void deleteThis() override { YVideoEncoder::deleteThis(); }

    YSmartPtr<YString> name() override;
    // Each accepted type replaces the library encoder with a new one.
    [[nodiscard]] YResult setInputType(YMediaType* type) override;
    // flags bit 0 asks for an IDR frame. -1 for a frame whose size is not the accepted type's or
    // whose buffer is shorter than its planes, and after a failed initialisation.
    [[nodiscard]] YResult processSample(YMediaSample* sample, uint32_t flags) override;
    YSmartPtr<YMediaSample> takeSample() override;
    YSmartPtr<YArray> supportedOutputTypes() override;
    YSmartPtr<YMediaType> outputType() override;
    // 400 or 410, chosen before the first frame.
    [[nodiscard]] YResult setOutputType(YMediaType* type) override;

    YIntSize maxSize() override { return {1920, 1080}; }
    int64_t maxMacroblocks() override { return 8192; }
    [[nodiscard]] YResult profile(int32_t* outProfile, int32_t* outLevel) override;
    [[nodiscard]] YResult setProfile(int32_t, int32_t) override { return kYResultNotImplemented; }
    YResult reserved5() override { return kYResultOK; }
    YResult reserved6() override { return kYResultOK; }
    YResult reserved7() override { return kYResultOK; }
    [[nodiscard]] YResult setKeyframeInterval(int32_t) override { return kYResultNotImplemented; }
    [[nodiscard]] YResult keyframeInterval(int32_t*) override { return kYResultNotImplemented; }
    [[nodiscard]] YResult keyframeDuration(double*) override { return kYResultNotImplemented; }

    // Bytes per second.
    int64_t bitrate() override;
    [[nodiscard]] YResult setBitrate(int64_t bytesPerSecond) override;

    double quality() override { return m_quality; }
    // Switches rate control off and sets every layer's QP from the quality over the QP range.
    void setQuality(double quality) override;
    // The result of the last setQuality: 0, or -1 when the library refused it.
    YResult lastQualityResult() const { return m_qualityResult; }

    bool isHardware() override { return false; }
    YResult hardwareOperation2() override { return kYResultNotImplemented; }
    [[nodiscard]] YResult setHardwareAcceleration(bool enabled) override {
        return enabled ? kYResultNotImplemented : kYResultOK;
    }
    bool hardwareOperation4() override { return false; }

    // For tests: the chroma buffers' size and the separated chroma pitch.
    size_t chromaBufferSize() const { return m_u.size(); }

private:
    void destroyEncoder();
    YResult makeOutputType(int64_t width, int64_t height);

    YSmartPtr<YMediaType> m_inputType;
    int32_t m_outputSubtype;
    YSmartPtr<YMediaType> m_outputType;
    YSmartPtr<YMediaSample> m_pending;
    YSmartPtr<YMediaSampleBuffer> m_outputBuffer;
    ISVCEncoder* m_encoder = nullptr;  // owned: WelsDestroySVCEncoder
    bool m_initialised = false;
    std::vector<uint8_t> m_u;
    std::vector<uint8_t> m_v;
    std::unique_ptr<TagEncParamExt> m_params;
    double m_quality = 0.5;
    YResult m_qualityResult = 0;
    YSmartPtr<YRawVideoConverter> m_converter;
};
