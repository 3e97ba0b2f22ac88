/*
 * Feeds raw 4:2:0 frames to an OpenH264 encoder and repacks its start-code output as
 * length-prefixed samples. setInputType has to succeed first: it builds the library encoder for
 * one frame size and sizes the chroma buffers to match. processSample then checks the planes,
 * describes them to the library, makes the output type if there is none yet, encodes, and leaves
 * the result in m_pending for takeSample. setBitrate and setQuality act on the live encoder and
 * pull its rate control in opposite directions, so the later call decides the mode.
 */
#include "media/YOpenH264Encoder.h"

#include <wels/codec_api.h>

#include <cstring>

#include "foundation/YArray.h"
#include "foundation/YData.h"
#include "foundation/YLogger.h"
#include "foundation/YString.h"
#include "media/YMediaSample.h"
#include "media/YMediaSampleBuffer.h"
#include "media/YMediaType.h"
#include "media/YMediaTypeConverter.h"
#include "media/YRawVideoConverter.h"

namespace {

constexpr const char* kOpenH264EncoderTag = "YOpenH264Encoder";
constexpr int32_t kOpenH264EncoderDebug = 3;
constexpr int kBitRate = 5000000;  // bits per second
// Length of the 00 00 00 01 that the library puts before a NAL unit and counts in the unit's
// length.
constexpr int kOpenH264EncoderStartCode = 4;

bool isSemiPlanar(int32_t subtype) {
    return subtype == kYMediaTypeSemiPlanar302 || subtype == kYMediaTypeSemiPlanar303 || subtype == kYMediaTypeNV12;
}

// True when rows of `rowBytes` at `offset`, `pitch` apart, lie within length.
bool openH264EncoderPlaneFits(int64_t offset,
                              int64_t pitch,
                              int64_t rows,
                              int64_t rowBytes,
                              uint64_t length) {
    // The last row needs rowBytes and not a full pitch: 3 rows of 48 bytes at pitch 64 end at 2 *
    // 64 + 48 = 176. The callers pass 32-bit offsets and pitches and at most 16384 rows, so the
    // 64-bit sum cannot overflow.
    if (offset < 0 || pitch < rowBytes || rows <= 0 || rowBytes <= 0)
        return false;
    return uint64_t(offset + (rows - 1) * pitch + rowBytes) <= length;
}

// Holds a sample buffer's lock for a scope when the buffer has one.
class BufferLock {
public:
    explicit BufferLock(YMediaSampleBuffer* buffer) : m_locking(yQuery<MMediaSampleBufferLocking>(buffer)) {
        if (m_locking)
            m_locking->lock();
    }
    ~BufferLock() {
        if (m_locking)
            m_locking->unlock();
    }
    // A copy would unlock the same buffer a second time in its destructor.
    BufferLock(const BufferLock&) = delete;
    BufferLock& operator=(const BufferLock&) = delete;

private:
    MMediaSampleBufferLocking* m_locking;
};

void appendBigEndian32(YMediaSampleBuffer* buffer, uint32_t value) {
    const uint8_t bytes[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
    buffer->appendBytes(bytes, 4);
}

}  // namespace

// AVCC is the output form unless setOutputType picks another. The parameters start zeroed, so
// their layer count is 0 until setInputType loads the defaults.
YOpenH264Encoder::YOpenH264Encoder() : m_outputSubtype(kYMediaTypeAVCC), m_params(new SEncParamExt()) {
    logMessage(kOpenH264EncoderTag, nullptr, kOpenH264EncoderDebug, "ctor %p", static_cast<void*>(this));
}

// Defined here, where SEncParamExt is a complete type, because the unique_ptr member has to delete
// it.
YOpenH264Encoder::~YOpenH264Encoder() {
    destroyEncoder();
    logMessage(kOpenH264EncoderTag, nullptr, kOpenH264EncoderDebug, "dtor %p", static_cast<void*>(this));
}

// Names are compared by address here, not by text, so a caller has to pass the typeNameVal pointer
// itself. Each interface is cast to its own base before it becomes a void pointer, since with
// several bases those addresses differ.
void* YOpenH264Encoder::queryClass(const char* typeName) {
    if (typeName == YOpenH264Encoder_statics::typeNameVal)
        return this;
    if (void* p = YVideoEncoder::queryClass(typeName))
        return p;
    if (void* p = yInterfaceQuery<MH264EncoderParams>(static_cast<MH264EncoderParams*>(this), typeName))
        return p;
    if (void* p = yInterfaceQuery<MEncoderRateControl>(static_cast<MEncoderRateControl*>(this), typeName))
        return p;
    if (void* p = yInterfaceQuery<MEncoderQualityControl>(static_cast<MEncoderQualityControl*>(this), typeName))
        return p;
    return yInterfaceQuery<MHardwareCodecParams>(static_cast<MHardwareCodecParams*>(this), typeName);
}

YSmartPtr<YString> YOpenH264Encoder::name() {
    return YString::stringWithUTF8String("h264 sw");
}

// Can be called at any time, also twice in a row. Uninitialize is kept for an encoder whose
// InitializeExt succeeded, while WelsDestroySVCEncoder is due for any encoder that was created.
void YOpenH264Encoder::destroyEncoder() {
    if (!m_encoder)
        return;
    if (m_initialised)
        m_encoder->Uninitialize();
    WelsDestroySVCEncoder(m_encoder);
    m_encoder = nullptr;
    m_initialised = false;
}

YResult YOpenH264Encoder::setInputType(YMediaType* type) {
    if (!type)
        return kYResultFail;
    const int32_t subtype = type->subtype();
    if ((subtype != kYMediaTypeYV12 && !isSemiPlanar(subtype)) || !type->hasAttribute(kYMediaTypeWidth) ||
        !type->hasAttribute(kYMediaTypeHeight))
        return kYResultFail;
    const int32_t width = type->intAttribute(kYMediaTypeWidth);
    const int32_t height = type->intAttribute(kYMediaTypeHeight);
    // The upper bound also keeps the size arithmetic small: the largest chroma plane is 8192 *
    // 8192 bytes.
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384)
        return kYResultFail;

