/*
 * Turns the viewer's mouse, wheel, key and text events into calls on a window-server connection,
 * which is looked up anew for each of them. A mouse event is compared with the stored button mask,
 * so that only changed buttons go out as presses or releases, and the position is recorded once
 * the connection accepts the move. Wheel deltas pile up in one remainder per axis until they make
 * whole clicks, unless the connection scrolls smoothly. Tablet events are refused as not
 * implemented.
 */
#include "platform/linux/winsrv/YSystemEventInjectionLinux.h"

#include <cmath>

#include "foundation/YLocker.h"

namespace {

// X buttons of mask bits 0 to 4.
constexpr int32_t kMaskButtons[] = {1, 2, 3, 8, 9};
// Bits 5 to 7, for which kMaskButtons has no entry.
constexpr uint32_t kUnknownButtonBits = 0xE0;
constexpr double kWheelDeadZone = 1e-5;
// Clicks one wheel event may send: a delta of 1e30 from the viewer would otherwise click for ever.
// Whole steps beyond it are dropped, the fraction of a step is kept.
constexpr double kMaxStepsPerEvent = 100;

}  // namespace

YSystemEventInjectionLinux::~YSystemEventInjectionLinux() = default;

// The result may be null, so each caller checks it before use.
YSmartPtr<YWinSrvConnection> YSystemEventInjectionLinux::connection() {
    return m_fixedConnection ? m_fixedConnection : YWinSrvConnection::sharedConnection();
}

YResult YSystemEventInjectionLinux::mouseEvent(uint32_t buttons,
                                               int32_t,
                                               double x,
                                               double y,
                                               double,
                                               double,
                                               double) {
    YLocker locker(m_lock);
    YSmartPtr<YWinSrvConnection> desktop = connection();
    if (!desktop)
        return -1;
    // Only the low eight bits count: 0x101 is treated as 0x01.
    const auto mask = static_cast<uint8_t>(buttons);
    const YPoint target{x, y};
    // A press or release that comes with a new position belongs there: the pointer moves first.
    // A change of a bit that names no button fails before anything moves.
    const bool moveFirst = (target.x != m_position.x || target.y != m_position.y) &&
                           ((mask ^ m_buttons) & kUnknownButtonBits) == 0;
    YResult moved = kYResultOK;
    if (moveFirst) {
        moved = desktop->movePointer(&target);
        if (moved == kYResultOK)
            m_position = target;
    }
    // Changes go out in rising bit order. With 0b001 held and 0b100 arriving, button 1 is
    // released, then button 3 pressed.
    for (int32_t bit = 0; bit < 8; ++bit) {
        const uint8_t flag = static_cast<uint8_t>(1u << bit);
        if ((mask & flag) == (m_buttons & flag))
            continue;
        if (bit >= 5)
            return -1;
        const YResult result = desktop->pointerButton(kMaskButtons[bit], (mask & flag) != 0);
        // The stored mask stays as it was, but a move already made above remains recorded in
        // m_position.
        if (result != kYResultOK)
            return result;
    }
    m_buttons = mask;
    if (moveFirst)
        return moved;
    // Reached only when the target equals the stored position, since an unknown bit has returned
    // above. The move is still sent, which puts the pointer back if something else has moved it.
    moved = desktop->movePointer(&target);
    if (moved == kYResultOK)
        m_position = target;
    return moved;
}

// With 80 units in *remainder this sends two clicks of the positive button and keeps 8; with -80,
// two of the negative button and keeps -8, as fmod takes the sign of its first argument. The
// remainder is reduced before the clicks, so steps that fail or are not sent are not tried again.
YResult YSystemEventInjectionLinux::scrollSteps(YWinSrvConnection* desktop,
                                                double* remainder,
                                                int32_t positiveButton,
                                                int32_t negativeButton,
                                                bool send,
                                                bool* sent) {
    const double total = *remainder;
    const int sign = total > kWheelDeadZone ? 1 : total < -kWheelDeadZone ? -1 : 0;
    const double steps = std::fmin(std::trunc(std::fabs(total) / kWheelUnitsPerStep), kMaxStepsPerEvent);
    // total less its whole steps, exact however large total is.
    *remainder = std::fmod(total, kWheelUnitsPerStep);
    YResult result = kYResultOK;
    for (double i = 0; send && sign != 0 && i < steps; ++i) {
        *sent = true;
        result = desktop->clickButton(sign > 0 ? positiveButton : negativeButton);
        if (result != kYResultOK)
            break;
    }
    return result;
}

YResult YSystemEventInjectionLinux::scroll(int32_t, double, double, double deltaX, double deltaY) {
    YLocker locker(m_lock);
    YSmartPtr<YWinSrvConnection> desktop = connection();
    if (!desktop)
        return -1;
    // Smooth scrolling passes the deltas on unscaled and leaves the remainders alone.
    if (desktop->supportsSmoothScroll()) {
        const double deltas[2] = {deltaX, deltaY};
        return desktop->scrollAxis(deltas);
    }
    // A delta that is no number would poison the remainder for good.
    m_horizontalRemainder += std::isfinite(deltaX) ? deltaX : 0;
    m_verticalRemainder += std::isfinite(deltaY) ? deltaY : 0;
    bool sent = false;
    // In X, buttons 4 and 5 are wheel up and down, 6 and 7 left and right, so positive deltas mean
    // up and left.
    YResult result = scrollSteps(desktop.get(), &m_horizontalRemainder, 6, 7, true, &sent);
    // After a failed horizontal click the vertical axis sends nothing, yet its whole steps still
    // leave the remainder.
    const YResult vertical =
        scrollSteps(desktop.get(), &m_verticalRemainder, 4, 5, result == kYResultOK, &sent);
    if (result == kYResultOK)
        result = vertical;
    return sent ? result : kYResultOK;
}

YResult YSystemEventInjectionLinux::keyEvent(uint32_t, uint32_t keysym, bool down) {
    YLocker locker(m_lock);
    YSmartPtr<YWinSrvConnection> desktop = connection();
    // The keysym goes out alone; the modifiers argument is ignored.
    return desktop ? desktop->keyEvent(static_cast<int32_t>(keysym), down) : -1;
}

YResult YSystemEventInjectionLinux::typeUnicodeChar(YString* character) {
    YLocker locker(m_lock);
    YSmartPtr<YWinSrvConnection> desktop = connection();
    return desktop ? desktop->typeUnicodeChar(character) : -1;
}

YPoint YSystemEventInjectionLinux::pointerPosition() {
    YLocker locker(m_lock);
    // This is what mouseEvent last recorded, not a query of the display server; it is (0, 0)
    // before the first successful move.
    return m_position;
}

void YSystemEventInjectionLinux::releaseAll() {
    YLocker locker(m_lock);
    if (YSmartPtr<YWinSrvConnection> desktop = connection())
        (void)desktop->releaseModifierKeys();
}

YResult YSystemEventInjectionLinux::tabletPointEvent(const YTabletPoint*) {
    return kYResultNotImplemented;
}

YResult YSystemEventInjectionLinux::tabletProximityEvent(const YTabletProximity*) {
    return kYResultNotImplemented;
}

double YSystemEventInjectionLinux::horizontalRemainder() {
    YLocker locker(m_lock);
    return m_horizontalRemainder;
}

double YSystemEventInjectionLinux::verticalRemainder() {
    YLocker locker(m_lock);
    return m_verticalRemainder;
}
