// The encoder's device path: set-up of the OpenCL objects, one frame's device pass and how its
// records enter the tile state, and their release. Runs on the encoder's thread; each pass is
// synchronous (the kernel and the map are waited for before the records are read).
#include <algorithm>
#include <cstring>

#include "Engine/VKP/Codecs/YVSEncoder/VKPYVSEncoder.h"
#include "Engine/VKP/Codecs/YVSEncoder/YVSOpenCL.h"
#include "Engine/VKP/Codecs/YVSEncoder/YVSOpenCLDevicePrivate.h"
#include "foundation/YLogger.h"
#include "media/YMediaSample.h"
#include "media/YMediaSampleBuffer.h"
#include "media/YMediaType.h"

namespace {

// Sets up an OpenCL device, classifies the tiles of the marked area on it and copies the results
// into the same tile states that the processor path fills. initOpenCL creates the objects kept in
// m_device, uploadQuantTable fills the divisor buffer that the kernel reads, and classifyOnDevice
// then runs once per frame, handing the locked sample to classifyLockedOnDevice. A pass takes its
// area from m_bounds and leaves each newly classified tile with done at 0; m_rowPending is not
// touched here, so updateRowPending has to derive it while m_bounds still covers the area.
// disableOpenCL gives the objects up and has the following tiles classified afresh.
constexpr const char* kVKPYVSEncoderOpenCLTag = "YVS_OpenCL";
constexpr const char* kEncoderTag = "YVSEncoder";
constexpr int32_t kWarn = 1;
constexpr int32_t kVKPYVSEncoderOpenCLInfo = 2;
constexpr int32_t kVKPYVSEncoderOpenCLDebug = 3;

// Fixed at set-up as kernel argument 0; the pass also derives its number of work-groups from it,
// so both uses must share this constant.
constexpr cl_int kTilesPerWorkgroup = 192;
// One record is a type byte, a byte unused here, 192 coefficients of two bytes and a four-byte
// hash: 2 + 384 + 4 = 390. Shorter tile types use only the front of it.
constexpr cl_int kBytesPerTile = 390;
constexpr size_t kWorkItems = 64;
// Sixty-four words of four bytes, the size of the array that uploadQuantTable writes.
constexpr size_t kQuantTableSize = 256;

// Marks a tile that keeps its present state. It is a record value and not a tile type, so it must
// not be stored in a tile's type.
constexpr uint8_t kRecordUnchanged = 10;

// The format must take a string and then an integer, since the error's name is passed before its
// number.
void logError(const char* format, cl_int error) {
    logMessage(kVKPYVSEncoderOpenCLTag, nullptr, kWarn, format, yvsOpenCLErrorName(error), error);
}

// An image handle released when the pass ends.
class ImageHolder {
public:
    // Takes over the caller's reference to the image. A null image is allowed and is not released.
    // The entry point table must outlive the holder.
    ImageHolder(const YVSOpenCLEntryPoints* cl, cl_mem image) : m_cl(cl), m_image(image) {}
    // A copy would release the same image a second time.
    ImageHolder(const ImageHolder&) = delete;
    ImageHolder& operator=(const ImageHolder&) = delete;
    ~ImageHolder() {
        if (m_image) {
            const cl_int error = m_cl->clReleaseMemObject(m_image);
            if (error != CL_SUCCESS)
                logError("clReleaseMemObject error %s (%d).", error);
        }
    }
    cl_mem get() const { return m_image; }

private:
    const YVSOpenCLEntryPoints* m_cl;
    cl_mem m_image;
};

// Waits for an event and releases it: 0 or -1.
int32_t finishEvent(const YVSOpenCLEntryPoints* cl, cl_event event) {
    cl_int error = cl->clWaitForEvents(1, &event);
    if (error != CL_SUCCESS) {
        logMessage(kVKPYVSEncoderOpenCLTag, nullptr, kWarn, "clWaitForEvents error %d.", error);
        (void)cl->clReleaseEvent(event);
        return -1;
    }
    error = cl->clReleaseEvent(event);
    if (error != CL_SUCCESS) {
        logMessage(kVKPYVSEncoderOpenCLTag, nullptr, kWarn, "clReleaseEvent error %d.", error);
        return -1;
    }
    return 0;
}

// Builds the value from single bytes, so neither the host's byte order nor the pointer's alignment
// matters. The bytes FE FF give 0xFFFE, which is -2.
int16_t readLE16(const uint8_t* p) {
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}

}  // namespace

