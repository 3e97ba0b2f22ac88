/*
 * Drives the sound module through its channel interface, with a fake audio source, a collecting
 * stream and a settable clock in place of real devices, network and time. A viewer's session runs
 * in a fixed order: hello brings the list of offered formats, a choice from that list starts the
 * source, and samples then flow out while acknowledgements come back. Viewer messages are handled
 * before the sending call returns, but audio samples are handled on the module's sound thread, so
 * push waits for them. The tests check the offers, the sample contents, the skipping of samples,
 * the acknowledgement history and the handling of errors.
 */
#include "Engine/VKP/Server/SoundServer/VKPSoundServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "Engine/VKP/Server/VKPServerParams.h"
#include "foundation/YArray.h"
#include "foundation/YRunLoop.h"
#include "media/YMediaSampleBuffer.h"
#include "media/YOpusDecoder.h"
#include "tests/Engine/VKP/Server/SoundServer/FakeAudioSourceTestSupport.h"
#include "tests/Engine/VKP/Server/SoundServer/SoundChannelTestSupport.h"
#include "tests/media/SoundTestSupport.h"
#include "tests/support/YTestChildProcess.h"
#include "tests/support/YTestLogging.h"
#include "tests/support/YTestRunLoop.h"

namespace {

// Builds a type to compare with the server's offers. The depth of 16 is needed too, since the
// offers carry it: stereo at 48000 Hz reads 1106/2/48000/16 in describeType's form.
YSmartPtr<YMediaType> opusType(int32_t channels, int32_t rate) {
    YSmartPtr<YMutableMediaType> type = YMutableMediaType::audioType(kYMediaTypeOpus);
    type->setIntAttribute(kYMediaTypeChannels, channels);
    type->setIntAttribute(kYMediaTypeSampleRate, rate);
    type->setIntAttribute(kYMediaTypeDepthBits, 16);
    return type;
}

// Puts a type as subtype/channels/rate/depth, so that a failed comparison prints readable lists.
std::string describeType(YMediaType* t) {
    return std::to_string(t->subtype()) + "/" + std::to_string(t->intAttribute(kYMediaTypeChannels)) + "/" +
           std::to_string(t->intAttribute(kYMediaTypeSampleRate)) + "/" +
           std::to_string(t->intAttribute(kYMediaTypeDepthBits));
}

// A null array gives an empty list. The elements must be media types, because describeType uses
// the query's result directly.
std::vector<std::string> describeTypes(YArray* types) {
    std::vector<std::string> out;
    for (uint64_t i = 0; types && i < types->count(); ++i)
        out.push_back(describeType(yQuery<YMediaType>(types->objectAtIndexNoRetain(i))));
    return out;
}

// The sound module on an in-memory channel with a test audio source and a test clock.
class SoundChannel {
public:
    explicit SoundChannel(std::vector<YSmartPtr<YMediaType>> types = pulseTypes())
        : m_source(new FakeAudioSource(std::move(types))) {
        YSmartPtr<VKPServerParams> params(new VKPServerParams());
        params->setAudioSource(m_source);
        // The channel is accepted and given its stream before the parameters arrive, the same
        // order as in the test without an audio source.
        EXPECT_TRUE(module->acceptChannel(3, YData::dataWithBytes("SOUND", 5)));
        module->setChannelStream(stream);
        module->setServerParams(params);
        // The module reads the time through this object, so it must not call the clock after the
        // object is gone.
        module->setClock([this] { return m_now.load(); });
    }
    // Stopping first matters because m_now and m_source are destroyed before the module, being
    // declared after it, and the sound thread uses both.
    ~SoundChannel() { module->stop(); }

