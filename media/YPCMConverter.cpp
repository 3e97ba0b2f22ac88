/*
 * Converts PCM samples in up to three steps, channel reduction, resampling and depth change, each
 * writing into a buffer from m_pool. setInputType records the source layout; setOutputType accepts
 * one of the offered types and derives the steps, the L / M factors, the weights and the filter;
 * convertSample then runs the steps in that fixed order. Resampling treats successive calls as one
 * signal: it places input frames L positions apart, starts an output every M positions and keeps
 * the unused positions in m_carry. A changed input type needs setOutputType again before the next
 * convertSample.
 */
#include "media/YPCMConverter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <string>

#include "foundation/YArray.h"
#include "foundation/YLogger.h"
#include "foundation/YNumber.h"
#include "media/YMediaSample.h"
#include "media/YMediaSampleBuffer.h"
#include "media/YMediaType.h"
#include "media/YPCMConverterPrivate.h"

namespace {

constexpr const char* kPCMConverterTag = "PCMConverter";
constexpr int32_t kPCMConverterDebug = 3;
constexpr int64_t kStereo = 2;

// Kaiser window for about 40 dB of stop-band attenuation over an 800 Hz transition band.
constexpr double kKaiserBeta = 3.3953210522614574;
constexpr double kKaiserBetaHalfSquared = 2.8820512619824625;  // (beta / 2)^2
constexpr double kKaiserTransitionHz = 800;
constexpr double kKaiserAttenuationTerm = 32.05;  // A - 8 for A = 40.05 dB
constexpr double kKaiserWidthFactor = 2.285;
constexpr int kBesselTerms = 19;
constexpr int kShortFilterTaps = 21;

struct RateFactors {
    int64_t input;
    int64_t output;
    int64_t up;
    int64_t down;
};

// up / down equals output / input in lowest terms: 44100 * 160 / 147 = 48000. The six rows cover
// each ordered pair of the rates that outputRates can offer.
constexpr RateFactors kFactors[] = {
    {44100, 48000, 160, 147}, {44100, 96000, 320, 147}, {48000, 44100, 147, 160},
    {48000, 96000, 2, 1},     {96000, 44100, 147, 320}, {96000, 48000, 1, 2},
};

// memcpy allows any alignment. A depth other than 16 is read as 32 bits, which holds because
// setInputType accepts only those two.
int32_t readSample(const uint8_t* p, int64_t depth) {
    if (depth == 16) {
        int16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// A 16-bit write keeps just the low half of value, so callers must bring it into range first:
// 40000 would be stored as -25536.
void writeSample(uint8_t* p, int64_t depth, int32_t value) {
    if (depth == 16) {
        int16_t v = int16_t(value);
        std::memcpy(p, &v, 2);
    } else {
        std::memcpy(p, &value, 4);
    }
}

// The range of a sample of the depth.
double lowest(int64_t depth) {
    return depth == 16 ? -32768.0 : -2147483648.0;
}
double highest(int64_t depth) {
    return depth == 16 ? 32767.0 : 2147483647.0;
}

// I0 by its power series, accumulated term by term.
double besselI0(double halfSquared) {
    // The argument is (x / 2)^2, not x, and each term is the one before times that over k^2. The
    // largest argument used here is about 2.88, for which the term for k = 7 is already below
    // 0.0001.
    double sum = 1;
    double term = 1;
    for (int k = 1; k <= kBesselTerms; ++k) {
        term = term * halfSquared / (double(k) * double(k));
        sum += term;
    }
    return sum;
}

// n is the index of the last tap, not the tap count, so that i = n / 2 is the centre with weight
// 1. With n = 20 the Bartlett case gives 0 at i = 0, 0.5 at i = 5 and 1 at i = 10.
double shortWindow(int32_t type, int i, int n) {
    const double pi = M_PI;
    switch (type) {
        case 1:
            return 1;
        case 2:
            return 1 - std::fabs(i - n / 2.0) * 2 / n;
        case 3:
            return 0.5 - 0.5 * std::cos(2 * pi * i / n);
        case 4:
            return 0.54 - 0.46 * std::cos(2 * pi * i / n);
        case 5:
            return 0.42 - 0.5 * std::cos(2 * pi * i / n) + 0.08 * std::cos(4 * pi * i / n);
        default:
            return 1;
    }
}

bool hasTime(YMediaSample* sample) {
    return (sample->flags() & (kYMediaSampleHasTime | kYMediaSampleSendsTime)) != 0;
}

// A sample without a buffer counts as empty, so code that has seen a nonzero length may use
// buffer() without a null check.
uint64_t sampleLength(YMediaSample* sample) {
    return sample->buffer() ? sample->buffer()->length() : 0;
}

}  // namespace

YPCMConverter::YPCMConverter() : m_pool(YMediaSampleBufferPool::pool()) {}

YPCMConverter::~YPCMConverter() = default;

YResult YPCMConverter::setInputType(YMediaType* type) {
    bool accepted = type && type->subtype() == kYMediaTypePCM && type->hasAttribute(kYMediaTypeChannels) &&
                    type->hasAttribute(kYMediaTypeSampleRate) && type->hasAttribute(kYMediaTypeDepthBits);
    int64_t depth = accepted ? type->int64Attribute(kYMediaTypeDepthBits) : 0;
    int64_t channels = accepted ? type->int64Attribute(kYMediaTypeChannels) : 0;
    int64_t rate = accepted ? type->int64Attribute(kYMediaTypeSampleRate) : 0;
    // A channel count or rate past these bounds is not audio this converter can lay out.
    accepted = accepted && (depth == 16 || depth == 32) && channels >= 2 && channels <= 1024 && rate > 0 &&
               rate <= 1000000;
    if (!accepted) {
        logMessage(kPCMConverterTag, nullptr, kPCMConverterDebug, "unsupported type:");
        logObject(kPCMConverterTag, nullptr, kPCMConverterDebug, type);
        return kYResultFail;
    }
    // Only the source layout changes here. The step flags, factors and filter still belong to the
    // former pair of types until setOutputType runs.
    m_inputType = type;
    m_inputRate = rate;
    m_inputChannels = channels;
    m_inputDepth = depth;
    return kYResultOK;
}

YSmartPtr<YArray> YPCMConverter::outputRates(int64_t inputRate) {
    YSmartPtr<YMutableArray> rates = YMutableArray::array();
    const int64_t known[] = {44100, 48000, 96000};
    if (std::find(std::begin(known), std::end(known), inputRate) == std::end(known)) {
        logMessage(kPCMConverterTag, nullptr, kPCMConverterDebug, "input sample rate [%d] is not supported.",
                   int(inputRate));
        return rates;
    }
    for (int64_t rate : known) {
        if (rate != inputRate)
            rates->addObject(YNumber::numberWithInt64(rate));
    }
    return rates;
}

// Six channels at 48000 Hz and 16 bits give six stereo types: 48000/16, 48000/32, 44100/16,
// 44100/32, 96000/16 and 96000/32. Stereo input drops the first, since nothing would be left to
// convert.
YSmartPtr<YMutableArray> YPCMConverter::supportedOutputTypes() {
    if (!m_inputType)
        return nullptr;
    YSmartPtr<YMutableArray> types = YMutableArray::array();
    int32_t rate = int32_t(m_inputRate);
    int32_t depth = int32_t(m_inputDepth);
    int32_t otherDepth = depth == 16 ? 32 : 16;
    if (m_inputChannels > kStereo)
        types->addObject(YMediaType::pcmType(kStereo, rate, depth));
    types->addObject(YMediaType::pcmType(kStereo, rate, otherDepth));
    YSmartPtr<YArray> rates = outputRates(m_inputRate);
    for (uint64_t i = 0; i < rates->count(); ++i) {
        int32_t r = yQuery<YNumber>(rates->objectAtIndexNoRetain(i))->intValue();
        types->addObject(YMediaType::pcmType(kStereo, r, depth));
        types->addObject(YMediaType::pcmType(kStereo, r, otherDepth));
    }
    return types;
}

YResult YPCMConverter::setOutputType(YMediaType* type) {
    YSmartPtr<YMutableArray> offered = supportedOutputTypes();
    if (!type || !offered || type->int64Attribute(kYMediaTypeChannels) != kStereo)
        return kYResultFail;
    bool found = false;
    // Accepting only an offered type guarantees that at least one step applies and that a rate
    // change has its row in kFactors. Nothing is stored until the match is found.
    for (uint64_t i = 0; i < offered->count() && !found; ++i)
        found = offered->objectAtIndexNoRetain(i)->isEqual(type);
    if (!found)
        return kYResultFail;

    m_outputType = type;
    m_outputRate = type->int64Attribute(kYMediaTypeSampleRate);
    m_outputDepth = type->int64Attribute(kYMediaTypeDepthBits);
    m_outputChannels = kStereo;
    m_mixChannels = m_inputChannels != kStereo;
    m_resample = m_inputRate != m_outputRate;
    if (m_resample) {
        // setFilter computes from m_inputRate and m_outputRate, so both must be set by now. It
        // also replaces a filter the caller chose earlier; a caller's own choice has to follow
        // setOutputType.
        setFilter(m_outputRate < m_inputRate ? kFilterKaiser : kFilterNone);
        m_up = 1;
        m_down = 1;
        for (const RateFactors& f : kFactors) {
            if (f.input == m_inputRate && f.output == m_outputRate) {
                m_up = f.up;
                m_down = f.down;
            }
        }
        rebuildWeights();
    }

    std::string text;
    char part[96];
    auto add = [&](const char* format, int64_t from, int64_t to) {
        std::snprintf(part, sizeof part, format, int(from), int(to));
        if (!text.empty())
            text += "; ";
        text += part;
    };
    if (m_mixChannels)
        add("channels [%d] -> [%d]", m_inputChannels, m_outputChannels);
    if (m_resample)
        add("sample rate [%d] -> [%d]", m_inputRate, m_outputRate);
    if (m_inputDepth != m_outputDepth)
        add("depth bits [%d] -> [%d]", m_inputDepth, m_outputDepth);
    logMessage(kPCMConverterTag, nullptr, kPCMConverterDebug, "converting: %s.", text.c_str());
    return kYResultOK;
}

// Position k between two grid frames takes 1 - k / L of the left one and k / L of the right one;
// with L = 160, k = 40 mixes 0.75 and 0.25. At k = 0 the left frame is taken whole.
void YPCMConverter::rebuildWeights() {
    m_leftWeights.assign(size_t(m_up), 1.0);
    m_rightWeights.assign(size_t(m_up), 0.0);
    for (int64_t k = 1; k < m_up; ++k) {
        double f = double(k) / double(m_up);
        m_leftWeights[size_t(k)] = 1 - f;
        m_rightWeights[size_t(k)] = f;
    }
}

// Needs both rates set. Builds a symmetric sinc, then shapes it with the window of the type;
// kFilterNone leaves the taps empty, which resample takes as the sign to skip filtering.
void YPCMConverter::setFilter(int32_t type) {
    m_filterType = type;
    m_taps.clear();
    m_tapSum = 0;
    if (type == kFilterNone)
        return;
    double a = double(m_inputRate);
    double b = double(std::min(m_inputRate, m_outputRate));
    int n = kShortFilterTaps;
    // The length grows with the input rate: 48000 Hz gives ceil(133.94) + 1 = 135 taps, 96000 Hz
    // gives ceil(267.88) + 1 = 269.
    if (type == kFilterKaiser)
        n = int(std::ceil(kKaiserAttenuationTerm / ((2 * M_PI * kKaiserTransitionHz / a) * kKaiserWidthFactor))) + 1;
    m_taps.assign(size_t(n), 0.0);
    for (int i = 0; i < n / 2; ++i) {
        // t is the distance from the centre. The loop stops before the middle, so c is never 0 in
        // the division, and each value serves both mirrored taps.
        double t = i - (n - 1) / 2.0;
        double c = t * M_PI;
        double h = std::sin(2 * (b / a) * c) / c;
        m_taps[size_t(i)] = h;
        m_taps[size_t(n - 1 - i)] = h;
    }
    // An odd length has a tap at t = 0, where the quotient above is 0 / 0; its limit is 2 * b / a,
    // for example 0.91875 from 96000 to 44100 Hz.
    if (n % 2 == 1)
        m_taps[size_t(n / 2)] = 2 * b / a;

    if (type == kFilterKaiser) {
        double denominator = besselI0(kKaiserBetaHalfSquared);
        // x runs from -1 to 1 over the taps, so the weight is 1 at the centre and 1 / I0(beta),
        // about 0.148, at both ends.
        for (int j = 0; j < n; ++j) {
            double x = 2.0 * j / (n - 1) - 1;
            double v = kKaiserBeta * std::sqrt(1 - x * x);
            m_taps[size_t(j)] *= besselI0((v / 2) * (v / 2)) / denominator;
        }
    } else if (type >= 1 && type <= 5) {
        // Mirrored taps are windowed in pairs; the centre tap stands apart because the pair step
        // would weight it twice.
        const int last = kShortFilterTaps - 1;
        for (int i = 0; i < last / 2; ++i) {
            double w = shortWindow(type, i, last);
            m_taps[size_t(i)] *= w;
            m_taps[size_t(last - i)] *= w;
        }
        m_taps[size_t(last / 2)] *= shortWindow(type, last / 2, last);
    } else {
        logMessage(kPCMConverterTag, nullptr, kPCMConverterDebug, "filter type [%d] is not supported.",
                   int(type));
    }
    // Summed after windowing, which changes the total that resample passes on as filter.sum.
    for (double tap : m_taps)
        m_tapSum += tap;
}

// With an empty carry the next resample starts its grid at its own first input frame.
void YPCMConverter::resetStream() {
    m_carryAnchorOnly = false;
    m_carry.clear();
}

YSmartPtr<YMediaSample> YPCMConverter::convertSample(YMediaSample* sample) {
    if (!sample)
        return nullptr;
    // Without an output type none of the three steps is active, so the sample passes through
    // unchanged, even an empty one.
    bool depthChange = m_outputType && m_inputDepth != m_outputDepth;
    if (!m_mixChannels && !m_resample && !depthChange)
        return sample;
    uint64_t frameBytes = uint64_t(m_inputChannels * m_inputDepth / 8);
    if (sampleLength(sample) < frameBytes)
        return nullptr;
    // The order matters: resample and convertDepth both assume stereo frames, and resample works
    // at the input depth. Intermediate samples already bear m_outputType, so the steps rely on the
    // member depths and rates, not on the sample's type.
    YSmartPtr<YMediaSample> current(sample);
    if (m_mixChannels)
        current = reduceChannels(current);
    if (current && m_resample)
        current = resample(current);
    if (current && depthChange)
        current = convertDepth(current);
    return current;
}

// Copies the first two channels of each frame: with six 16-bit channels, 4 of every 12 bytes. A
// trailing partial frame is dropped.
YSmartPtr<YMediaSample> YPCMConverter::reduceChannels(YMediaSample* sample) {
    int64_t bytesPerSample = m_inputDepth / 8;
    uint64_t inFrame = uint64_t(m_inputChannels * bytesPerSample);
    uint64_t outFrame = uint64_t(kStereo * bytesPerSample);
    uint64_t frames = sampleLength(sample) / inFrame;
    YSmartPtr<YMediaSampleBuffer> out = m_pool->takeBuffer();
    out->setLength(frames * outFrame);
    const uint8_t* src = sample->buffer()->bytes();
    uint8_t* dst = out->mutableBytes();
    for (uint64_t f = 0; f < frames; ++f)
        std::memcpy(dst + f * outFrame, src + f * inFrame, outFrame);
    return YMediaSample::sampleWithBuffer(m_outputType, out, hasTime(sample) ? uint64_t(kYMediaSampleHasTime) : uint64_t(0), nullptr,
                                          sample->time());
}

// The stream of this call, in interpolated frames: the carried frames (unless the carry only
// anchors), then the grid of the anchor (when carried) and the input frames, L positions apart
// with L - 1 interpolated frames between neighbours (see YPCMConverterPrivate.h).
YSmartPtr<YMediaSample> YPCMConverter::resample(YMediaSample* sample) {
    const int64_t depth = m_inputDepth;
    const uint64_t frameBytes = uint64_t(kStereo * depth / 8);
    const int64_t h = int64_t(sampleLength(sample) / frameBytes);
    if (h == 0)
        return nullptr;
    const int64_t L = m_up;
    const int64_t M = m_down;
    const bool haveCarry = !m_carry.empty();
    const int64_t carried = int64_t(m_carry.size() / 2);

    // Grid frames: the last carried frame as anchor, then the input, then zero frames. Without
    // interpolation (L = 1) the carried frames are grid frames too and all go into the grid, so
    // that the outputs starting among them are filtered like the others.
    const int64_t inGrid = haveCarry ? (L == 1 ? carried : 1) : 0;
    const int64_t gridFrames = h + inGrid;
    const int64_t padding = L == 1 ? M : 1;
    m_grid.resize(size_t(2 * (gridFrames + padding)));
    // resize keeps values from an earlier, longer call, so the padding must be zeroed explicitly.
    std::fill(m_grid.begin() + 2 * gridFrames, m_grid.end(), 0.0);
    // The last carried frame falls on a real input frame, which makes it a valid left neighbour
    // for the first new one.
    std::copy(m_carry.end() - 2 * inGrid, m_carry.end(), m_grid.begin());
    const uint8_t* src = sample->buffer()->bytes();
    const int64_t bytesPerSample = depth / 8;
    for (int64_t i = 0; i < h; ++i) {
        m_grid[size_t(2 * (i + inGrid))] = readSample(src + i * frameBytes, depth);
        m_grid[size_t(2 * (i + inGrid) + 1)] = readSample(src + i * frameBytes + bytesPerSample, depth);
    }

    // p carried frames precede the grid; the grid starts at q0 (1 skips an anchor already sent).
    const int64_t p = (haveCarry && !m_carryAnchorOnly) ? carried - inGrid : 0;
    const int64_t q0 = (haveCarry && m_carryAnchorOnly) ? 1 : 0;
    const int64_t gridLength = (gridFrames - 1) * L + 1;
    // U counts the interpolated frames at hand; position u lies in the carry below p and at grid
    // position u - p + q0 from there on. From 44100 to 48000 Hz, a first block of 441 frames gives
    // U = 440 * 160 + 1 = 70401, so N = 478 and 135 are carried. The next block has p = 134 and U
    // = 70695, giving N = 480 and again 135 carried.
    const int64_t U = p + gridLength - q0;

    const int64_t n = int64_t(m_taps.size());
    // N is the number of outputs. From 96000 to 48000 Hz with 269 taps, a first block of 960
    // frames gives (960 - 269) / 2 + 1 = 346 outputs and carries 268 frames; the next has U = 1228
    // and gives 480.
    int64_t N = U / M;
    if (n > 0 && U % M < n)
        N -= 1;
    // A filter longer than M reads past U unless the last output's taps fit: stop there and carry
    // the rest.
    if (n > M)
        N = std::min(N, U >= n ? (U - n) / M + 1 : 0);
    N = std::max<int64_t>(N, 0);

    ypcm::Stream stream;
    stream.carry = m_carry.data();
    stream.carried = p;
    stream.grid = m_grid.data();
    stream.gridStart = q0;
    stream.w0 = m_leftWeights.data();
    stream.w1 = m_rightWeights.data();
    stream.up = L;
    stream.low = lowest(depth);
    stream.high = highest(depth);

    m_frames.resize(size_t(2 * N));
    int32_t* frames = m_frames.data();
    // Outputs that start in the carry, then those that start in the grid.
    const int64_t firstInGrid = std::min(N, (p + M - 1) / M);
    // firstInGrid is p / M rounded up. With p = 134 and M = 147 only output 0 starts in the carry;
    // output 1 starts at grid position 147 - 134 = 13.
    if (n == 0) {
        for (int64_t j = 0; j < firstInGrid; ++j)
            ypcm::frameAt(stream, j * M, frames + 2 * j);
        ypcm::decimate(stream, firstInGrid * M - p + q0, M, N - firstInGrid, frames + 2 * firstInGrid);
    } else {
        ypcm::Filter filter;
        filter.taps = m_taps.data();
        filter.count = n;
        filter.sum = m_tapSum;
        if (L == 1) {
            // Laid out again on each call, because setFilter may have changed the taps in between.
            m_pairedTaps.resize(size_t(4 * (n + M - 1)));
            ypcm::pairTaps(m_taps.data(), n, M, m_pairedTaps.data());
            filter.pairedTaps = m_pairedTaps.data();
            filter.pairedSteps = n + M - 1;
        }
        for (int64_t j = 0; j < firstInGrid; ++j)
            ypcm::filterAt(stream, filter, j * M, frames + 2 * j);
        // Every `period` outputs the phase repeats, `gridStep` grid frames further on.
        const int64_t common = std::gcd(L, M);
        // From 48000 to 44100 Hz L = 147 and M = 160 share no factor, so the phase repeats every
        // 147 outputs, 160 grid frames on. With L = 1 there is a single phase.
        const int64_t period = L / common;
        const int64_t gridStep = M / common;
        for (int64_t j0 = firstInGrid; j0 < std::min(N, firstInGrid + period); ++j0) {
            // q is the output's grid position: q / L is the grid frame to its left and q % L its
            // phase.
            const int64_t q = j0 * M - p + q0;
            const int64_t k0 = q % L;
            int64_t index[ypcm::kPhaseBatch];
            int32_t batch[2 * ypcm::kPhaseBatch];
            // i is advanced only by the inner loop and carries over from batch to batch, staying
            // in step with first.
            for (int64_t first = j0, i = q / L; first < N; first += period * ypcm::kPhaseBatch) {
                int count = 0;
                for (int64_t j = first; j < N && count < ypcm::kPhaseBatch; j += period, i += gridStep)
                    index[count++] = i;
                ypcm::filterPhase(stream, filter, k0, index, count, batch, m_vectorised);
                // Outputs of one phase lie period frames apart, so the batch is scattered back to
                // its places.
                for (int m = 0; m < count; ++m)
                    std::copy(batch + 2 * m, batch + 2 * m + 2, frames + 2 * (first + m * period));
            }
        }
    }
    YSmartPtr<YMediaSampleBuffer> out = m_pool->takeBuffer();
    out->setLength(uint64_t(N) * frameBytes);
    uint8_t* dst = out->mutableBytes();
    if (depth == 16) {
        for (int64_t i = 0; i < 2 * N; ++i)
            writeSample(dst + 2 * i, 16, frames[i]);
    } else if (N > 0) {
        // With N = 0 the vector is empty and its data pointer may be null, which memcpy must not
        // be given.
        std::memcpy(dst, frames, size_t(N) * frameBytes);
    }

    // Carry what the next call's outputs start from.
    std::vector<int32_t> next;
    // All positions are used up, but the next block still needs a left neighbour. From 48000 to
    // 96000 Hz, 480 frames first give 959 outputs and leave the last input frame as anchor; the
    // next 480 then give 960, since q0 = 1 skips it.
    if (U == N * M) {
        next.assign({int32_t(m_grid[size_t(2 * gridFrames - 2)]), int32_t(m_grid[size_t(2 * gridFrames - 1)])});
        m_carryAnchorOnly = true;
    } else {
        // The kept frames end on the last input frame, which becomes the next anchor. They go into
        // a separate vector because stream.carry still points into m_carry; hence the swap only
        // afterwards.
        int64_t keep = U - N * M;
        next.resize(size_t(2 * keep));
        for (int64_t u = N * M; u < U; ++u)
            ypcm::frameAt(stream, u, &next[size_t(2 * (u - N * M))]);
        m_carryAnchorOnly = false;
    }
    m_carry.swap(next);

    double time = 0;
    if (hasTime(sample)) {
        // The first output may start in carried frames, so it is earlier than this sample. In the
        // 44100 to 48000 Hz example the first block falls two outputs short, and the second is
        // stamped 2 / 48000 s earlier.
        time = sample->time() - m_timeDrift;
        m_timeDrift += double(h) / double(m_inputRate) - double(N) / double(m_outputRate);
    }
    // Returning only now matters: the carry and the drift already include this input.
    if (N == 0)
        return nullptr;
    return YMediaSample::sampleWithBuffer(m_outputType, out, kYMediaSampleHasTime, nullptr, time);
}

YSmartPtr<YMediaSample> YPCMConverter::convertDepth(YMediaSample* sample) {
    const int64_t inDepth = m_inputDepth;
    const int64_t outDepth = m_outputDepth;
    uint64_t values = (sampleLength(sample) / uint64_t(kStereo * inDepth / 8)) * kStereo;
    YSmartPtr<YMediaSampleBuffer> out = m_pool->takeBuffer();
    out->setLength(values * uint64_t(outDepth / 8));
    const uint8_t* src = sample->buffer()->bytes();
    uint8_t* dst = out->mutableBytes();
    for (uint64_t i = 0; i < values; ++i) {
        int32_t s = readSample(src + i * uint64_t(inDepth / 8), inDepth);
        // Widening repeats the 16 bits in the low half, so 0x1234 becomes 0x12341234 and full
        // scale 0x7FFF becomes 0x7FFF7FFF; the unsigned shift avoids overflow for negative
        // samples. Narrowing keeps the high half, so a sample widened and narrowed again is
        // unchanged.
        int32_t v = inDepth == 32 ? (s >> 16) : int32_t((uint32_t(s) << 16) | (uint32_t(s) & 0xFFFF));
        writeSample(dst + i * uint64_t(outDepth / 8), outDepth, v);
    }
    return YMediaSample::sampleWithBuffer(m_outputType, out, hasTime(sample) ? uint64_t(kYMediaSampleHasTime) : uint64_t(0), nullptr,
                                          sample->time());
}