// A null table selects the one from yvsOpenCLEntryPoints, which may itself be null; initOpenCL
// then fails. The table is kept by pointer and must outlive its use.
void VKPYVSEncoder::setOpenCLEntryPoints(const YVSOpenCLEntryPoints* table) {
    m_cl = table ? table : yvsOpenCLEntryPoints();
    m_openCLLoaded = m_cl != nullptr;
}

// Takes effect at the next initOpenCL, which falls back to the built-in program when this text is
// empty.
void VKPYVSEncoder::setOpenCLProgramText(std::string text) {
    m_programText = std::move(text);
}

std::string VKPYVSEncoder::openCLDeviceName() const {
    return m_device ? m_device->name : std::string();
}

// Each step needs the objects of the one before. A failure returns at once and leaves what was
// created in m_device, where releaseOpenCL can release a partial set because it tests each handle.
YResult VKPYVSEncoder::initOpenCL() {
    logMessage(kVKPYVSEncoderOpenCLTag, this, kVKPYVSEncoderOpenCLDebug, "initializing OpenCL.");
    if (!m_openCLLoaded || !m_cl)
        return kYResultFail;
    const YVSOpenCLEntryPoints& cl = *m_cl;
    m_device = std::make_unique<YVSOpenCLDevice>();
    YVSOpenCLDevice& d = *m_device;
    if (const int32_t created = yvsCreateOpenCLContext(cl, &d.context, &d.device); created != 0)
        return Y_FAIL(kYResultFail);
    d.name = yvsOpenCLDeviceName(cl, d.device);

    cl_int error = CL_SUCCESS;
    logMessage(kVKPYVSEncoderOpenCLTag, this, kVKPYVSEncoderOpenCLDebug, "creating command queue.");
    d.queue = cl.clCreateCommandQueue(d.context, d.device, 0, &error);
    if (!d.queue || error != CL_SUCCESS) {
        logError("clCreateCommandQueue error %s (%d).", error);
        return kYResultFail;
    }

    logMessage(kVKPYVSEncoderOpenCLTag, this, kVKPYVSEncoderOpenCLDebug, "creating program with source.");
    logMessage(kVKPYVSEncoderOpenCLTag, this, kVKPYVSEncoderOpenCLDebug, "loading hardcoded program.");
    const std::string text = m_programText.empty() ? yvsOpenCLProgramText() : m_programText;
    const char* source = text.c_str();
    const size_t length = text.size();
    d.program = cl.clCreateProgramWithSource(d.context, 1, &source, &length, &error);
    if (!d.program || error != CL_SUCCESS || text.empty()) {
        logError("clCreateProgramWithSource error %s (%d).", error);
        return kYResultFail;
    }

    logMessage(kVKPYVSEncoderOpenCLTag, this, kVKPYVSEncoderOpenCLDebug, "building program with options:");
    logMessage(kVKPYVSEncoderOpenCLTag, this, kVKPYVSEncoderOpenCLDebug, "");
    // Without a callback the build has finished when the call returns. Its status is kept apart
    // from error, so that the build log is still fetched and logged after a failed build, when it
    // is needed most.
    const cl_int built = cl.clBuildProgram(d.program, 1, &d.device, "", nullptr, nullptr);
    if (built != CL_SUCCESS)
        logError("clBuildProgram error %s (%d).", built);
    else
        logMessage(kVKPYVSEncoderOpenCLTag, this, kVKPYVSEncoderOpenCLDebug, "build succeeded.");
    logMessage(kVKPYVSEncoderOpenCLTag, this, kVKPYVSEncoderOpenCLDebug, "retrieving build log size.");
    size_t logSize = 0;
    // The first query asks only for the size, the second fills a string of that size.
    error = cl.clGetProgramBuildInfo(d.program, d.device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &logSize);
    if (error == CL_SUCCESS) {
        logMessage(kVKPYVSEncoderOpenCLTag, this, kVKPYVSEncoderOpenCLDebug,
                   "retrieving build log with size: %d.", static_cast<int32_t>(logSize));
        std::string buildLog(logSize, '\0');
        error = cl.clGetProgramBuildInfo(d.program, d.device, CL_PROGRAM_BUILD_LOG, logSize, buildLog.data(), nullptr);
        if (error == CL_SUCCESS)
            logMessage(kVKPYVSEncoderOpenCLTag, this, kVKPYVSEncoderOpenCLDebug, "build log: %s",
                       buildLog.c_str());
    }
    if (error != CL_SUCCESS)
        logError("clGetProgramBuildInfo error %s (%d).", error);
    // A log that cannot be read fails the set-up even when the build succeeded.
    if (built != CL_SUCCESS || error != CL_SUCCESS)
        return kYResultFail;

    logMessage(kVKPYVSEncoderOpenCLTag, this, kVKPYVSEncoderOpenCLDebug, "creating kernel: [%s].",
               "EncodeVectorized");
    d.kernel = cl.clCreateKernel(d.program, "EncodeVectorized", &error);
    if (!d.kernel || error != CL_SUCCESS) {
        logError("clCreateKernel error %s (%d).", error);
        return kYResultFail;
    }
    logMessage(kVKPYVSEncoderOpenCLTag, this, kVKPYVSEncoderOpenCLDebug,
               "setting kernel arg 0 (tilesPerWorkgroup = %d).", kTilesPerWorkgroup);
    // Arguments 0 and 1 keep their values between runs of the kernel, so they are set once here;
    // each pass sets those from 2 on.
    error = cl.clSetKernelArg(d.kernel, 0, sizeof kTilesPerWorkgroup, &kTilesPerWorkgroup);
    if (error == CL_SUCCESS) {
        logMessage(kVKPYVSEncoderOpenCLTag, this, kVKPYVSEncoderOpenCLDebug,
                   "setting kernel arg 1 (dataBytesPerTile = %d).", kBytesPerTile);
        error = cl.clSetKernelArg(d.kernel, 1, sizeof kBytesPerTile, &kBytesPerTile);
    }
    if (error != CL_SUCCESS) {
        logMessage(kVKPYVSEncoderOpenCLTag, this, kWarn, "clSetKernelArg error %d.", error);
        return kYResultFail;
    }

    // Room for the whole grid, as a pass may cover all of it: 240 x 135 tiles take 32400 * 390 =
    // 12636000 bytes. The cast comes first so that the product is not computed in 32 bits.
    d.dataSize = static_cast<size_t>(m_tilesAcross) * m_tilesDown * kBytesPerTile;
    logMessage(kVKPYVSEncoderOpenCLTag, this, kVKPYVSEncoderOpenCLDebug,
               "creating buffer object: data, size: %d.", static_cast<int32_t>(d.dataSize));
    d.data = cl.clCreateBuffer(d.context, CL_MEM_WRITE_ONLY, d.dataSize, nullptr, &error);
    // The second buffer is tried only after the first succeeded, so error still holds the first
    // failure when it is logged below.
    if (d.data && error == CL_SUCCESS) {
        logMessage(kVKPYVSEncoderOpenCLTag, this, kVKPYVSEncoderOpenCLDebug,
                   "creating buffer object: quantTable, size: %d.", static_cast<int32_t>(kQuantTableSize));
        d.quantTable = cl.clCreateBuffer(d.context, CL_MEM_READ_ONLY, kQuantTableSize, nullptr, &error);
    }
    if (!d.data || !d.quantTable || error != CL_SUCCESS) {
        logError("clCreateBuffer error %s (%d).", error);
        return kYResultFail;
    }
    // Set last, so the flag is raised only once every object exists.
    m_openCLActive = true;
    return kYResultOK;
}

