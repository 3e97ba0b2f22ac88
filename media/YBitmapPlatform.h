#pragma once

#include "media/MBitmapDrawing.h"
#include "media/YBitmap.h"

Y_STATICS(YBitmapPlatform);

// The bitmap of the graphics platform, which can also draw on its pixels. Implementations register
// under "YBitmapPlatform" (YBitmapQt in the Qt processes).
class YBitmapPlatform : public YInheritsImplements1<YBitmap, MBitmapDrawing, YBitmapPlatform_statics::typeNameVal> {
public:
    // Hands a platform drawing context to the bitmap before its format is set; nothing by default.
    virtual void setContext(void* context) { (void)context; }
};
