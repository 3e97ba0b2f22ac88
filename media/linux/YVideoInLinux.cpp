/*
 * Turns frames of one display of a window-server connection into media samples, packed 32-bit or
 * planar 4:2:0, at the output size. Reported changes are scaled and merged into m_dirtyRects, and
 * that list drives the reading: readSample copies a frame only while the list holds something, and
 * empties it once the copy has succeeded. copy32 and copyYUV do the copying under a FrameLock,
 * with m_scratch between conversion and scaling. setOutputType and setCaptureDisplay must both
 * have run before readSample can deliver, and setState(kStateRun) registers for the change
 * reports.
 */
#include "media/linux/YVideoInLinux.h"

#include <pixman.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/YDictionary.h"
#include "foundation/YLocker.h"
#include "foundation/YLogger.h"
#include "foundation/YResultPosix.h"
#include "media/YMediaSample.h"
#include "media/YMediaSampleBuffer.h"
#include "media/YMediaType.h"
#include "media/YRawVideoConverter.h"
#include "media/YRectComputer.h"
#include "media/YRegion.h"
#include "media/YSampleInfoRects.h"

namespace {

constexpr const char* kVideoInLinuxTag = "YVideoInLinux";
constexpr int32_t kVideoInLinuxDebug = 3;
// A copy that answers this code is no failure to the caller: readSample turns it into 0 with no
// frame.
constexpr YResultValue kNoFrame = -120;
// pixman composites over 16-bit sizes.
constexpr int64_t kMaxSide = 32767;
constexpr size_t kDirtyStart = 8;

// Rounds up by integer division, for a value of 0 or more and a positive multiple: 1366 to a
// multiple of 8 is 1373 / 8 = 171, times 8 = 1368.
int64_t roundUp(int64_t value, int64_t multiple) {
    return (value + multiple - 1) / multiple * multiple;
}

// The comparisons are strict, so rectangles that only share an edge or a corner count as touching:
// x 0 with width 10 touches x 10, but not x 11.
bool touches(const YIntRect& r, const YIntRect& o) {
    return !(r.x + r.width < o.x || o.x + o.width < r.x || r.y + r.height < o.y || o.y + o.height < r.y);
}

// The smallest rectangle around both, which may include pixels that neither covers: {0,0,10,10}
// and {10,0,5,5} give {0,0,15,10}.
YIntRect boundingBox(const YIntRect& a, const YIntRect& b) {
    const int64_t x = std::min(a.x, b.x), y = std::min(a.y, b.y);
    return {x, y, std::max(a.x + a.width, b.x + b.width) - x, std::max(a.y + a.height, b.y + b.height) - y};
}

// The 4:2:0 layout for a width and height: Y pitch, U (= V) pitch, U offset, V offset, length.
struct PlanarLayout {
    int64_t yPitch, chromaPitch, uOffset, vOffset, length;
};

// Both sides are rounded up so that the chroma planes have whole rows and pitches. For 10x5 the Y
// pitch is 16, the chroma pitch 8 and the plane height 6, so U starts at 96, V at 96 + 24 = 120,
// and the length is 144.
PlanarLayout planarLayout(int64_t width, int64_t height) {
    PlanarLayout layout{};
    layout.yPitch = roundUp(width, 8);
    layout.chromaPitch = layout.yPitch / 2;
    const int64_t planeHeight = roundUp(height, 2);
    layout.uOffset = planeHeight * layout.yPitch;
    layout.vOffset = layout.uOffset + planeHeight * layout.chromaPitch / 2;
    layout.length = planeHeight * layout.yPitch * 3 / 2;
    return layout;
}

// Holds the connection's frame lock until the end of the scope or until unlock().
class FrameLock {
public:
    // The connection is a plain pointer. Users declare their smart pointer to it before the
    // FrameLock, so the lock is destroyed, and released, first.
    explicit FrameLock(YWinSrvConnection* connection) : m_connection(connection) {}
    ~FrameLock() { unlock(); }
    FrameLock(const FrameLock&) = delete;
    FrameLock& operator=(const FrameLock&) = delete;

    YResult lock(int32_t display) {
        // Set before the call, so the end of the scope calls unlockFrameBuffer even when
        // lockFrameBuffer answered a failure.
        m_locked = true;
        return m_connection->lockFrameBuffer(display, &size, &bytesPerRow, &bitsPerPixel, &pixels);
    }
    YResult unlock() {
        if (!m_locked)
            return 0;
        // Cleared first, so the destructor after an early unlock() does nothing and the frame is
        // not released twice.
        m_locked = false;
        return m_connection->unlockFrameBuffer();
    }