// Needs the objects of initOpenCL, and has to run again when m_quant changes, as the device works
// from its own copy.
YResult VKPYVSEncoder::uploadQuantTable() {
    logMessage(kVKPYVSEncoderOpenCLTag, this, kVKPYVSEncoderOpenCLDebug, "creating host buffer: quantTable.");
    uint32_t words[64];
    // The luma divisor goes in the upper half of each word and the chroma divisor in the lower: 16
    // and 17 give 0x00100011. A chroma divisor above 65535 would spill into the luma half.
    for (int32_t i = 0; i < 64; ++i)
        words[i] = static_cast<uint32_t>(m_quant.lumaDivisors[i]) << 16 | m_quant.chromaDivisors[i];
    // The write blocks, because words lives on the stack and must stay valid until it has been
    // read.
    const cl_int error = m_cl->clEnqueueWriteBuffer(m_device->queue, m_device->quantTable, CL_TRUE, 0, sizeof words,
                                                    words, 0, nullptr, nullptr);
    if (error != CL_SUCCESS) {
        logError("clEnqueueWriteBuffer error %s (%d).", error);
        return kYResultFail;
    }
    return kYResultOK;
}

// May be called again or after a set-up that failed part way: without m_device it does nothing,
// and null handles are skipped. The handles are released through m_cl, so the table must still be
// in place.
void VKPYVSEncoder::releaseOpenCL() {
    if (!m_device)
        return;
    YVSOpenCLDevice& d = *m_device;
    const YVSOpenCLEntryPoints& cl = *m_cl;
    if (d.data)
        (void)cl.clReleaseMemObject(d.data);
    if (d.quantTable)
        (void)cl.clReleaseMemObject(d.quantTable);
    if (d.kernel)
        (void)cl.clReleaseKernel(d.kernel);
    if (d.queue)
        (void)cl.clReleaseCommandQueue(d.queue);
    if (d.program)
        (void)cl.clReleaseProgram(d.program);
    if (d.context)
        (void)cl.clReleaseContext(d.context);
    m_device.reset();
    m_openCLActive = false;
}