    // The checks above come first, so a refused type leaves the current encoder working. From here
    // on the old one is gone, and if creation or initialisation fails, processSample refuses
    // frames until a later type succeeds.
    destroyEncoder();
    m_inputType = YSmartPtr<YMediaType>(type);
    logMessage(kOpenH264EncoderTag, nullptr, kOpenH264EncoderDebug, "setSourceType %p %d:%d",
               static_cast<void*>(this), width, height);
    if (isSemiPlanar(subtype)) {
        // The library reads chroma of the rounded-up half size; for even sizes that is W x H / 4.
        const size_t chroma = size_t((width + 1) / 2) * size_t((height + 1) / 2);
        // 128 is the neutral chroma value, so samples that are never written stay colourless. A
        // 1280 x 720 frame needs 640 * 360 = 230400 bytes in each buffer.
        m_u.assign(chroma, 128);
        m_v.assign(chroma, 128);
    } else {
        m_u.clear();
        m_v.clear();
    }

    if (WelsCreateSVCEncoder(&m_encoder) != 0 || !m_encoder) {
        m_encoder = nullptr;
        return kYResultFail;
    }
    int traceLevel = WELS_LOG_ERROR;
    // Set before InitializeExt so that the library's messages during initialisation are limited to
    // errors as well.
    m_encoder->SetOption(ENCODER_OPTION_TRACE_LEVEL, &traceLevel);
    SEncParamExt& params = *m_params;
    // Fills the whole struct, so the fields below have to be set after it. It also discards the
    // layer QPs of an earlier setQuality, which has to be called again after a new input type.
    m_encoder->GetDefaultParams(&params);
    params.iUsageType = SCREEN_CONTENT_REAL_TIME;
    params.iPicWidth = width;
    params.iPicHeight = height;
    params.iTargetBitrate = kBitRate;
    // With rate control off, the bit rates here do not steer the encoder; setBitrate turns control
    // on later.
    params.iRCMode = RC_OFF_MODE;
    params.fMaxFrameRate = 60.0f;
    params.iSpatialLayerNum = 1;
    params.sSpatialLayers[0].iVideoWidth = width;
    params.sSpatialLayers[0].iVideoHeight = height;
    params.sSpatialLayers[0].fFrameRate = 60.0f;
    params.sSpatialLayers[0].iSpatialBitrate = kBitRate;
    params.iComplexityMode = LOW_COMPLEXITY;
    // An intra frame at least every 120 frames, which is two seconds at 60 frames per second.
    params.uiIntraPeriod = 120;
    params.bEnableFrameSkip = false;
    const int initialised = m_encoder->InitializeExt(&params);
    if (initialised != 0) {
        logMessage(kOpenH264EncoderTag, nullptr, kOpenH264EncoderDebug, "encoder init fail %d", initialised);
        logMessage(kOpenH264EncoderTag, nullptr, kOpenH264EncoderDebug, "set video format fail %d",
                   initialised);
        return kYResultFail;
    }
    // Set before the format option is tried, so that destroyEncoder calls Uninitialize even if
    // that option fails.
    m_initialised = true;
    int format = videoFormatI420;
    const int formatResult = m_encoder->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
    if (formatResult != 0) {
        logMessage(kOpenH264EncoderTag, nullptr, kOpenH264EncoderDebug, "set video format fail %d",
                   formatResult);
        return kYResultFail;
    }
    return 0;
}