    void send(MDataCoding* message) {
        SoundBytes bytes = framedSoundMessage(message);
        module->dataReceived(3, bytes.data(), bytes.size());
    }
    // Version 2 is the default because a version above 1 is needed for the restart after a
    // recoverable source error.
    void hello(int64_t version = 2) {
        YSmartPtr<VKPSoundMessageClientHello> m(new VKPSoundMessageClientHello());
        m->version = version;
        send(m);
    }
    // The formats are newly built objects, so the module has to match them with its offers by
    // value and not by identity.
    void choose(std::vector<YSmartPtr<YMediaType>> formats) {
        YSmartPtr<VKPSoundMessageClientFormats> m(new VKPSoundMessageClientFormats());
        for (const YSmartPtr<YMediaType>& f : formats)
            m->formats->addObject(f);
        send(m);
    }
    // The time names the sample being acknowledged, in seconds; buffered is what the viewer still
    // holds, in microseconds.
    void ack(double time, int64_t buffered) {
        YSmartPtr<VKPSoundMessageSampleAck> m(new VKPSoundMessageSampleAck());
        m->time = time;
        m->buffered = buffered;
        send(m);
    }
    // Delivers the sample at `now` microseconds and waits until the sound thread has handled it.
    void push(YMediaSample* sample, int64_t now) {
        // The clock is set before the sample is delivered, so the sound thread sees the new time
        // when it handles it.
        m_now = now;
        // Read before the delivery, since the thread may finish the sample before notifySample
        // returns. Handled samples are counted rather than sent ones, because a skipped sample
        // sends nothing and would leave the loop waiting.
        const uint64_t before = module->samplesHandled();
        m_source->notifySample(sample);
        const double deadline = ytest::monotonicSeconds() + 10;
        // After 10 s the wait gives up without a failure of its own; the caller's checks on the
        // samples have to notice.
        while (module->samplesHandled() == before && ytest::monotonicSeconds() < deadline)
            std::this_thread::yield();
    }
    std::vector<YSmartPtr<VKPSoundMessageSample>> samples() { return stream->messagesOf<VKPSoundMessageSample>(); }

