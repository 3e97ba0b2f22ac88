/*
 * Encodes YV12 frames to H.264 through VA-API, written once as a template for both library
 * generations. setInputType builds the display, config, surfaces, context and coded buffers;
 * processSample then copies a frame into a ring surface, submits its parameter buffers, waits, and
 * queues the coded result for takeSample. A changed bit rate or quality takes effect at a forced
 * IDR frame, a changed profile or level by a full rebuild. The calls that change settings, encode
 * or fetch output lock one mutex, and the helpers take no lock of their own.
 */
#include "media/YLibVAH264EncImpl.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/YArray.h"
#include "foundation/YData.h"
#include "foundation/YLocker.h"
#include "foundation/YLogger.h"
#include "foundation/YString.h"
#include "media/YMediaSample.h"
#include "media/YMediaSampleBuffer.h"
#include "media/YMediaType.h"
#include "media/YRawVideoConverter.h"

namespace {

constexpr const char* kLibVAH264EncImplTag = "YLibVAH264Enc";
constexpr int32_t kLibVAH264EncImplDebug = 3;

// VA-API values the encoder uses (the same in both generations).
constexpr int kEntrypointEncSlice = 6;
// Has to be ruled out before an attribute's value is read as modes or counts. The RT format needs
// no such test, since this value lacks the YUV420 bit.
constexpr uint32_t kAttribNotSupported = 0x80000000;
constexpr int kAttribRTFormat = 0;
constexpr int kAttribRateControl = 5;
constexpr int kAttribPackedHeaders = 10;
constexpr int kAttribInterlaced = 11;
constexpr int kAttribMaxRefFrames = 13;
constexpr int kAttribMaxSlices = 14;
constexpr int kAttribSliceStructure = 15;
constexpr int kAttribMacroblockInfo = 16;
constexpr uint32_t kRTFormatYUV420 = 0x1;
constexpr int kBufferCoded = 21;
constexpr int kBufferSequence = 22;
constexpr int kBufferPicture = 23;
constexpr int kBufferSlice = 24;
constexpr int kBufferPackedHeaderParameter = 25;
constexpr int kBufferPackedHeaderData = 26;
constexpr int kBufferMisc = 27;
constexpr uint32_t kMiscRateControl = 1;
constexpr uint32_t kPackedSequence = 1, kPackedPicture = 2, kPackedSlice = 3;
constexpr uint32_t kPackedSliceBit = 0x4;
constexpr uint32_t kPictureInvalid = 0x1;
constexpr uint32_t kPictureShortTermReference = 0x8;
constexpr uint32_t kInvalidID = 0xFFFFFFFF;
constexpr uint32_t kFourccNV12 = 0x3231564E;  // 'N' 'V' '1' '2'
constexpr uint32_t kMaxFrameNum = 131072;
constexpr int64_t kMaxBitsPerSecond = 8000000;

void logStatus(const char* call, int status) {
    logMessage(kLibVAH264EncImplTag, nullptr, kLibVAH264EncImplDebug, "%s failed (%d)", call, status);
}

struct NamedBit {
    uint32_t bit;
    const char* name;
};

void logBits(uint32_t value, std::initializer_list<NamedBit> bits) {
    for (const NamedBit& b : bits)
        if (value & b.bit)
            logMessage(kLibVAH264EncImplTag, nullptr, kLibVAH264EncImplDebug, "%s", b.name);
}

template <class Picture>
void invalidate(Picture& picture) {
    picture.picture_id = kInvalidID;
    picture.flags = kPictureInvalid;
}

// Recursive partition sort of pictures by a key, descending or ascending.
template <class Picture, class Key>
void partitionSort(Picture* pictures, int left, int right, Key key, bool descending) {
    if (left >= right)
        return;
    // The key is copied out because the swaps move the pivot picture. Both scans stop at a key
    // equal to the pivot, which keeps them inside the range. For keys 3, 1, 2 in descending order
    // the pivot is 1, the scans stop at 1 and 2, and the swap gives 3, 2, 1.
    const auto pivot = key(pictures[(left + right) / 2]);
    int i = left, j = right;
    auto before = [&](const Picture& p) { return descending ? key(p) > pivot : key(p) < pivot; };
    auto after = [&](const Picture& p) { return descending ? key(p) < pivot : key(p) > pivot; };
    while (i <= j) {
        while (before(pictures[i]))
            ++i;
        while (after(pictures[j]))
            --j;
        if (i <= j)
            std::swap(pictures[i++], pictures[j--]);
    }
    partitionSort(pictures, left, j, key, descending);
    partitionSort(pictures, i, right, key, descending);
}

// True when rows of `rowBytes` at `offset`, `pitch` apart, lie within length.
bool planeFits(int64_t offset, int64_t pitch, int64_t rows, int64_t rowBytes, uint64_t length) {
    if (offset < 0 || pitch < rowBytes || rows <= 0 || rowBytes <= 0)
        return false;
    // The last row needs only its own bytes, not a full pitch: 4 rows of 10 bytes, 16 apart, at
    // offset 0 need 3 * 16 + 10 = 58 bytes.
    return uint64_t(offset) + uint64_t(rows - 1) * uint64_t(pitch) + uint64_t(rowBytes) <= length;
}

}  // namespace

// The queue, pool and converter are made once here and outlive tear-downs, so samples already
// coded can still be taken after a rebuild.
template <class Library>
YLibVAH264EncT<Library>::YLibVAH264EncT() {
    resetState();
    m_queue = YMutableArray::array();
    m_pool = YMediaSampleBufferPool::pool();
    m_converter = YRawVideoConverter::create();
    logMessage(kLibVAH264EncImplTag, nullptr, kLibVAH264EncImplDebug, "ctor");
}

// Takes no lock, so no other thread may still be using the encoder.
template <class Library>
YLibVAH264EncT<Library>::~YLibVAH264EncT() {
    tearDownVA();
    logMessage(kLibVAH264EncImplTag, nullptr, kLibVAH264EncImplDebug, "dtor");
}

// Each interface is a base class that may have an address of its own inside the object, so the
// pointer is cast to that base before it becomes a void pointer.
template <class Library>
void* YLibVAH264EncT<Library>::queryClass(const char* typeName) {
    if (void* p = Base::queryClass(typeName))
        return p;
    if (void* p = yInterfaceQuery<MHardwareCodecParams>(static_cast<MHardwareCodecParams*>(this), typeName))
        return p;
    if (void* p = yInterfaceQuery<MH264EncoderParams>(static_cast<MH264EncoderParams*>(this), typeName))
        return p;
    if (void* p = yInterfaceQuery<MEncoderRateControl>(static_cast<MEncoderRateControl*>(this), typeName))
        return p;
    return yInterfaceQuery<MEncoderQualityControl>(static_cast<MEncoderQualityControl*>(this), typeName);
}

