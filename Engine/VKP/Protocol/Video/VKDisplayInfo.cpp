#include "Engine/VKP/Protocol/Video/VKDisplayInfo.h"

#include "foundation/YString.h"

YSmartPtr<YString> VKDisplayMode::description() {
    return YString::stringWithUTF8Format("{%x: logical %lldx%lld, physical %lldx%lld, %0.2f Hz, %u bpp, scale %0.4f i %d}\n",
                                         modeId, static_cast<long long>(logicalWidth),
                                         static_cast<long long>(logicalHeight), static_cast<long long>(physicalWidth),
                                         static_cast<long long>(physicalHeight), refreshRate, bitsPerPixel, scale,
                                         interlaced ? 1 : 0);
}
