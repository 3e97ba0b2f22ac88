/*
 * YPulseAudioIn is run against a PulseAudio server started for each fixture test, with a tone
 * played into a null sink and recorded from that sink's monitor. The source picks its device and
 * opens its stream in setOutputType, setState starts and stops the capture, and an attached
 * AudioCollector gathers samples and errors for the checks. So the server's sinks have to be
 * arranged before the type is set, and the collector attached before the source runs. The last
 * test uses no server and checks the failed open.
 */
#include "media/linux/YPulseAudioIn.h"

#include <gtest/gtest.h>

#include "foundation/YArray.h"
#include "foundation/YClassFactory.h"
#include "tests/media/SoundTestSupport.h"
#include "tests/media/linux/AudioCollectorTestSupport.h"
#include "tests/media/linux/PulseTestSupport.h"
#include "tests/support/YTestLogging.h"

namespace {

class YPulseAudioInTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ytest::requirePeer(PulseTestServer::available(), "pulseaudio, pactl, paplay and sox"))
            return;
        ASSERT_TRUE(m_server.start());
    }

    // The samples' PCM joined, from the first block that holds the tone's start (non-zero bytes).
    static std::vector<int16_t> audibleValues(const std::vector<YSmartPtr<YMediaSample>>& samples) {
        std::vector<int16_t> values;
        for (const YSmartPtr<YMediaSample>& s : samples) {
            std::vector<int16_t> block = sampleValues<int16_t>(s);
            bool silent = std::all_of(block.begin(), block.end(), [](int16_t v) { return v == 0; });
            // Only silent blocks ahead of the first sound are dropped. Later ones are kept, since
            // a gap closed up would break the tone's phase for the fit. A capture with no sound at
            // all gives an empty vector.
            if (values.empty() && silent)
                continue;
            values.insert(values.end(), block.begin(), block.end());
        }
        return values;
    }

    PulseTestServer m_server;
};

TEST_F(YPulseAudioInTest, RegisteredAsTheAudioSource) {
    YSmartPtr<YAudioIn> source =
        YClassFactory::shared()->createInstanceAs<YAudioIn>(YAudioIn_statics::typeNameVal, 0);
    ASSERT_TRUE(source);
    EXPECT_TRUE(yQuery<YPulseAudioIn>(source.get()));
    EXPECT_EQ(source->setDevice(nullptr), -1);
    YSmartPtr<YArray> types = source->supportedOutputTypes();
    ASSERT_EQ(types->count(), 4u);
    // Channels and rate, in the order the source lists them; the loop compares by index, so a
    // reordered list fails.
    const int32_t expected[4][2] = {{1, 44100}, {2, 44100}, {1, 48000}, {2, 48000}};
    for (uint64_t i = 0; i < 4; ++i) {
        YMediaType* t = yQuery<YMediaType>(types->objectAtIndexNoRetain(i));
        EXPECT_EQ(t->intAttribute(kYMediaTypeChannels), expected[i][0]);
        EXPECT_EQ(t->intAttribute(kYMediaTypeSampleRate), expected[i][1]);
        EXPECT_EQ(t->intAttribute(kYMediaTypeDepthBits), 16);
    }
}