    YSmartPtr<VKPSoundServer> module{new VKPSoundServer()};
    YSmartPtr<SoundCollectingStream> stream{new SoundCollectingStream()};
    FakeAudioSource* source() { return m_source.get(); }

private:
    YSmartPtr<FakeAudioSource> m_source;
    // Atomic because the test thread sets it while the sound thread reads it through the clock.
    std::atomic<int64_t> m_now{1000000};
};

// One block is 20 ms: 960 frames at 48000 Hz, 882 at 44100 Hz. The last argument to toneFrames is
// the block's first frame, 1920 for index 2 at 48000 Hz, so that successive blocks join into one
// unbroken tone.
YSmartPtr<YMediaSample> toneBlock(int64_t index, double time, int32_t rate = 48000) {
    return pcmSample(toneFrames(1000, rate, 2, rate / 50, 16000, index * (rate / 50)), 2, rate, time);
}

// 1920 zero values are 960 stereo frames, 20 ms at 48000 Hz.
YSmartPtr<YMediaSample> silentBlock(double time) {
    return pcmSample(std::vector<int16_t>(1920, 0), 2, 48000, time);
}

TEST(VKPSoundServerTest, AcceptsItsTag) {
    YSmartPtr<VKPSoundServer> module(new VKPSoundServer());
    EXPECT_TRUE(module->needsRCPermission());
    EXPECT_FALSE(module->acceptChannel(3, YData::dataWithBytes("SOUN", 4)));
    EXPECT_FALSE(module->acceptChannel(3, YData::dataWithBytes("VIDEO", 5)));
    EXPECT_FALSE(module->acceptChannel(3, nullptr));
    EXPECT_TRUE(module->acceptChannel(3, YData::dataWithBytes("SOUND", 5)));
    // The tag is matched as a prefix, so longer data passes while "SOUN" is too short. The later
    // acceptance also replaces channel 3 with 4.
    EXPECT_TRUE(module->acceptChannel(4, YData::dataWithBytes("SOUNDX", 6)));
    EXPECT_EQ(module->channel(), 4);
}

// Opus from every 16-bit mono or stereo 48000 Hz raw candidate, then the raw candidates: the
// source's types, then the converter's outputs for each stereo source type.
TEST(VKPSoundServerTest, ServerFormatsOfThePulseAudioTypes) {
    SoundChannel channel;
    channel.hello();
    ASSERT_TRUE(channel.stream->waitFor(1));
    auto formats = channel.stream->messagesOf<VKPSoundMessageServerFormats>();
    ASSERT_EQ(formats.size(), 1u);
    EXPECT_EQ(formats[0]->version, 2);
    EXPECT_EQ(formats[0]->acceptedTypes, std::vector<int64_t>{8});
    // The list is 3 encoded, 4 source and 5 + 5 converted types, 17 in all. Stereo Opus appears
    // twice because both the source's own 48000 Hz type and the one converted from 44100 Hz
    // qualify. A converter group leaves out its own input type, so 44100/16 is absent from the
    // first group and 48000/16 from the second.
    const std::vector<std::string> expected = {
        "1106/1/48000/16", "1106/2/48000/16", "1106/2/48000/16",  // encoded
        "1000/1/44100/16", "1000/2/44100/16", "1000/1/48000/16", "1000/2/48000/16",  // the source's
        "1000/2/44100/32", "1000/2/48000/16", "1000/2/48000/32", "1000/2/96000/16", "1000/2/96000/32",  // from 44100
        "1000/2/48000/32", "1000/2/44100/16", "1000/2/44100/32", "1000/2/96000/16", "1000/2/96000/32",  // from 48000
    };
    EXPECT_EQ(describeTypes(formats[0]->formats), expected);
}

TEST(VKPSoundServerTest, OpusSamplesDecodeToTheTone) {
    SoundChannel channel;
    channel.hello();
    channel.choose({opusType(2, 48000)});
    ASSERT_TRUE(channel.module->running());
    EXPECT_EQ(channel.source()->state, YAudioIn::kStateRun);
    // Two pipes could feed this Opus type; the earlier one wins, which takes 48000 Hz straight
    // from the source without resampling.
    ASSERT_TRUE(channel.source()->outputType->isEqual(YMediaType::pcmType(2, 48000, 16)));
    for (int64_t i = 0; i < 25; ++i)
        channel.push(toneBlock(i, 0.02 * double(i)), 1000000 + i * 20000);
    std::vector<YSmartPtr<VKPSoundMessageSample>> samples = channel.samples();
    ASSERT_EQ(samples.size(), 25u);
    YSmartPtr<YOpusDecoder> decoder(new YOpusDecoder());
    ASSERT_EQ(decoder->setInputType(opusType(2, 48000)), 0);
    std::vector<int16_t> pcm;
    for (size_t i = 0; i < samples.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(samples[i]->formatIndex, 0);
        ASSERT_TRUE(samples[i]->codec);
        EXPECT_STREQ(samples[i]->codec->UTF8String(), "opus");
        // The source's timestamp has to come through the encoder unchanged, as the viewer
        // acknowledges samples by it.
        EXPECT_NEAR(samples[i]->sample->time(), 0.02 * double(i), 1e-9);
        ASSERT_EQ(decoder->processSample(samples[i]->sample, 0), 0);
        std::vector<int16_t> block = sampleValues<int16_t>(decoder->takeSample());
        pcm.insert(pcm.end(), block.begin(), block.end());
    }
    // Leaves out the first 9600 values, 4800 frames or 100 ms, where the codec is still settling.
    // The 25 blocks hold 48000 values, so 38400 remain for the fit.
    std::vector<int16_t> steady(pcm.begin() + 9600, pcm.end());
    EXPECT_GT(fitTone(steady, 2, 0, 1000, 48000).snr, 20);
}

// A converted PCM format: the first pipe that makes 96000 Hz takes the source's 44100 Hz stereo;
// no codec name, the converter's output carrying the tone.
TEST(VKPSoundServerTest, PCMChoiceSendsConvertedToneWithoutCodec) {
    SoundChannel channel;
    channel.hello();
    // Offered twice, converted from 44100 Hz and from 48000 Hz. The first match decides, so the
    // source must be fed at 44100 Hz below.
    channel.choose({YMediaType::pcmType(2, 96000, 16)});
    ASSERT_TRUE(channel.module->running());
    ASSERT_TRUE(channel.source()->outputType->isEqual(YMediaType::pcmType(2, 44100, 16)));
    for (int64_t i = 0; i < 25; ++i)
        channel.push(toneBlock(i, 0.02 * double(i), 44100), 1000000 + i * 20000);
    std::vector<int16_t> pcm;
    for (const YSmartPtr<VKPSoundMessageSample>& s : channel.samples()) {
        EXPECT_EQ(s->codec, nullptr);
        EXPECT_EQ(s->encodingTime, 0);
        std::vector<int16_t> block = sampleValues<int16_t>(s->sample);
        pcm.insert(pcm.end(), block.begin(), block.end());
    }
    // 25 blocks of 20 ms are 48000 frames at 96000 Hz, or 96000 values; the lower bound leaves
    // room for frames the converter still holds.
    ASSERT_GT(pcm.size(), 90000u);
    std::vector<int16_t> steady(pcm.begin() + 2000, pcm.end());
    // The bound is far above the 20 asked of Opus, since conversion without a lossy codec keeps
    // the tone much closer.
    EXPECT_GT(fitTone(steady, 2, 0, 1000, 96000).snr, 50);
}

TEST(VKPSoundServerTest, ReinitOffersOpusAgainAndAllowsANewChoice) {
    ytest::LogCapture log;
    SoundChannel channel;
    channel.hello();
    channel.choose({opusType(2, 48000)});
    channel.push(toneBlock(0, 0), 1000000);
    // Makes the fake report an error when it is stopped, as a capture does whose pending read is
    // cut off.
    channel.source()->errorOnStop = true;
    YSmartPtr<VKPSoundMessageReinit> reinit(new VKPSoundMessageReinit());
    channel.send(reinit);
    EXPECT_FALSE(channel.module->running());
    EXPECT_EQ(log.count("reinit from client"), 1);
    // The read the stop ended is no failure to report.
    EXPECT_TRUE(channel.stream->messagesOf<VKPSoundMessageError>().empty());
    auto formats = channel.stream->messagesOf<VKPSoundMessageServerFormats>();
    ASSERT_EQ(formats.size(), 2u);
    EXPECT_EQ(describeTypes(formats[1]->formats), describeTypes(formats[0]->formats));
    // A new choice is enough after the reinit; the viewer does not repeat its hello.
    channel.choose({YMediaType::pcmType(2, 48000, 16)});
    ASSERT_TRUE(channel.module->running());
    channel.stream->clear();
    channel.push(toneBlock(1, 0.02), 1020000);
    std::vector<YSmartPtr<VKPSoundMessageSample>> samples = channel.samples();
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0]->codec, nullptr);
    // 960 frames of 2 channels at 2 bytes each: the block goes out whole and unencoded.
    EXPECT_EQ(samples[0]->sample->buffer()->length(), 3840u);
}