// Gets the SPS and PPS from the library without encoding a picture. Uses m_encoder unchecked;
// processSample has tested it before the call.
YResult YOpenH264Encoder::makeOutputType(int64_t width, int64_t height) {
    SFrameBSInfo info;
    std::memset(&info, 0, sizeof(info));
    if (m_encoder->EncodeParameterSets(&info) != 0 || info.iLayerNum < 1 || info.sLayerInfo[0].iNalCount < 2) {
        logMessage(kOpenH264EncoderTag, nullptr, kOpenH264EncoderDebug, "paramsets encoding fail %d", -1);
        return kYResultFail;
    }
    const SLayerBSInfo& layer = info.sLayerInfo[0];
    // The two units lie back to back from pBsBuf and both lengths include the start code, so the
    // sum covers the SPS and PPS in start-code form: 19 + 8 gives 27 bytes.
    const uint64_t length = uint64_t(layer.pNalLengthInByte[0]) + uint64_t(layer.pNalLengthInByte[1]);
    YSmartPtr<YMutableMediaType> type = YMutableMediaType::videoType(m_outputSubtype);
    type->setIntAttribute(kYMediaTypeWidth, int32_t(width));
    type->setIntAttribute(kYMediaTypeHeight, int32_t(height));
    if (m_outputSubtype == kYMediaTypeAVCC) {
        // The 4 has to match the 32-bit prefixes that processSample writes, because a reader takes
        // the prefix size from this record.
        YSmartPtr<YData> record = YMediaTypeConverter::avccFromAnnexB(layer.pBsBuf, length, 4);
        if (!record) {
            logMessage(kOpenH264EncoderTag, nullptr, kOpenH264EncoderDebug, "paramsets encoding fail %d", -1);
            return kYResultFail;
        }
        type->setAttribute(kYMediaTypeExtraDataAVCC, record.get());
    } else {
        type->setAttribute(kYMediaTypeExtraDataAnnexB, YData::dataWithBytes(layer.pBsBuf, length).get());
    }
    m_outputType = type;
    return 0;
}

