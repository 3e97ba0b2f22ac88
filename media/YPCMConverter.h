#pragma once

#include <cstdint>
#include <vector>

#include "foundation/YInherits.h"
#include "foundation/YResult.h"
#include "foundation/YSmartPtr.h"

class YArray;
class YMediaSample;
class YMediaSampleBufferPool;
class YMediaType;
class YMutableArray;

// Turns captured PCM into what the audio encoder wants: keeps the first two channels, changes the
// rate between 44100, 48000 and 96000 Hz by rational resampling (interpolation up by L, an optional
// windowed-sinc low-pass, decimation by M) and converts between 16 and 32 bits.
//
// Streaming: the interpolated frames that the next output still needs are carried between calls,
// so consecutive samples resample as one signal; output times are shifted by the accumulated
// difference between input and output durations. A new stream needs a new converter (or
// resetStream).
//
// Interpolated frames are computed as the filter reads them, never the whole up-sampled stream:
// memory stays at the input block plus at most M + taps carried frames. Outputs that share a
// phase (every L / gcd(L, M) outputs) share their weights and taps and are filtered together,
// with SIMD across outputs and channels where the processor has it.
//
// No lock: one thread (the sound module's capture path). Output buffers come from a thread-safe
// pool and may be released anywhere.
Y_STATICS(YPCMConverter);

class YPCMConverter final : public YInherits<YObject, YPCMConverter_statics::typeNameVal> {
public:
    // Low-pass filter kinds: 0 none, 1 rectangular, 2 Bartlett, 3 Hann, 4 Hamming, 5 Blackman
    // (21 taps each), 6 Kaiser (length from the input rate).
    enum FilterType : int32_t { kFilterNone = 0, kFilterKaiser = 6 };

    YPCMConverter();
    ~YPCMConverter() override;

    YPCMConverter(const YPCMConverter&) = delete;
    YPCMConverter& operator=(const YPCMConverter&) = delete;

    // pcm with channels (at least 2), rate and depth (16 or 32); -1 leaves the configuration as it
    // was.
    [[nodiscard]] YResult setInputType(YMediaType* type);
    // Stereo pcm types: the input's own rate and depth first when it has more than two channels,
    // then the other depth, then each of outputRates in both depths. Null before an input type.
    YSmartPtr<YMutableArray> supportedOutputTypes();
    // The two other rates of 44100, 48000 and 96000; empty for any other rate.
    static YSmartPtr<YArray> outputRates(int64_t inputRate);
    // One of supportedOutputTypes; -1 changes nothing. The carry and the time drift stay.
    [[nodiscard]] YResult setOutputType(YMediaType* type);
    // The converted sample, the input itself when no step applies, or null when the input holds no
    // whole frame (or no output frame is ready yet: the frames stay carried).
    YSmartPtr<YMediaSample> convertSample(YMediaSample* sample);
    // Forgets the carried frames.
    void resetStream();
    void setFilter(int32_t type);

    // For tests and benchmarks.
    int64_t interpolation() const { return m_up; }
    int64_t decimation() const { return m_down; }
    const std::vector<double>& taps() const { return m_taps; }
    uint64_t carriedFrames() const { return m_carry.size() / 2; }
    bool carryIsAnchor() const { return m_carryAnchorOnly; }
    double timeDrift() const { return m_timeDrift; }
    // Whether the SIMD filter runs (where the processor has it; the default). Off, the scalar
    // loop gives the same bits.
    bool vectorised() const { return m_vectorised; }
    void setVectorised(bool on) { m_vectorised = on; }

private:
    YSmartPtr<YMediaSample> reduceChannels(YMediaSample* sample);
    YSmartPtr<YMediaSample> resample(YMediaSample* sample);
    YSmartPtr<YMediaSample> convertDepth(YMediaSample* sample);
    void rebuildWeights();

    YSmartPtr<YMediaSampleBufferPool> m_pool;
    YSmartPtr<YMediaType> m_inputType;
    YSmartPtr<YMediaType> m_outputType;
    int64_t m_inputRate = 0;
    int64_t m_inputChannels = 0;
    int64_t m_inputDepth = 0;
    int64_t m_outputRate = 0;
    int64_t m_outputDepth = 0;
    int64_t m_outputChannels = 2;
    double m_timeDrift = 0;  // seconds
    int64_t m_up = 1;         // L
    int64_t m_down = 1;       // M
    // Interpolation weights 1 - k / L and k / L for k = 0 .. L - 1.
    std::vector<double> m_leftWeights;
    std::vector<double> m_rightWeights;
    int32_t m_filterType = kFilterNone;
    std::vector<double> m_taps;
    double m_tapSum = 0;
    // Interpolated stereo frames kept for the next call, two values a frame. When the flag is set
    // the one kept frame only anchors the interpolation and is not part of the next stream.
    bool m_carryAnchorOnly = false;
    std::vector<int32_t> m_carry;
    // Scratch: the anchor frame followed by the input frames, two values a frame, and zero
    // frames after them.
    std::vector<double> m_grid;
    // Scratch: the taps laid out for two outputs at once when L = 1.
    std::vector<double> m_pairedTaps;
    // Scratch: the output frames before they take the output depth.
    std::vector<int32_t> m_frames;
    bool m_mixChannels = false;
    bool m_resample = false;
    bool m_vectorised = true;
};
