/*
 * Makes a bitmap from the class registry, its context set before its format, or a YBitmapGeneric
 * when the registry gives none.
 */
#include "media/YBitmapPlatform.h"

#include "foundation/YClassFactory.h"

YSmartPtr<YBitmap> YBitmap::platformBitmapWithFormat(int32_t format, void* context) {
    YSmartPtr<YBitmapPlatform> bitmap =
        YClassFactory::shared()->createInstanceAs<YBitmapPlatform>(YBitmapPlatform_statics::typeNameVal, 0);
    if (!bitmap)
        return YBitmapGeneric::bitmapWithFormat(format);
    bitmap->setContext(context);
    bitmap->setFormat(format);
    return bitmap;
}
