/*
 * Turns 32-bit frames and their changed rectangles into one compressed stream per frame.
 * processSample drives the work: it checks the frame, sets up the tile grid on the first one with
 * rectangles, writes the header, has dirty tiles classified on the processor or the device, writes
 * the tiles still pending and leaves the result for takeSample. Quality set before that first
 * frame waits in m_pendingLevel; later changes rebuild the divisors and raise flags for the next
 * header. Those flags drop only once a frame carrying them has been output, so a failed frame does
 * not lose them.
 */
#include "Engine/VKP/Codecs/YVSEncoder/VKPYVSEncoder.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "Engine/VKP/Codecs/YVSEncoder/YVSBlockKernelsPrivate.h"
#include "Engine/VKP/Codecs/YVSEncoder/YVSFrameWriter.h"
#include "Engine/VKP/Codecs/YVSEncoder/YVSOpenCL.h"
#include "Engine/VKP/Codecs/YVSEncoder/YVSOpenCLDevicePrivate.h"
#include "foundation/YArray.h"
#include "foundation/YBitStream.h"
#include "foundation/YCPUInfo.h"
#include "foundation/YClassFactory.h"
#include "foundation/YDictionary.h"
#include "foundation/YLogger.h"
#include "foundation/YString.h"
#include "media/YMediaSample.h"
#include "media/YMediaSampleBuffer.h"
#include "media/YMediaType.h"
#include "media/YSampleInfoRects.h"

namespace {

constexpr const char* kTag = "YVSEncoder";
constexpr int32_t kInfo = 2;
constexpr int32_t kDebug = 3;

// Coefficient budget of a DCT pass by quality level.
constexpr int32_t kLevelBudgets[10] = {2, 3, 4, 6, 8, 10, 13, 15, 32, 64};

YSmartPtr<YString> key(const char* text) {
    return YString::stringWithUTF8String(text);
}

}  // namespace

VKPYVSEncoder::VKPYVSEncoder() {
    logMessage(kTag, this, kDebug, "init.");
    // The library is loaded and its entry points resolved once per process.
    m_cl = yvsOpenCLEntryPoints();
    m_openCLLoaded = m_cl != nullptr;
    if (!m_openCLLoaded)
        logMessage(kTag, this, kInfo, "No OpenCL library found. Not using OpenCL.");
}

VKPYVSEncoder::~VKPYVSEncoder() {
    logMessage(kTag, this, kDebug, "fini.");
    releaseOpenCL();
    if (m_previousSample)
        if (auto* locking = yQuery<MMediaSampleBufferLocking>(m_previousSample->buffer()))
            locking->unlock();
}

void* VKPYVSEncoder::queryClass(const char* typeName) {
    // Type names are matched by address here, not by their characters, so callers must pass the
    // typeNameVal constant itself.
    if (typeName == VKPYVSEncoder_statics::typeNameVal)
        return this;
    if (void* p = YVideoEncoder::queryClass(typeName))
        return p;
    // The cast matters: each interface base sits at its own offset in the object, and the void
    // pointer returned must point at that base, not at the start of the encoder.
    if (void* p = yInterfaceQuery<MEncoderQualityControl>(static_cast<MEncoderQualityControl*>(this), typeName))
        return p;
    if (void* p = yInterfaceQuery<MVKPEncoderFrameInfo>(static_cast<MVKPEncoderFrameInfo*>(this), typeName))
        return p;
    if (void* p = yInterfaceQuery<MVKPEncoderQualityMode>(static_cast<MVKPEncoderQualityMode*>(this), typeName))
        return p;
    return yInterfaceQuery<MVKPEncoderOpenCL>(static_cast<MVKPEncoderOpenCL*>(this), typeName);
}

YSmartPtr<YString> VKPYVSEncoder::name() {
    return YString::stringWithUTF8String("YVS");
}

YResult VKPYVSEncoder::setInputType(YMediaType* type) {
    // 201 and 203 are the two 32-bit layouts with blue in byte 0.
    if (type && (type->subtype() == kYMediaTypeRGBA || type->subtype() == 203))
        return kYResultOK;
    return kYResultFail;
}

YSmartPtr<YMediaSample> VKPYVSEncoder::takeSample() {
    // Hands the frame over once: a second call gives null until processSample has produced
    // another.
    YSmartPtr<YMediaSample> out = m_output;
    m_output = nullptr;
    return out;
}