// Blocks of 20 ms, stamped by the bytes read, carry what is played into the sink.
TEST_F(YPulseAudioInTest, CapturesTheToneInTimedBlocks) {
    // A block is a fiftieth of a second of 16-bit values: 48000 / 50 * 2 channels * 2 bytes =
    // 3840, and 44100 / 50 * 1 * 2 = 1764.
    struct Row {
        int32_t channels;
        int32_t rate;
        uint64_t blockBytes;
    };
    const std::string tone = m_server.toneFile(1000, 3);
    for (Row row : {Row{2, 48000, 3840}, Row{1, 44100, 1764}}) {
        SCOPED_TRACE(row.rate);
        YSmartPtr<YPulseAudioIn> source(new YPulseAudioIn());
        YSmartPtr<AudioCollector> collector(new AudioCollector());
        collector->attach(source);
        ASSERT_EQ(source->setOutputType(YMediaType::pcmType(row.channels, row.rate, 16)), 0);
        // The monitor is already chosen once the type is set, before the capture runs.
        EXPECT_EQ(source->recordedSource(), "nullsink.monitor");
        ASSERT_EQ(source->setState(YAudioIn::kStateRun), 0);
        // Running a source that already runs succeeds.
        EXPECT_EQ(source->setState(YAudioIn::kStateRun), 0);
        ytest::ChildProcess player;
        ASSERT_TRUE(m_server.play(player, tone));
        // 100 blocks of 20 ms are two seconds of capture, which leaves room for the silence before
        // the player starts.
        ASSERT_TRUE(collector->waitForSamples(100));
        ASSERT_EQ(source->setState(YAudioIn::kStateStop), 0);
        std::vector<YSmartPtr<YMediaSample>> samples = collector->samples();
        for (size_t i = 0; i < samples.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(samples[i]->buffer()->length(), row.blockBytes);
            // Times follow from the count of bytes and not from a clock, so block 50 is at 1.0 s
            // and the tolerance can be this small.
            EXPECT_NEAR(samples[i]->time(), 0.02 * double(i), 1e-9);
            EXPECT_TRUE(samples[i]->mediaType()->isEqual(YMediaType::pcmType(row.channels, row.rate, 16)));
        }
        std::vector<int16_t> values = audibleValues(samples);
        // Requires more than 200 ms of sound, as the part cut out below ends at 170 ms. For 48000
        // Hz stereo that is over 19200 values, with the part running from 1920 to 16320.
        ASSERT_GT(values.size(), size_t(row.rate / 5 * row.channels));
        // Skip the tone's first 20 ms (the player's start), then 150 ms of it.
        std::vector<int16_t> part(values.begin() + row.rate / 50 * row.channels,
                                  values.begin() + row.rate / 50 * row.channels + row.rate * 3 / 20 * row.channels);
        EXPECT_GT(fitTone(part, row.channels, 0, 1000, row.rate).snr, 30);
    }
}

TEST_F(YPulseAudioInTest, TypeChangesAndStates) {
    ytest::LogCapture log;
    YSmartPtr<YPulseAudioIn> source(new YPulseAudioIn());
    // No type has been set yet, so there is no stream to pause.
    EXPECT_EQ(source->setState(YAudioIn::kStatePause), -1);
    EXPECT_EQ(source->setState(7), -1);
    ASSERT_EQ(source->setOutputType(YMediaType::pcmType(2, 48000, 16)), 0);
    EXPECT_EQ(log.count("Pulse init rate 48000 chan 2"), 1);
    // An equal type changes nothing, and opens nothing again.
    EXPECT_EQ(source->setOutputType(YMediaType::pcmType(2, 48000, 16)), 0);
    EXPECT_EQ(log.count("Pulse init rate"), 1);
    // A different type frees the stream no loop consumed and opens its own.
    EXPECT_EQ(source->setOutputType(YMediaType::pcmType(1, 44100, 16)), 0);
    // The message would show that the second type was opened while the first stream still existed.
    EXPECT_EQ(log.count("session already created"), 0);
    EXPECT_EQ(source->blockSize(), 1764);
    ASSERT_EQ(source->setState(YAudioIn::kStateRun), 0);
    // Pausing twice succeeds, and a paused source can run again.
    EXPECT_EQ(source->setState(YAudioIn::kStatePause), 0);
    EXPECT_EQ(source->setState(YAudioIn::kStatePause), 0);
    EXPECT_EQ(source->setState(YAudioIn::kStateRun), 0);
    // 32 bits, or no rate: refused, and the capture stopped.
    EXPECT_EQ(source->setOutputType(YMediaType::pcmType(2, 48000, 32)), -1);
    // The source was running when the type was refused, so a failed change also ends a capture.
    EXPECT_EQ(source->state(), YAudioIn::kStateStop);
    // Built by hand because pcmType() takes a rate, and this type must lack one.
    YSmartPtr<YMutableMediaType> noRate = YMutableMediaType::audioType(kYMediaTypePCM);
    noRate->setIntAttribute(kYMediaTypeChannels, 2);
    noRate->setIntAttribute(kYMediaTypeDepthBits, 16);
    EXPECT_EQ(source->setOutputType(noRate), -1);
    EXPECT_EQ(source->state(), YAudioIn::kStateStop);
}

