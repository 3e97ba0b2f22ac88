#pragma once

#include <cstdint>

#include "foundation/YInherits.h"
#include "foundation/YRecursiveMutex.h"
#include "foundation/YSmartPtr.h"

class YMediaSample;
class YMutableArray;

// Two queues of media samples between a producer thread and a consumer thread. Every operation
// holds the queue's own recursive mutex for its whole duration, so either side may call without
// further locking; queued samples are retained and never changed by the queue.
Y_STATICS(YMediaSamplesBuffer);
Y_STATICS(YMediaJitterBuffer);

// First in, first out, without a bound: the producer decides what it keeps.
class YMediaSamplesBuffer final : public YInherits<YObject, YMediaSamplesBuffer_statics::typeNameVal> {
public:
    YMediaSamplesBuffer();
    ~YMediaSamplesBuffer() override;

    YMediaSamplesBuffer(const YMediaSamplesBuffer&) = delete;
    YMediaSamplesBuffer& operator=(const YMediaSamplesBuffer&) = delete;

    void addSample(YMediaSample* sample);
    // The oldest sample, removed; null when empty.
    YSmartPtr<YMediaSample> takeFirstSample();
    uint64_t count();
    // The oldest sample's time when it carries one (flag 8 or 16), else -1; -1 when empty.
    double firstSampleTime();
    void removeAllSamples();
    // Seconds from the oldest to the newest sample's time, plus the newest sample's own duration
    // when it is pcm (0.02 s when its type lacks rate, channels or depth); 0 when empty.
    double bufferedDuration();

private:
    YRecursiveMutex m_mutex;
    YSmartPtr<YMutableArray> m_samples;  // oldest first
};

// Ordered by sample time; equal times keep their arrival order and a sample without a time (-1)
// goes before every timed one.
class YMediaJitterBuffer final : public YInherits<YObject, YMediaJitterBuffer_statics::typeNameVal> {
public:
    YMediaJitterBuffer();
    ~YMediaJitterBuffer() override;

    YMediaJitterBuffer(const YMediaJitterBuffer&) = delete;
    YMediaJitterBuffer& operator=(const YMediaJitterBuffer&) = delete;

    virtual void addSample(YMediaSample* sample);
    // The sample with the smallest time, removed; null when empty.
    virtual YSmartPtr<YMediaSample> takeSample();

private:
    YRecursiveMutex m_mutex;
    YSmartPtr<YMutableArray> m_samples;  // by time
};
