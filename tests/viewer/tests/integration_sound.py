"""Integration test: the sound channel through the protocol-server test host
(mode 2, in process) capturing a private PulseAudio server's null sink,
into which a 1 kHz tone is played. The host's path comes from
VKP_SERVER_TEST_HOST; without it the test is skipped, unless CI is set.
"""

import os
import subprocess
import sys
import tempfile
import time
import unittest
import wave

import numpy

from viewer import ogg, sound
from viewer.records import Command
from viewer.tests.peer_process import program_from_environment
from viewer.tests.sound_peers import USER, PulseServer, SoundHost, pulse_directory, require_programs

VIEWER_ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")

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

    def index_of(self, offer, wanted):
        described = [sound.describe(media_type) for media_type in offer.formats]
        self.assertIn(wanted, described)
        return described.index(wanted)

    def test_pcm_choices_carry_the_tone(self):
        self.pulse.play(60)
        # the source's own types and types the converter makes (rate and depth)
        for wanted in ((sound.PCM, 2, 48000, 16), (sound.PCM, 1, 44100, 16), (sound.PCM, 2, 96000, 32),
                       (sound.PCM, 2, 44100, 16), (sound.PCM, 2, 48000, 32)):
            with self.subTest(format=wanted):
                audio = self.host.channel()
                offer = audio.hello()
                chosen = offer.formats[self.index_of(offer, wanted)]
                # a format the agent cannot set up first is never the one used: the index is the
                # chosen format's place in the viewer's list
                audio.choose([chosen])
                samples = self.tone_samples(audio, 1.0)
                self.assertEqual({(m.index, m.codec, m.encode_time) for m in samples}, {(0, None, 0)})
                rate, width = wanted[2], sound.frame_bytes(chosen)
                self.assertTrue(all(len(m.sample.data) % width == 0 for m in samples))
                # 20 ms blocks, a frame or two off after resampling; the converter's first block
                # comes short by its filter's history
                self.assertTrue(all(abs(len(m.sample.data) // width - rate // 50) <= 2 for m in samples[1:]))
                self.assert_tone(pcm_samples(samples[5:], chosen), rate, f"PCM {wanted}")

    def reinit(self, audio):
        """Reinit; the fresh offer and the messages before it, Samples left out."""
        audio.send(sound.Reinit())
        before = []
        while not isinstance(message := audio.next(), sound.ServerFormats):
            if not isinstance(message, sound.Sample):
                before.append(message)
        return message, before

    def test_reinit_offers_opus_again(self):
        self.pulse.play(60)
        audio, offer = self.start([1])
        self.assertEqual(self.tone_samples(audio, 0.3)[-1].codec, "opus")
        again, _before = self.reinit(audio)
        self.assertEqual(again, offer)
        pcm = again.formats[self.index_of(again, (sound.PCM, 2, 48000, 16))]
        audio.choose([pcm])
        samples = self.tone_samples(audio, 0.5)
        self.assertEqual({m.codec for m in samples}, {None})
        again, _before = self.reinit(audio)
        self.assertEqual(again, offer)
        audio.choose([again.formats[0]])
        samples = self.tone_samples(audio, 0.5)
        self.assertEqual({(m.index, m.codec) for m in samples}, {(0, "opus")})
        self.assert_tone(ogg.decode_opus([m.sample.data for m in samples], 1)[4800:], 48000, "mono Opus")

    def test_reinit_is_no_audio_error(self):
        # Stopping the capture ends its blocked read with an error: a restart the viewer asked
        # for is no "Audio processing error".
        self.pulse.play(60)
        audio, _offer = self.start([1])
        self.tone_samples(audio, 0.3)
        _again, before = self.reinit(audio)
        self.assertEqual(before, [])

    def test_unknown_formats_are_refused(self):
        cases = [
            ("Opus at 44100 Hz", [sound.audio_type(sound.OPUS, 2, 44100, 16)]),
            ("24-bit PCM", [sound.audio_type(sound.PCM, 2, 48000, 24)]),
            ("a known one behind an unknown one", [sound.audio_type(sound.PCM, 6, 48000, 16), None]),
            ("none", []),
        ]
        for name, formats in cases:
            with self.subTest(name):
                audio = self.host.channel()
                offer = audio.hello()
                audio.choose([offer.formats[1] if item is None else item for item in formats])
                error = audio.take(sound.Error)
                self.assertEqual((sound.error_code(error), error.text), (-1, "Failed to start audio"))
                # the channel goes on: a new choice starts the stream
                audio.choose([offer.formats[1]])
                self.assertEqual(audio.take(sound.Sample).codec, "opus")

    def test_agent_types_from_the_viewer_fail_the_module_and_keep_the_channel(self):
        audio = self.host.channel()
        offer = audio.hello()
        failure = (-1, "Module VKPSoundServer failure (decoding message failed)")
        sent = [sound.ServerFormats(version=2, formats=offer.formats, accepted_types=[8]),
                sound.Sample(index=0, sample=sound.MediaSample(flags=8, time=0.0, data=b"\0"), encode_time=0),
                sound.Training(value=1, payload=b"x"), sound.Error(code=-1, text="x")]
        for count, message in enumerate(sent, 1):
            with self.subTest(type=message.TYPE):
                audio.send(message)
                audio.session.conn.wait_for(lambda c: len(audio.session.errors) >= count, timeout=30,
                                            what="the module's error")
                self.assertEqual(audio.session.errors[-1], failure)
        self.assertEqual(audio.reinit(), offer)
        audio.choose([offer.formats[1]])
        self.assertEqual(audio.take(sound.Sample).index, 0)

    def test_a_viewer_far_behind_misses_samples(self):
        # The agent drops what it would send while the viewer's reported buffer, less the time
        # since the report, exceeds 2 s: a report of B s drops B - 2 s of audio. The capture
        # hands its blocks over in bursts about 2 s apart, so what falls into that window varies
        # by up to a burst: bounds, not the exact B - 2 s.
        self.pulse.play(60)
        for reported, least, most in ((3.0, 0.0, 1.2), (6.0, 1.7, 4.2)):
            with self.subTest(reported=reported):
                marked = []

                def buffered(message):
                    # from the 50th acknowledgement on the viewer holds `reported` seconds,
                    # draining as it plays; samples already on their way when the agent read
                    # the first report say the same
                    if len(audio.acks) == 50:
                        marked.append((message.sample.time, time.monotonic()))
                    if not marked:
                        return 0
                    return max(0, int((reported - (time.monotonic() - marked[0][1])) * 1e6))

                # PCM samples keep their capture times, so the dropped ones leave a gap
                audio, _offer = self.start([self.index_of_pcm()], buffered=buffered)
                times = [m.sample.time for m in audio.samples(reported + 3.0)]
                gaps = [(after - before - 0.02, before) for before, after in zip(times, times[1:])
                        if after - before > 0.03]
                self.assertTrue(all(start >= marked[0][0] for _gap, start in gaps), gaps)
                missing = sum(gap for gap, _start in gaps)
                self.assertTrue(least <= missing <= most, (missing, gaps))

    def test_long_silence_stops_samples_until_sound_comes(self):
        # zeros played keep the sink delivering steadily (an idle null sink delivers in bursts)
        self.pulse.play(60, frequency=0)
        audio, offer = self.start([self.index_of_pcm()])
        silent = []
        while True:
            # the capture delivers in bursts about 2 s apart: a longer pause is the agent's silence
            try:
                message = audio.next(timeout=4.0 if silent else None)
            except TimeoutError:
                break
            self.assertFalse(numpy.frombuffer(message.sample.data, dtype=numpy.uint8).any())
            silent.append(message.sample.time)
        # the first 5 s of a silence are sent; the agent times them on its clock as the blocks
        # reach it, which may run ahead of their capture times by a burst of the capture
        self.assertTrue(3.9 <= silent[-1] - silent[0] <= 5.3, (silent[0], silent[-1]))
        self.pulse.play(30)
        resumed = self.tone_samples(audio, 1.0)
        self.assertGreater(resumed[0].sample.time, silent[-1] + 1.5)
        self.assert_tone(pcm_samples(resumed[5:], offer.formats[self.index_of_pcm()]), 48000, "after the silence")

    def index_of_pcm(self):
        return expected_formats().index((sound.PCM, 2, 48000, 16))

    def test_the_sound_command_records_the_tone(self):
        self.pulse.play(60)
        out = os.path.join(self.pulse.dir, "out.wav")
        done = subprocess.run(
            [sys.executable, "-m", "viewer", "sound", "--connect", f"127.0.0.1:{self.host.port}", "--method", "6",
             "--user", USER, "--password-file", self.host.password_file, "--seconds", "3", "--wav", out],
            cwd=VIEWER_ROOT, capture_output=True, text=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        lines = done.stdout.splitlines()
        self.assertTrue(lines[0].startswith("FORMATS 1106/1/48000/16 1106/2/48000/16 "), lines[0])
        self.assertIn("FORMAT 1106/2/48000/16", lines[1])
        with wave.open(out, "rb") as wav:
            self.assertEqual((wav.getnchannels(), wav.getframerate(), wav.getsampwidth()), (2, 48000, 2))
            frames = wav.readframes(wav.getnframes())
        samples = numpy.frombuffer(frames, dtype="<i2").reshape(-1, 2) / 32768.0
        self.assertGreaterEqual(len(samples), 3 * 48000)
        # the tone may start late in the recording: its last second
        self.assert_tone(samples[-48000:], 48000, "the recorded file")


if __name__ == "__main__":
    unittest.main()
