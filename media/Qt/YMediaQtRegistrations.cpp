// The Qt graphics library's one static initialiser: the Qt bitmap, font and image decoder.
#include "foundation/YClassFactory.h"
#include "media/Qt/YBitmapQt.h"
#include "media/Qt/YFontQt.h"
#include "media/Qt/YImageDecoderQt.h"

namespace {

const YClassRegistration kRegistrations[] = {
    {YBitmapQt_statics::typeNameVal, YBitmapPlatform_statics::typeNameVal, yClassCreator<YBitmapQt>},
    {YFontQt_statics::typeNameVal, YFont_statics::typeNameVal, yClassCreator<YFontQt>},
    {YImageDecoderQt_statics::typeNameVal, YImageDecoder_statics::typeNameVal, yClassCreator<YImageDecoderQt>},
};
[[maybe_unused]] const bool gRegistered = yRegisterClasses(kRegistrations);

}  // namespace