template <class Library>
YSmartPtr<YString> YLibVAH264EncT<Library>::name() {
    return YString::stringWithUTF8String("YLibVA hw");
}

template <class Library>
void YLibVAH264EncT<Library>::setLibrary(YSmartPtr<Library> library) {
    YLocker lock(m_mutex);
    m_library = library;
}

template <class Library>
void* YLibVAH264EncT<Library>::vaDisplay() const {
    return m_display ? m_display->vaDisplay() : nullptr;
}

// Frame types and the picture order count.

template <class Library>
int YLibVAH264EncT<Library>::frameType(int64_t n, int intraPeriod, int idrPeriod, int ipPeriod, bool forceIDR,
                                       int64_t* displayOrder) {
    // A forced IDR frame leaves the schedule alone: n keeps counting, so the next scheduled one
    // still falls at its usual n.
    if (forceIDR) {
        *displayOrder = n;
        return kFrameIDR;
    }
    if (intraPeriod == 1) {
        *displayOrder = n;
        const bool idr = idrPeriod == 0 ? n == 0 : n % idrPeriod == 0;
        return idr ? kFrameIDR : kFrameI;
    }
    // g is the position in the IDR cycle. For periods 60 and 3 the cycle has 61 frames, the IDR
    // frame and 20 groups of three. If either period is 0, g stays n and only frame 0 is a
    // scheduled IDR frame.
    int64_t g = n;
    if (intraPeriod != 0 && idrPeriod != 0)
        g = n % (idrPeriod + (ipPeriod != 1 ? 1 : 0));
    if (g == 0) {
        *displayOrder = n;
        return kFrameIDR;
    }
    if (ipPeriod != 0 && (g - 1) % ipPeriod != 0) {
        *displayOrder = n - 1;
        return kFrameB;
    }
    *displayOrder = n + ipPeriod - 1;
    if (g >= 2 && intraPeriod != 0 &&
        ((ipPeriod == 1 && g % intraPeriod == 0) ||
         (ipPeriod >= 2 && ((g - 1) / ipPeriod) % (intraPeriod / ipPeriod) == 0)))
        return kFrameI;
    return kFrameP;
}

// Extends an order count cut to 9 bits to its full value by comparing it with the last frame that
// was not a B frame: a large jump means that the low part wrapped. With 510 before and 1 now, the
// high part grows from 0 to 512 and the result is 513. An IDR frame starts again from zero.
template <class Library>
int32_t YLibVAH264EncT<Library>::pictureOrderCount(uint32_t lsb, int type) {
    const int32_t previousMsb = type == kFrameIDR ? 0 : m_previousPOCMsb;
    const uint32_t previousLsb = type == kFrameIDR ? 0 : m_previousPOCLsb;
    int32_t msb = previousMsb;
    if (lsb < previousLsb && previousLsb - lsb >= 256)
        msb = previousMsb + 512;
    else if (lsb > previousLsb && lsb - previousLsb > 256)
        msb = previousMsb - 512;
    if (type != kFrameB) {
        m_previousPOCMsb = msb;
        m_previousPOCLsb = lsb;
    }
    return msb + int32_t(lsb);
}

// Codes 2 and 3 both select the main profile, so a 3 reads back from profile() as 2. setProfile
// stores any code; an unknown one becomes -1 here, when initEncoder is about to ask the driver.
template <class Library>
int YLibVAH264EncT<Library>::vaProfileForCode(int32_t code) {
    switch (code) {
    case 1:
        return kVAProfileConstrainedBaseline;
    case 2:
    case 3:
        return kVAProfileMain;
    case 4:
        return kVAProfileHigh;
    default:
        return -1;
    }
}

template <class Library>
const char* YLibVAH264EncT<Library>::rateControlModeName(uint32_t mode) {
    switch (mode) {
    case 0x1:
        return "NONE";
    case 0x2:
        return "CBR";
    case 0x4:
        return "VBR";
    case 0x8:
        return "VCM";
    case 0x10:
        return "CQP";
    case 0x20:
        return "VBR_CONSTRAINED";
    default:
        return "Unknown";
    }
}

// 0.8 gives 80, and 1.7 is held at 100. NaN is sorted out first because it would pass through the
// clamp, and converting it to an integer is undefined.
template <class Library>
uint32_t YLibVAH264EncT<Library>::targetPercentage(double quality) {
    if (std::isnan(quality))
        return 100;
    return uint32_t(std::clamp(std::round(100.0 * quality), 0.0, 100.0));
}

// False for 0.40 and 1.7, true for 1.8 and 2.0. When it is false, render() records no ids and the
// encoder does not destroy the buffers after rendering.
template <class Library>
bool YLibVAH264EncT<Library>::picturesNeedDestroy() const {
    return m_major > 1 || (m_major == 1 && m_minor > 7);
}

// Controls.

template <class Library>
YResult YLibVAH264EncT<Library>::profile(int32_t* outProfile, int32_t* outLevel) {
    YLocker lock(m_mutex);
    // Reports the profile set up with the driver, not the one asked for: after setProfile the old
    // one shows until a frame rebuilds the encoder, and 0 is answered before any set-up. The level
    // is the requested one, 0 included.
    if (outProfile)
        *outProfile = m_vaProfile == kVAProfileHigh                    ? 4
                      : m_vaProfile == kVAProfileConstrainedBaseline ? 1
                      : m_vaProfile == kVAProfileMain                ? 2
                                                                     : 0;
    if (outLevel)
        *outLevel = m_level;
    return kYResultOK;
}

// Only notes the request. The VA config is created for one profile, so the next processSample
// rebuilds the encoder; equal values cost no rebuild.
template <class Library>
YResult YLibVAH264EncT<Library>::setProfile(int32_t code, int32_t level) {
    YLocker lock(m_mutex);
    if (code != m_profileCode || level != m_level) {
        logMessage(kLibVAH264EncImplTag, nullptr, kLibVAH264EncImplDebug, "Set profile to %d, level to %d",
                   code, level);
        m_profileCode = code;
        m_level = level;
        m_reconfigure = true;
    }
    return kYResultOK;
}

template <class Library>
int64_t YLibVAH264EncT<Library>::bitrate() {
    YLocker lock(m_mutex);
    return m_bitsPerSecond >> 3;
}

// The cap is tested before the multiplication, so a huge value cannot overflow: 250000 bytes
// become 2000000 bits, and anything above 1000000 bytes becomes 8000000 bits. A change forces an
// IDR frame, since the rate reaches the driver only through renderSequence, which encodeFrame
// calls for IDR frames alone.
template <class Library>
YResult YLibVAH264EncT<Library>::setBitrate(int64_t bytesPerSecond) {
    YLocker lock(m_mutex);
    const int64_t bits = bytesPerSecond > kMaxBitsPerSecond / 8 ? kMaxBitsPerSecond : bytesPerSecond * 8;
    if (bits != m_bitsPerSecond) {
        m_bitsPerSecond = bits;
        m_forceIDR = true;
    }
    return kYResultOK;
}