    YIntSize size{};
    int64_t bytesPerRow = 0;
    int32_t bitsPerPixel = 0;
    // Points at the connection's frame, so it may be read only between lock() and unlock().
    uint8_t* pixels = nullptr;

private:
    YWinSrvConnection* m_connection;
    bool m_locked = false;
};

// A locked frame the source can read: 16 or 32 bits per pixel, rows that hold their pixels.
bool usableFrame(const FrameLock& frame) {
    if (frame.bitsPerPixel != 16 && frame.bitsPerPixel != 32)
        return false;
    if (frame.size.width <= 0 || frame.size.height <= 0 || !frame.pixels)
        return false;
    // The limit also keeps the later casts of width and height to int and int32_t exact.
    if (frame.size.width > kMaxSide || frame.size.height > kMaxSide)
        return false;
    // A row 1366 pixels wide needs 2732 bytes at 16 bits and 5464 at 32. A shorter or negative
    // pitch is refused, because the copies would read outside the rows.
    return frame.bytesPerRow >= frame.size.width * frame.bitsPerPixel / 8;
}

}  // namespace

// The change time starts at creation, so a sample read before the first reported change still
// carries a valid time.
YVideoInLinux::YVideoInLinux()
    : m_usesSharedConnection(true), m_pool(YMediaSampleBufferPool::pool()),
      m_lastChangeTime(monotonicMicroseconds()) {
    m_dirtyRects.reserve(kDirtyStart);
    logMessage(kVideoInLinuxTag, nullptr, kVideoInLinuxDebug, "VideoIn created");
}

YVideoInLinux::YVideoInLinux(YSmartPtr<YWinSrvConnection> connection)
    : m_usesSharedConnection(false), m_connection(std::move(connection)),
      m_pool(YMediaSampleBufferPool::pool()), m_lastChangeTime(monotonicMicroseconds()) {
    m_dirtyRects.reserve(kDirtyStart);
    logMessage(kVideoInLinuxTag, nullptr, kVideoInLinuxDebug, "VideoIn created");
}

YVideoInLinux::~YVideoInLinux() {
    // A source destroyed while running takes itself off the monitors that setState(kStateRun) put
    // it on.
    if (m_state == kStateRun)
        if (YSmartPtr<YWinSrvConnection> winsrv = connection())
            winsrv->removeMonitor(this);
    logMessage(kVideoInLinuxTag, nullptr, kVideoInLinuxDebug, "VideoIn destroyed");
}

// The shared connection is looked up at each call rather than kept. The result may be null, so
// callers test it, and they hold it in a local for as long as they use it.
YSmartPtr<YWinSrvConnection> YVideoInLinux::connection() {
    return m_usesSharedConnection ? YWinSrvConnection::sharedConnection() : m_connection;
}

YSmartPtr<YArray> YVideoInLinux::supportedOutputTypes() {
    YSmartPtr<YMutableArray> types = YMutableArray::array();
    for (int32_t subtype : {kYMediaTypeSemiPlanar302, kYMediaTypeSemiPlanar303, kYMediaTypeRGBA})
        types->addObject(YMediaType::videoType(subtype).get());
    return types;
}

YResult YVideoInLinux::setOutputType(YMediaType* type) {
    if (!type || (type->subtype() != kYMediaTypeRGBA && type->subtype() != kYMediaTypeYV12))
        return kYResultFail;
    YLocker locker(&m_mutex);
    // A type of its own is needed because readSample writes the size, pitches and offsets of each
    // frame into it. A refused type leaves the previous one in place.
    m_outputType = YMutableMediaType::videoType(type->subtype());
    return 0;
}

YSmartPtr<YMediaType> YVideoInLinux::outputType() {
    YLocker locker(&m_mutex);
    return m_outputType;
}

YResult YVideoInLinux::setState(int32_t state) {
    YSmartPtr<YWinSrvConnection> winsrv = connection();
    if (!winsrv)
        return kYResultFail;
    {
        YLocker locker(&m_mutex);
        // Stored before the monitor is added, so a change reported right after registration
        // already finds kStateRun and reaches the listeners. The mutex is released before the
        // registration calls, so screenContentChanged does not wait for them.
        m_state = state;
    }
    if (state == kStateStop || state == kStatePause)
        winsrv->removeMonitor(this);
    else if (state == kStateRun)
        winsrv->addMonitor(this);
    return 0;
}

