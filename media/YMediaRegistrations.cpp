// The media library's one static initialiser: the "YMediaType" module answers an empty media type;
// JPEG is the image encoder.
#include "foundation/YClassFactory.h"
#include "media/YImageEncoderJPEG.h"
#include "media/YMediaType.h"

namespace {

const YClassRegistration kRegistrations[] = {
    {YMediaType_statics::typeNameVal, nullptr, yClassCreator<YMediaType>},
    {YImageEncoderJPEG_statics::typeNameVal, YImageEncoder_statics::typeNameVal, yClassCreator<YImageEncoderJPEG>},
};
[[maybe_unused]] const bool gRegistered = yRegisterClasses(kRegistrations);

}  // namespace
