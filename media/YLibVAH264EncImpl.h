#pragma once

#include <cstdint>
#include <vector>

#include "foundation/YInherits.h"
#include "foundation/YRecursiveMutex.h"
#include "foundation/YSmartPtr.h"
#include "media/MEncoderControls.h"
#include "media/YLibVA1.h"
#include "media/YLibVA2.h"
#include "media/YLibVADisplay.h"
#include "media/YLibVAH264Enc.h"
#include "media/YMediaTransform.h"

class YData;
class YMediaSampleBufferPool;
class YMutableArray;
class YMutableData;
class YMutableMediaType;
class YRawVideoConverter;

Y_STATICS(YLibVAH264Enc);

// The hardware H.264 encoder over VA-API, once per VA-API generation (the library class gives the
// entry points and the parameter layouts): raw YV12 frames in, one AVCC sample (4-byte lengths)
// per frame out, with the encoder's own SPS, PPS and slice headers as packed headers when the
// driver takes them. GOP: an IDR frame every 60 frames, an I frame 30 frames after it, P frames
// otherwise, one reference, no B frames; a rate or quality change makes the next frame IDR.
//
// Every operation that reads or changes state takes the encoder's recursive mutex for its whole
// duration (processSample holds it through the driver's wait), so the controls may be called from
// any thread while the video thread encodes. No threads of its own.
template <class Library>
class YLibVAH264EncT : public YInherits<YVideoEncoder, YLibVAH264Enc_statics::typeNameVal>,
                       public YLibVAH264Enc,
                       public MHardwareCodecParams,
                       public MH264EncoderParams,
                       public MEncoderRateControl,
                       public MEncoderQualityControl {
public:
    using Base = YInherits<YVideoEncoder, YLibVAH264Enc_statics::typeNameVal>;
    using Picture = typename Library::Picture;
    using SequenceParameters = typename Library::SequenceParameters;
    using PictureParameters = typename Library::PictureParameters;
    using SliceParameters = typename Library::SliceParameters;
    using Display = typename Library::Display;

    // Frame types.
    static constexpr int kFrameP = 0;
    static constexpr int kFrameB = 1;
    static constexpr int kFrameI = 2;
    static constexpr int kFrameIDR = 7;
    static constexpr int kIntraPeriod = 30;
    static constexpr int kIDRPeriod = 60;
    static constexpr int kIPPeriod = 1;
    static constexpr int kRingSize = 4;

    YLibVAH264EncT();
    ~YLibVAH264EncT() override;

    YLibVAH264EncT(const YLibVAH264EncT&) = delete;
    YLibVAH264EncT& operator=(const YLibVAH264EncT&) = delete;

    using Base::release;
    using Base::retain;
    using Base::retainCount;
    YObject* object() override { return Base::object(); }
    void* queryClass(const char* typeName) override;
    void deleteThis() override { Base::deleteThis(); }

    YResult transformOperation() override { return kYResultOK; }
    YSmartPtr<YString> name() override;
    // YV12 with a width and a height: sets up the VA encoder for that size; -1 when it cannot.
    [[nodiscard]] YResult setInputType(YMediaType* type) override;
    // Encodes one frame (flags unused: IDR frames come from the GOP and the controls). -1 for a
    // sample whose size is not the set-up's or whose buffer is shorter than its planes, before any
    // VA call, and when encoding failed; a failed frame queues nothing and the next is IDR.
    [[nodiscard]] YResult processSample(YMediaSample* sample, uint32_t flags) override;
    YSmartPtr<YMediaSample> takeSample() override;
    YSmartPtr<YArray> supportedOutputTypes() override;
    // Null before the first IDR frame.
    YSmartPtr<YMediaType> outputType() override;
    [[nodiscard]] YResult setOutputType(YMediaType* type) override;

    bool isHardware() override { return true; }
    YResult hardwareOperation2() override { return kYResultOK; }
    [[nodiscard]] YResult setHardwareAcceleration(bool) override { return kYResultOK; }
    bool hardwareOperation4() override { return true; }

    YIntSize maxSize() override { return {1920, 1080}; }
    int64_t maxMacroblocks() override { return 8192; }
    [[nodiscard]] YResult profile(int32_t* outProfile, int32_t* outLevel) override;
    // Takes effect at the next frame, which rebuilds the whole VA set-up.
    [[nodiscard]] YResult setProfile(int32_t profile, int32_t level) override;
    YResult reserved5() override { return kYResultOK; }  // no object
    YResult reserved6() override { return kYResultOK; }
    YResult reserved7() override { return kYResultOK; }  // no object
    [[nodiscard]] YResult setKeyframeInterval(int32_t) override { return kYResultFail; }
    [[nodiscard]] YResult keyframeInterval(int32_t*) override { return kYResultFail; }
    YResult reserved10() override { return kYResultFail; }
    [[nodiscard]] YResult keyframeDuration(double*) override { return kYResultFail; }
    YResult reserved12() override { return kYResultFail; }
    YResult reserved13() override { return kYResultFail; }

    // Bytes per second.
    int64_t bitrate() override;
    // Bytes per second; the rate in bits is capped at 8,000,000. A change makes the next frame IDR.
    [[nodiscard]] YResult setBitrate(int64_t bytesPerSecond) override;
    double quality() override;
    // A change (NaN always is one) makes the next frame IDR; it becomes the rate control's target
    // percentage, round(100 x quality) within 0 to 100, 100 for NaN.
    void setQuality(double quality) override;

    // The library whose entry points the encoder calls: Library::sharedLibrary() unless a test set
    // another one before the first set-up.
    void setLibrary(YSmartPtr<Library> library);

    // The picture-level rules, public for tests. frameType answers the type and sets the display
    // order; pictureOrderCount keeps its state unless the frame is B.
    static int frameType(int64_t n, int intraPeriod, int idrPeriod, int ipPeriod, bool forceIDR,
                         int64_t* displayOrder);
    int32_t pictureOrderCount(uint32_t lsb, int type);
    static int vaProfileForCode(int32_t code);
    static const char* rateControlModeName(uint32_t mode);
    static uint32_t targetPercentage(double quality);
    bool picturesNeedDestroy() const;

protected:
    YResult setFrameSize(int64_t width, int64_t height);
    YResult initVA();
    YResult initEncoder();
    YResult setupEncode(int64_t codedWidth, int64_t codedHeight, int64_t width, int64_t height);
    void tearDownVA();
    void destroyVAObjects();
    void terminateDisplay();
    void resetState();
    // Checks the sample (samplePlanes) and uploads it.
    YResult uploadFrame(YMediaSample* sample, uint32_t surface);
    // Converts planes that samplePlanes answered into the surface's derived NV12 image.
    YResult uploadPlanes(const uint8_t* const* planes, const int32_t* pitches, uint32_t surface);
    YResult renderSequence(int64_t width, int64_t height);
    YResult renderPicture(int type, uint32_t codedBuffer, uint32_t surface);
    YResult renderSlice(int type);
    void updateRefPicLists(int type);
    void updateReferenceFrames(int type);
    void destroyPictureBuffers();
    YResult renderPackedHeader(uint32_t type, const Header& header);
    // Creates a buffer on the context (logs "vaCreateBuffer failed (%d)").
    YResult createBuffer(int type, uint32_t size, void* data, uint32_t* outId);
    // Renders the buffers in one call (logs "vaRenderPicture failed (%d)"); remembers their ids for
    // destruction under the buffer rule.
    YResult render(uint32_t* ids, int count);
    // The frame from its upload to its queued sample, once the sample has passed its checks (its
    // planes from samplePlanes, which are not checked again).
    YResult encodeFrame(YMediaSample* sample, const uint8_t* const* planes, const int32_t* pitches);
    // The checks of a sample against the set-up size and its planes; the plane pointers.
    YResult samplePlanes(YMediaSample* sample, const uint8_t** planes, int32_t* pitches);
    void* vaDisplay() const;
    const typename Library::Core& va() const { return m_library->functions().core; }

    YRecursiveMutex m_mutex;
    YSmartPtr<Library> m_library;
    YSmartPtr<Display> m_display;
    int m_vaProfile = -1;
    uint32_t m_constraintBits = 0;
    std::vector<typename Library::ConfigAttrib> m_attributes;
    bool m_packedHeaders = false;
    size_t m_packedHeaderIndex = 0;
    uint32_t m_maxReferences = 0x00010001;  // low 16 bits list 0, high 16 bits list 1
    uint32_t m_config = 0;
    uint32_t m_surfaces[kRingSize] = {};
    uint32_t m_context = 0;
    uint32_t m_codedBuffers[kRingSize] = {};
    int64_t m_codedWidth = 0, m_codedHeight = 0, m_width = 0, m_height = 0;
    int64_t m_frameCount = 0;  // encoding order
    int64_t m_displayOrder = 0;
    int64_t m_lastIDRDisplayOrder = 0;
    int m_shortTermReferences = 0;
    uint32_t m_frameNum = 0;
    std::vector<uint32_t> m_pictureBuffers;  // rendered parameter buffers to destroy (VA-API > 1.7)
    int m_major = 0, m_minor = 0;
    Picture m_references[4] = {};
    Picture m_listP[8] = {};
    Picture m_listB0[8] = {};
    Picture m_listB1[8] = {};
    int32_t m_previousPOCMsb = 0;
    uint32_t m_previousPOCLsb = 0;
    SequenceParameters m_sequence = {};
    PictureParameters m_picture = {};
    SliceParameters m_slice = {};
    YSmartPtr<YMutableArray> m_queue;
    YSmartPtr<YMediaSampleBufferPool> m_pool;
    YSmartPtr<YMutableMediaType> m_outputType;
    YSmartPtr<YMutableData> m_record;
    int64_t m_bitsPerSecond = 8000000;
    double m_quality = 1.0;
    bool m_forceIDR = true;
    int32_t m_profileCode = 2;
    int32_t m_level = 0;
    bool m_reconfigure = true;
    YSmartPtr<YRawVideoConverter> m_converter;
};

Y_STATICS(YLibVA1H264EncImpl);
class YLibVA1H264EncImpl final
    : public YInherits<YLibVAH264EncT<YLibVA1>, YLibVA1H264EncImpl_statics::typeNameVal> {};
Y_STATICS(YLibVA2H264EncImpl);
class YLibVA2H264EncImpl final
    : public YInherits<YLibVAH264EncT<YLibVA2>, YLibVA2H264EncImpl_statics::typeNameVal> {};
