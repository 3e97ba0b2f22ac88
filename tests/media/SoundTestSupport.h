#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "media/YMediaSample.h"
#include "media/YMediaSampleBuffer.h"
#include "media/YMediaType.h"

// PCM fixtures of the sound tests: interleaved integer frames in and out of samples, tones, and
// the quality of a tone found in a signal.

template <class T>
YSmartPtr<YMediaSample> pcmSample(const std::vector<T>& values, int32_t channels, int32_t rate, double time = -1) {
    YSmartPtr<YMediaType> type = YMediaType::pcmType(channels, rate, int32_t(sizeof(T) * 8));
    return YMediaSample::sampleWithBytes(type, values.data(), values.size() * sizeof(T),
                                         time >= 0 ? uint64_t(kYMediaSampleHasTime) : uint64_t(0), nullptr, time);
}

template <class T>
std::vector<T> sampleValues(YMediaSample* sample) {
    std::vector<T> values;
    if (!sample || !sample->buffer())
        return values;
    values.resize(sample->buffer()->length() / sizeof(T));
    if (!values.empty())
        std::memcpy(values.data(), sample->buffer()->bytes(), values.size() * sizeof(T));
    return values;
}

// `frames` frames of a sine of `frequency` Hz at `amplitude`, the same on every channel, starting at
// frame `first`.
inline std::vector<int16_t> toneFrames(double frequency, int32_t rate, int32_t channels, int64_t frames,
                                       double amplitude = 16000, int64_t first = 0) {
    std::vector<int16_t> values(size_t(frames * channels));
    for (int64_t f = 0; f < frames; ++f) {
        double v = amplitude * std::sin(2 * M_PI * frequency * double(first + f) / rate);
        for (int32_t c = 0; c < channels; ++c)
            values[size_t(f * channels + c)] = int16_t(std::lround(v));
    }
    return values;
}

// Fits a sine of `frequency` (plus an offset) to channel `channel` of interleaved values by least
// squares: the signal-to-residual ratio in dB, and the fitted amplitude.
struct ToneFit {
    double snr = 0;
    double amplitude = 0;
};

template <class T>
ToneFit fitTone(const std::vector<T>& values, int32_t channels, int32_t channel, double frequency, int32_t rate) {
    size_t frames = values.size() / size_t(channels);
    // Normal equations of [sin, cos, 1].
    double m[3][3] = {};
    double r[3] = {};
    for (size_t f = 0; f < frames; ++f) {
        double phase = 2 * M_PI * frequency * double(f) / rate;
        double basis[3] = {std::sin(phase), std::cos(phase), 1};
        double y = double(values[f * size_t(channels) + size_t(channel)]);
        for (int i = 0; i < 3; ++i) {
            r[i] += basis[i] * y;
            for (int j = 0; j < 3; ++j)
                m[i][j] += basis[i] * basis[j];
        }
    }
    // Gaussian elimination of the 3 x 3 system.
    for (int i = 0; i < 3; ++i) {
        for (int k = i + 1; k < 3; ++k) {
            double factor = m[k][i] / m[i][i];
            for (int j = i; j < 3; ++j)
                m[k][j] -= factor * m[i][j];
            r[k] -= factor * r[i];
        }
    }
    double x[3];
    for (int i = 2; i >= 0; --i) {
        double s = r[i];
        for (int j = i + 1; j < 3; ++j)
            s -= m[i][j] * x[j];
        x[i] = s / m[i][i];
    }
    double signal = 0;
    double noise = 0;
    for (size_t f = 0; f < frames; ++f) {
        double phase = 2 * M_PI * frequency * double(f) / rate;
        double fitted = x[0] * std::sin(phase) + x[1] * std::cos(phase);
        double y = double(values[f * size_t(channels) + size_t(channel)]) - x[2];
        signal += fitted * fitted;
        noise += (y - fitted) * (y - fitted);
    }
    ToneFit fit;
    fit.amplitude = std::hypot(x[0], x[1]);
    fit.snr = noise > 0 ? 10 * std::log10(signal / noise) : 200;
    return fit;
}
