// A VA driver of the tests, loaded by the real libva (LIBVA_DRIVER_NAME "ytest" and
// LIBVA_DRIVERS_PATH), that encodes H.264 the simplest lossless way: it writes the packed headers it
// is given and, behind the slice header, CAVLC slice data in which every macroblock is I_PCM
// (mb_type 25 in I slices; mb_skip_run 0 and mb_type 30 in P slices), then adds emulation
// prevention. Surfaces are NV12 in memory; a derived image is the surface itself. One context at a
// time; the entry points it does not serve answer "unimplemented".
#include <va/va.h>
#include <va/va_backend.h>

#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace {

// libva calls the exported init function, which creates the one global Driver and fills the
// function table with the entry points here. The encoder creates surfaces and buffers, which live
// in maps under ids from a shared counter, and writes pixels straight into a surface through a
// derived image. For each picture, beginPicture names the surface, renderPicture collects
// parameters and packed headers, and endPicture turns them into the coded bytes that mapBuffer
// hands out. That order is required, since the picture's state is kept in the Driver between the
// calls. Encoding is finished when endPicture returns.
struct Surface {
    unsigned width = 0, height = 0;
    std::vector<uint8_t> nv12;
};

struct Buffer {
    int type = 0;
    std::vector<uint8_t> data;
    // Not owned: it points into the surface's vector and holds only while that surface stays in
    // the map.
    uint8_t* external = nullptr;  // a derived image's surface memory
    // Coded buffers: the frame and its two segments.
    std::vector<uint8_t> coded;
    // Kept in the buffer because mapBuffer gives out their address; std::map leaves its elements
    // in place when others are added.
    VACodedBufferSegment segments[2] = {};
};

// The ids of all kinds of object come from nextId, which starts at 1, so two kinds don't share an
// id and 0 isn't handed out.
struct Driver {
    std::map<VASurfaceID, Surface> surfaces;
    std::map<VABufferID, Buffer> buffers;
    std::map<VAImageID, VABufferID> images;
    uint32_t nextId = 1;
    VASurfaceID target = 0;
    VAEncSliceParameterBufferH264 slice{};
    VAEncPictureParameterBufferH264 picture{};
    // The latest header parameters, held until the data buffer they describe arrives.
    VAEncPackedHeaderParameterBuffer packed{};
    std::vector<std::pair<VAEncPackedHeaderParameterBuffer, std::vector<uint8_t>>> headers;
};
// Created by the init function and deleted by terminate; the entry points reach their state
// through it and not through the context they are passed.
Driver* gDriver = nullptr;

// Writes bits from the highest of each byte down. m_bits counts all bits written, so m_bits % 8 is
// the place in the last byte, and zero means that the next bit opens a new one.
class BitWriter {
public:
    // Writes the low n bits, highest first; with n of 0 it writes nothing, which ue(0) relies on.
    void put(uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i)
            putBit((value >> i) & 1);
    }
    void putBit(int bit) {
        if (m_bits % 8 == 0)
            m_bytes.push_back(0);
        if (bit)
            m_bytes.back() |= uint8_t(0x80 >> (m_bits % 8));
        ++m_bits;
    }
    // Exp-Golomb code: v + 1 in binary behind as many zeros as it has bits after the first. 0
    // gives 1, 25 gives 0000 11010 and 30 gives 0000 11111.
    void ue(uint32_t v) {
        const uint64_t code = uint64_t(v) + 1;
        int k = 0;
        while ((code >> (k + 1)) != 0)
            ++k;
        put(0, k);
        put(uint32_t(code), k + 1);
    }
    void alignZero() {
        while (m_bits % 8)
            putBit(0);
    }
    // Appends whole bytes without shifting, so the writer has to be on a byte boundary; call
    // alignZero() first.
    void bytes(const uint8_t* p, size_t n) { m_bytes.insert(m_bytes.end(), p, p + n), m_bits += uint32_t(n * 8); }
    std::vector<uint8_t>& data() { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
    uint32_t m_bits = 0;
};

