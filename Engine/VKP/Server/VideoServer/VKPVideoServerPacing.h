#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

// Frames in flight and the encoder settings that follow them, for one video channel.
//
// Window: a new capture is taken only while at most kWindow tracked frames wait for the viewer's
// acknowledgement (the frame sent then makes kWindow + 1). While more wait, every check of the
// window counts one "blocked". Every kAdaptationPeriod microseconds the blocked count decides:
// more than kBlockedLimit lowers the quality by 0.1 (not below kMinimumQuality), none raises it
// by 0.05 (up to 1.0). A rate-controlled encoder without quality control instead gets
// +kBitrateStep per quiet period and 0.7 times its rate after a blocked one, kept within its
// estimated range (bytes per second, as the encoders take them).
//
// Times come from the caller (seconds for acknowledgements, monotonic microseconds for
// adaptation) so that tests can drive them. No lock: the video module's mutex guards it.
class VKPVideoServerPacing {
public:
    static constexpr int64_t kWindow = 3;
    static constexpr int64_t kAdaptationPeriod = 500000;  // microseconds
    static constexpr int64_t kBlockedLimit = 20;
    static constexpr double kMinimumQuality = 0.5;
    static constexpr int64_t kBitrateStep = 10240;

    enum class Control { kNone, kQuality, kBitrate };

    // Sets ready, or counts a blocked check when more than the window are in flight. Nothing when
    // ready is already set.
    void updateSendWindow();
    bool isReady() const { return m_ready; }
    void clearReady() { m_ready = false; }
    void setReady() { m_ready = true; }

    // A tracked frame left at `now` (seconds).
    void frameSent(double now) { m_sent.push_back(now); }
    // The oldest tracked frame was acknowledged at `now`: false when none was in flight. Gives the
    // round trip and updates the queue delay above the smallest round trip seen.
    bool acknowledge(double now, double* roundTrip);
    size_t framesInFlight() const { return m_sent.size(); }
    double queueDelay() const { return m_queueDelay; }
    double roundTripBase() const { return m_roundTripBase; }

    // Answers true when the quality or the bitrate changed (the caller passes it to the encoder).
    // The first call starts the first period.
    bool adapt(int64_t nowMicroseconds, Control control);
    int64_t blockedCount() const { return m_blocked; }

    double quality() const { return m_quality; }
    void setQuality(double quality) { m_quality = quality; }
    int64_t bitrate() const { return m_bitrate; }
    void setBitrate(int64_t bitrate) { m_bitrate = bitrate; }
    int64_t minimumBitrate() const { return m_minimumBitrate; }
    int64_t maximumBitrate() const { return m_maximumBitrate; }
    void setBitrateRange(int64_t minimum, int64_t maximum) {
        m_minimumBitrate = minimum;
        m_maximumBitrate = maximum;
    }

private:
    std::deque<double> m_sent;
    bool m_ready = false;
    int64_t m_blocked = 0;
    double m_quality = 0.5;
    int64_t m_bitrate = 0;
    int64_t m_minimumBitrate = 0;
    int64_t m_maximumBitrate = 0;
    int64_t m_lastAdaptation = 0;
    double m_roundTripBase = 0;
    double m_queueDelay = 0;
};