YSmartPtr<YArray> VKPYVSEncoder::supportedOutputTypes() {
    YSmartPtr<YMutableArray> types = YMutableArray::array();
    types->addObject(YMediaType::videoType(kYMediaTypeYVS));
    return types;
}

YSmartPtr<YMediaType> VKPYVSEncoder::outputType() {
    // The type is known only after the first frame fixes the size; it travels with every output
    // sample instead.
    return nullptr;
}

YResult VKPYVSEncoder::setOutputType(YMediaType* type) {
    return type && type->subtype() == kYMediaTypeYVS ? kYResultOK : kYResultFail;
}

double VKPYVSEncoder::quality() {
    // Simply the level over ten, not the inverse of setQuality: setQuality(0.75) picks level 5,
    // which reads back as 0.5.
    return m_level < 0 ? 0.0 : m_level / 10.0;
}

void VKPYVSEncoder::setQuality(double quality) {
    int32_t level = 9;
    if (m_qualityMode != 1) {
        // The small allowance keeps 0.95 at level 9: (0.95 - 0.5) * 20 is 8.999... in doubles.
        const double scaled = (quality - 0.5) * 2 * 10 + 1e-9;
        // Qualities up to 0.5 all land on level 0, and 0.95 upwards on level 9. In between the
        // value is truncated: 0.72 scales to about 4.4 and gives level 4. In quality mode 1 the
        // argument is ignored and the level stays 9.
        level = scaled <= 0 ? 0 : scaled >= 9 ? 9 : static_cast<int32_t>(scaled);
    }
    setQualityLevel(level);
}

bool VKPYVSEncoder::frameChanged() {
    if (!m_initialized || !m_rowPending)
        return false;
    // A row stays marked while it holds a tile whose coefficients are not all sent, so this
    // answers true on a still screen until the progressive passes are finished.
    for (int32_t row = 0; row < m_tilesDown; ++row)
        if (m_rowPending[row])
            return true;
    return false;
}

void VKPYVSEncoder::setQualityMode(int32_t mode) {
    logMessage(kTag, this, kDebug, "setting quality mode to: %d.", mode);
    m_qualityMode = mode;
    if (mode == 1)
        setQualityLevel(9);
}

int32_t VKPYVSEncoder::preferredInputSubtype() {
    return kYMediaTypeRGBA;
}

void VKPYVSEncoder::setShouldUseOpenCL(bool use) {
    logMessage(kTag, this, kDebug, "setting shouldUseOpenCL to %d.", use ? 1 : 0);
    m_shouldUseOpenCL = use;
}

void VKPYVSEncoder::setOpenCLContext(YObject* context) {
    m_openCLContext = context;
}

void VKPYVSEncoder::setCacheAllowed(bool allowed) {
    m_cacheAllowed = allowed;
    // Only refusing acts at once; allowing again does not switch the cache on by itself.
    if (!allowed)
        m_cachePolicy.on = false;
}

void VKPYVSEncoder::setQualityLevel(int32_t level) {
    level = level < 0 ? 0 : level > 9 ? 9 : level;
    if (!m_initialized) {
        m_pendingLevel = level;
        return;
    }
    // initialize sets m_level to -1 beforehand, so the first level always gets past this test and
    // the budget and divisors are filled in.
    if (level == m_level)
        return;
    m_levelBudget = kLevelBudgets[level];
    setQuantFactor(m_qualityMode == 1 ? 1 : 8, false);
    m_level = level;
}

// With forced set, an unchanged factor is processed again; initialize uses this to send the
// existing table to a device that has only just been set up.
void VKPYVSEncoder::setQuantFactor(int32_t factor, bool forced) {
    if (factor == m_quantFactor && !forced)
        return;
    logMessage(kTag, this, kDebug, "changing quant factor from %d to %d (isForced %d).", m_quantFactor, factor,
               forced ? 1 : 0);
    logMessage(kTag, this, kDebug, "computing reciprocal table.");
    m_quant.setQuantFactor(factor);
    // A smaller factor means finer divisors, so tiles already sent with the coarser ones must be
    // sent again. Going from 8 to 1 does this; going from 1 to 8 does not, nor does the first
    // change from 0 to 8.
    if (factor < m_quantFactor)
        m_invalidate = true;
    m_quantFactor = factor;
    m_factorFlag = true;
    // The device divides by the plain divisors: every change goes up to it.
    if (m_openCLActive && uploadQuantTable() < 0) {
        // Clearing the wish along with the device keeps the encoder on the processor from here on,
        // and the invalidation makes the next frame resend every tile.
        releaseOpenCL();
        m_shouldUseOpenCL = false;
        m_invalidate = true;
    }
}