YSmartPtr<YString> YVideoInLinux::name() {
    YSmartPtr<YWinSrvConnection> winsrv = connection();
    return winsrv ? winsrv->name() : YString::stringWithUTF8String("none");
}

YResult YVideoInLinux::setCaptureDisplay(int32_t display, int32_t, YIntRect captureRect, YIntRect outputRect) {
    YLocker locker(&m_mutex);
    m_display = display;
    m_captureRect = captureRect;
    // Equal sizes take a scale of exactly 1 without a division, which also covers a capture and an
    // output that are both empty.
    if (captureRect.width == outputRect.width && captureRect.height == outputRect.height) {
        m_scale = 1.0f;
        m_outputRect = outputRect;
    } else {
        const float sx = float(outputRect.width) / float(captureRect.width);
        const float sy = float(outputRect.height) / float(captureRect.height);
        // The smaller ratio keeps the proportions and fits the capture inside the requested size:
        // 1600x1200 into 800x800 gives 0.5 and 0.667, so the scale is 0.5 and the stored output
        // 800x600, not 800x800.
        m_scale = std::min(sx, sy);
        m_outputRect = {outputRect.x, outputRect.y, int64_t(std::ceil(float(captureRect.width) * m_scale)),
                        int64_t(std::ceil(float(captureRect.height) * m_scale))};
    }
    // Rectangles gathered at the old scale no longer fit. Marking the whole output as changed
    // makes the next readSample deliver a full frame even if nothing moves on the screen.
    clearDirtyRects();
    addDirtyRect(m_outputRect);
    return 0;
}

void YVideoInLinux::screenContentChanged(uint32_t display, const YIntRect* rect) {
    std::vector<YSmartPtr<ChangeListeners::Selector>> listeners;
    {
        YLocker locker(&m_mutex);
        if (!rect || int64_t(display) != int64_t(m_display))
            return;
        m_lastChangeTime = monotonicMicroseconds();
        const float s = m_scale;
        YIntRect scaled{int64_t(std::floor(float(rect->x) * s)), int64_t(std::floor(float(rect->y) * s)),
                        int64_t(std::ceil(float(rect->width) * s)), int64_t(std::ceil(float(rect->height) * s))};
        // Clips at the right and bottom edges: with an output 800 wide, x 790 and width 20 become
        // width 10. A rectangle that starts past the edge gets a width below 1, which addDirtyRect
        // drops.
        if (scaled.x + scaled.width > m_outputRect.width)
            scaled.width = m_outputRect.width - scaled.x;
        if (scaled.y + scaled.height > m_outputRect.height)
            scaled.height = m_outputRect.height - scaled.y;
        addDirtyRect(scaled);
        // The rectangle is recorded before this test, so changes reported while not running are
        // kept for a later readSample; only the listeners are not told.
        if (m_state != kStateRun)
            return;
        // Performed outside the lock from a snapshot, so a listener may call back in and another
        // thread may change the list meanwhile.
        for (uint64_t i = 0; i < changeListeners().count(); ++i)
            listeners.emplace_back(changeListeners().selectorAtIndex(i));
    }
    YSmartPtr<YVideoIn> self(this);
    for (const auto& listener : listeners)
        listener->perform(self);
}

// Keeps the list free of rectangles that touch each other. The new one absorbs each entry it
// touches and is appended at the end; empty ones are ignored. The caller holds m_mutex.
void YVideoInLinux::addDirtyRect(YIntRect rect) {
    if (rect.width < 1 || rect.height < 1)
        return;
    for (size_t i = 0; i < m_dirtyRects.size();) {
        if (!touches(rect, m_dirtyRects[i])) {
            ++i;
            continue;
        }
        rect = boundingBox(rect, m_dirtyRects[i]);
        m_dirtyRects.erase(m_dirtyRects.begin() + std::ptrdiff_t(i));
        // The grown box may touch entries already passed, so the search starts again. With
        // {0,0,10,10} and {20,0,5,30} listed, {5,20,15,5} misses the first but merges with the
        // second into {5,0,20,30}, which now touches the first and ends as {0,0,25,30}. Each merge
        // removes an entry, so the loop ends.
        i = 0;
    }
    m_dirtyRects.push_back(rect);
}