template <class Library>
double YLibVAH264EncT<Library>::quality() {
    YLocker lock(m_mutex);
    return m_quality;
}

template <class Library>
void YLibVAH264EncT<Library>::setQuality(double quality) {
    YLocker lock(m_mutex);
    // NaN is unequal even to itself, so setting it forces an IDR frame each time. Like the bit
    // rate, the quality is sent only with an IDR frame.
    if (!(quality == m_quality)) {
        m_quality = quality;
        m_forceIDR = true;
    }
}

// Output.

template <class Library>
YSmartPtr<YMediaSample> YLibVAH264EncT<Library>::takeSample() {
    YLocker lock(m_mutex);
    if (m_queue->count() == 0)
        return nullptr;
    // Held by a smart pointer before it leaves the queue, whose reference may be the last one.
    YSmartPtr<YMediaSample> sample = yQueryPtr<YMediaSample>(m_queue->objectAtIndex(0).get());
    m_queue->removeObjectAtIndex(0);
    return sample;
}

template <class Library>
YSmartPtr<YArray> YLibVAH264EncT<Library>::supportedOutputTypes() {
    YSmartPtr<YMutableArray> types = YMutableArray::array();
    types->addObject(YMediaType::videoType(kYMediaTypeH264).get());
    return types;
}

// Renewed by encodeFrame at IDR frames; a tear-down does not clear it.
template <class Library>
YSmartPtr<YMediaType> YLibVAH264EncT<Library>::outputType() {
    YLocker lock(m_mutex);
    return m_outputType;
}

template <class Library>
YResult YLibVAH264EncT<Library>::setOutputType(YMediaType* type) {
    return type && type->subtype() == kYMediaTypeH264 ? kYResultOK : kYResultFail;
}

// Set-up.

template <class Library>
YResult YLibVAH264EncT<Library>::setInputType(YMediaType* type) {
    YLocker lock(m_mutex);
    if (!type || type->subtype() != kYMediaTypeYV12 || !type->hasAttribute(kYMediaTypeWidth) ||
        !type->hasAttribute(kYMediaTypeHeight))
        return kYResultFail;
    const int64_t width = type->intAttribute(kYMediaTypeWidth), height = type->intAttribute(kYMediaTypeHeight);
    // The coded size must fit the parameter structures' 16-bit macroblock counts.
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384)
        return kYResultFail;
    return setFrameSize(width, height);
}

// H.264 codes whole 16-pixel macroblocks, so both sides are rounded up: 1920x1080 is coded as
// 1920x1088, and fillSequence crops the 8 extra rows as 4 units of two.
template <class Library>
YResult YLibVAH264EncT<Library>::setFrameSize(int64_t width, int64_t height) {
    const int64_t codedWidth = (width + 15) / 16 * 16, codedHeight = (height + 15) / 16 * 16;
    if (codedWidth != width || codedHeight != height)
        logMessage(kLibVAH264EncImplTag, nullptr, kLibVAH264EncImplDebug,
                   "Source frame is %dx%d and will be cropped to %dx%d by encoder", int(width), int(height),
                   int(codedWidth), int(codedHeight));
    YResult result = initVA();
    if (result == kYResultOK)
        result = setupEncode(codedWidth, codedHeight, width, height);
    // Cleared after a failure too. When initVA fails during a rebuild, the size is left at 0 and
    // processSample refuses samples until setInputType succeeds.
    m_reconfigure = false;
    return result;
}

template <class Library>
YResult YLibVAH264EncT<Library>::initVA() {
    logMessage(kLibVAH264EncImplTag, nullptr, kLibVAH264EncImplDebug, "initVA");
    if (m_display)
        tearDownVA();
    // A library given through setLibrary is kept; the shared one is only the default.
    if (!m_library)
        m_library = Library::sharedLibrary();
    m_display = createDisplay(m_library);
    if (!m_display || m_display->open() != kYResultOK)
        return kYResultFail;
    return initEncoder();
}