int32_t VKPYVSEncoder::frameBudget(int64_t tiles, int64_t pendingTiles, int32_t levelBudget) {
    // The fewer tiles are pending, the more coefficients each may send. At level 5 (budget 10)
    // with 100 tiles, 80 pending give 12.5, cut to 12, and 10 pending give 100, held to 64, the
    // number of coefficients in a block. The limits are applied before the cast so that it never
    // sees a value out of range.
    const float budget = static_cast<float>(tiles) / static_cast<float>(pendingTiles) * static_cast<float>(levelBudget);
    if (budget < 1.0f)
        return 1;
    if (budget > 64.0f)
        return 64;
    return static_cast<int32_t>(budget);
}

YResult VKPYVSEncoder::initialize(int32_t width, int32_t height) {
    logMessage(kTag, this, kInfo, "initializing (%d x %d).", width, height);
    // A processor without the SSE2 kernels leaves the encoder uninitialised: nothing ever calls an
    // empty kernel set, and every frame with rectangles answers -1.
    YSmartPtr<YCPUInfo> cpu = YCPUInfo::sharedInfo();
    if (!cpu || !cpu->hasSSE2()) {
        logMessage(kTag, this, kDebug, "no available optimizations.");
        return Y_FAIL(kYResultFail);
    }

    YSmartPtr<YMutableMediaType> type = YMutableMediaType::videoType(kYMediaTypeYVS);
    type->setIntAttribute(kYMediaTypeWidth, width);
    type->setIntAttribute(kYMediaTypeHeight, height);
    m_outputType = type;

    m_width = width;
    m_height = height;
    // Rounds up so that a partial tile at the right or bottom edge gets a record: a width of 1366
    // gives 171 tiles, the last one 6 pixels wide.
    m_tilesAcross = (width + 7) / 8;
    m_tilesDown = (height + 7) / 8;
    logMessage(kTag, this, kDebug, "tiles size %d x %d.", m_tilesAcross, m_tilesDown);
    if (!allocateGrid()) {
        m_tiles.reset();
        m_entries.reset();
        m_entryCoefficients.reset();
        return Y_FAIL(kYResultFail);
    }
    m_huff.setDefaults();
    m_tablesFlag = false;
    m_cacheResetFlag = false;
    m_invalidate = false;

    // Must be set before the setQualityLevel call below, which otherwise would only store the
    // level as pending and leave budget and divisors empty.
    m_initialized = true;
    logMessage(kTag, this, kDebug, "initialization done.");
    m_kernels = &YVSBlockKernels::sse2();
    m_wholeTilesAVX2 = yvsHasAVX2();
    logMessage(kTag, this, kDebug, "optimizations: %s.", m_kernels->name);

    // Values no real level or factor has, so that the pending level is applied in full.
    m_level = -1;
    m_quantFactor = 0;
    setQualityLevel(m_pendingLevel);

    if (m_shouldUseOpenCL) {
        // The quant table goes up with the forced factor; a failed upload drops the device.
        if (initOpenCL() == kYResultOK)
            setQuantFactor(m_quantFactor, true);
        // Tested again rather than relying on the result of initOpenCL, because the table upload
        // inside setQuantFactor can also drop the device. The encoder remains initialised after
        // this failure, so the next frame goes straight on with the processor.
        if (!m_openCLActive) {
            logMessage(kTag, this, kDebug, "OpenCL initialization failed.");
            // The frame is not encoded: the next one starts from a reset cache with every tile.
            releaseOpenCL();
            m_shouldUseOpenCL = false;
            m_invalidate = true;
            return Y_FAIL(YVSResultOpenCLFailed);
        }
        logMessage(kTag, this, kDebug, "OpenCL encoder initialized.");
    }
    return kYResultOK;
}

