/*
 * Checks two containers for media samples: a first-in, first-out queue that reports how much time
 * it holds, and a jitter buffer that hands samples out by time. Both answer null when empty
 * instead of waiting, so a consumer has to poll. The queue is also run with one thread adding and
 * another taking.
 */
#include "media/YMediaSamplesBuffer.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "media/YMediaSample.h"
#include "media/YMediaType.h"

namespace {

// Makes a sample of zero bytes, since the tests here depend on its time, type and length but not
// on its content. A negative time gives an untimed sample.
YSmartPtr<YMediaSample> timed(double time, YMediaType* type = nullptr, uint64_t length = 0) {
    std::vector<uint8_t> bytes(length);
    return YMediaSample::sampleWithBytes(type, bytes.data(), length, 0, nullptr, time);
}

TEST(YMediaSamplesBufferTest, QueueOrderAndTimes) {
    YSmartPtr<YMediaSamplesBuffer> queue(new YMediaSamplesBuffer());
    EXPECT_EQ(queue->takeFirstSample(), nullptr);
    EXPECT_EQ(queue->count(), 0u);
    EXPECT_EQ(queue->firstSampleTime(), -1);
    EXPECT_EQ(queue->bufferedDuration(), 0);
    // An untimed first sample reports -1, just as an empty queue does, so count() is needed to
    // tell the two apart.
    queue->addSample(timed(-1));
    EXPECT_EQ(queue->firstSampleTime(), -1);
    queue->removeAllSamples();
    YSmartPtr<YMediaSample> a = timed(1.5);
    YSmartPtr<YMediaSample> b = timed(2.0);
    queue->addSample(a);
    queue->addSample(b);
    EXPECT_EQ(queue->count(), 2u);
    EXPECT_EQ(queue->firstSampleTime(), 1.5);
    // Not pcm: the span of the times alone.
    EXPECT_DOUBLE_EQ(queue->bufferedDuration(), 0.5);
    EXPECT_EQ(queue->takeFirstSample().get(), a.get());
    EXPECT_EQ(queue->takeFirstSample().get(), b.get());
    EXPECT_EQ(queue->count(), 0u);
}

TEST(YMediaSamplesBufferTest, BufferedDurationOfPCM) {
    // With 0 channels a duration cannot be computed from the bytes, as the divisor would be 0.
    YSmartPtr<YMutableMediaType> noChannels = YMutableMediaType::audioType(kYMediaTypePCM);
    noChannels->setIntAttribute(kYMediaTypeSampleRate, 48000);
    noChannels->setIntAttribute(kYMediaTypeChannels, 0);
    noChannels->setIntAttribute(kYMediaTypeDepthBits, 16);
    struct Row {
        const char* name;
        YSmartPtr<YMediaType> type;
        uint64_t length;
        double expected;
    };
    // For pcm the duration is length / (rate * channels * bytes per value): 3840 / (48000 * 2 * 2)
    // = 0.02 and 4410 / (44100 * 1 * 2) = 0.05.
    const Row rows[] = {
        {"48000 stereo 16-bit, 3840 bytes", YMediaType::pcmType(2, 48000, 16), 3840, 0.02},
        {"no channels: 20 ms assumed", noChannels, 3840, 0.02},
        {"44100 mono 16-bit, 4410 bytes", YMediaType::pcmType(1, 44100, 16), 4410, 0.05},
        {"opus has no own duration", YMediaType::audioType(kYMediaTypeOpus), 100, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YMediaSamplesBuffer> queue(new YMediaSamplesBuffer());
        queue->addSample(timed(3.0, row.type, row.length));
        EXPECT_DOUBLE_EQ(queue->bufferedDuration(), row.expected);
        // The span between the two times is 0.5, and the duration of one sample is added once, not
        // twice. Opus adds 0, which leaves the bare span.
        queue->addSample(timed(3.5, row.type, row.length));
        EXPECT_DOUBLE_EQ(queue->bufferedDuration(), 0.5 + row.expected);
    }
}

TEST(YMediaSamplesBufferTest, ProducerAndConsumerThreads) {
    YSmartPtr<YMediaSamplesBuffer> queue(new YMediaSamplesBuffer());
    constexpr int kCount = 2000;
    std::thread producer([&] {
        for (int i = 0; i < kCount; ++i)
            queue->addSample(timed(i));
    });
    std::vector<double> seen;
    // The loop ends after 2000 samples have been taken, so a lost one would show as a test that
    // hangs.
    while (seen.size() < size_t(kCount)) {
        if (YSmartPtr<YMediaSample> s = queue->takeFirstSample())
            seen.push_back(s->time());
        else
            std::this_thread::yield();
    }
    // The join has to come before the assertions: a failed ASSERT returns from the function, and
    // destroying a thread that is still joinable ends the process.
    producer.join();
    for (int i = 0; i < kCount; ++i)
        ASSERT_EQ(seen[size_t(i)], i);
}

TEST(YMediaJitterBufferTest, OrdersByTimeKeepingArrivalOrderOfEqualTimes) {
    YSmartPtr<YMediaJitterBuffer> buffer(new YMediaJitterBuffer());
    EXPECT_EQ(buffer->takeSample(), nullptr);
    YSmartPtr<YMediaSample> three = timed(3);
    YSmartPtr<YMediaSample> firstOne = timed(1);
    YSmartPtr<YMediaSample> two = timed(2);
    YSmartPtr<YMediaSample> secondOne = timed(1);
    YSmartPtr<YMediaSample> untimed = timed(-1);
    // Arrival order is 3, 1, 2, 1, untimed. The untimed sample comes out first because its time of
    // -1 is the smallest, and the two samples at 1 keep their order of arrival.
    for (YMediaSample* s : {three.get(), firstOne.get(), two.get(), secondOne.get(), untimed.get()})
        buffer->addSample(s);
    for (YMediaSample* expected : {untimed.get(), firstOne.get(), secondOne.get(), two.get(), three.get()})
        EXPECT_EQ(buffer->takeSample().get(), expected);
    EXPECT_EQ(buffer->takeSample(), nullptr);
}

}  // namespace