void YVideoInLinux::clearDirtyRects() {
    m_dirtyRects.clear();
    // clear() keeps the storage, so after a burst of separate changes the large block is given up
    // and the small starting capacity reserved again.
    if (m_dirtyRects.capacity() > 17) {
        m_dirtyRects.shrink_to_fit();
        m_dirtyRects.reserve(kDirtyStart);
    }
}

float YVideoInLinux::scale() {
    YLocker locker(&m_mutex);
    return m_scale;
}

YIntRect YVideoInLinux::outputRect() {
    YLocker locker(&m_mutex);
    return m_outputRect;
}

std::vector<YIntRect> YVideoInLinux::dirtyRects() {
    YLocker locker(&m_mutex);
    // Returned as a copy, so the caller can go through it after the mutex is released.
    return m_dirtyRects;
}

bool YVideoInLinux::ensureConverter() {
    // Created at first need and kept for later frames. A failed creation is tried again at the
    // next call.
    if (!m_converter)
        m_converter = YRawVideoConverter::create();
    return bool(m_converter);
}

void YVideoInLinux::scale32(const uint8_t* source, int64_t sourceWidth, int64_t sourceHeight, int64_t sourcePitch,
                            uint8_t* destination, int64_t destinationPitch) {
    // a8r8g8b8 has the same bytes in memory as the frames and takes pixman's fast bilinear path;
    // padding the source's edge keeps an enlarged border from fading to black.
    pixman_image_t* from = pixman_image_create_bits(PIXMAN_a8r8g8b8, int(sourceWidth), int(sourceHeight),
                                                    reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(source)),
                                                    int(sourcePitch));
    pixman_image_t* to = pixman_image_create_bits(PIXMAN_a8r8g8b8, int(m_outputRect.width),
                                                  int(m_outputRect.height),
                                                  reinterpret_cast<uint32_t*>(destination), int(destinationPitch));
    if (from && to) {
        pixman_transform_t transform;
        // pixman's transform maps destination positions to source positions, so it takes the
        // inverse of the scale: at 0.5 the factor is 2.0, and destination x 10 samples near source
        // x 20.
        const pixman_fixed_t inverse = pixman_double_to_fixed(1.0 / double(m_scale));
        pixman_transform_init_scale(&transform, inverse, inverse);
        pixman_image_set_transform(from, &transform);
        pixman_image_set_filter(from, PIXMAN_FILTER_BILINEAR, nullptr, 0);
        pixman_image_set_repeat(from, PIXMAN_REPEAT_PAD);
        // PIXMAN_OP_SRC replaces the destination, so the buffer's old content does not show
        // through whatever the alpha bytes hold.
        pixman_image_composite32(PIXMAN_OP_SRC, from, nullptr, to, 0, 0, 0, 0, 0, 0, int(m_outputRect.width),
                                 int(m_outputRect.height));
    }
    // Frees only the image descriptions; the pixel memory was supplied by the caller and stays
    // with it.
    if (from)
        pixman_image_unref(from);
    if (to)
        pixman_image_unref(to);
}