YResult VKPYVSEncoder::checkFrame(YMediaSample* sample, int32_t* width, int32_t* height, int64_t* pitch) {
    YMediaType* type = sample->mediaType();
    YMediaSampleBuffer* buffer = sample->buffer();
    if (!type || !buffer)
        return kYResultFail;
    const int64_t w = type->int64Attribute(kYMediaTypeWidth);
    const int64_t h = type->int64Attribute(kYMediaTypeHeight);
    if (w <= 0 || h <= 0 || w > kMaxDimension || h > kMaxDimension)
        return kYResultFail;
    // The tile grid and the output type are made once for the first size, so a frame of another
    // size cannot be taken by this encoder.
    if (m_initialized && (w != m_width || h != m_height))
        return kYResultFail;
    int64_t p = type->hasAttribute(kYMediaTypePitch) ? type->int64Attribute(kYMediaTypePitch) : 4 * w;
    // A pitch below one row of pixels would read rows over each other or before the buffer.
    if (p < 4 * w)
        return kYResultFail;
    // Sizes are at most 65,535 and the pitch is checked against the buffer, so this cannot overflow
    // for any buffer that fits in memory.
    if (p > (INT64_MAX - 4 * w) / h)
        return kYResultFail;
    // The last row needs only its pixels, not a full pitch: 100 x 50 at pitch 512 needs 512 * 49 +
    // 400 = 25,488 bytes.
    if (buffer->length() < static_cast<uint64_t>(p * (h - 1) + 4 * w))
        return kYResultFail;
    *width = static_cast<int32_t>(w);
    *height = static_cast<int32_t>(h);
    *pitch = p;
    return kYResultOK;
}

YResult VKPYVSEncoder::writeFrameHeader(YVSFrameWriter* frame) {
    if (m_tablesFlag) {
        logMessage(kTag, this, kDebug, "writing huff tables.");
        const uint8_t* bits[4] = {YVSHuff::kLumaDCBits, YVSHuff::kLumaACBits, YVSHuff::kChromaDCBits,
                                  YVSHuff::kChromaACBits};
        const uint8_t* values[4] = {YVSHuff::kLumaDCValues, YVSHuff::kLumaACValues, YVSHuff::kChromaDCValues,
                                    YVSHuff::kChromaACValues};
        const int32_t counts[4] = {12, 162, 12, 162};
        if (m_factorFlag)
            logMessage(kTag, this, kDebug, "writing quant factor.");
        return frame->writeHeader(bits, values, counts, m_factorFlag ? m_quantFactor : -1, m_cacheResetFlag);
    }
    if (m_factorFlag)
        logMessage(kTag, this, kDebug, "writing quant factor.");
    // Null tables and a factor of -1 tell the writer to leave those parts out. The flags are only
    // read here; processSample clears them after output.
    return frame->writeHeader(nullptr, nullptr, nullptr, m_factorFlag ? m_quantFactor : -1, m_cacheResetFlag);
}

