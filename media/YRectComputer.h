#pragma once

#include <cstdint>
#include <vector>

#include "foundation/YInherits.h"
#include "foundation/YRecursiveMutex.h"
#include "foundation/YSmartPtr.h"

class YMediaSampleBuffer;
class YRegion;

// Finds the 8 x 8 blocks of a 32-bit frame that differ from the previous frame, for window-server
// connections that cannot say what changed. Pixels are compared as 32-bit words, never looked into.
//
// Holding the previous frame's buffer keeps that frame intact: a pooled buffer cannot go back to
// its pool, and be overwritten by a newer frame, while the detector holds it.
//
// Both operations take the detector's mutex for their whole run; the capture source calls them
// from one thread.
Y_STATICS(YRectComputer);

class YRectComputer final : public YInherits<YObject, YRectComputer_statics::typeNameVal> {
public:
    YRectComputer() = default;
    ~YRectComputer() override;

    YRectComputer(const YRectComputer&) = delete;
    YRectComputer& operator=(const YRectComputer&) = delete;

    static YSmartPtr<YRectComputer> rectComputer();

    // Keeps the buffer as the current frame; nothing is compared yet. bytesPerRow is the distance
    // between rows in bytes.
    void setFrame(YMediaSampleBuffer* buffer, int64_t width, int64_t height, int64_t bytesPerRow);

    // The changed area of the current frame as whole 8 x 8 blocks (a block in the last column or
    // row may reach up to 7 pixels past the frame); the whole frame for the first one, after a
    // change of size or bytes per row, or when the buffer is shorter than its rows. The current
    // frame then becomes the previous one.
    YSmartPtr<YRegion> changedRegion();

private:
    // Marks the changed blocks in m_blockMap and unites them into the region, a rectangle a run
    // of changed blocks; both frames have the current size and bytes per row.
    void addChangedBlocks(YRegion* region, const uint8_t* current, const uint8_t* previous);
    void keepCurrentAsPrevious();

    YRecursiveMutex m_mutex;
    YSmartPtr<YMediaSampleBuffer> m_current;
    int64_t m_width = 0;
    int64_t m_height = 0;
    int64_t m_bytesPerRow = 0;
    YSmartPtr<YMediaSampleBuffer> m_previous;
    int64_t m_previousWidth = 0;
    int64_t m_previousHeight = 0;
    int64_t m_previousBytesPerRow = 0;
    std::vector<uint8_t> m_blockMap;  // 1 per changed block, row-major; storage kept between calls
};