// The default sink's monitor is recorded, not the first the server lists.
TEST_F(YPulseAudioInTest, RecordsTheDefaultSink) {
    // Both commands come before setOutputType, which is where the default sink's monitor is looked
    // up.
    ASSERT_TRUE(m_server.ctl({"load-module", "module-null-sink", "sink_name=second", "rate=48000"}));
    ASSERT_TRUE(m_server.ctl({"set-default-sink", "second"}));
    YSmartPtr<YPulseAudioIn> source(new YPulseAudioIn());
    YSmartPtr<AudioCollector> collector(new AudioCollector());
    collector->attach(source);
    ASSERT_EQ(source->setOutputType(YMediaType::pcmType(2, 48000, 16)), 0);
    EXPECT_EQ(source->recordedSource(), "second.monitor");
    ASSERT_EQ(source->setState(YAudioIn::kStateRun), 0);
    ytest::ChildProcess player;
    ASSERT_TRUE(m_server.play(player, m_server.toneFile(1000, 3), "second"));
    ASSERT_TRUE(collector->waitForSamples(50));
    EXPECT_EQ(source->setState(YAudioIn::kStateStop), 0);
    // The tone goes to "second" alone; a recording of the other sink would be all zeros and leave
    // this empty.
    EXPECT_GT(audibleValues(collector->samples()).size(), 0u);
}

// With the sink suspended a read blocks; a stop still returns, and the read's end is an error.
TEST_F(YPulseAudioInTest, StopEndsABlockedRead) {
    ASSERT_TRUE(m_server.ctl({"suspend-sink", "nullsink", "1"}));
    YSmartPtr<YPulseAudioIn> source(new YPulseAudioIn());
    YSmartPtr<AudioCollector> collector(new AudioCollector());
    collector->attach(source);
    ASSERT_EQ(source->setOutputType(YMediaType::pcmType(2, 48000, 16)), 0);
    ASSERT_EQ(source->setState(YAudioIn::kStateRun), 0);
    // The first block (the server's 20 ms before the suspension shows) may come; then nothing.
    collector->waitForSamples(1, 1);
    EXPECT_EQ(source->setState(YAudioIn::kStateStop), 0);
    // The error reaches the collector separately from the stop's own result, so it is waited for.
    // The ASSERT also protects the access to errors()[0] below.
    ASSERT_TRUE(collector->waitForError(5));
    EXPECT_EQ(collector->errors()[0], -1);
    EXPECT_LE(collector->samples().size(), 2u);
}

// Stands outside the fixture, since that would start a server.
TEST(YPulseAudioInNoServerTest, OpenFailsWithoutAServer) {
    ytest::LogCapture log;
    // Names a socket that doesn't exist, so the connection fails whatever server the machine runs.
    setenv("PULSE_SERVER", "unix:/nonexistent/c33/native", 1);
    YSmartPtr<YPulseAudioIn> source(new YPulseAudioIn());
    EXPECT_EQ(source->setOutputType(YMediaType::pcmType(2, 48000, 16)), -1);
    EXPECT_EQ(log.count("no suitable audio device found"), 1);
    // The failed type is kept: the same type again changes nothing.
    EXPECT_EQ(source->setOutputType(YMediaType::pcmType(2, 48000, 16)), 0);
    EXPECT_EQ(log.count("Pulse init rate"), 1);
    // Later tests in this process need to reach their own server again.
    unsetenv("PULSE_SERVER");
}

}  // namespace
