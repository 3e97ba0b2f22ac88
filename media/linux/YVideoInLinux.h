#pragma once

#include <cstdint>
#include <vector>

#include "foundation/YGeometry.h"
#include "foundation/YInherits.h"
#include "foundation/YRecursiveMutex.h"
#include "foundation/YSmartPtr.h"
#include "media/YVideoIn.h"
#include "platform/linux/winsrv/YWinSrvConnection.h"

class YMediaSampleBuffer;
class YMediaSampleBufferPool;
class YMutableMediaType;
class YRawVideoConverter;
class YRectComputer;

// The screen-capture source: reads one display of the window-server connection and hands out its
// frames as 32-bit packed pixels (subtype 201, with the changed rectangles under "rects") or planar
// YUV 4:2:0 (subtype 300), scaled to the output size the video module asked for.
//
// Threads: the connection's event thread reports changes (screenContentChanged); the video
// module's thread reads frames and chooses the display; change listeners run on the reporting
// thread with the source's mutex released. The recursive mutex guards every field; readSample
// holds it across the connection's frame lock (the connection's lock is always taken inside it).
Y_STATICS(YVideoInLinux);

class YVideoInLinux final
    : public YInheritsImplements2<YVideoIn, MVideoInScreenCapture, MWinSrvScreenContentChangeMonitor,
                                  YVideoInLinux_statics::typeNameVal> {
public:
    // Reads through the process's shared connection.
    YVideoInLinux();
    // Reads through this connection instead (tests, or a caller with a connection of its own).
    explicit YVideoInLinux(YSmartPtr<YWinSrvConnection> connection);
    ~YVideoInLinux() override;

    YVideoInLinux(const YVideoInLinux&) = delete;
    YVideoInLinux& operator=(const YVideoInLinux&) = delete;

    YSmartPtr<YArray> supportedOutputTypes() override;
    // Only 201 and 300; the caller's attributes are not taken over.
    [[nodiscard]] YResult setOutputType(YMediaType* type) override;
    YSmartPtr<YMediaType> outputType() override;
    [[nodiscard]] YResult setState(int32_t state) override;
    YSmartPtr<YString> name() override;
    [[nodiscard]] YResult readSample(YSmartPtr<YMediaSample>* sample, bool* gotFrame) override;

    // Always 0; options have no meaning here.
    YResult setCaptureDisplay(int32_t display, int32_t options, YIntRect captureRect,
                              YIntRect outputRect) override;
    int32_t captureOptions() override { return 0; }

    // rect is in the display's own pixels, origin at its top-left corner.
    void screenContentChanged(uint32_t display, const YIntRect* rect) override;

    // For tests: the scale, the stored output rectangle and the dirty list.
    float scale();
    YIntRect outputRect();
    std::vector<YIntRect> dirtyRects();

private:
    YSmartPtr<YWinSrvConnection> connection();
    void addDirtyRect(YIntRect rect);
    void clearDirtyRects();
    YResult copy32(YMediaSampleBuffer* buffer, int64_t* bytesPerRow);
    YResult copyYUV(YMediaSampleBuffer* buffer, int64_t planes[4]);
    bool ensureConverter();
    void scale32(const uint8_t* source, int64_t sourceWidth, int64_t sourceHeight, int64_t sourcePitch,
                 uint8_t* destination, int64_t destinationPitch);

    YRecursiveMutex m_mutex;
    const bool m_usesSharedConnection;
    YSmartPtr<YWinSrvConnection> m_connection;  // set when not the shared one
    YSmartPtr<YMediaSampleBufferPool> m_pool;
    YSmartPtr<YMutableMediaType> m_outputType;
    int32_t m_display = 0;
    YIntRect m_captureRect{};
    YIntRect m_outputRect{};
    float m_scale = 1.0f;
    std::vector<YIntRect> m_dirtyRects;
    int64_t m_lastChangeTime = 0;  // microseconds of the raw monotonic clock
    int32_t m_state = kStateStop;
    YSmartPtr<YRawVideoConverter> m_converter;
    std::vector<uint8_t> m_scratch;  // a conversion that precedes scaling; kept between frames
    YSmartPtr<YRectComputer> m_rectComputer;
};