TEST(VKPSoundServerTest, RefusedFormatsAndUnknownTypes) {
    SoundChannel channel;
    channel.hello();
    // Not offered: an Opus type at 44100 Hz, and an empty list.
    channel.choose({opusType(2, 44100)});
    channel.choose({});
    auto errors = channel.stream->messagesOf<VKPSoundMessageError>();
    ASSERT_EQ(errors.size(), 2u);
    for (const YSmartPtr<VKPSoundMessageError>& e : errors) {
        EXPECT_EQ(e->code, -1);
        EXPECT_STREQ(e->text->UTF8String(), "Failed to start audio");
    }
    EXPECT_FALSE(channel.module->running());
    EXPECT_EQ(channel.source()->state, YAudioIn::kStateStop);
    // Types the viewer does not send, and types nobody has.
    for (uint8_t type : {1, 3, 5, 7, 9}) {
        SCOPED_TRACE(int(type));
        // The message type sits in the second byte, shifted left by one, so type 5 is sent as
        // 0x0a.
        const uint8_t message[] = {0x00, uint8_t(type << 1), 0x10, 0x02};
        EXPECT_EQ(channel.module->handleMessage(message, sizeof message), -1);
    }
}

TEST(VKPSoundServerTest, NoAudioSourceIsAnError) {
    YSmartPtr<VKPSoundServer> module(new VKPSoundServer());
    YSmartPtr<SoundCollectingStream> stream(new SoundCollectingStream());
    ASSERT_TRUE(module->acceptChannel(3, YData::dataWithBytes("SOUND", 5)));
    module->setChannelStream(stream);
    // The registry's source is PulseAudio, which offers its types without a server; a source that
    // cannot be made is the parameters' object that is not one.
    YSmartPtr<VKPServerParams> params(new VKPServerParams());
    params->setAudioSource(YData::dataWithBytes("x", 1));
    module->setServerParams(params);
    YSmartPtr<VKPSoundMessageClientHello> hello(new VKPSoundMessageClientHello());
    SoundBytes bytes = framedSoundMessage(hello);
    module->dataReceived(3, bytes.data(), bytes.size());
    // The error takes the place of the formats, so the viewer is left with nothing to choose from.
    auto errors = stream->messagesOf<VKPSoundMessageError>();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]->code, -1);
    EXPECT_STREQ(errors[0]->text->UTF8String(), "Failed to init sound device");
    EXPECT_TRUE(stream->messagesOf<VKPSoundMessageServerFormats>().empty());
}