// Settles the profile and collects in m_attributes the configuration that setupEncode passes to
// vaCreateConfig. An early return leaves partial results in the members, to be cleared by the next
// tear-down.
template <class Library>
YResult YLibVAH264EncT<Library>::initEncoder() {
    void* dpy = vaDisplay();
    int status = va().vaInitialize(dpy, &m_major, &m_minor);
    if (status != 0) {
        logStatus("vaInitialize", status);
        return kYResultFail;
    }
    logMessage(kLibVAH264EncImplTag, nullptr, kLibVAH264EncImplDebug,
               "LibVA version is %d, requested version is %d", m_major, Library::kRequiredMajorVersion);
    if (m_major != Library::kRequiredMajorVersion) {
        logMessage(kLibVAH264EncImplTag, nullptr, kLibVAH264EncImplDebug,
                   "Version mismatch, if possible, going to try another version");
        return kYResultFail;
    }

    const int maxEntrypoints = std::max(va().vaMaxNumEntrypoints(dpy), 0);
    // The spare element gives data() real storage even when the driver announces no entry points.
    std::vector<typename Library::Entrypoint> entrypoints(size_t(maxEntrypoints) + 1);
    m_vaProfile = vaProfileForCode(m_profileCode);
    int count = 0;
    va().vaQueryConfigEntrypoints(dpy, static_cast<typename Library::Profile>(m_vaProfile), entrypoints.data(),
                                  &count);
    // Holds the driver's count to the number it announced, so the search stays inside the vector.
    // If count is still 0, the profile ends as unsupported, because none_of is true for an empty
    // range.
    count = std::clamp(count, 0, maxEntrypoints);
    if (std::none_of(entrypoints.begin(), entrypoints.begin() + count,
                     [](auto e) { return int(e) == kEntrypointEncSlice; })) {
        m_vaProfile = -1;
        logMessage(kLibVAH264EncImplTag, nullptr, kLibVAH264EncImplDebug,
                   "Current hardware does not support H264 encoding: can't find VAEntrypointEncSlice for "
                   "H264 profiles");
        return kYResultFail;
    }
    // writeSPS puts bit 0 of m_constraintBits out first, so the byte after the profile is C0 for
    // 0x3, 40 for 0x2 and 10 for 0x8.
    switch (m_vaProfile) {
    case kVAProfileHigh:
        logMessage(kLibVAH264EncImplTag, nullptr, kLibVAH264EncImplDebug, "Use profile VAProfileH264High");
        m_constraintBits = 0x8;
        break;
    case kVAProfileConstrainedBaseline:
        logMessage(kLibVAH264EncImplTag, nullptr, kLibVAH264EncImplDebug,
                   "Use profile VAProfileH264ConstrainedBaseline");
        m_constraintBits = 0x3;
        break;
    case kVAProfileMain:
        logMessage(kLibVAH264EncImplTag, nullptr, kLibVAH264EncImplDebug, "Use profile VAProfileH264Main");
        m_constraintBits = 0x2;
        break;
    // Met only when the driver lists the entry point for -1, the value of an unknown profile code.
    default:
        logMessage(kLibVAH264EncImplTag, nullptr, kLibVAH264EncImplDebug,
                   "Unknow profile; set to Constrained Baseline");
        m_vaProfile = kVAProfileConstrainedBaseline;
        m_constraintBits = 0x3;
        break;
    }

    std::vector<typename Library::ConfigAttrib> attributes(Library::kConfigAttributeCount);
    // Each attribute sits at the index of its own type, which lets value() below look it up
    // directly.
    for (int i = 0; i < Library::kConfigAttributeCount; ++i)
        attributes[size_t(i)].type = static_cast<typename Library::AttribType>(i);
    status = va().vaGetConfigAttributes(dpy, static_cast<typename Library::Profile>(m_vaProfile),
                                        static_cast<typename Library::Entrypoint>(kEntrypointEncSlice),
                                        attributes.data(), Library::kConfigAttributeCount);
    if (status != 0) {
        logStatus("vaGetConfigAttributes", status);
        return kYResultFail;
    }
    auto value = [&](int type) { return attributes[size_t(type)].value; };
    auto append = [&](int type, uint32_t v) {
        typename Library::ConfigAttrib attribute{};
        attribute.type = static_cast<typename Library::AttribType>(type);
        attribute.value = v;
        m_attributes.push_back(attribute);
    };

    if (!(value(kAttribRTFormat) & kRTFormatYUV420)) {
        logMessage(kLibVAH264EncImplTag, nullptr, kLibVAH264EncImplDebug,
                   "Desired YUV420 RT format not found");
        return kYResultFail;
    }
    append(kAttribRTFormat, kRTFormatYUV420);

    if (value(kAttribRateControl) != kAttribNotSupported) {
        const uint32_t modes = value(kAttribRateControl);
        logMessage(kLibVAH264EncImplTag, nullptr, kLibVAH264EncImplDebug,
                   "Supported rate control modes (0x%x):", modes);
        logBits(modes, {{0x1, "  NONE"}, {0x2, "  CBR"}, {0x4, "  VBR"}, {0x8, "  VCM"}, {0x10, "  CQP"},
                        {0x20, "  VBR_CONSTRAINED"}});
        // The first mode in this order that the driver offers wins, not the lowest bit: for 0x12,
        // CBR and CQP, the choice is 0x10, CQP.
        uint32_t chosen = 0;
        for (uint32_t mode : {0x4u, 0x10u, 0x20u, 0x2u, 0x8u, 0x1u})
            if (!chosen && (modes & mode))
                chosen = mode;
        if (!chosen) {
            logMessage(kLibVAH264EncImplTag, nullptr, kLibVAH264EncImplDebug, "Rate control mode not found");
            return kYResultFail;
        }
        logMessage(kLibVAH264EncImplTag, nullptr, kLibVAH264EncImplDebug, "Rate control mode %s",
                   rateControlModeName(chosen));
        append(kAttribRateControl, chosen);
    }

    if (value(kAttribPackedHeaders) != kAttribNotSupported) {
        const uint32_t packed = value(kAttribPackedHeaders);
        logMessage(kLibVAH264EncImplTag, nullptr, kLibVAH264EncImplDebug, "Packed headers supported");
        m_packedHeaders = true;
        // Taken before the append, so it names the entry that renderSlice later reads: 2 after a
        // rate control entry, 1 without one.
        m_packedHeaderIndex = m_attributes.size();
        logBits(packed, {{0x1, "  Packed sequence headers supported"}, {0x2, "  Packed picture headers supported"},
                         {0x4, "  Packed slice headers supported"}, {0x8, "  Packed misc headers supported"}});
        append(kAttribPackedHeaders, packed & 0xF);
    }

    if (value(kAttribInterlaced) != kAttribNotSupported) {
        const uint32_t modes = value(kAttribInterlaced);
        logMessage(kLibVAH264EncImplTag, nullptr, kLibVAH264EncImplDebug,
                   "Support interlacing modes (0x%x):", modes);
        logBits(modes, {{0x1, "  VA_ENC_INTERLACED_FRAME"}, {0x2, "  VA_ENC_INTERLACED_FIELD"},
                        {0x4, "  VA_ENC_INTERLACED_MBAFF"}, {0x8, "  VA_ENC_INTERLACED_PAFF"}});
        append(kAttribInterlaced, 0);
    }

    if (value(kAttribMaxRefFrames) != kAttribNotSupported) {
        // The low half limits list 0 and the high half list 1: 0x00010002 allows two and one.
        // Without the attribute, one for each stays from resetState.
        m_maxReferences = value(kAttribMaxRefFrames);
        logMessage(kLibVAH264EncImplTag, nullptr, kLibVAH264EncImplDebug,
                   "Supported %d RefPicList0 and %d RefPicList1", int(m_maxReferences & 0xFFFF),
                   int(m_maxReferences >> 16));
    }
    // The remaining attributes are only logged and do not enter the configuration.
    if (value(kAttribMaxSlices) != kAttribNotSupported)
        logMessage(kLibVAH264EncImplTag, nullptr, kLibVAH264EncImplDebug, "Supported %d slices\n",
                   int(value(kAttribMaxSlices)));
    if (value(kAttribSliceStructure) != kAttribNotSupported) {
        const uint32_t structures = value(kAttribSliceStructure);
        logMessage(kLibVAH264EncImplTag, nullptr, kLibVAH264EncImplDebug,
                   "Supported slice structures (0x%x):", structures);
        if (Library::kRequiredMajorVersion >= 1)
            logBits(structures, {{0x10, "  VA_ENC_SLICE_STRUCTURE_ARBITRARY_ROWS"}});
        logBits(structures, {{0x1, "  VA_ENC_SLICE_STRUCTURE_POWER_OF_TWO_ROWS"},
                             {0x2, "  VA_ENC_SLICE_STRUCTURE_ARBITRARY_MACROBLOCKS"}});
    }
    if (value(kAttribMacroblockInfo) != kAttribNotSupported)
        logMessage(kLibVAH264EncImplTag, nullptr, kLibVAH264EncImplDebug, "Macroblock info supported");
    return kYResultOK;
}

