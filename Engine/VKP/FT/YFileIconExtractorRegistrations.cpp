// The Qt file-icon extractor, for processes that link the icon library (the Qt ones).

#include "Engine/VKP/FT/YFileIconExtractorLinux.h"
#include "foundation/YClassFactory.h"

namespace {

const YClassRegistration kRegistrations[] = {
    {YFileIconExtractorLinux_statics::typeNameVal, YFileIconExtractor_statics::typeNameVal,
     yClassCreator<YFileIconExtractorLinux>},
};
[[maybe_unused]] const bool gRegistered = yRegisterClasses(kRegistrations);

}  // namespace