YResult YOpenH264Encoder::processSample(YMediaSample* sample, uint32_t flags) {
    if (!m_encoder || !m_initialised || !m_inputType || !sample || !sample->mediaType() || !sample->buffer())
        return kYResultFail;
    // Asks for an IDR frame at the next EncodeFrame; -1 addresses all layers.
    if (flags & 1)
        m_encoder->ForceIntraFrame(true, -1);

    YMediaType* type = sample->mediaType();
    const int64_t width = type->intAttribute(kYMediaTypeWidth);
    const int64_t height = type->intAttribute(kYMediaTypeHeight);
    // The library and the chroma buffers were set up for the accepted size, so a frame of another
    // size needs a new setInputType first.
    if (width != m_inputType->intAttribute(kYMediaTypeWidth) || height != m_inputType->intAttribute(kYMediaTypeHeight))
        return kYResultFail;
    YMediaSampleBuffer* input = sample->buffer();
    // Held until the function returns, because the picture points straight into this buffer while
    // EncodeFrame reads it.
    BufferLock lock(input);
    const uint8_t* base = input->bytes();
    const uint64_t length = input->length();
    const int64_t chromaWidth = (width + 1) / 2, chromaRows = (height + 1) / 2;

    SSourcePicture picture;
    std::memset(&picture, 0, sizeof(picture));
    picture.iColorFormat = videoFormatI420;
    picture.iPicWidth = int(width);
    picture.iPicHeight = int(height);
    // Seconds become milliseconds, so 1.5 gives 1500, and a negative time counts as 0. The
    // timestamp rate control chosen by setBitrate works from this value.
    picture.uiTimeStamp = sample->time() >= 0 ? static_cast<long long>(sample->time() * 1000) : 0;
    const int64_t yPitch = type->intAttribute(kYMediaTypeYPitch);
    if (!openH264EncoderPlaneFits(0, yPitch, height, width, length))
        return kYResultFail;
    picture.iStride[0] = int(yPitch);
    picture.pData[0] = const_cast<uint8_t*>(base);
    // The accepted input type picks the plane layout, while offsets and pitches come from the
    // sample's own type.
    if (m_inputType->subtype() == kYMediaTypeYV12) {
        const int64_t uOffset = type->intAttribute(kYMediaTypeUOffset), uPitch = type->intAttribute(kYMediaTypeUPitch);
        const int64_t vOffset = type->intAttribute(kYMediaTypeVOffset), vPitch = type->intAttribute(kYMediaTypeVPitch);
        if (!openH264EncoderPlaneFits(uOffset, uPitch, chromaRows, chromaWidth, length) ||
            !openH264EncoderPlaneFits(vOffset, vPitch, chromaRows, chromaWidth, length))
            return kYResultFail;
        picture.iStride[1] = int(uPitch);
        picture.iStride[2] = int(vPitch);
        // The library's struct takes non-const pointers, although the planes are just input here.
        picture.pData[1] = const_cast<uint8_t*>(base + uOffset);
        picture.pData[2] = const_cast<uint8_t*>(base + vOffset);
    } else {
        const int64_t uvOffset = type->intAttribute(kYMediaTypeUVOffset);
        const int64_t uvPitch = type->intAttribute(kYMediaTypeUVPitch);
        if (!openH264EncoderPlaneFits(uvOffset, uvPitch, height / 2, width / 2 * 2, length))
            return kYResultFail;
        if (!m_converter)
            m_converter = YRawVideoConverter::create();
        // The library wants separate U and V planes, so the interleaved pairs are split into m_u
        // and m_v, whose rows are chromaWidth bytes with no padding.
        m_converter->splitUVPlane(base + uvOffset, int32_t(uvPitch), int32_t(width), int32_t(height), m_u.data(),
                                  m_v.data(), int32_t(chromaWidth));
        picture.iStride[1] = picture.iStride[2] = int(chromaWidth);
        picture.pData[1] = m_u.data();
        picture.pData[2] = m_v.data();
    }

    // Has to come before encoding, since the output sample below carries this type. Once made, the
    // type is reused for later frames.
    if (!m_outputType && makeOutputType(width, height) < 0)
        return kYResultFail;

    SFrameBSInfo info;
    std::memset(&info, 0, sizeof(info));
    const int encoded = m_encoder->EncodeFrame(&picture, &info);
    if (encoded != 0) {
        logMessage(kOpenH264EncoderTag, nullptr, kOpenH264EncoderDebug, "encodeframe fail %d", encoded);
        return kYResultFail;
    }
    // A count above 1 means someone else still holds the last frame's buffer, perhaps through a
    // sample, and rewriting it would change that frame under them. Otherwise the buffer is reused.
    if (!m_outputBuffer || m_outputBuffer->retainCount() > 1)
        m_outputBuffer = YSmartPtr<YMediaSampleBuffer>(new YMediaSampleBuffer());
    m_outputBuffer->setLength(0);
    // A skipped frame still gives a sample, with an empty buffer, so a caller should be ready for
    // length 0.
    if (info.eFrameType != videoFrameTypeSkip)
        for (int l = 0; l < info.iLayerNum; ++l) {
            const SLayerBSInfo& layer = info.sLayerInfo[l];
            const uint8_t* nal = layer.pBsBuf;
            for (int n = 0; n < layer.iNalCount; ++n) {
                const int nalLength = layer.pNalLengthInByte[n];
                // The prefix takes the place of the start code: a 1000-byte unit becomes 00 00 03
                // E4 and 996 bytes, again 1000 in all. A unit with nothing behind its start code
                // is left out, but nal still moves past it.
                if (nalLength > kOpenH264EncoderStartCode) {
                    appendBigEndian32(m_outputBuffer.get(), uint32_t(nalLength - kOpenH264EncoderStartCode));
                    m_outputBuffer->appendBytes(nal + kOpenH264EncoderStartCode,
                                                uint64_t(nalLength - kOpenH264EncoderStartCode));
                }
                nal += nalLength;
            }
        }
    // Replaces a sample that was not taken, so takeSample belongs after each successful call.
    m_pending = YMediaSample::sampleWithBuffer(m_outputType.get(), m_outputBuffer.get(), 0, nullptr, sample->time());
    return 0;
}

