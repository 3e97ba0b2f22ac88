/*
 * Shows how one base audio source is shared out to consumers, and which PCM type is picked for it.
 * A factory registered during static initialization supplies the base source, so a test sets
 * gUsePulse before it calls createAudioIn and then reaches the fake through gLastFake. Samples and
 * errors are injected at the base and observed by a collector attached to the consumer. The sound
 * switcher is one shared object whose user count outlives a test, so a test has to bring it back
 * to zero.
 */
#include "Engine/VKP/Server/SoundServer/VKPAudioInSplitter.h"

#include <gtest/gtest.h>

#include "Engine/VKP/Server/SoundServer/VKPSoundSwitcher.h"
#include "foundation/YClassFactory.h"
#include "media/linux/YPulseAudioIn.h"
#include "tests/Engine/VKP/Server/SoundServer/FakeAudioSourceTestSupport.h"
#include "tests/media/SoundTestSupport.h"
#include "tests/media/linux/AudioCollectorTestSupport.h"
#include "tests/support/YTestLogging.h"

namespace {

// The head of the "YAudioIn" chain in this binary: a test source that takes devices, or the
// PulseAudio source, as the test asks.
bool gUsePulse = false;
// Holds its own reference to the newest fake, because the splitter makes its source through the
// factory and never hands it to the test.
YSmartPtr<FakeAudioSource> gLastFake;

YObject* createTestSource() {
    if (gUsePulse)
        return new YPulseAudioIn();
    // Mono comes first on purpose: the splitter has to pass over it and settle on 2/44100/16,
    // which the fan-out test checks in outputType.
    gLastFake = new FakeAudioSource({YMediaType::pcmType(1, 48000, 16), YMediaType::pcmType(2, 44100, 16)});
    return gLastFake.get();
}

Y_STATICS(VKPAudioInSplitterTestSource);

const bool gRegistered = [] {
    YClassFactory::shared()->registerImplementation(VKPAudioInSplitterTestSource_statics::typeNameVal,
                                                    YAudioIn_statics::typeNameVal, createTestSource, 0);
    return true;
}();

TEST(VKPAudioInSplitterTest, ChoosesTheFirstStereoTypeAt48000Or44100) {
    struct Row {
        const char* name;
        std::vector<YSmartPtr<YMediaType>> types;
        const char* expected;
    };
    // The depth plays no part in the choice and is kept: mono 48000 is passed over and stereo
    // 44100 at 32 bits gives "2/44100/32". In the last row one type has the wrong rate and the
    // other is mono, so nothing is chosen.
    const Row rows[] = {
        {"mono 48000, then stereo 44100", {YMediaType::pcmType(1, 48000, 16), YMediaType::pcmType(2, 44100, 32)},
         "2/44100/32"},
        {"first match wins", {YMediaType::pcmType(2, 44100, 16), YMediaType::pcmType(2, 48000, 16)}, "2/44100/16"},
        {"six channels become stereo", {YMediaType::pcmType(6, 48000, 16)}, "2/48000/16"},
        {"no such rate", {YMediaType::pcmType(2, 96000, 16), YMediaType::pcmType(1, 44100, 16)}, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YMutableArray> types = YMutableArray::array();
        for (const YSmartPtr<YMediaType>& t : row.types)
            types->addObject(t);
        YSmartPtr<YMediaType> chosen = VKPAudioInSplitter::choosePCMType(types);
        // A null result, meaning that no type fits, becomes the empty string.
        std::string text = chosen ? std::to_string(chosen->intAttribute(kYMediaTypeChannels)) + "/" +
                                        std::to_string(chosen->intAttribute(kYMediaTypeSampleRate)) + "/" +
                                        std::to_string(chosen->intAttribute(kYMediaTypeDepthBits))
                                  : "";
        EXPECT_EQ(text, row.expected);
    }
}

TEST(VKPAudioInSplitterTest, FanOutPauseAndStopWhenIdle) {
    ASSERT_TRUE(gRegistered);
    ytest::LogCapture log;
    gUsePulse = false;
    YSmartPtr<VKPAudioInSplitter> splitter(new VKPAudioInSplitter());
    YSmartPtr<VKPSoundSwitcher> switcher = VKPSoundSwitcher::sharedSwitcher();
    ASSERT_TRUE(switcher);
    YSmartPtr<VKPSplitterAudioIn> consumer = splitter->createAudioIn();
    ASSERT_TRUE(consumer);
    // This extra reference keeps the base readable after the splitter has stopped it.
    YSmartPtr<FakeAudioSource> base = gLastFake;
    ASSERT_TRUE(base);
    EXPECT_EQ(base->state, YAudioIn::kStateRun);
    EXPECT_TRUE(base->outputType->isEqual(YMediaType::pcmType(2, 44100, 16)));
    EXPECT_EQ(switcher->users(), 1);
    // The consumer offers the type chosen for the base, not the list the base supports.
    EXPECT_TRUE(consumer->supportedOutputTypes()->objectAtIndexNoRetain(0)->isEqual(base->outputType));
    EXPECT_EQ(consumer->setDevice(nullptr), -7);

    // The switcher holds no capture device here, so a second consumer cannot switch on.
    EXPECT_EQ(splitter->createAudioIn(), nullptr);
    EXPECT_EQ(log.count("don't have switcher"), 1);
    // The refused consumer leaves the user count as the first one set it.
    EXPECT_EQ(switcher->users(), 1);

    YSmartPtr<AudioCollector> collector(new AudioCollector());
    collector->attach(consumer);
    YSmartPtr<YMediaSample> sample = pcmSample(std::vector<int16_t>(4, 1), 2, 44100, 0);
    base->notifySample(sample);  // the consumer is still stopped
    ASSERT_EQ(consumer->setState(YAudioIn::kStateRun), 0);
    base->notifySample(sample);
    ASSERT_EQ(collector->samples().size(), 1u);
    // The same pointer arrives, so samples are passed on without a copy. One sample in all also
    // proves that the one sent before kStateRun was dropped.
    EXPECT_EQ(collector->samples()[0].get(), sample.get());
    // Paused: no samples, but errors.
    ASSERT_EQ(consumer->setState(YAudioIn::kStatePause), 0);
    base->notifySample(sample);
    base->notifyError(-4100);
    EXPECT_EQ(collector->samples().size(), 1u);
    EXPECT_EQ(collector->errors(), std::vector<YResultValue>{-4100});

    // The last consumer gone: switched off at once, the source stopped by its next sample.
    consumer = nullptr;
    EXPECT_EQ(splitter->consumerCount(), 0u);
    EXPECT_EQ(switcher->users(), 0);
    EXPECT_TRUE(splitter->playing());
    EXPECT_EQ(base->state, YAudioIn::kStateRun);
    // With no consumer left, this sample only triggers the stop.
    base->notifySample(sample);
    EXPECT_FALSE(splitter->playing());
    EXPECT_EQ(base->state, YAudioIn::kStateStop);
    EXPECT_EQ(log.count("stopping playback"), 1);
}

// The PulseAudio source takes no device: the first creation fails with one switch-off.
TEST(VKPAudioInSplitterTest, PulseAudioRefusesTheDevice) {
    ytest::LogCapture log;
    gUsePulse = true;
    YSmartPtr<VKPAudioInSplitter> splitter(new VKPAudioInSplitter());
    EXPECT_EQ(splitter->createAudioIn(), nullptr);
    // The flag is global and must be reset, or later tests would get the PulseAudio source.
    gUsePulse = false;
    EXPECT_EQ(log.count("base audio in fail"), 1);
    // The switch is taken before the base source is set up, so the failure has to give it back.
    EXPECT_EQ(log.count("switched off"), 1);
    EXPECT_EQ(VKPSoundSwitcher::sharedSwitcher()->users(), 0);
    EXPECT_FALSE(splitter->playing());
}

}  // namespace