// Four paths, by whether the frame needs scaling and whether it needs conversion from 16 bits.
// Runs with m_mutex held by readSample, and reports the pitch of the rows it wrote through
// bytesPerRow.
YResult YVideoInLinux::copy32(YMediaSampleBuffer* buffer, int64_t* bytesPerRow) {
    YSmartPtr<YWinSrvConnection> winsrv = connection();
    if (!winsrv)
        return kYResultFail;
    // Needed only when the connection cannot tell which areas changed. Once it exists, readSample
    // takes the sample's rectangles from it instead of from m_dirtyRects.
    if (!m_rectComputer && !winsrv->providesDamageRects())
        m_rectComputer = YRectComputer::rectComputer();

    FrameLock frame(winsrv.get());
    const YResult locked = frame.lock(m_display);
    // Passed on unchanged, so readSample can tell kNoFrame from a real failure.
    if (locked < 0)
        return locked;
    if (!usableFrame(frame))
        return kYResultFail;
    const int64_t width = frame.size.width, height = frame.size.height;
    const bool scaling = width != m_outputRect.width || height != m_outputRect.height;
    const bool conversion = frame.bitsPerPixel == 16;
    if (conversion && !ensureConverter())
        return kYResultFail;
    // A 32-bit frame is read directly as 32-bit words, and pixman needs a stride that is a
    // multiple of 4. Converted frames get a pitch of width * 4, which always is.
    if (!conversion && frame.bytesPerRow % 4 != 0)
        return kYResultFail;

    *bytesPerRow = (scaling || conversion) ? m_outputRect.width * 4 : frame.bytesPerRow;
    // An unscaled 32-bit frame keeps the connection's pitch, padding included, so it can be copied
    // in one block. The other paths write rows without padding: an output 1366 wide has a pitch of
    // 5464.
    buffer->setLength(uint64_t(*bytesPerRow * m_outputRect.height));
    uint8_t* out = buffer->mutableBytes();
    if (!scaling && !conversion) {
        // The last row ends at the monitor's last pixel: a monitor right of another has no bytes
        // of its own past it.
        std::memcpy(out, frame.pixels, size_t((height - 1) * frame.bytesPerRow + width * 4));
    } else if (!scaling) {
        m_converter->convertRGB565ToBGRA(frame.pixels, int32_t(frame.bytesPerRow), out, int32_t(*bytesPerRow),
                                         int32_t(width), int32_t(height));
    } else if (!conversion) {
        scale32(frame.pixels, width, height, frame.bytesPerRow, out, *bytesPerRow);
    } else {
        // scale32 reads only 32-bit pixels, so a 16-bit frame is first converted at its full size
        // into the scratch buffer.
        m_scratch.resize(size_t(width * 4 * height));
        m_converter->convertRGB565ToBGRA(frame.pixels, int32_t(frame.bytesPerRow), m_scratch.data(),
                                         int32_t(width * 4), int32_t(width), int32_t(height));
        // The scratch buffer now holds all that is needed, so the frame is given back before the
        // slower scaling. frame.pixels must not be read after this.
        frame.unlock();
        scale32(m_scratch.data(), width, height, width * 4, out, *bytesPerRow);
    }
    return locked;
}

// Fills planes with the Y pitch, the pitch shared by U and V, the U offset and the V offset, in
// the order readSample takes them. Runs with m_mutex held.
YResult YVideoInLinux::copyYUV(YMediaSampleBuffer* buffer, int64_t planes[4]) {
    YSmartPtr<YWinSrvConnection> winsrv = connection();
    if (!winsrv)
        return kYResultFail;
    FrameLock frame(winsrv.get());
    const YResult locked = frame.lock(m_display);
    if (locked < 0)
        return locked;
    if (!ensureConverter() || !usableFrame(frame))
        return kYResultFail;
    const int64_t width = frame.size.width, height = frame.size.height;
    const PlanarLayout out = planarLayout(m_outputRect.width, m_outputRect.height);
    planes[0] = out.yPitch;
    planes[1] = out.chromaPitch;
    planes[2] = out.uOffset;
    planes[3] = out.vOffset;
    buffer->setLength(uint64_t(out.length));

    auto convert = [&](uint8_t* base, const PlanarLayout& layout) {
        // usableFrame has let through only 16 and 32 bits, so anything but 16 is 32 here.
        const auto convertFrame = frame.bitsPerPixel == 16 ? &YRawVideoConverter::convertRGB565ToI420
                                                           : &YRawVideoConverter::convertBGRAToI420;
        return (m_converter.get()->*convertFrame)(frame.pixels, int32_t(frame.bytesPerRow), base,
                                                  int32_t(layout.yPitch), base + layout.uOffset,
                                                  int32_t(layout.chromaPitch), base + layout.vOffset,
                                                  int32_t(layout.chromaPitch), int32_t(width), int32_t(height));
    };
    uint8_t* base = buffer->mutableBytes();
    // With equal sizes the output layout also fits the frame, so it is converted straight into the
    // sample's buffer.
    if (width == m_outputRect.width && height == m_outputRect.height) {
        convert(base, out);
        return locked;
    }
    // Scaling works on planes, so the frame is first converted at its own size, with a layout
    // computed from that size and not from the output's.
    const PlanarLayout scratch = planarLayout(width, height);
    m_scratch.resize(size_t(scratch.length));
    convert(m_scratch.data(), scratch);
    // Scaling reads only the scratch planes, so the frame is released first.
    frame.unlock();
    const uint8_t* s = m_scratch.data();
    m_converter->scaleI420(s, int32_t(scratch.yPitch), s + scratch.uOffset, int32_t(scratch.chromaPitch),
                           s + scratch.vOffset, int32_t(scratch.chromaPitch), int32_t(width), int32_t(height), base,
                           int32_t(out.yPitch), base + out.uOffset, int32_t(out.chromaPitch), base + out.vOffset,
                           int32_t(out.chromaPitch), int32_t(m_outputRect.width), int32_t(m_outputRect.height), 2);
    return locked;
}

