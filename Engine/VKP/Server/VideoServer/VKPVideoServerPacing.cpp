/*
 * Decides when another frame may be sent and how the encoder setting follows the viewer's pace.
 * Sent times queue up and acknowledgements remove them from the front; a queue that stays too long
 * raises the blocked count, which adapt reads and clears once per period. The caller passes
 * changed settings on to the encoder.
 */
#include "Engine/VKP/Server/VideoServer/VKPVideoServerPacing.h"

#include <algorithm>

void VKPVideoServerPacing::updateSendWindow() {
    if (m_ready)
        return;
    if (kWindow > 0 && static_cast<int64_t>(m_sent.size()) > kWindow)
        ++m_blocked;
    else
        m_ready = true;
}

bool VKPVideoServerPacing::acknowledge(double now, double* roundTrip) {
    if (m_sent.empty())
        return false;
    const double trip = now - m_sent.front();
    m_sent.pop_front();
    double delay = m_queueDelay;
    if (m_roundTripBase > 0) {
        delay = std::max(0.0, trip - m_roundTripBase);
        m_queueDelay = delay;
    }
    // Keeps the smallest trip: with a base of 0.05 s, a trip of 0.08 s gives delay 0.03 and base
    // 0.05, while a trip of 0.04 s gives delay 0 and base 0.04.
    m_roundTripBase = trip - delay;
    if (roundTrip)
        *roundTrip = trip;
    return true;
}

bool VKPVideoServerPacing::adapt(int64_t now, Control control) {
    if (control == Control::kNone)
        return false;
    if (m_lastAdaptation == 0)
        m_lastAdaptation = now;
    if (now - m_lastAdaptation <= kAdaptationPeriod)
        return false;
    bool changed = false;
    if (control == Control::kQuality) {
        if (m_blocked > kBlockedLimit && m_quality >= kMinimumQuality + 0.1) {
            m_quality -= 0.1;
            changed = true;
        } else if (m_blocked == 0 && m_quality < 1.0) {
            m_quality += 0.05;
            changed = true;
        }
    } else {
        // From 1000000, a quiet period gives 1010240 and a blocked one 700000, before clamping.
        int64_t rate = m_blocked <= kBlockedLimit ? m_bitrate + kBitrateStep : static_cast<int64_t>(0.7 * m_bitrate);
        rate = std::max(std::min(rate, m_maximumBitrate), m_minimumBitrate);
        if (rate != m_bitrate) {
            m_bitrate = rate;
            changed = true;
        }
    }
    m_blocked = 0;
    m_lastAdaptation = now;
    return changed;
}