// 3 s buffered at the viewer: samples are skipped until the buffer, less the time since the
// acknowledgement, is down to 2 s.
TEST(VKPSoundServerTest, ViewerBacklogSkipsSamples) {
    SoundChannel channel;
    channel.hello();
    channel.choose({YMediaType::pcmType(2, 48000, 16)});
    int64_t now = 1000000;
    // Before any acknowledgement nothing is skipped, however much the viewer may hold.
    channel.push(toneBlock(0, 0), now);
    ASSERT_EQ(channel.samples().size(), 1u);
    channel.ack(0, 3000000);
    // The acknowledgement removes the one sample sent so far, and its arrival at clock 1000000 is
    // where the age of the report starts.
    EXPECT_EQ(channel.module->historyCount(), 0u);
    channel.stream->clear();
    for (int64_t i = 1; i <= 100; ++i)
        channel.push(toneBlock(i, 0.02 * double(i)), now + i * 20000);
    // Sent again once the acknowledgement is 1 s old.
    std::vector<YSmartPtr<VKPSoundMessageSample>> samples = channel.samples();
    // Block i sees 3000000 - i * 20000 microseconds left. Blocks 1 to 49 are above 2000000 and are
    // skipped; block 50 reaches it exactly and is sent, so 50 to 100 make 51 samples, the first at
    // 50 * 0.02 = 1.0 s.
    ASSERT_EQ(samples.size(), 51u);
    EXPECT_NEAR(samples[0]->sample->time(), 1.0, 1e-9);
    // An absurd report saturates instead of wrapping round.
    channel.ack(samples.back()->sample->time(), INT64_MAX);
    channel.stream->clear();
    // The clock was 3000000 at the acknowledgement, so INT64_MAX less the time since then still
    // leaves 3000005 microseconds, above the 2 s limit.
    channel.push(toneBlock(101, 2.02), INT64_MAX - 5);
    EXPECT_TRUE(channel.samples().empty());
}

TEST(VKPSoundServerTest, AcknowledgementHistory) {
    ytest::LogCapture log;
    SoundChannel channel;
    channel.hello();
    channel.ack(0, 0);  // not running yet: ignored without a log
    EXPECT_EQ(log.count("without history"), 0);
    channel.choose({YMediaType::pcmType(2, 48000, 16)});
    for (int64_t i = 0; i < 4; ++i)
        channel.push(toneBlock(i, 0.02 * double(i)), 1000000 + i * 20000);
    EXPECT_EQ(channel.module->historyCount(), 4u);
    // 0.03 was never sent: 0 and 0.02 are missing, then 0.04 lies ahead of it.
    channel.ack(0.03, 0);
    EXPECT_EQ(log.count("MISSING ACK"), 2);
    EXPECT_EQ(log.count("from the past"), 1);
    // An acknowledgement drops the entries older than its time and keeps the later ones, here 0.04
    // and 0.06.
    EXPECT_EQ(channel.module->historyCount(), 2u);
    channel.ack(0.04, 0);
    channel.ack(0.06, 0);
    EXPECT_EQ(channel.module->historyCount(), 0u);
    channel.ack(0.08, 0);
    EXPECT_EQ(log.count("without history"), 1);
    // Bounded: a viewer that never acknowledges keeps only the newest entries.
    channel.module->setHistoryLimit(8);
    for (int64_t i = 4; i < 30; ++i)
        channel.push(toneBlock(i, 0.02 * double(i)), 1000000 + i * 20000);
    // 26 blocks are sent into a history limited to 8, so the oldest entries are dropped and those
    // of blocks 22 to 29 stay.
    EXPECT_EQ(channel.module->historyCount(), 8u);
}

