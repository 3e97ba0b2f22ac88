/*
 * Queues samples between threads in two ways, each under its own mutex. YMediaSamplesBuffer keeps
 * arrival order and can tell how many seconds it holds, while YMediaJitterBuffer sorts by time as
 * samples come in. Both take from the front without waiting and answer null when empty.
 */
#include "media/YMediaSamplesBuffer.h"

#include "foundation/YArray.h"
#include "foundation/YLocker.h"
#include "media/YMediaSample.h"
#include "media/YMediaSampleBuffer.h"
#include "media/YMediaType.h"

namespace {

// The duration a pcm block is assumed to last when its type does not say.
constexpr double kDefaultPCMBlockSeconds = 0.02;

// The pointer carries no reference: it is good only while the array holds the sample, so callers
// keep the mutex locked while using it.
YMediaSample* sampleAt(YMutableArray* array, uint64_t index) {
    return yQuery<YMediaSample>(array->objectAtIndexNoRetain(index));
}

// The first sample, removed; null when the array is empty. The caller holds the queue's mutex.
YSmartPtr<YMediaSample> removeFirst(YMutableArray* array) {
    if (array->count() == 0)
        return nullptr;
    // Takes a reference before the array drops its own, which may be the last.
    YSmartPtr<YMediaSample> first(sampleAt(array, 0));
    array->removeFirstObject();
    return first;
}

}  // namespace

YMediaSamplesBuffer::YMediaSamplesBuffer() : m_samples(YMutableArray::array()) {}

YMediaSamplesBuffer::~YMediaSamplesBuffer() = default;

void YMediaSamplesBuffer::addSample(YMediaSample* sample) {
    YLocker lock(m_mutex);
    if (sample)
        m_samples->addObject(sample);
}

YSmartPtr<YMediaSample> YMediaSamplesBuffer::takeFirstSample() {
    YLocker lock(m_mutex);
    return removeFirst(m_samples);
}

uint64_t YMediaSamplesBuffer::count() {
    YLocker lock(m_mutex);
    return m_samples->count();
}

double YMediaSamplesBuffer::firstSampleTime() {
    YLocker lock(m_mutex);
    if (m_samples->count() == 0)
        return -1;
    YMediaSample* first = sampleAt(m_samples, 0);
    if (!(first->flags() & (kYMediaSampleHasTime | kYMediaSampleSendsTime)))
        return -1;
    return first->time();
}

void YMediaSamplesBuffer::removeAllSamples() {
    YLocker lock(m_mutex);
    m_samples->removeAllObjects();
}

// The time from first to last sample leaves out the last one's own length, which is added for pcm
// only. With times 1.00 and 1.04 and a last block of 3840 bytes at 48000 Hz, 2 channels and 16
// bits (192000 bytes per second), the result is 0.04 + 0.02 = 0.06. Any other single sample counts
// as 0.
double YMediaSamplesBuffer::bufferedDuration() {
    YLocker lock(m_mutex);
    uint64_t count = m_samples->count();
    if (count == 0)
        return 0;
    YMediaSample* first = sampleAt(m_samples, 0);
    YMediaSample* last = sampleAt(m_samples, count - 1);
    double duration = last->time() - first->time();
    YMediaType* type = last->mediaType();
    if (!type || type->majorType() != kYMediaMajorTypeAudio || type->subtype() != kYMediaTypePCM)
        return duration;
    int64_t rate = type->int64Attribute(kYMediaTypeSampleRate);
    int64_t channels = type->int64Attribute(kYMediaTypeChannels);
    int64_t depth = type->int64Attribute(kYMediaTypeDepthBits);
    int64_t bytesPerSecond = rate * channels * (depth / 8);
    // Also keeps the division below from a zero divisor, as with a depth under 8 bits, where depth
    // / 8 is 0.
    if (rate == 0 || channels == 0 || depth == 0 || bytesPerSecond <= 0)
        return duration + kDefaultPCMBlockSeconds;
    uint64_t length = last->buffer() ? last->buffer()->length() : 0;
    return duration + double(length) / double(bytesPerSecond);
}

YMediaJitterBuffer::YMediaJitterBuffer() : m_samples(YMutableArray::array()) {}

YMediaJitterBuffer::~YMediaJitterBuffer() = default;

void YMediaJitterBuffer::addSample(YMediaSample* sample) {
    if (!sample)
        return;
    YLocker lock(m_mutex);
    double time = sample->time();
    uint64_t count = m_samples->count();
    uint64_t index = 0;
    // Passing equal times keeps their arrival order: a new 2 among 1, 2, 2, 3 goes in at index 3.
    // A sample without a time counts as -1 and so lands ahead of those at 0 or later.
    while (index < count && sampleAt(m_samples, index)->time() <= time)
        ++index;
    m_samples->insertObjectAtIndex(sample, index);
}

YSmartPtr<YMediaSample> YMediaJitterBuffer::takeSample() {
    YLocker lock(m_mutex);
    return removeFirst(m_samples);
}
