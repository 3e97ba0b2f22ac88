/*
 * Decodes a compressed image held in memory through QImageReader and delivers it into a bitmap.
 * The size is checked twice, once from the header and once on the decoded image. A Qt bitmap then
 * takes over the image itself, while another kind is resized and painted through a canvas, which
 * converts to its format.
 */
#include "media/Qt/YImageDecoderQt.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include "foundation/YData.h"
#include "media/Qt/YBitmapQt.h"
#include "media/YBitmapCanvas.h"

YResult YImageDecoderQt::decode(YData* data, YBitmap* bitmap) {
    if (!bitmap || !data || data->length() == 0)
        return kYResultInvalidArguments;
    if (data->length() > static_cast<uint64_t>(INT32_MAX))
        return kYResultFail;
    // Wraps the caller's bytes without copying them, so data has to stay alive until the reader is
    // done, which is within this call.
    const QByteArray bytes = QByteArray::fromRawData(static_cast<const char*>(data->bytes()), static_cast<int>(data->length()));
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The header's size, before Qt allocates anything: Qt sets no limit of its own.
    const QSize announced = reader.size();
    // An invalid size means the header did not tell; the check after read() then decides alone.
    if (announced.isValid() && !acceptsSize(announced.width(), announced.height()))
        return kYResultFail;
    QImage image = reader.read();
    if (image.isNull() || !acceptsSize(image.width(), image.height()))
        return kYResultFail;
    if (YBitmapQt* qt = yQuery<YBitmapQt>(bitmap)) {
        qt->adoptImage(image);
        return kYResultOK;
    }
    // Formats the bitmaps have no name for arrive with straight alpha, as the image had it.
    switch (image.format()) {
        case QImage::Format_ARGB32:
        case QImage::Format_ARGB32_Premultiplied:
        case QImage::Format_RGB16:
        case QImage::Format_RGB555:
        case QImage::Format_RGBA8888_Premultiplied: break;
        default: image = image.convertToFormat(QImage::Format_ARGB32); break;
    }
    YSmartPtr<YBitmapQt> decoded = YBitmapQt::bitmapWithImage(image);
    Y_RETURN_IF_FAILED(bitmap->resize(image.width(), image.height()));
    YSmartPtr<YBitmapCanvas> canvas = YBitmapCanvas::canvasWithBitmap(bitmap);
    canvas->drawBitmap(decoded.get(), 0, 0);
    return kYResultOK;
}
