"""Integration test: the sound channel through the protocol-server test host
(mode 2, in process) capturing a private PulseAudio server's null sink,
into which a 1 kHz tone is played. The host's path comes from
VKP_SERVER_TEST_HOST; without it the test is skipped, unless CI is set.
"""

import unittest

from viewer import ogg, sound
from viewer.errors import CodecError
from viewer.tests.peer_process import program_from_environment
from viewer.tests.sound_peers import PulseServer, SoundHost, pulse_directory, require_programs

SOURCE_TYPES = [(1, 44100), (2, 44100), (1, 48000), (2, 48000)]


def converter_outputs(channels, rate):
    """What the PCM converter offers for a 16-bit source type: nothing for
    mono; the other depth at the same rate, then both depths at each other
    rate of 44100, 48000 and 96000 (a stereo input never gets its own type)."""
    if channels < 2:
        return []
    others = {44100: (48000, 96000), 48000: (44100, 96000), 96000: (44100, 48000)}[rate]
    out = [(2, rate, 32)]
    for other in others:
        out += [(2, other, 16), (2, other, 32)]
    return out


def expected_formats():
    """The offer for the PulseAudio source's four types with only an Opus
    encoder: every 16-bit 1- or 2-channel raw candidate at 48000 Hz as Opus,
    then the raw candidates (the source's types, then the converter's)."""
    raw = [(sound.PCM, channels, rate, 16) for channels, rate in SOURCE_TYPES]
    for channels, rate in SOURCE_TYPES:
        raw += [(sound.PCM, *output) for output in converter_outputs(channels, rate)]
    encoded = [(sound.OPUS, channels, rate, depth) for _pcm, channels, rate, depth in raw
               if rate == 48000 and channels in (1, 2) and depth == 16]
    return encoded + raw


def pcm_samples(messages, media_type):
    import numpy
    return numpy.concatenate([sound.pcm_array(message.sample.data, media_type) for message in messages])


class SoundTest(unittest.TestCase):
    def setUp(self):
        program = program_from_environment("VKP_SERVER_TEST_HOST", "protocol-server test host")
        require_programs("pulseaudio", "pactl", "paplay", "sox", "ffmpeg")
        directory = pulse_directory(self)
        self.pulse = PulseServer(self, directory)
        self.host = SoundHost(self, program, directory, self.pulse)

    def start(self, want, **options):
        """The channel after hello and a ClientFormats of the offer's types
        `want` (indexes into ServerFormats); the offer."""
        audio = self.host.channel(**options)
        offer = audio.hello()
        audio.choose([offer.formats[index] for index in want])
        return audio, offer

    def assert_tone(self, samples, rate, what):
        self.assertTrue(sound.has_tone(samples, rate),
                        f"{what}: no 1 kHz tone (peak {sound.dominant_frequency(samples, rate):.1f} Hz, "
                        f"share {sound.tone_share(samples, rate, 1000):.3f}, rms {sound.rms(samples):.4f})")

    def tone_samples(self, audio, seconds=1.0):
        """Samples until `seconds` of them carry sound, skipping the zeros
        before the player's audio reaches the sink."""
        import numpy
        taken = []
        while True:
            message = audio.take(sound.Sample)
            if taken or numpy.frombuffer(message.sample.data, dtype=numpy.uint8).any():
                taken.append(message)
            if taken and taken[-1].sample.time - taken[0].sample.time >= seconds:
                return taken

    def test_server_formats(self):
        audio = self.host.channel()
        offer = audio.hello()
        self.assertEqual(offer.version, 2)
        self.assertEqual(offer.accepted_types, [8])
        self.assertEqual([sound.describe(media_type) for media_type in offer.formats], expected_formats())
        self.assertTrue(all(media_type.major == sound.AUDIO for media_type in offer.formats))

    def test_opus_stereo_48000_decodes_to_the_tone(self):
        self.pulse.play(30)
        offer_index = 1
        audio, offer = self.start([offer_index])
        self.assertEqual(sound.describe(offer.formats[offer_index]), (sound.OPUS, 2, 48000, 16))
        samples = self.tone_samples(audio, 1.5)
        self.assertEqual({message.index for message in samples}, {0})
        self.assertEqual({message.codec for message in samples}, {"opus"})
        times = [message.sample.time for message in samples]
        for before, after in zip(times, times[1:]):
            self.assertAlmostEqual(after - before, 0.02, places=6)
        self.assertEqual({ogg.packet_samples(message.sample.data) for message in samples}, {960})
        decoded = ogg.decode_opus([message.sample.data for message in samples], 2)
        self.assert_tone(decoded[len(decoded) // 3:], 48000, "the decoded Opus samples")


if __name__ == "__main__":
    unittest.main()