TEST(VKPSoundServerTest, LongSilenceIsSkippedUntilSoundReturns) {
    ytest::LogCapture log;
    SoundChannel channel;
    channel.hello();
    channel.choose({YMediaType::pcmType(2, 48000, 16)});
    const int64_t start = 1000000;
    // 5 s of silence in 20 ms blocks: the block at exactly 5 s still goes out, later ones do not.
    for (int64_t i = 0; i <= 300; ++i)
        channel.push(silentBlock(0.02 * double(i)), start + i * 20000);
    // Block 250 comes at 250 * 20000 = 5000000 microseconds, exactly the limit, so blocks 0 to 250
    // are sent and the remaining 50 are not.
    EXPECT_EQ(channel.samples().size(), 251u);
    EXPECT_EQ(log.count("silence skip begin"), 1);
    channel.push(toneBlock(301, 6.02), start + 301 * 20000);
    // The block that ends the silence is itself sent, so the start of the sound is not lost.
    EXPECT_EQ(channel.samples().size(), 252u);
    EXPECT_EQ(log.count("silence skip end"), 1);
}

TEST(VKPSoundServerTest, SourceErrorEndsTheStream) {
    SoundChannel channel;
    channel.hello();
    channel.choose({YMediaType::pcmType(2, 48000, 16)});
    channel.source()->notifyError(-1);
    // The two messages are the formats sent for the hello and then the error.
    ASSERT_TRUE(channel.stream->waitFor(2));
    auto errors = channel.stream->messagesOf<VKPSoundMessageError>();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]->code, -1);
    EXPECT_STREQ(errors[0]->text->UTF8String(), "Audio processing error");
}

// The capture's recoverable failures restart the sound for a viewer above version 1: the formats
// are offered again and no error is told. Other failures, or an older viewer, end the stream.
TEST(VKPSoundServerTest, RecoverableSourceErrorsRestartTheSound) {
    struct Row {
        YResult code;
        int64_t version;
        bool restarts;
    };
    // The first and third rows differ only in the version, the first and last only in the code, so
    // both conditions are shown to be needed.
    const Row rows[] = {{-10123, 2, true}, {-4100, 2, true}, {-10123, 1, false}, {-1, 2, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.code << " for version " << row.version);
        SoundChannel channel;
        channel.hello(row.version);
        channel.choose({YMediaType::pcmType(2, 48000, 16)});
        ASSERT_TRUE(channel.module->running());
        channel.source()->notifyError(row.code);
        // The restart is made on the main run loop.
        const auto settled = [&] {
            return channel.stream->messagesOf<VKPSoundMessageServerFormats>().size() == 2 ||
                   !channel.stream->messagesOf<VKPSoundMessageError>().empty();
        };
        ASSERT_TRUE(ytest::runUntil(YRunLoop::mainRunLoop().get(), settled, 10));
        auto errors = channel.stream->messagesOf<VKPSoundMessageError>();
        if (row.restarts) {
            EXPECT_TRUE(errors.empty());
            // The restart goes only as far as the new offer; sound stays off until the viewer
            // chooses again.
            EXPECT_FALSE(channel.module->running());
            // A new choice starts it again.
            channel.choose({YMediaType::pcmType(2, 48000, 16)});
            EXPECT_TRUE(channel.module->running());
        } else {
            ASSERT_EQ(errors.size(), 1u);
            // The viewer is told the source's own code, not a general -1.
            EXPECT_EQ(errors[0]->code, row.code);
            EXPECT_STREQ(errors[0]->text->UTF8String(), "Audio processing error");
        }
    }
}

}  // namespace