// The order is fixed: the context takes the config and the surfaces, and the coded buffers are
// created in the context. A failure returns at once and leaves the ids made so far in the members,
// where tearDownVA finds them.
template <class Library>
YResult YLibVAH264EncT<Library>::setupEncode(int64_t codedWidth, int64_t codedHeight, int64_t width, int64_t height) {
    logMessage(kLibVAH264EncImplTag, nullptr, kLibVAH264EncImplDebug, "setupEncode");
    m_codedWidth = codedWidth;
    m_codedHeight = codedHeight;
    m_width = width;
    m_height = height;
    void* dpy = vaDisplay();
    int status = va().vaCreateConfig(dpy, static_cast<typename Library::Profile>(m_vaProfile),
                                     static_cast<typename Library::Entrypoint>(kEntrypointEncSlice),
                                     m_attributes.data(), int(m_attributes.size()), &m_config);
    if (status != 0) {
        logStatus("vaCreateConfig", status);
        return kYResultFail;
    }
    status = va().vaCreateSurfaces(dpy, kRTFormatYUV420, unsigned(codedWidth), unsigned(codedHeight), m_surfaces,
                                   kRingSize, nullptr, 0);
    if (status != 0) {
        logStatus("vaCreateSurfaces", status);
        return kYResultFail;
    }
    status = va().vaCreateContext(dpy, m_config, int(codedWidth), int(codedHeight), 1, m_surfaces, kRingSize,
                                  &m_context);
    if (status != 0) {
        logStatus("vaCreateContext", status);
        return kYResultFail;
    }
    // This is 400 bytes for each 256-pixel macroblock, against 384 in raw 4:2:0. For 1920x1088 it
    // gives 8160 macroblocks and 3264000 bytes; 16384x16384 gives 419430400, which still fits 32
    // bits.
    const uint64_t codedBytes = uint64_t(codedWidth) * uint64_t(codedHeight) * 400 / 256;
    for (uint32_t& buffer : m_codedBuffers)
        if (createBuffer(kBufferCoded, uint32_t(codedBytes), nullptr, &buffer) != kYResultOK)
            return kYResultFail;
    return kYResultOK;
}

// VA objects go while the VA display is alive, then vaTerminate and close() follow, and resetState
// forgets the ids last so that none is destroyed twice.
template <class Library>
void YLibVAH264EncT<Library>::tearDownVA() {
    if (m_library && vaDisplay()) {
        destroyPictureBuffers();
        destroyVAObjects();
    }
    terminateDisplay();
    resetState();
}

// An id of 0 stands for never created. The surfaces come from one call, so the first speaks for
// the whole ring; the coded buffers are made one at a time and the ring may be filled only in
// part, hence the check on each. The ids are not cleared here, so resetState must follow.
template <class Library>
void YLibVAH264EncT<Library>::destroyVAObjects() {
    void* dpy = vaDisplay();
    if (m_surfaces[0])
        va().vaDestroySurfaces(dpy, m_surfaces, kRingSize);
    if (m_codedBuffers[0])
        for (uint32_t buffer : m_codedBuffers)
            if (buffer)
                va().vaDestroyBuffer(dpy, buffer);
    if (m_context)
        va().vaDestroyContext(dpy, m_context);
    if (m_config)
        va().vaDestroyConfig(dpy, m_config);
}

// vaTerminate comes before close(), because the VA display works over the connection that close()
// gives up. A display without a VA handle is only closed.
template <class Library>
void YLibVAH264EncT<Library>::terminateDisplay() {
    if (!m_display)
        return;
    if (m_library && m_display->vaDisplay())
        va().vaTerminate(m_display->vaDisplay());
    m_display->close();
    m_display = nullptr;
}

// Empties what belongs to one set-up, while the library, profile code, level, bit rate, quality
// and queued samples stay for the next.
template <class Library>
void YLibVAH264EncT<Library>::resetState() {
    m_display = nullptr;
    m_vaProfile = -1;
    m_constraintBits = 0;
    m_attributes.clear();
    m_packedHeaders = false;
    m_packedHeaderIndex = 0;
    m_maxReferences = 0x00010001;
    m_config = m_context = 0;
    std::fill(std::begin(m_surfaces), std::end(m_surfaces), 0u);
    std::fill(std::begin(m_codedBuffers), std::end(m_codedBuffers), 0u);
    m_codedWidth = m_codedHeight = m_width = m_height = 0;
    m_frameCount = m_displayOrder = m_lastIDRDisplayOrder = 0;
    m_shortTermReferences = 0;
    m_frameNum = 0;
    m_pictureBuffers.clear();
    m_major = m_minor = 0;
    std::memset(m_references, 0, sizeof(m_references));
    std::memset(m_listP, 0, sizeof(m_listP));
    std::memset(m_listB0, 0, sizeof(m_listB0));
    std::memset(m_listB1, 0, sizeof(m_listB1));
    m_previousPOCMsb = 0;
    m_previousPOCLsb = 0;
    // These structures must start as zeros: fillSequence and the render methods set only some
    // fields, and the others go to the driver as they are.
    std::memset(&m_sequence, 0, sizeof(m_sequence));
    std::memset(&m_picture, 0, sizeof(m_picture));
    std::memset(&m_slice, 0, sizeof(m_slice));
    // The first frame after a set-up has no reference to predict from, so it must be an IDR frame.
    m_forceIDR = true;
}

// Buffers.

template <class Library>
YResult YLibVAH264EncT<Library>::createBuffer(int type, uint32_t size, void* data, uint32_t* outId) {
    // Passes the context, which is why setupEncode creates it before the coded buffers. With null
    // data the contents are undefined until something is written to the buffer.
    const int status = va().vaCreateBuffer(vaDisplay(), m_context, static_cast<typename Library::BufferType>(type),
                                           size, 1, data, outId);
    if (status != 0) {
        logStatus("vaCreateBuffer", status);
        return kYResultFail;
    }
    return kYResultOK;
}

template <class Library>
YResult YLibVAH264EncT<Library>::render(uint32_t* ids, int count) {
    const int status = va().vaRenderPicture(vaDisplay(), m_context, ids, count);
    if (status != 0) {
        logStatus("vaRenderPicture", status);
        return kYResultFail;
    }
    // Recorded for destroyPictureBuffers. The coded buffers do not pass through here and live
    // until the tear-down.
    if (picturesNeedDestroy())
        m_pictureBuffers.insert(m_pictureBuffers.end(), ids, ids + count);
    return kYResultOK;
}

// encodeFrame calls this after vaSyncSurface, as the driver may read the buffers until then.
// Clearing the list keeps the next call from destroying them again.
template <class Library>
void YLibVAH264EncT<Library>::destroyPictureBuffers() {
    for (uint32_t id : m_pictureBuffers)
        va().vaDestroyBuffer(vaDisplay(), id);
    m_pictureBuffers.clear();
}

