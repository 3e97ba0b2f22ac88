// The sound module in the real protocol server: the test host (mode 2, the server inside the user
// session) on loopback TCP, a private PulseAudio server, and the test viewer opening "SOUND".

#include <gtest/gtest.h>

#include "Engine/VKP/Protocol/Sound/VKPSound.h"
#include "media/YMediaSampleBuffer.h"
#include "media/YOpusDecoder.h"
#include "tests/Engine/VKP/Server/SoundServer/SoundChannelTestSupport.h"
#include "tests/Engine/VKP/Server/VKPTestViewer.h"
#include "tests/media/SoundTestSupport.h"
#include "tests/media/linux/PulseTestSupport.h"
#include "tests/support/YTestTemporaryDirectory.h"

namespace {

using vkpServerTest::Bytes;
using vkpServerTest::TestViewer;

const char kKeyHex[] = "000102030405060708090a0b0c0d0e0f";
const Bytes kKey = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
constexpr int64_t kChannel = 3;

class VKPSoundServerHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ytest::requirePeer(PulseTestServer::available(), "pulseaudio, pactl, paplay and sox"))
            return;
        ASSERT_TRUE(m_pulse.start());
        const std::string key = m_directory.write("key", std::string(kKeyHex) + "\n");
        ytest::ChildOptions options;
        options.environment = {"PULSE_SERVER=" + m_pulse.server()};
        ASSERT_TRUE(m_host.start({VKP_SERVER_TEST_HOST, "--mode", "2", "--key-file", key}, options));
        const std::string line = m_host.readLine(10);
        ASSERT_EQ(line.rfind("PORT ", 0), 0u) << line;
        ASSERT_TRUE(m_viewer.connectPort(std::atoi(line.c_str() + 5)));
        ASSERT_TRUE(m_viewer.login(101));
        ASSERT_EQ(m_viewer.startEncryption(kVKPCommandStartEncryption, 1, kKey), 0);
        m_viewer.startMultichannel();
        m_viewer.openChannel(kChannel, "SOUND");
        ASSERT_EQ(m_viewer.openResult(kChannel), 0);
    }

    void send(MDataCoding* message) { m_viewer.sendChannel(kChannel, framedSoundMessage(message)); }

    // The next sound message, decoded; null after `seconds`.
    YSmartPtr<MDataCoding> next(double seconds = 10) {
        const double deadline = ytest::monotonicSeconds() + seconds;
        for (;;) {
            SoundBytes frame;
            if (takeSoundFrame(&m_viewer.channelBytes(kChannel), &frame)) {
                YSmartPtr<MDataCoding> message;
                if (vkpDecodeChannelMessage(kVKPChannelSound, frame.data(), frame.size(), &message) < 0)
                    return nullptr;
                return message;
            }
            if (ytest::monotonicSeconds() >= deadline)
                return nullptr;
            m_viewer.poll(0.05);  // false on a time-out as at the end: the deadline decides
        }
    }

    PulseTestServer m_pulse;
    ytest::TemporaryDirectory m_directory{"c33-host"};
    ytest::ChildProcess m_host;
    TestViewer m_viewer;
};

// Hello, formats, the Opus choice, then Samples acknowledged as they come: they decode to the
// tone played into the null sink.
TEST_F(VKPSoundServerHostTest, OpusStreamCarriesThePlayedTone) {
    YSmartPtr<VKPSoundMessageClientHello> hello(new VKPSoundMessageClientHello());
    hello->version = 2;
    send(hello);
    YSmartPtr<MDataCoding> first = next();
    auto* formats = yQuery<VKPSoundMessageServerFormats>(first.get());
    ASSERT_TRUE(formats);
    ASSERT_EQ(formats->formats->count(), 17u);
    YMediaType* opus = yQuery<YMediaType>(formats->formats->objectAtIndexNoRetain(1));
    ASSERT_EQ(opus->subtype(), kYMediaTypeOpus);
    ASSERT_EQ(opus->intAttribute(kYMediaTypeChannels), 2);

    YSmartPtr<VKPSoundMessageClientFormats> choice(new VKPSoundMessageClientFormats());
    choice->formats->addObject(opus);
    send(choice);
    ytest::ChildProcess player;
    ASSERT_TRUE(m_pulse.play(player, m_pulse.toneFile(1000, 3)));

    YSmartPtr<YOpusDecoder> decoder(new YOpusDecoder());
    ASSERT_EQ(decoder->setInputType(opus), 0);
    std::vector<int16_t> pcm;
    // The capture sees the tone after the server's first burst of blocks, which a loaded machine
    // delays by seconds: samples are taken until half a second of it has come, for at most 10 s.
    int samples = 0;
    while (samples < 500 && pcm.size() <= 48000u) {
        YSmartPtr<MDataCoding> message = next();
        ASSERT_TRUE(message);
        auto* sample = yQuery<VKPSoundMessageSample>(message.get());
        ASSERT_TRUE(sample) << message->object()->className();
        ++samples;
        EXPECT_EQ(sample->formatIndex, 0);
        ASSERT_TRUE(sample->codec);
        EXPECT_STREQ(sample->codec->UTF8String(), "opus");
        YSmartPtr<VKPSoundMessageSampleAck> ack(new VKPSoundMessageSampleAck());
        ack->time = sample->sample->time();
        ack->buffered = 40000;
        send(ack);
        ASSERT_EQ(decoder->processSample(sample->sample, 0), 0);
        std::vector<int16_t> block = sampleValues<int16_t>(decoder->takeSample());
        bool silent = std::all_of(block.begin(), block.end(), [](int16_t v) { return std::abs(v) < 64; });
        if (!pcm.empty() || !silent)
            pcm.insert(pcm.end(), block.begin(), block.end());
    }
    ASSERT_GT(pcm.size(), 48000u);
    std::vector<int16_t> steady(pcm.begin() + 9600, pcm.begin() + 48000);
    EXPECT_GT(fitTone(steady, 2, 0, 1000, 48000).snr, 20);
}

}  // namespace