YResult VKPYVSEncoder::processSample(YMediaSample* sample, uint32_t) {
    if (!sample)
        return Y_FAIL(kYResultInvalidArguments);
    YSmartPtr<YString> rectsKey = key("rects");
    YSampleInfoRects* rects = yQuery<YSampleInfoRects>(sample->attachment(rectsKey).get());
    // Without rectangles there is no reason to fix the frame size yet, so success is returned with
    // no output sample. Once initialised, a frame without rectangles still goes on, to send what
    // is pending.
    if (!m_initialized && !rects) {
        logMessage(kTag, this, kDebug, "idle frame but not initialized yet, do nothing.");
        return kYResultOK;
    }
    int32_t width = 0, height = 0;
    int64_t pitch = 0;
    // Runs before initialize so that a malformed first frame cannot fix the size for the frames
    // after it.
    if (YResult r = checkFrame(sample, &width, &height, &pitch); r < 0)
        return Y_FAIL(r);
    if (!m_initialized)
        Y_RETURN_IF_FAILED(initialize(width, height));
    const uint8_t* pixels = sample->buffer()->bytes();

    m_hits = 0;
    m_misses = 0;
    m_bounds = Bounds();
    if (m_invalidate) {
        logMessage(kTag, this, kDebug, "should invalidate fb.");
        // Comes before the header, since a reset made after it can only be announced by the next
        // frame.
        resetCache();
    }

    YSmartPtr<YBitStreamWriter> bits = YBitStreamWriter::writer();
    // Room for what the last frame took, at once: a frame of full changes would otherwise grow
    // its stream a doubling at a time.
    (void)bits->reserveBytes(m_lastStreamBytes);
    YVSFrameWriter frame(bits);
    // Remembers what this header carries, because the flags may be raised again before the frame
    // is finished.
    const bool wroteTables = m_tablesFlag, wroteFactor = m_factorFlag, wroteReset = m_cacheResetFlag;
    m_resetAfterHeader = false;
    Y_RETURN_IF_FAILED(writeFrameHeader(&frame));

    const YIntRect* rectItems = rects ? rects->dirtyRects()->items : nullptr;
    const uint64_t rectCount = rects ? rects->dirtyRects()->count : 0;
    // At level 9 the budget is 64 whatever is pending: the dirty tiles are marked and classified
    // row by row as the rows are written, while their records and coefficients are still in the
    // processor's caches.
    const bool rowByRow = !m_openCLActive && m_levelBudget == 64;
    if (m_invalidate)
        markAllTilesDirty(!rowByRow);
    else if (rects)
        markDirtyTiles(rectItems, rectCount, !rowByRow);
    // A firstColumn of -1 means no tile is dirty. Such a frame takes the other branch even at
    // level 9, where pending tiles are written without classification.
    const bool classifyWhileWriting = rowByRow && m_bounds.firstColumn >= 0;
    if (classifyWhileWriting) {
        lockForClassification(sample);
        const uint8_t* previous = m_previousSample ? m_previousSample->buffer()->bytes() : nullptr;
        const FramePixels frames = {pixels, pitch, previous, rectItems, rectCount, m_invalidate};
        // The result is held back so that the unlock runs on failure too.
        const YResult written = writeFrameTiles(&frame, &frames);
        unlockAfterClassification();
        Y_RETURN_IF_FAILED(written);
    } else {
        if (m_bounds.firstColumn >= 0) {
            if (m_openCLActive) {
                if (classifyOnDevice(sample, pitch) < 0) {
                    disableOpenCL();
                    return Y_FAIL(YVSResultOpenCLFailed);
                }
            } else {
                Y_RETURN_IF_FAILED(classifyDirtyTiles(sample, pixels, pitch));
            }
            // The row marks must reflect the new classification before writing starts; in the
            // row-by-row path writeTiles keeps them itself.
            updateRowPending();
        }
        Y_RETURN_IF_FAILED(writeFrameTiles(&frame, nullptr));
    }
    m_invalidate = false;
    // Needs the hits and misses counted while the tiles were written, so it cannot move ahead of
    // them.
    applyCachePolicy(sample->time());
    Y_RETURN_IF_FAILED(frame.writeEnd());

    YSmartPtr<YMutableDictionary> attachments = YMutableDictionary::dictionary();
    attachments->setObjectForKey(debugInfo(), key("debugInfo"));
    m_output = YMediaSample::sampleWithBytes(m_outputType, bits->bytes(), bits->length(), 0, attachments,
                                             sample->time());
    m_lastStreamBytes = bits->length();
    if (wroteTables)
        m_tablesFlag = false;
    if (wroteFactor)
        m_factorFlag = false;
    // A cache reset made after the header was not announced in this frame, so its flag must
    // survive for the next one.
    if (wroteReset && !m_resetAfterHeader)
        m_cacheResetFlag = false;

    ++m_frameCounter;
    // Replaced only now, since classification above compared against the older sample. A frame
    // that failed earlier leaves the last good one in place.
    m_previousSample = sample;
    m_previousPitch = pitch;
    markPreviousDirty(rectItems, rectCount);
    return kYResultOK;
}

YSmartPtr<YString> VKPYVSEncoder::debugInfo() const {
    char head[96];
    // The longest text is 60 characters, three numbers of at most 11 plus 27 of labels and line
    // ends, so it fits with its terminator.
    std::snprintf(head, sizeof head, "QMode: %d\nQLevel: %d\nQFactor: %d\n", m_qualityMode, m_level, m_quantFactor);
    std::string text = head;
    if (m_cachePolicy.on)
        text += "[Cache]";
    if (m_openCLActive)
        text += "[OpenCL]";
    else
        text += std::string("\nOptimizations: ") + (m_kernels ? m_kernels->name : "");
    // Fixed text, added whatever is switched on; the bracketed words above show the actual state.
    text += "\n+CACHE\n+CACHE_DISABLING\n+OPENCL\n+CHECK_DIRTY";
    return YString::stringWithUTF8String(text.c_str());
}