template <class Library>
YResult YLibVAH264EncT<Library>::renderPackedHeader(uint32_t type, const Header& header) {
    typename Library::PackedHeaderParameters parameters{};
    parameters.type = type;
    parameters.bit_length = header.bitLength;
    parameters.has_emulation_bytes = 0;
    uint32_t ids[2] = {};
    // The data size is the bit length rounded up to bytes: 77 bits give 84 / 8 = 10 bytes, the
    // last one partly used.
    if (createBuffer(kBufferPackedHeaderParameter, sizeof(parameters), &parameters, &ids[0]) != kYResultOK ||
        createBuffer(kBufferPackedHeaderData, uint32_t((header.bitLength + 7) / 8),
                     const_cast<uint8_t*>(header.bytes.data()), &ids[1]) != kYResultOK)
        return kYResultFail;
    return render(ids, 2);
}

// Parameter buffers.

template <class Library>
YResult YLibVAH264EncT<Library>::renderSequence(int64_t width, int64_t height) {
    fillSequence(m_sequence, m_level, uint32_t(m_bitsPerSecond), m_codedWidth, m_codedHeight, width, height);
    uint32_t ids[2] = {};
    using Misc = typename Library::MiscParameterBuffer;
    using RateControl = typename Library::RateControlParameters;
    // The misc buffer is a header directly followed by the rate control structure, so the second
    // part is written at sizeof(Misc).
    constexpr uint32_t kRateControlSize = uint32_t(sizeof(Misc) + sizeof(RateControl));
    if (createBuffer(kBufferSequence, sizeof(m_sequence), &m_sequence, &ids[0]) != kYResultOK ||
        createBuffer(kBufferMisc, kRateControlSize, nullptr, &ids[1]) != kYResultOK)
        return kYResultFail;
    void* mapped = nullptr;
    const int status = va().vaMapBuffer(vaDisplay(), ids[1], &mapped);
    if (status != 0 || !mapped) {
        logStatus("vaMapBuffer", status);
        return kYResultFail;
    }
    std::memset(mapped, 0, kRateControlSize);
    Misc header{};
    header.type = static_cast<decltype(header.type)>(kMiscRateControl);
    std::memcpy(mapped, &header, sizeof(Misc));
    RateControl rate{};
    // The target is a share of this maximum: at 2000000 bits and a quality of 0.8 it is 80
    // percent, or 1600000 bits a second.
    rate.bits_per_second = uint32_t(m_bitsPerSecond);
    rate.target_percentage = targetPercentage(m_quality);
    rate.window_size = 1000;
    rate.initial_qp = 26;
    rate.min_qp = 0;
    rate.basic_unit_size = 0;
    rate.rc_flags.value = 0;
    std::memcpy(static_cast<uint8_t*>(mapped) + sizeof(Misc), &rate, sizeof(RateControl));
    // Unmapped before rendering, so that the driver gets the finished contents.
    va().vaUnmapBuffer(vaDisplay(), ids[1]);
    return render(ids, 2);
}

template <class Library>
YResult YLibVAH264EncT<Library>::renderPicture(int type, uint32_t codedBuffer, uint32_t surface) {
    // Nine bits of the distance from the last IDR frame in display order: 3 for order 40 after an
    // IDR frame at 37, and 0 for the IDR frame itself.
    const uint32_t lsb = uint32_t(m_displayOrder - m_lastIDRDisplayOrder) & 0x1FF;
    const int32_t poc = pictureOrderCount(lsb, type);
    m_picture.CurrPic.picture_id = surface;
    m_picture.CurrPic.frame_idx = m_frameNum;
    m_picture.CurrPic.flags = 0;
    m_picture.CurrPic.TopFieldOrderCnt = poc;
    m_picture.CurrPic.BottomFieldOrderCnt = poc;
    // For an IDR frame all four slots are invalid, since encodeFrame has just set the count to 0;
    // later, slot 0 holds the single reference.
    for (int i = 0; i < 4; ++i) {
        if (i < m_shortTermReferences)
            m_picture.ReferenceFrames[i] = m_references[i];
        else
            invalidate(m_picture.ReferenceFrames[i]);
    }
    auto& fields = m_picture.pic_fields.bits;
    fields.idr_pic_flag = type == kFrameIDR;
    fields.reference_pic_flag = type != kFrameB;
    // Constrained baseline does not allow CABAC, so that profile uses CAVLC.
    fields.entropy_coding_mode_flag = m_vaProfile != kVAProfileConstrainedBaseline;
    fields.weighted_pred_flag = 0;
    fields.weighted_bipred_idc = 0;
    fields.constrained_intra_pred_flag = 0;
    fields.transform_8x8_mode_flag = 0;
    fields.deblocking_filter_control_present_flag = 1;
    fields.redundant_pic_cnt_present_flag = 0;
    fields.pic_order_present_flag = 0;
    fields.pic_scaling_matrix_present_flag = 0;
    m_picture.last_picture = 0;
    m_picture.pic_init_qp = 26;
    m_picture.coded_buf = codedBuffer;
    // Only the low 16 bits are passed, the width that fillSequence declares: 65537 is sent as 1.
    m_picture.frame_num = uint16_t(m_frameNum);
    uint32_t id = 0;
    if (createBuffer(kBufferPicture, sizeof(m_picture), &m_picture, &id) != kYResultOK)
        return kYResultFail;
    return render(&id, 1);
}

template <class Library>
void YLibVAH264EncT<Library>::updateRefPicLists(int type) {
    const int count = std::clamp(m_shortTermReferences, 0, 4);
    auto frameIdx = [](const Picture& p) { return p.frame_idx; };
    auto poc = [](const Picture& p) { return p.TopFieldOrderCnt; };
    if (type == kFrameP) {
        std::copy(m_references, m_references + count, m_listP);
        // Puts the highest frame_idx, the newest reference, first. With no references the right
        // bound is -1 and the sort returns at once.
        partitionSort(m_listP, 0, count - 1, frameIdx, true);
    } else if (type == kFrameB) {
        const int32_t current = m_picture.CurrPic.TopFieldOrderCnt;
        std::copy(m_references, m_references + count, m_listB0);
        std::copy(m_references, m_references + count, m_listB1);
        // List 0: earlier pictures first, nearest first, then the later ones ascending; list 1 the
        // other way round.
        partitionSort(m_listB0, 0, count - 1, poc, true);
        partitionSort(m_listB1, 0, count - 1, poc, false);
        // A stable partition keeps the sorted order within both groups. With the current picture
        // at 5 and references at 2, 4, 6 and 8, this step turns list 0 from 8 6 4 2 into 4 2 8 6,
        // and the next turns list 1 from 2 4 6 8 into 6 8 2 4.
        std::stable_partition(m_listB0, m_listB0 + count, [&](const Picture& p) { return poc(p) < current; });
        std::stable_partition(m_listB1, m_listB1 + count, [&](const Picture& p) { return poc(p) > current; });
        std::stable_sort(m_listB0, m_listB0 + count, [&](const Picture& a, const Picture& b) {
            return poc(a) >= current && poc(b) >= current && poc(a) < poc(b);
        });
        std::stable_sort(m_listB1, m_listB1 + count, [&](const Picture& a, const Picture& b) {
            return poc(a) <= current && poc(b) <= current && poc(a) > poc(b);
        });
    }
}

