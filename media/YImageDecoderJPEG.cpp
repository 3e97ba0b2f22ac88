/*
 * Decodes a JFIF image held in memory into a bitmap, one row at a time. The work is split in two
 * around the row buffers: the header is read and the bitmap sized first, then the vectors are
 * allocated in decode, outside the functions libjpeg jumps out of, and then the rows are read. The
 * decompressor, the error manager and the source live in decode's frame and are shared by both
 * halves. Each half sets its own jump target and destroys the decompressor on its failure paths.
 */
#include "media/YImageDecoderJPEG.h"

#include <cstring>
#include <vector>

#include "foundation/YData.h"
#include "media/YBitmap.h"
#include "media/YBitmapCanvas.h"
#include "media/YBitmapCanvasPrivate.h"
#include "media/YJPEGErrorManagerPrivate.h"

namespace {

// libjpeg's source over the data. A read past the end gets an end-of-image marker, so libjpeg
// finishes the image (filling the rest), and the decoder refuses it afterwards.
struct Source {
    // Must stay the first member: the callbacks get a pointer to the manager from libjpeg and cast
    // it back to the whole Source.
    jpeg_source_mgr manager;
    bool truncated;
};

const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

void initSource(j_decompress_ptr) {}

boolean fillSource(j_decompress_ptr cinfo) {
    Source* s = reinterpret_cast<Source*>(cinfo->src);
    // All the data is in the buffer from the start, so a request for more means the stream ended
    // too early. The flag is never cleared, and each further request gets the same two bytes
    // again.
    s->truncated = true;
    s->manager.next_input_byte = kEndOfImage;
    s->manager.bytes_in_buffer = sizeof kEndOfImage;
    return TRUE;
}

void skipSource(j_decompress_ptr cinfo, long count) {
    Source* s = reinterpret_cast<Source*>(cinfo->src);
    if (count <= 0)
        return;
    const size_t n = static_cast<size_t>(count);
    // A skip to or past the end only empties the buffer, so the next read goes through fillSource
    // and marks the stream truncated. With 4 bytes left, a skip of 10 moves the pointer by 4,
    // never beyond the data.
    if (n >= s->manager.bytes_in_buffer) {
        s->manager.next_input_byte += s->manager.bytes_in_buffer;
        s->manager.bytes_in_buffer = 0;
        return;
    }
    s->manager.next_input_byte += n;
    s->manager.bytes_in_buffer -= n;
}

void termSource(j_decompress_ptr) {}

// Everything libjpeg may jump out of; only trivially destructible locals (see the encoder).
// Answers the bitmap's resize failure, -1 for refused images, and 1 once the header is read and
// the bitmap sized, when the caller allocates the rows and calls decompressRows.
YResult readHeader(jpeg_decompress_struct* cinfo, YJPEGErrorManager* errors, Source* source, YImageDecoder* decoder,
                   YBitmap* bitmap) {
    // Has to come before the first libjpeg call, since an error in jpeg_create_decompress already
    // jumps here.
    if (setjmp(errors->jump)) {
        jpeg_destroy_decompress(cinfo);
        return kYResultFail;
    }
    jpeg_create_decompress(cinfo);
    // Set after jpeg_create_decompress, which clears the structure apart from the error manager
    // and client data.
    cinfo->src = &source->manager;
    jpeg_read_header(cinfo, TRUE);
    // Checked before the resize and before jpeg_start_decompress, so a refused image costs neither
    // pixel memory nor libjpeg's working buffers.
    if (cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK ||
        !decoder->acceptsSize(cinfo->image_width, cinfo->image_height)) {
        jpeg_destroy_decompress(cinfo);
        return kYResultFail;
    }
    // Overrides the default chosen by jpeg_read_header, so the rows have either one or three
    // components, the two cases decompressRows handles.
    cinfo->out_color_space = cinfo->jpeg_color_space == JCS_GRAYSCALE ? JCS_GRAYSCALE : JCS_RGB;
    const YResult resized = bitmap->resize(cinfo->image_width, cinfo->image_height);
    if (resized != kYResultOK) {
        jpeg_destroy_decompress(cinfo);
        return resized;
    }
    jpeg_start_decompress(cinfo);
    return 1;
}

YResult decompressRows(jpeg_decompress_struct* cinfo, YJPEGErrorManager* errors, Source* source, YBitmapCanvas* canvas,
                       uint8_t* samples, uint8_t* rgba) {
    // The target set in readHeader died when that function returned, so it is set again before
    // libjpeg is called.
    if (setjmp(errors->jump)) {
        jpeg_destroy_decompress(cinfo);
        return kYResultFail;
    }
    const JDIMENSION width = cinfo->output_width;
    const int components = cinfo->output_components;
    while (cinfo->output_scanline < cinfo->output_height) {
        // Taken before the read, because jpeg_read_scanlines advances output_scanline.
        const int64_t y = cinfo->output_scanline;
        JSAMPROW row = samples;
        jpeg_read_scanlines(cinfo, &row, 1);
        for (JDIMENSION i = 0; i < width; ++i) {
            // With three components, pixel 2 is read from samples 6 to 8 and written to bytes 8 to
            // 11 of the RGBA row. A grey sample is repeated for red, green and blue, and alpha is
            // always 255.
            const uint8_t* p = samples + static_cast<size_t>(i) * components;
            const uint32_t word = components == 1 ? ycanvas::rgba(p[0], p[0], p[0], 255) : ycanvas::rgba(p[0], p[1], p[2], 255);
            ycanvas::store32(rgba + 4 * static_cast<size_t>(i), word);
        }
        canvas->writeRGBA32(rgba, width, 1, 4 * static_cast<int64_t>(width), 0, y);
    }
    // Reads on to the end-of-image marker, so a stream that lacks only that marker also ends up
    // truncated. The flag is therefore tested after this call; by then the rows are already in the
    // bitmap.
    jpeg_finish_decompress(cinfo);
    jpeg_destroy_decompress(cinfo);
    return source->truncated ? kYResultFail : kYResultOK;
}

}  // namespace