// The NAL unit after its start code and header byte, escaped.
void appendEscaped(std::vector<uint8_t>& out, const std::vector<uint8_t>& unit) {
    // The five bytes are a four-byte start code and the NAL header. They are copied as they are,
    // because escaping would break the start code itself.
    out.insert(out.end(), unit.begin(), unit.begin() + std::min<size_t>(5, unit.size()));
    int zeros = 0;
    for (size_t i = 5; i < unit.size(); ++i) {
        // After two zeros, a byte of 0 to 3 could be taken for a start code or an escape, so a 3
        // goes in between: 00 00 01 becomes 00 00 03 01. The count restarts after it, so 00 00 00
        // 00 becomes 00 00 03 00 00.
        if (zeros >= 2 && unit[i] <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(unit[i]);
        zeros = unit[i] == 0 ? zeros + 1 : 0;
    }
}

// Returns the unit unescaped, start code included; escaping has to wait until the header and the
// macroblocks are joined, since a zero run can cross from one to the other.
std::vector<uint8_t> slice(const std::vector<uint8_t>& header, uint32_t headerBits, const Surface& surface,
                           bool isP) {
    BitWriter w;
    // Copied by bits because a slice header may end inside a byte, and the macroblock data starts
    // at the very next bit.
    for (uint32_t i = 0; i < headerBits; ++i)
        w.putBit((header[i / 8] >> (7 - i % 8)) & 1);
    // The division drops a remainder, so surfaces need sides that are multiples of 16. 1920x1088
    // gives 120 * 68 = 8160 macroblocks.
    const unsigned mbWidth = surface.width / 16, mbHeight = surface.height / 16;
    const uint8_t* y = surface.nv12.data();
    // NV12 keeps U and V interleaved behind the luma, with the same bytes per row.
    const uint8_t* uv = y + size_t(surface.width) * surface.height;
    for (unsigned mb = 0; mb < mbWidth * mbHeight; ++mb) {
        const unsigned mx = mb % mbWidth, my = mb / mbWidth;
        if (isP) {
            w.ue(0);   // mb_skip_run
            // P slices number their five inter types first, so the intra type 25 becomes 5 + 25 =
            // 30.
            w.ue(30);  // I_PCM in a P slice
        } else {
            w.ue(25);
        }
        // The standard puts PCM samples on a byte boundary, which bytes() needs as well.
        w.alignZero();
        for (unsigned row = 0; row < 16; ++row)
            w.bytes(y + size_t(my * 16 + row) * surface.width + mx * 16, 16);
        // All 64 U samples come before the 64 V samples, so the interleaved pairs are taken apart:
        // plane 0 reads the even bytes and plane 1 the odd ones. Macroblock 1 of the top row, row
        // 0, column 2, V is at (8 + 2) * 2 + 1 = 21.
        for (int plane = 0; plane < 2; ++plane)
            for (unsigned row = 0; row < 8; ++row)
                for (unsigned col = 0; col < 8; ++col) {
                    const uint8_t sample = uv[size_t(my * 8 + row) * surface.width + (mx * 8 + col) * 2 + plane];
                    w.bytes(&sample, 1);
                }
    }
    w.putBit(1);  // rbsp_slice_trailing_bits
    w.alignZero();
    // data() returns a reference, so without the move the whole picture, 384 bytes for each
    // macroblock, would be copied.
    return std::move(w.data());
}

VAStatus unimplemented() {
    return VA_STATUS_ERROR_UNIMPLEMENTED;
}

VAStatus terminate(VADriverContextP) {
    delete gDriver;
    gDriver = nullptr;
    return VA_STATUS_SUCCESS;
}

// The caller sizes the list from max_profiles, so a profile added here needs that limit raised
// too.
VAStatus queryProfiles(VADriverContextP, VAProfile* list, int* count) {
    list[0] = VAProfileH264ConstrainedBaseline;
    list[1] = VAProfileH264Main;
    list[2] = VAProfileH264High;
    *count = 3;
    return VA_STATUS_SUCCESS;
}

VAStatus queryEntrypoints(VADriverContextP, VAProfile, VAEntrypoint* list, int* count) {
    list[0] = VAEntrypointEncSlice;
    *count = 1;
    return VA_STATUS_SUCCESS;
}

// The caller fills in the types and the driver answers in the values; an attribute it doesn't know
// is marked unsupported and isn't an error.
VAStatus getConfigAttributes(VADriverContextP, VAProfile, VAEntrypoint, VAConfigAttrib* list, int count) {
    for (int i = 0; i < count; ++i) {
        switch (list[i].type) {
        case VAConfigAttribRTFormat: list[i].value = VA_RT_FORMAT_YUV420; break;
        case VAConfigAttribRateControl: list[i].value = VA_RC_CQP | VA_RC_VBR; break;
        // The coded stream consists of the headers the encoder supplies plus slice data, so the
        // encoder has to be told to supply all three kinds.
        case VAConfigAttribEncPackedHeaders:
            list[i].value = VA_ENC_PACKED_HEADER_SEQUENCE | VA_ENC_PACKED_HEADER_PICTURE | VA_ENC_PACKED_HEADER_SLICE;
            break;
        // The low 16 bits are the list 0 limit and the high 16 bits the list 1 limit, one
        // reference each.
        case VAConfigAttribEncMaxRefFrames: list[i].value = 1 | (1 << 16); break;
        default: list[i].value = VA_ATTRIB_NOT_SUPPORTED; break;
        }
    }
    return VA_STATUS_SUCCESS;
}

// Only an id is handed out; the profile and attributes aren't kept, so destroyConfig has nothing
// to free.
VAStatus createConfig(VADriverContextP, VAProfile, VAEntrypoint, VAConfigAttrib*, int, VAConfigID* id) {
    *id = gDriver->nextId++;
    return VA_STATUS_SUCCESS;
}

VAStatus destroyConfig(VADriverContextP, VAConfigID) {
    return VA_STATUS_SUCCESS;
}

VAStatus createSurfaces2(VADriverContextP, unsigned int, unsigned int width, unsigned int height, VASurfaceID* list,
                         unsigned int count, VASurfaceAttrib*, unsigned int) {
    for (unsigned i = 0; i < count; ++i) {
        list[i] = gDriver->nextId++;
        Surface& s = gDriver->surfaces[list[i]];
        s.width = width;
        s.height = height;
        // The vector isn't resized after this, which keeps the pointers given out by deriveImage
        // valid.
        s.nv12.assign(size_t(width) * height * 3 / 2, 0x10);
    }
    return VA_STATUS_SUCCESS;
}

// The older call passes the format after the size and the newer one before it, hence the changed
// order.
VAStatus createSurfaces(VADriverContextP ctx, int width, int height, int format, int count, VASurfaceID* list) {
    return createSurfaces2(ctx, unsigned(format), unsigned(width), unsigned(height), list, unsigned(count), nullptr, 0);
}

// Unknown ids are passed over. Images derived from a surface point into its memory, so destroy
// them first.
VAStatus destroySurfaces(VADriverContextP, VASurfaceID* list, int count) {
    for (int i = 0; i < count; ++i)
        gDriver->surfaces.erase(list[i]);
    return VA_STATUS_SUCCESS;
}

VAStatus createContext(VADriverContextP, VAConfigID, int, int, int, VASurfaceID*, int, VAContextID* id) {
    *id = gDriver->nextId++;
    return VA_STATUS_SUCCESS;
}

VAStatus destroyContext(VADriverContextP, VAContextID) {
    return VA_STATUS_SUCCESS;
}

VAStatus createBuffer(VADriverContextP, VAContextID, VABufferType type, unsigned int size, unsigned int count,
                      void* data, VABufferID* id) {
    *id = gDriver->nextId++;
    Buffer& b = gDriver->buffers[*id];
    b.type = type;
    // Without initial data the buffer stays zeroed. A coded buffer gets this storage too, but its
    // output grows in the separate coded vector.
    b.data.assign(size_t(size) * count, 0);
    if (data)
        std::memcpy(b.data.data(), data, b.data.size());
    return VA_STATUS_SUCCESS;
}

// A derived image maps to the surface's own memory, a coded buffer to a list of segments, and
// other buffers to their data. The external pointer is tested first because an image's buffer has
// no type set.
VAStatus mapBuffer(VADriverContextP, VABufferID id, void** data) {
    auto it = gDriver->buffers.find(id);
    if (it == gDriver->buffers.end())
        return VA_STATUS_ERROR_INVALID_BUFFER;
    Buffer& b = it->second;
    if (b.external) {
        *data = b.external;
    } else if (b.type == VAEncCodedBufferType) {
        // The frame is handed out in two linked parts, so a reader has to follow next to get it
        // all: 101 bytes come as 50 and 51. The pointers hold until endPicture writes to this
        // buffer again.
        const size_t half = b.coded.size() / 2;
        b.segments[0] = {};
        b.segments[1] = {};
        b.segments[0].size = uint32_t(half);
        b.segments[0].buf = b.coded.data();
        b.segments[0].next = &b.segments[1];
        b.segments[1].size = uint32_t(b.coded.size() - half);
        b.segments[1].buf = b.coded.data() + half;
        *data = &b.segments[0];
    } else {
        *data = b.data.data();
    }
    return VA_STATUS_SUCCESS;
}

// Mapping gives out the memory itself, so there is nothing to write back.
VAStatus unmapBuffer(VADriverContextP, VABufferID) {
    return VA_STATUS_SUCCESS;
}

VAStatus destroyBuffer(VADriverContextP, VABufferID id) {
    return gDriver->buffers.erase(id) ? VA_STATUS_SUCCESS : VA_STATUS_ERROR_INVALID_BUFFER;
}

VAStatus beginPicture(VADriverContextP, VAContextID, VASurfaceID target) {
    gDriver->target = target;
    // Without this, the previous picture's headers and slice would be written again.
    gDriver->headers.clear();
    return VA_STATUS_SUCCESS;
}

// Contents are copied out, so the caller may destroy the buffers after this call. An unknown id
// ends the loop, but buffers before it have already taken effect.
VAStatus renderPicture(VADriverContextP, VAContextID, VABufferID* ids, int count) {
    for (int i = 0; i < count; ++i) {
        auto it = gDriver->buffers.find(ids[i]);
        if (it == gDriver->buffers.end())
            return VA_STATUS_ERROR_INVALID_BUFFER;
        const Buffer& b = it->second;
        switch (b.type) {
        case VAEncPictureParameterBufferType:
            // Copies the whole structure, so the buffer must have been created with at least that
            // size.
            std::memcpy(&gDriver->picture, b.data.data(), sizeof(gDriver->picture));
            break;
        case VAEncSliceParameterBufferType:
            std::memcpy(&gDriver->slice, b.data.data(), sizeof(gDriver->slice));
            break;
        case VAEncPackedHeaderParameterBufferType:
            std::memcpy(&gDriver->packed, b.data.data(), sizeof(gDriver->packed));
            break;
        case VAEncPackedHeaderDataBufferType:
            // Pairs the data with the parameters seen last, so each parameter buffer has to come
            // before its data buffer.
            gDriver->headers.emplace_back(gDriver->packed, b.data);
            break;
        // Other kinds, such as sequence parameters, are accepted without effect, as the packed
        // headers already carry what the stream needs.
        default:
            break;
        }
    }
    return VA_STATUS_SUCCESS;
}

VAStatus endPicture(VADriverContextP, VAContextID) {
    // The picture parameters name the output buffer, so they must have been rendered before this
    // call.
    auto coded = gDriver->buffers.find(gDriver->picture.coded_buf);
    auto surface = gDriver->surfaces.find(gDriver->target);
    if (coded == gDriver->buffers.end() || surface == gDriver->surfaces.end())
        return VA_STATUS_ERROR_INVALID_BUFFER;
    std::vector<uint8_t>& out = coded->second.coded;
    // A coded buffer can be used for picture after picture; each one replaces the last.
    out.clear();
    for (const auto& [parameters, data] : gDriver->headers) {
        if (parameters.type == VAEncPackedHeaderSlice)
            appendEscaped(out, slice(data, parameters.bit_length, surface->second, gDriver->slice.slice_type == 0));
        else
            appendEscaped(out, data);
    }
    return VA_STATUS_SUCCESS;
}

// Nothing is pending, since endPicture does its work before it returns.
VAStatus syncSurface(VADriverContextP, VASurfaceID) {
    return VA_STATUS_SUCCESS;
}

VAStatus deriveImage(VADriverContextP, VASurfaceID id, VAImage* image) {
    auto it = gDriver->surfaces.find(id);
    if (it == gDriver->surfaces.end())
        return VA_STATUS_ERROR_INVALID_SURFACE;
    Surface& s = it->second;
    std::memset(image, 0, sizeof(*image));
    image->image_id = gDriver->nextId++;
    image->format.fourcc = VA_FOURCC_NV12;
    image->format.byte_order = VA_LSB_FIRST;
    image->format.bits_per_pixel = 12;
    image->width = uint16_t(s.width);
    image->height = uint16_t(s.height);
    image->data_size = uint32_t(s.nv12.size());
    image->num_planes = 2;
    // Rows have no padding, so the pitch is the width and the chroma starts at width * height:
    // 2,088,960 for 1920x1088.
    image->pitches[0] = image->pitches[1] = s.width;
    image->offsets[1] = s.width * s.height;
    image->buf = gDriver->nextId++;
    // No pixels are copied: what the encoder writes through the mapped buffer is what endPicture
    // reads.
    gDriver->buffers[image->buf].external = s.nv12.data();
    gDriver->images[image->image_id] = image->buf;
    return VA_STATUS_SUCCESS;
}

VAStatus destroyImage(VADriverContextP, VAImageID id) {
    auto it = gDriver->images.find(id);
    if (it == gDriver->images.end())
        return VA_STATUS_ERROR_INVALID_IMAGE;
    // The buffer goes first because its id is read through the iterator, which the next erase
    // invalidates. The surface and its pixels stay.
    gDriver->buffers.erase(it->second);
    gDriver->images.erase(it);
    return VA_STATUS_SUCCESS;
}

VAStatus queryImageFormats(VADriverContextP, VAImageFormat* list, int* count) {
    std::memset(list, 0, sizeof(*list));
    list[0].fourcc = VA_FOURCC_NV12;
    list[0].bits_per_pixel = 12;
    *count = 1;
    return VA_STATUS_SUCCESS;
}

}  // namespace