// Sends one slice that covers the whole picture, 8160 macroblocks for 1920x1088. m_sequence and
// m_picture must already be filled, as the packed slice header is built from them.
template <class Library>
YResult YLibVAH264EncT<Library>::renderSlice(int type) {
    updateRefPicLists(type);
    const int count = std::clamp(m_shortTermReferences, 0, 4);
    const uint32_t lsb = uint32_t(m_displayOrder - m_lastIDRDisplayOrder) & 0x1FF;
    m_slice.macroblock_address = 0;
    m_slice.num_macroblocks = uint32_t(m_codedWidth * m_codedHeight / 256);
    // Entries past the driver's maximum, and past the references there are, are invalid.
    auto fillList = [&](Picture* target, const Picture* source, uint32_t maximum) {
        // count is at most 4, so no more than four source entries are read, though eight are
        // written.
        const int valid = std::min<int>(count, int(std::min<uint32_t>(maximum, 8)));
        for (int i = 0; i < 8; ++i) {
            if (i < valid)
                target[i] = source[i];
            else
                invalidate(target[i]);
        }
    };
    if (type == kFrameP) {
        m_slice.slice_type = uint8_t(kSliceP);
        fillList(m_slice.RefPicList0, m_listP, m_maxReferences & 0xFFFF);
    } else if (type == kFrameB) {
        m_slice.slice_type = uint8_t(kSliceB);
        fillList(m_slice.RefPicList0, m_listB0, m_maxReferences & 0xFFFF);
        fillList(m_slice.RefPicList1, m_listB1, m_maxReferences >> 16);
    } else {
        m_slice.slice_type = uint8_t(kSliceI);
        // Two IDR pictures in a row must carry different ids, so each one after the first frame
        // adds 1; the cast takes 65535 back to 0.
        if (type == kFrameIDR && m_frameCount != 0)
            m_slice.idr_pic_id = uint16_t(m_slice.idr_pic_id + 1);
    }
    m_slice.slice_alpha_c0_offset_div2 = 0;
    m_slice.slice_beta_offset_div2 = 0;
    m_slice.direct_spatial_mv_pred_flag = 1;
    m_slice.pic_order_cnt_lsb = uint16_t(lsb);
    if (m_packedHeaders && m_packedHeaderIndex < m_attributes.size() &&
        (m_attributes[m_packedHeaderIndex].value & kPackedSliceBit)) {
        Header header;
        // A header that cannot be built or sent does not fail the frame; the slice parameters
        // still follow.
        if (buildSliceHeader(m_sequence, m_picture, m_slice, &header) == kYResultOK)
            (void)renderPackedHeader(kPackedSlice, header);
    }
    uint32_t id = 0;
    if (createBuffer(kBufferSlice, sizeof(m_slice), &m_slice, &id) != kYResultOK)
        return kYResultFail;
    return render(&id, 1);
}

template <class Library>
void YLibVAH264EncT<Library>::updateReferenceFrames(int type) {
    if (type == kFrameB)
        return;
    m_references[0] = m_picture.CurrPic;
    m_references[0].flags = kPictureShortTermReference;
    m_shortTermReferences = std::min(m_shortTermReferences + 1, 1);
    if (++m_frameNum > kMaxFrameNum)
        m_frameNum = 0;
}

// Encoding.

template <class Library>
YResult YLibVAH264EncT<Library>::samplePlanes(YMediaSample* sample, const uint8_t** planes, int32_t* pitches) {
    if (!sample || !sample->mediaType() || !sample->buffer())
        return kYResultFail;
    YMediaType* type = sample->mediaType();
    const int64_t width = type->intAttribute(kYMediaTypeWidth), height = type->intAttribute(kYMediaTypeHeight);
    // The surfaces and the cropping were made for one size, so a sample of another size is
    // refused.
    if (width != m_width || height != m_height || width <= 0 || height <= 0)
        return kYResultFail;
    const uint64_t length = sample->buffer()->length();
    const int64_t chromaWidth = (width + 1) / 2, chromaRows = (height + 1) / 2;
    // Listed as Y, U, V, the order uploadPlanes expects. The offsets come from the media type, so
    // the order of the planes in memory does not matter. Odd sizes round up: 5 pixels have 3
    // chroma samples.
    const struct {
        int32_t offsetKey, pitchKey;
        int64_t rows, rowBytes;
    } layout[3] = {{kYMediaTypeYOffset, kYMediaTypeYPitch, height, width},
                   {kYMediaTypeUOffset, kYMediaTypeUPitch, chromaRows, chromaWidth},
                   {kYMediaTypeVOffset, kYMediaTypeVPitch, chromaRows, chromaWidth}};
    const uint8_t* base = sample->buffer()->bytes();
    for (int i = 0; i < 3; ++i) {
        const int64_t offset = type->intAttribute(layout[i].offsetKey);
        const int64_t pitch = type->intAttribute(layout[i].pitchKey);
        if (!planeFits(offset, pitch, layout[i].rows, layout[i].rowBytes, length) || pitch > INT32_MAX)
            return kYResultFail;
        // Points into the sample's own buffer, so the sample must outlive the use of the planes.
        planes[i] = base + offset;
        pitches[i] = int32_t(pitch);
    }
    return kYResultOK;
}

template <class Library>
YResult YLibVAH264EncT<Library>::uploadFrame(YMediaSample* sample, uint32_t surface) {
    const uint8_t* planes[3];
    int32_t pitches[3];
    if (samplePlanes(sample, planes, pitches) != kYResultOK)
        return kYResultFail;
    return uploadPlanes(planes, pitches, surface);
}

// Writes through an image derived from the surface, so no separate copy into the surface follows.
// Once derived, the image is destroyed whether or not the mapping and the format check succeed.
template <class Library>
YResult YLibVAH264EncT<Library>::uploadPlanes(const uint8_t* const* planes, const int32_t* pitches,
                                              uint32_t surface) {
    void* dpy = vaDisplay();
    typename Library::Image image{};
    int status = va().vaDeriveImage(dpy, surface, &image);
    if (status != 0) {
        logStatus("vaDeriveImage", status);
        return kYResultFail;
    }
    YResult result = kYResultOK;
    void* mapped = nullptr;
    status = va().vaMapBuffer(dpy, image.buf, &mapped);
    if (status != 0 || !mapped) {
        logStatus("vaMapBuffer", status);
        result = kYResultFail;
    } else {
        if (image.format.fourcc == kFourccNV12 && image.num_planes >= 2) {
            // Only the frame's own size is written; the padding up to the coded size is left as it
            // was and lies in the cropped part.
            uint8_t* base = static_cast<uint8_t*>(mapped);
            (void)m_converter->convert_YV12_NV12(planes[0], pitches[0], planes[1], pitches[1], planes[2], pitches[2],
                                                 base + image.offsets[0], int32_t(image.pitches[0]),
                                                 base + image.offsets[1], int32_t(image.pitches[1]), int32_t(m_width),
                                                 int32_t(m_height));
        } else {
            result = kYResultFail;
        }
        va().vaUnmapBuffer(dpy, image.buf);
    }
    va().vaDestroyImage(dpy, image.image_id);
    return result;
}