void VKPYVSEncoder::disableOpenCL() {
    logMessage(kEncoderTag, this, kVKPYVSEncoderOpenCLInfo, "OpenCL processing failed, disabling.");
    releaseOpenCL();
    m_shouldUseOpenCL = false;
    setQuantFactor(m_quantFactor, true);
    // Makes classifyTile classify dirty tiles again even where their pixels equal those of the
    // previous frame.
    m_invalidate = true;
}

// m_bounds must hold a marked area before the call. It is turned into pixels and cut at the
// frame's edge: with a width of 1917 and an end column of 240, the right edge is min(1920, 1917) =
// 1917.
YResult VKPYVSEncoder::classifyOnDevice(YMediaSample* sample, int64_t pitch) {
    const int32_t x0 = 8 * m_bounds.firstColumn, y0 = 8 * m_bounds.firstRow;
    if (x0 >= m_width || y0 >= m_height)
        return Y_FAIL(kYResultInvalidArguments);
    const int32_t width = std::min(8 * m_bounds.endColumn, m_width) - x0;
    const int32_t height = std::min(8 * m_bounds.endRow, m_height) - y0;

    // The frame's bytes stay put from here on, as this sample becomes the previous frame; the
    // previous one is let go once the pass succeeded. A failed pass keeps the previous frame and
    // lets this one go instead.
    if (auto* locking = yQuery<MMediaSampleBufferLocking>(sample->buffer()))
        locking->lock();
    struct Release {
        YMediaSample* current;
        YMediaSample* previous;
        YResult* result;
        // Reads the result through the pointer at scope exit, after the pass has set it. On a
        // successful first frame there is no previous sample, so nothing is unlocked.
        ~Release() {
            YMediaSample* released = *result < 0 ? current : previous;
            if (released)
                if (auto* locking = yQuery<MMediaSampleBufferLocking>(released->buffer()))
                    locking->unlock();
        }
    };
    // Declared before release, so that it is destroyed after it and the pointer stays valid. It
    // starts as a failure until the pass reports otherwise.
    YResult outcome = kYResultFail;
    Release release{sample, m_previousSample.get(), &outcome};
    outcome = classifyLockedOnDevice(sample, pitch, x0, y0, width, height);
    return outcome;
}

