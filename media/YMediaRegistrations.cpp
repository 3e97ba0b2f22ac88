// The media library's one static initialiser: the "YMediaType" module answers an empty media type;
// JPEG is the image encoder, the libyuv converter the "YRawVideoConverter", the OpenH264 encoder a
// "YVideoEncoder" beside the two VA-API encoders; the VA-API libraries the modules "YLibVA1" and
// "YLibVA2"; Opus the "YAudioEncoder" and "YAudioDecoder".
#include "foundation/YClassFactory.h"
#include "media/YImageEncoderJPEG.h"
#include "media/YLibVA1.h"
#include "media/YLibVA2.h"
#include "media/YLibVAH264EncImpl.h"
#include "media/YMediaType.h"
#include "media/YOpenH264Encoder.h"
#include "media/YOpusDecoder.h"
#include "media/YOpusEncoder.h"
#include "media/YRawVideoConverter.h"
#include "media/YRawVideoConverterYUV.h"

namespace {

const YClassRegistration kRegistrations[] = {
    {YMediaType_statics::typeNameVal, nullptr, yClassCreator<YMediaType>},
    {YImageEncoderJPEG_statics::typeNameVal, YImageEncoder_statics::typeNameVal, yClassCreator<YImageEncoderJPEG>},
    {YRawVideoConverterYUV_statics::typeNameVal, YRawVideoConverter_statics::typeNameVal,
     yClassCreator<YRawVideoConverterYUV>},
    {YOpenH264Encoder_statics::typeNameVal, YVideoEncoder_statics::typeNameVal,
     yClassCreator<YOpenH264Encoder>},
    {YOpusEncoder_statics::typeNameVal, YAudioEncoder_statics::typeNameVal, yClassCreator<YOpusEncoder>},
    {YOpusDecoder_statics::typeNameVal, YAudioDecoder_statics::typeNameVal, yClassCreator<YOpusDecoder>},
    // The VA-API libraries of each generation, made on their first request.
    {YLibVA1_statics::typeNameVal, nullptr, yClassCreator<YLibVA1>},
    {YLibVA2_statics::typeNameVal, nullptr, yClassCreator<YLibVA2>},
    // The VA-API encoders of both generations; at most one passes its version test on a system.
    {YLibVA1H264EncImpl_statics::typeNameVal, YVideoEncoder_statics::typeNameVal, yClassCreator<YLibVA1H264EncImpl>},
    {YLibVA2H264EncImpl_statics::typeNameVal, YVideoEncoder_statics::typeNameVal, yClassCreator<YLibVA2H264EncImpl>},
};
[[maybe_unused]] const bool gRegistered = yRegisterClasses(kRegistrations);

}  // namespace
