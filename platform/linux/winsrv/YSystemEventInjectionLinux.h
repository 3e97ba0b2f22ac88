#pragma once

#include <cstdint>

#include "foundation/YRecursiveMutex.h"
#include "platform/linux/winsrv/YSystemEventInjection.h"
#include "platform/linux/winsrv/YWinSrvConnection.h"

// The injector of the Linux desktop, over the process's window-server connection: a button mask
// becomes presses and releases of buttons 1, 2, 3, 8 and 9; wheel deltas become clicks of buttons 4
// to 7, 36 units a click with the rest kept for the next event, unless the display server scrolls
// smoothly; keys, characters and the release of held modifiers go to the connection.
//
// Threads: any; every operation holds the injector lock for its whole run (the connection takes
// its own lock inside it), so the stored mask, position and remainders change only under it.
Y_STATICS(YSystemEventInjectionLinux);

class YSystemEventInjectionLinux final
    : public YInherits<YSystemEventInjection, YSystemEventInjectionLinux_statics::typeNameVal> {
public:
    static constexpr double kWheelUnitsPerStep = 36;

    // The process's shared connection, asked for on every call.
    YSystemEventInjectionLinux() = default;
    // Always this connection (tests).
    explicit YSystemEventInjectionLinux(YWinSrvConnection* connection) : m_fixedConnection(connection) {}
    ~YSystemEventInjectionLinux() override;
    YSystemEventInjectionLinux(const YSystemEventInjectionLinux&) = delete;
    YSystemEventInjectionLinux& operator=(const YSystemEventInjectionLinux&) = delete;

    // Buttons change first, then the pointer moves to (x, y): a press that comes with a new
    // position lands there. A failing button call ends the event with its result, the mask and
    // position unchanged, so the next event sends the same changes again. Bits 5 to 7 name no
    // button: -1.
    YResult mouseEvent(uint32_t buttons,
                       int32_t flag,
                       double x,
                       double y,
                       double value6,
                       double value7,
                       double time) override;
    YResult scroll(int32_t flag, double x, double y, double deltaX, double deltaY) override;
    YResult keyEvent(uint32_t modifiers, uint32_t keysym, bool down) override;
    YResult typeUnicodeChar(YString* character) override;
    YPoint pointerPosition() override;
    void releaseAll() override;
    // Not available on Linux: -7.
    YResult tabletPointEvent(const YTabletPoint* point) override;
    YResult tabletProximityEvent(const YTabletProximity* proximity) override;

    // Wheel units not yet given out as a click (tests).
    double horizontalRemainder();
    double verticalRemainder();

private:
    YSmartPtr<YWinSrvConnection> connection();
    // Clicks for the whole steps of *remainder + delta on one axis, keeping the rest; stops at the
    // first failing click. `sent` is set when a click was sent.
    static YResult scrollSteps(YWinSrvConnection* connection,
                               double* remainder,
                               int32_t positiveButton,
                               int32_t negativeButton,
                               bool send,
                               bool* sent);

    YRecursiveMutex m_lock;
    YSmartPtr<YWinSrvConnection> m_fixedConnection;
    uint8_t m_buttons = 0;
    YPoint m_position{0, 0};
    double m_horizontalRemainder = 0;
    double m_verticalRemainder = 0;
};