// libva finds this function by a name built from the driver interface version, here 1.17, so it
// needs C linkage and default visibility.
extern "C" __attribute__((visibility("default"))) VAStatus __vaDriverInit_1_17(VADriverContextP ctx) {
    gDriver = new Driver();
    VADriverVTable* vtable = ctx->vtable;
    // Every entry point (up to the reserved words) answers "unimplemented" unless served below.
    void* stub = reinterpret_cast<void*>(&unimplemented);
    // Treats the table as an array of pointers and fills it up to the reserved words. This has to
    // come before the assignments below, which it would otherwise overwrite.
    auto* slots = reinterpret_cast<void**>(vtable);
    for (size_t i = 0; i < offsetof(VADriverVTable, reserved) / sizeof(void*); ++i)
        slots[i] = stub;
    vtable->vaTerminate = terminate;
    vtable->vaQueryConfigProfiles = queryProfiles;
    vtable->vaQueryConfigEntrypoints = queryEntrypoints;
    vtable->vaGetConfigAttributes = getConfigAttributes;
    vtable->vaCreateConfig = createConfig;
    vtable->vaDestroyConfig = destroyConfig;
    vtable->vaCreateSurfaces = createSurfaces;
    vtable->vaCreateSurfaces2 = createSurfaces2;
    vtable->vaDestroySurfaces = destroySurfaces;
    vtable->vaCreateContext = createContext;
    vtable->vaDestroyContext = destroyContext;
    vtable->vaCreateBuffer = createBuffer;
    vtable->vaMapBuffer = mapBuffer;
    vtable->vaUnmapBuffer = unmapBuffer;
    vtable->vaDestroyBuffer = destroyBuffer;
    vtable->vaBeginPicture = beginPicture;
    vtable->vaRenderPicture = renderPicture;
    vtable->vaEndPicture = endPicture;
    vtable->vaSyncSurface = syncSurface;
    vtable->vaDeriveImage = deriveImage;
    vtable->vaDestroyImage = destroyImage;
    vtable->vaQueryImageFormats = queryImageFormats;
    ctx->version_major = 1;
    ctx->version_minor = 17;
    // Callers size their arrays by these limits, so they mustn't be smaller than the counts the
    // query functions return: 3 profiles, 1 entry point and 1 image format.
    ctx->max_profiles = 3;
    ctx->max_entrypoints = 1;
    ctx->max_attributes = VAConfigAttribTypeMax;
    ctx->max_image_formats = 1;
    ctx->max_subpic_formats = 1;
    ctx->max_display_attributes = 1;
    ctx->str_vendor = "ytest I_PCM encoder";
    return VA_STATUS_SUCCESS;
}