YResult YVideoInLinux::readSample(YSmartPtr<YMediaSample>* sample, bool* gotFrame) {
    // Held to the end, so the output type, size and dirty list cannot change between the checks,
    // the copy and the finished sample.
    YLocker locker(&m_mutex);
    if ((m_captureRect.width == 0 && m_captureRect.height == 0) ||
        (m_outputRect.width == 0 && m_outputRect.height == 0) || !m_outputType)
        return kYResultFail;
    if (m_outputRect.width <= 0 || m_outputRect.height <= 0 || m_outputRect.width > kMaxSide ||
        m_outputRect.height > kMaxSide)
        return kYResultFail;
    // Nothing changed since the last sample: answers 0 without locking a frame and leaves *sample
    // and *gotFrame as the caller set them.
    if (m_dirtyRects.empty())
        return 0;

    YSmartPtr<YMediaSampleBufferPooled> buffer = m_pool->takeBuffer();
    const bool packed = m_outputType->subtype() == kYMediaTypeRGBA;
    int64_t bytesPerRow = 0;
    int64_t planes[4] = {};
    const YResult copied = packed ? copy32(buffer.get(), &bytesPerRow) : copyYUV(buffer.get(), planes);
    // Here and on a failure the dirty list is kept, so the next call tries again with the same
    // changes.
    if (copied == kNoFrame) {
        *sample = nullptr;
        *gotFrame = false;
        return 0;
    }
    if (copied < 0)
        return copied;

    // The time of the latest reported change, not of this read, in seconds: 2500000 microseconds
    // become 2.5.
    const double time = double(m_lastChangeTime) / 1000000.0;
    m_outputType->setIntAttribute(kYMediaTypeWidth, int32_t(m_outputRect.width));
    m_outputType->setIntAttribute(kYMediaTypeHeight, int32_t(m_outputRect.height));
    YSmartPtr<YMediaSample> made;
    if (packed) {
        m_outputType->setIntAttribute(kYMediaTypePitch, int32_t(bytesPerRow));
        YSmartPtr<YSampleInfoRects> rects = YSampleInfoRects::rects();
        // With a rect computer the dirty list only decided that a frame was due; the rectangles
        // handed out come from the computer's region for the new buffer.
        if (m_rectComputer) {
            m_rectComputer->setFrame(buffer.get(), m_outputRect.width, m_outputRect.height, bytesPerRow);
            YSmartPtr<YRegion> region = m_rectComputer->changedRegion();
            for (int32_t i = 0; i < region->rectCount(); ++i)
                rects->dirtyRects()->append(region->rectAtIndex(i));
        } else {
            for (const YIntRect& rect : m_dirtyRects)
                rects->dirtyRects()->append(rect);
        }
        // Cleared only after the rectangles were handed on. A change reported during the copy
        // waits for m_mutex and is added after this, so it leads to another sample instead of
        // being lost.
        clearDirtyRects();
        YSmartPtr<YMutableDictionary> attachments = YMutableDictionary::dictionary();
        attachments->setObjectForKey(rects.get(), YString::stringWithUTF8String("rects").get());
        made = YMediaSample::sampleWithBuffer(m_outputType.get(), buffer.get(), 8, attachments.get(), time);
    } else {
        // Planar samples carry no rectangles, so the list is simply emptied once the copy has
        // succeeded.
        clearDirtyRects();
        m_outputType->setIntAttribute(kYMediaTypeYOffset, 0);
        m_outputType->setIntAttribute(kYMediaTypeYPitch, int32_t(planes[0]));
        m_outputType->setIntAttribute(kYMediaTypeUPitch, int32_t(planes[1]));
        // U and V have the same pitch in planarLayout, so planes[1] serves both.
        m_outputType->setIntAttribute(kYMediaTypeVPitch, int32_t(planes[1]));
        m_outputType->setIntAttribute(kYMediaTypeUOffset, int32_t(planes[2]));
        m_outputType->setIntAttribute(kYMediaTypeVOffset, int32_t(planes[3]));
        made = YMediaSample::sampleWithBuffer(m_outputType.get(), buffer.get(), 8, nullptr, time);
    }
    *sample = made;
    *gotFrame = true;
    return 0;
}