YResult YImageDecoderJPEG::decode(YData* data, YBitmap* bitmap) {
    // The four identifier bytes sit at offsets 6 to 9, so at least 10 bytes are needed before
    // comparing them.
    if (!data || !bitmap || data->length() <= 9 ||
        std::memcmp(static_cast<const uint8_t*>(data->bytes()) + 6, "JFIF", 4) != 0)
        return kYResultFail;
    Source source{};
    source.manager.init_source = initSource;
    source.manager.fill_input_buffer = fillSource;
    source.manager.skip_input_data = skipSource;
    source.manager.resync_to_restart = jpeg_resync_to_restart;
    source.manager.term_source = termSource;
    source.manager.next_input_byte = static_cast<const JOCTET*>(data->bytes());
    source.manager.bytes_in_buffer = data->length();
    jpeg_decompress_struct cinfo{};
    YJPEGErrorManager errors;
    yInstallJPEGErrorManager(reinterpret_cast<j_common_ptr>(&cinfo), &errors, "YImageDecoderJPEG");
    const YResult header = readHeader(&cinfo, &errors, &source, this, bitmap);
    if (header != 1)
        return header;
    YSmartPtr<YBitmapCanvas> canvas = YBitmapCanvas::canvasWithBitmap(bitmap);
    // output_width and output_components are valid here because readHeader has already called
    // jpeg_start_decompress.
    std::vector<uint8_t> samples(static_cast<size_t>(cinfo.output_width) * static_cast<size_t>(cinfo.output_components));
    std::vector<uint8_t> rgba(4 * static_cast<size_t>(cinfo.output_width));
    return decompressRows(&cinfo, &errors, &source, canvas.get(), samples.data(), rgba.data());
}