template <class Library>
YResult YLibVAH264EncT<Library>::processSample(YMediaSample* sample, uint32_t) {
    YLocker lock(m_mutex);
    // The sample is checked before any VA call; a reconfiguration keeps the size.
    const uint8_t* planes[3];
    int32_t pitches[3];
    if (m_width <= 0 || samplePlanes(sample, planes, pitches) != kYResultOK)
        return kYResultFail;
    // The size is passed by value, which matters: the tear-down inside zeroes m_width and m_height
    // before setupEncode stores them again.
    if (m_reconfigure && setFrameSize(m_width, m_height) != kYResultOK)
        return kYResultFail;
    // A stored size does not prove that a context exists, as setupEncode stores it before its
    // first VA call.
    if (!m_context || !m_library)
        return kYResultFail;
    const YResult result = encodeFrame(sample, planes, pitches);
    // A frame that failed on its way leaves the driver's references unknown.
    if (result != kYResultOK)
        m_forceIDR = true;
    return result;
}

template <class Library>
YResult YLibVAH264EncT<Library>::encodeFrame(YMediaSample* sample, const uint8_t* const* planes,
                                             const int32_t* pitches) {
    void* dpy = vaDisplay();
    // Surfaces and coded buffers are used in turn. The previous reference's surface must stay
    // intact for the next P frame, so the ring needs at least two entries.
    const size_t slot = size_t(m_frameCount % kRingSize);
    const uint32_t surface = m_surfaces[slot], codedBuffer = m_codedBuffers[slot];
    // Done before vaBeginPicture, so a failure leaves no picture open; the frame count stays, and
    // the next sample gets the same slot.
    if (uploadPlanes(planes, pitches, surface) != kYResultOK)
        return kYResultFail;
    const int type = frameType(m_frameCount, kIntraPeriod, kIDRPeriod, kIPPeriod, m_forceIDR, &m_displayOrder);
    m_forceIDR = false;

    if (type == kFrameIDR) {
        // Frames after an IDR frame may not refer to earlier ones, so the references, the frame
        // number and the base of the order count all restart.
        m_shortTermReferences = 0;
        m_frameNum = 0;
        m_lastIDRDisplayOrder = m_displayOrder;
    }
    int status = va().vaBeginPicture(dpy, m_context, surface);
    if (status != 0) {
        logStatus("vaBeginPicture", status);
        return kYResultFail;
    }
    YResult rendered = kYResultOK;
    if (type == kFrameIDR) {
        // The sample's own width and height, which samplePlanes found equal to the set-up's.
        rendered = renderSequence(m_width, m_height);
        if (rendered == kYResultOK)
            rendered = renderPicture(type, codedBuffer, surface);
        // A new object, not the old one emptied, because the output type of samples already queued
        // was given the previous record.
        m_record = YMutableData::data();
        if (rendered == kYResultOK && m_packedHeaders) {
            Header sps, pps;
            // The record needs the SPS part before the PPS part. renderSequence and renderPicture
            // have to run earlier, as they fill the structures both headers are built from.
            if (buildSequenceHeader(m_sequence, m_vaProfile, m_constraintBits, m_record.get(), &sps) != kYResultOK ||
                renderPackedHeader(kPackedSequence, sps) != kYResultOK ||
                buildPictureHeader(m_picture, m_record.get(), &pps) != kYResultOK ||
                renderPackedHeader(kPackedPicture, pps) != kYResultOK)
                rendered = kYResultFail;
        }
        YSmartPtr<YMutableMediaType> output = YMutableMediaType::videoType(kYMediaTypeAVCC);
        output->setIntAttribute(kYMediaTypeWidth, int32_t(m_width));
        output->setIntAttribute(kYMediaTypeHeight, int32_t(m_height));
        output->setAttribute(kYMediaTypeExtraDataAVCC, m_record.get());
        m_outputType = output;
    } else {
        rendered = renderPicture(type, codedBuffer, surface);
    }
    if (rendered == kYResultOK)
        rendered = renderSlice(type);

    YResult result = rendered;
    // Called even when a parameter buffer failed, so that the picture begun above is closed before
    // the next one begins.
    status = va().vaEndPicture(dpy, m_context);
    if (status != 0) {
        logStatus("vaEndPicture", status);
        result = kYResultFail;
    }
    // Waits until the driver has finished with the surface; the coded buffer is read only after
    // that.
    status = va().vaSyncSurface(dpy, surface);
    if (status != 0) {
        logStatus("vaSyncSurface", status);
        result = kYResultFail;
    }
    YSmartPtr<YMediaSampleBufferPooled> buffer;
    if (result == kYResultOK) {
        void* mapped = nullptr;
        status = va().vaMapBuffer(dpy, codedBuffer, &mapped);
        if (status != 0) {
            logStatus("vaMapBuffer", status);
            result = kYResultFail;
        } else {
            buffer = m_pool->takeBuffer();
            using Segment = typename Library::CodedBufferSegment;
            // The driver may return a frame as several linked segments, which are joined in order.
            // They lie in mapped memory, so the buffer is unmapped only after the copy.
            for (auto* segment = static_cast<Segment*>(mapped); segment;
                 segment = static_cast<Segment*>(segment->next))
                if (segment->buf && segment->size)
                    buffer->appendBytes(segment->buf, segment->size);
            va().vaUnmapBuffer(dpy, codedBuffer);
        }
    }
    // Runs after a failure too, so the next frame moves on to the next slot; the reference noted
    // here is then dropped, since processSample forces an IDR frame.
    updateReferenceFrames(type);
    destroyPictureBuffers();
    ++m_frameCount;
    if (result != kYResultOK)
        return kYResultFail;

    if (annexBToLengthPrefixed(buffer->mutableBytes(), buffer->length()) != kYResultOK)
        return kYResultFail;
    // The sample keeps the input's time, and samples leave the queue in coding order.
    m_queue->addObject(YMediaSample::sampleWithBuffer(m_outputType.get(), buffer.get(), 8, nullptr, sample->time()).get());
    return kYResultOK;
}

// The members are defined in this source, so both generations must be instantiated here for other
// sources to link.
template class YLibVAH264EncT<YLibVA1>;
template class YLibVAH264EncT<YLibVA2>;
