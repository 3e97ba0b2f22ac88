/*
 * Compresses a bitmap to JPEG straight into the caller's data object. encode checks the bitmap,
 * prepares the output, the error manager and, for 16-bit bitmaps, a scratch row; compress then
 * feeds libjpeg one row at a time. The destination callbacks enlarge the output during compression
 * and trim it at the end. An error jumps back into compress, after which encode empties the
 * output.
 */
#include "media/YImageEncoderJPEG.h"

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

#include "foundation/YData.h"
#include "foundation/YLogger.h"
#include "media/YBitmap.h"
#include "media/YBitmapCanvas.h"
#include "media/YBitmapCanvasPrivate.h"
#include "media/YJPEGErrorManagerPrivate.h"

namespace {

// The first output buffer; it doubles whenever libjpeg fills it, so the data never holds more
// than twice the final size.
constexpr uint64_t kInitialOutputLength = 16384;

// libjpeg's destination over a YMutableData.
struct Destination {
    // Must stay the first member, as the callbacks cast libjpeg's manager pointer back to the
    // whole Destination.
    jpeg_destination_mgr manager;
    YMutableData* output;
};

void initDestination(j_compress_ptr cinfo) {
    Destination* d = reinterpret_cast<Destination*>(cinfo->dest);
    // The output must already have a length above zero: it is the space libjpeg may fill, and
    // growDestination can only double it.
    d->manager.next_output_byte = d->output->mutableBytes();
    d->manager.free_in_buffer = d->output->length();
}

boolean growDestination(j_compress_ptr cinfo) {
    Destination* d = reinterpret_cast<Destination*>(cinfo->dest);
    // libjpeg calls this when the buffer is completely full, so all n bytes are kept. From 16,384
    // the length becomes 32,768, and writing goes on at offset 16,384 with 16,384 bytes free. The
    // pointer is fetched after the resize so that none from before it stays in use.
    const uint64_t n = d->output->length();
    d->output->setLength(2 * n);
    d->manager.next_output_byte = d->output->mutableBytes() + n;
    d->manager.free_in_buffer = n;
    return TRUE;
}

void termDestination(j_compress_ptr cinfo) {
    Destination* d = reinterpret_cast<Destination*>(cinfo->dest);
    // Cuts off the unused tail: a length of 32,768 with 2,768 bytes free becomes 30,000.
    // jpeg_finish_compress calls this; the error path does not.
    d->output->setLength(d->output->length() - d->manager.free_in_buffer);
}

// The row source of one encode: 32-bit rows straight from the bitmap, 16-bit rows widened into
// the scratch row.
struct Rows {
    const ycanvas::Surface* surface;
    YBitmapCanvas* canvas;  // 16-bit bitmaps only
    uint8_t* scratch;       // width x 4 bytes
    bool flipped;
};

// Everything libjpeg may jump out of. Only trivially destructible locals live here, since
// error_exit longjmps back to the setjmp below.
YResult compress(jpeg_compress_struct* cinfo, YJPEGErrorManager* errors, Destination* destination, const Rows& rows,
                 int quality) {
    if (setjmp(errors->jump)) {
        jpeg_destroy_compress(cinfo);
        return kYResultFail;
    }
    jpeg_create_compress(cinfo);
    // Set after jpeg_create_compress, which clears the structure.
    cinfo->dest = &destination->manager;
    const ycanvas::Surface& s = *rows.surface;
    cinfo->image_width = static_cast<JDIMENSION>(s.width);
    cinfo->image_height = static_cast<JDIMENSION>(s.height);
    cinfo->input_components = 4;
    // A libjpeg-turbo colour space of four bytes per pixel, the last one ignored. It must be set
    // before jpeg_set_defaults, which derives the JPEG colour space and sampling from it; the
    // quality follows because the defaults would replace it.
    cinfo->in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(cinfo);
    jpeg_set_quality(cinfo, quality, FALSE);
    jpeg_start_compress(cinfo, TRUE);
    const bool wide = ycanvas::is32Bit(s.format);
    for (int64_t n = 0; n < s.height; ++n) {
        // For a flipped bitmap of height 4, rows 3, 2, 1 and 0 are written in that order.
        const int64_t y = rows.flipped ? s.height - 1 - n : n;
        JSAMPROW row = nullptr;
        if (wide) {
            row = s.row(y);
        } else {
            rows.canvas->readPixelsBGRA32(rows.scratch, 4 * s.width, YIntRect{0, y, s.width, 1});
            row = rows.scratch;
        }
        jpeg_write_scanlines(cinfo, &row, 1);
    }
    jpeg_finish_compress(cinfo);
    jpeg_destroy_compress(cinfo);
    return kYResultOK;
}

}  // namespace

int YImageEncoderJPEG::libjpegQuality(float quality) {
    // Replaced before the clamp, because fmax ignores a NaN operand and would turn it into 0, the
    // lowest quality.
    if (std::isnan(quality))
        quality = 0.7f;
    quality = std::fmin(std::fmax(quality, 0.0f), 1.0f);
    // The fraction is dropped: 0.125 gives 12, not 13. libjpeg itself treats 0 as 1.
    return static_cast<int>(100.0f * quality);
}

YResult YImageEncoderJPEG::encode(YBitmap* bitmap, YMutableData* output) {
    if (!output)
        return Y_FAIL(kYResultInvalidArguments);
    // Emptied before the bitmap is checked, so the failures below leave no old data behind. A null
    // output is the one failure with nothing to empty.
    output->setLength(0);
    if (!bitmap)
        return Y_FAIL(kYResultFail);
    ycanvas::Surface surface(bitmap);
    // libjpeg's dimensions are at most 65,500.
    if (!surface.valid() || surface.width < 1 || surface.height < 1 || surface.width > JPEG_MAX_DIMENSION ||
        surface.height > JPEG_MAX_DIMENSION)
        return Y_FAIL(kYResultFail);
    YSmartPtr<YBitmapCanvas> canvas;
    std::vector<uint8_t> scratch;
    // 32-bit rows are passed to libjpeg in place, so for them the canvas and the scratch row stay
    // empty and unused.
    if (!ycanvas::is32Bit(surface.format)) {
        canvas = YBitmapCanvas::canvasWithBitmap(bitmap);
        scratch.resize(static_cast<size_t>(4 * surface.width));
    }
    output->setLength(kInitialOutputLength);
    Destination destination{};
    destination.manager.init_destination = initDestination;
    destination.manager.empty_output_buffer = growDestination;
    destination.manager.term_destination = termDestination;
    destination.output = output;
    jpeg_compress_struct cinfo{};
    YJPEGErrorManager errors;
    yInstallJPEGErrorManager(reinterpret_cast<j_common_ptr>(&cinfo), &errors, "YImageEncoderJPEG");
    const Rows rows{&surface, canvas.get(), scratch.data(), bitmap->flipped()};
    if (compress(&cinfo, &errors, &destination, rows, libjpegQuality(m_quality)) != kYResultOK) {
        // After an error the output still has its working length and holds a partial stream.
        output->setLength(0);
        return Y_FAIL(kYResultFail);
    }
    return kYResultOK;
}