YResult VKPYVSEncoder::classifyLockedOnDevice(YMediaSample* sample, int64_t pitch, int32_t x0, int32_t y0,
                                              int32_t width, int32_t height) {
    const YVSOpenCLEntryPoints& cl = *m_cl;
    YVSOpenCLDevice& d = *m_device;

    // Copies a whole frame, not just the marked area, so the previous frame must have the same
    // width and height as the current one. Only the pitch may differ between them.
    auto makeImage = [&](YMediaSample* frame, int64_t framePitch) {
        const cl_image_format format = {CL_BGRA, CL_UNORM_INT8};
        cl_image_desc desc = {};
        desc.image_type = CL_MEM_OBJECT_IMAGE2D;
        desc.image_width = static_cast<size_t>(m_width);
        desc.image_height = static_cast<size_t>(m_height);
        desc.image_row_pitch = static_cast<size_t>(framePitch);
        cl_int error = CL_SUCCESS;
        // The frame is only read: copying from its bytes never writes them.
        void* bytes = const_cast<uint8_t*>(frame->buffer()->bytes());
        cl_mem image = cl.clCreateImage(d.context, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, &format, &desc, bytes, &error);
        if (error != CL_SUCCESS || !image) {
            logError("clCreateImage error %s (%d).", error);
            // The caller sees null on failure, so an image returned along with an error has to be
            // released here.
            if (image)
                (void)cl.clReleaseMemObject(image);
            return static_cast<cl_mem>(nullptr);
        }
        return image;
    };
    ImageHolder current(m_cl, makeImage(sample, pitch));
    if (!current.get())
        return Y_FAIL(kYResultFail);
    ImageHolder previous(m_cl, m_previousSample ? makeImage(m_previousSample.get(), m_previousPitch) : nullptr);
    // A null image is an error only when there is a previous frame; on a first frame it is
    // expected.
    if (m_previousSample && !previous.get())
        return Y_FAIL(kYResultFail);
    // After an invalidation every tile is classified again, unchanged or not.
    const cl_int checkPrevious = m_previousSample && !m_invalidate ? 1 : 0;
    // The kernel argument needs an image even without a previous frame, so the current one stands
    // in; checkPrevious is 0 in that case.
    const cl_mem previousImage = previous.get() ? previous.get() : current.get();
    const cl_int geometry[4] = {x0, y0, width, height};
    const cl_mem currentImage = current.get();
    struct Argument {
        size_t size;
        const void* value;
    };
    // The order has to match the kernel's parameters from index 2 on. Setting an argument copies
    // its value, so pointers to locals are enough.
    const Argument arguments[] = {
        {sizeof(cl_mem), &d.data},          {sizeof(cl_mem), &currentImage}, {sizeof(cl_mem), &previousImage},
        {sizeof(cl_int), &checkPrevious},   {sizeof(cl_int), &geometry[0]},  {sizeof(cl_int), &geometry[1]},
        {sizeof(cl_int), &geometry[2]},     {sizeof(cl_int), &geometry[3]},  {sizeof(cl_mem), &d.quantTable},
    };
    // The limit is the length of the array above and must change with it.
    for (cl_uint i = 0; i < 9; ++i) {
        const cl_int error = cl.clSetKernelArg(d.kernel, i + 2, arguments[i].size, arguments[i].value);
        if (error != CL_SUCCESS) {
            logMessage(kVKPYVSEncoderOpenCLTag, this, kWarn, "clSetKernelArg(%d) error %s (%d).",
                       static_cast<int32_t>(i + 2), yvsOpenCLErrorName(error), error);
            return Y_FAIL(kYResultFail);
        }
    }

    // Partial tiles at the edges count as whole: a width of 1917 gives 1924 / 8 = 240. Records are
    // numbered row by row within this area, not within the whole grid.
    const int32_t across = (width + 7) / 8, down = (height + 7) / 8;
    const size_t tiles = static_cast<size_t>(across) * down;
    // One row of 64 work items per group of up to 192 tiles. 400 tiles give 400 / 192 + 1 = 3
    // groups; an exact multiple such as 384 also gives 3.
    const size_t global[2] = {tiles / kTilesPerWorkgroup + 1, kWorkItems};
    const size_t local[2] = {1, kWorkItems};
    cl_event event = nullptr;
    cl_int error = cl.clEnqueueNDRangeKernel(d.queue, d.kernel, 2, nullptr, global, local, 0, nullptr, &event);
    if (error != CL_SUCCESS) {
        logError("clEnqueueNDRangeKernel error %s (%d).", error);
        return Y_FAIL(kYResultFail);
    }
    if (finishEvent(m_cl, event) < 0)
        return Y_FAIL(kYResultFail);
    // The map does not block, so the pointer may be read only after its event has completed.
    void* mapped = cl.clEnqueueMapBuffer(d.queue, d.data, CL_FALSE, CL_MAP_READ, 0, d.dataSize, 0, nullptr, &event,
                                         &error);
    if (error != CL_SUCCESS || !mapped) {
        logError("clEnqueueMapBuffer error %s (%d).", error);
        return Y_FAIL(kYResultFail);
    }
    // A failed wait does not return here, because the buffer is mapped and still has to be
    // unmapped. The loop's condition then skips all records.
    YResult result = finishEvent(m_cl, event) < 0 ? kYResultFail : kYResultOK;

    const uint8_t* records = static_cast<const uint8_t*>(mapped);
    for (size_t i = 0; i < tiles && result == kYResultOK; ++i) {
        const int32_t tx = m_bounds.firstColumn + static_cast<int32_t>(i % across);
        const int32_t ty = m_bounds.firstRow + static_cast<int32_t>(i / across);
        const uint8_t* record = records + i * kBytesPerTile;
        YVSTileState& t = tile(tx, ty);
        t.dirty = 0;
        // The types are those that writeTile switches on, and the payload bytes are laid out as it
        // reads them. Type 8, a link into the cache, is made only while writing and would be
        // refused here.
        const uint8_t type = record[0];
        switch (type) {
            case 0:
            case 1:
                break;
            case 2:
                std::memcpy(t.payload.bytes, record + 1, 3);
                break;
            case 3:
                std::memcpy(t.payload.bytes, record + 1, 8);
                break;
            case 4:
                // Two colours of three bytes each and then the eight mask bytes.
                std::memcpy(t.payload.bytes, record + 1, 14);
                break;
            case 7:
                // Coefficients start at byte 2, not at 1 as the shorter payloads do. For k = 130
                // the value at byte 262 goes to blocks[2][2]; the last one ends at byte 385, just
                // before the hash.
                for (int32_t k = 0; k < 192; ++k)
                    t.payload.blocks[k / 64][k % 64] = readLE16(record + 2 + 2 * k);
                // The cache lookup picks its bucket from this hash. The bytes are widened before
                // the shift, so that the top one does not move into a sign bit.
                t.hash = static_cast<uint32_t>(record[386]) | static_cast<uint32_t>(record[387]) << 8 |
                         static_cast<uint32_t>(record[388]) << 16 | static_cast<uint32_t>(record[389]) << 24;
                // No coefficients sent yet, so writeTile starts with a cache lookup or a first
                // pass.
                t.sent = 0;
                break;
            case kRecordUnchanged:
                // Goes on to the next record past the assignments below, so a tile sent only in
                // part keeps its payload, sent count and done flag and can go on being refined.
                continue;
            default:
                logMessage(kVKPYVSEncoderOpenCLTag, this, kVKPYVSEncoderOpenCLDebug,
                           "assert: @%d:%d, unknown OpenCL tileType: %d.", tx, ty, type);
                // Ends the loop through its condition. This tile keeps its old type, while the
                // tiles before it have already taken their new state.
                result = Y_FAIL(kYResultFail);
                continue;
        }
        t.type = type;
        t.forcedType = 0xFE;
        t.frameNumber = m_frameCounter;
        // Makes the tile pending, so that the writer sends it.
        t.done = 0;
    }
    // Tiles after a bad record keep their dirty flags cleared as well.
    for (size_t i = 0; i < tiles; ++i)
        tile(m_bounds.firstColumn + static_cast<int32_t>(i % across), m_bounds.firstRow + static_cast<int32_t>(i / across))
            .dirty = 0;

    // The kernel must not write to the buffer while it is mapped, so the unmap is waited for
    // before the next pass can start. The records must not be read from here on.
    error = cl.clEnqueueUnmapMemObject(d.queue, d.data, mapped, 0, nullptr, &event);
    if (error != CL_SUCCESS) {
        logError("clEnqueueUnmapMemObject error %s (%d).", error);
        return Y_FAIL(kYResultFail);
    }
    if (finishEvent(m_cl, event) < 0)
        return Y_FAIL(kYResultFail);
    return result;
}
