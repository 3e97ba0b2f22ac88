#pragma once

#include <cstdint>

#include "foundation/YGeometry.h"
#include "foundation/YInherits.h"
#include "media/YBitmap.h"

// The owner of a remote-desktop session (the Wayland connection) as the session's back ends and
// their PipeWire streams see it. Frames, cursor images and stream failures come on the stream's
// "PipeWire Loop" thread; session failures on the thread that iterates GLib's default main context
// (or inside the back end's start); a finished pause countdown on the main run loop.
class MDBusRemoteDesktopMonitor : public MObject {
public:
    Y_INTERFACE(MDBusRemoteDesktopMonitor, MObject);
    // Slot 6: monitor -1 is the whole session. The back end may be released from inside the call.
    virtual void remoteDesktopFailed(int32_t monitor, const char* message) = 0;
    // Slot 7: BGRx pixels, valid only during the call; bytesPerRow * size.height <= byteCount.
    virtual void frameReceived(int32_t monitor,
                               YIntSize size,
                               int64_t bytesPerRow,
                               int64_t byteCount,
                               const uint8_t* pixels) = 0;
    virtual void remoteDesktopClosed(int32_t monitor) = 0;  // slot 8
    // Slot 9: a new cursor image in `format` (YBitmapFormat), valid only during the call.
    virtual void cursorChanged(int32_t monitor,
                               YIntSize size,
                               YIntPoint hotspot,
                               int64_t bytesPerRow,
                               int32_t format,
                               const uint8_t* pixels) = 0;
    // Slot 10: the monitor's size, (0, 0) when unknown.
    virtual YIntSize monitorSize(int32_t monitor) = 0;
};