// Clears m_pending, so a second call gives null until another frame is encoded.
YSmartPtr<YMediaSample> YOpenH264Encoder::takeSample() {
    YSmartPtr<YMediaSample> sample = m_pending;
    m_pending = nullptr;
    return sample;
}

YSmartPtr<YArray> YOpenH264Encoder::supportedOutputTypes() {
    YSmartPtr<YMutableArray> types = YMutableArray::array();
    types->addObject(YMediaType::videoType(kYMediaTypeH264).get());
    types->addObject(YMediaType::videoType(kYMediaTypeAVCC).get());
    return types;
}

YSmartPtr<YMediaType> YOpenH264Encoder::outputType() {
    return m_outputType;
}

YResult YOpenH264Encoder::setOutputType(YMediaType* type) {
    if (!type || (type->subtype() != kYMediaTypeH264 && type->subtype() != kYMediaTypeAVCC))
        return kYResultFail;
    // Read when makeOutputType runs, so an output type that already exists keeps its form.
    m_outputSubtype = type->subtype();
    return 0;
}

YResult YOpenH264Encoder::profile(int32_t* outProfile, int32_t* outLevel) {
    if (outProfile)
        *outProfile = 0;
    if (outLevel)
        *outLevel = 0;
    return 0;
}

// Converts the library's bits to bytes, so 5000000 reads as 625000. 0 also stands for no encoder
// or a failed query.
int64_t YOpenH264Encoder::bitrate() {
    if (!m_encoder)
        return 0;
    SBitrateInfo info{SPATIAL_LAYER_0, 0};
    if (m_encoder->GetOption(ENCODER_OPTION_BITRATE, &info) != 0)
        return 0;
    return info.iBitrate / 8;
}

YResult YOpenH264Encoder::setBitrate(int64_t bytesPerSecond) {
    // The limit is 268435455 bytes, whose 2147483640 bits still fit an int.
    if (!m_encoder || bytesPerSecond <= 0 || bytesPerSecond > INT32_MAX / 8)
        return kYResultFail;
    // The encoder starts with rate control off, and setQuality turns it off again, so the mode is
    // switched on before the rate is set. If the rate is then refused, the new mode stays.
    int mode = RC_TIMESTAMP_MODE;
    if (m_encoder->SetOption(ENCODER_OPTION_RC_MODE, &mode) != 0) {
        logMessage(kOpenH264EncoderTag, nullptr, kOpenH264EncoderDebug, "failed to set RC mode");
        return kYResultFail;
    }
    SBitrateInfo info{SPATIAL_LAYER_ALL, int(bytesPerSecond * 8)};
    if (m_encoder->SetOption(ENCODER_OPTION_BITRATE, &info) != 0) {
        logMessage(kOpenH264EncoderTag, nullptr, kOpenH264EncoderDebug, "failed to set bitrate");
        return kYResultFail;
    }
    return 0;
}

void YOpenH264Encoder::setQuality(double quality) {
    m_quality = quality;
    SEncParamExt& params = *m_params;
    params.iRCMode = RC_OFF_MODE;
    // Quality 0 gives iMaxQp and 1 gives iMinQp, the finest. With a range of 0 to 51, quality 0.5
    // gives int(51 - 25.5) = 25. Before the first input type there are no layers, so the loop does
    // nothing.
    for (int i = 0; i < params.iSpatialLayerNum && i < MAX_SPATIAL_LAYER_NUM; ++i)
        params.sSpatialLayers[i].iDLayerQp = int(params.iMaxQp - quality * (params.iMaxQp - params.iMinQp));
    m_qualityResult = 0;
    // Sends the whole stored struct, including the bit rate from setInputType, not one given to
    // setBitrate. As the method returns nothing, the outcome is kept for lastQualityResult, and a
    // missing encoder counts as a failure.
    if (!m_encoder || m_encoder->SetOption(ENCODER_OPTION_SVC_ENCODE_PARAM_EXT, &params) != 0) {
        logMessage(kOpenH264EncoderTag, nullptr, kOpenH264EncoderDebug, "failed to set options");
        m_qualityResult = kYResultFail;
    }
}
