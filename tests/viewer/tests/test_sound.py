import shutil
import struct
import subprocess
import threading
import unittest

import numpy

from viewer import channel, ogg, sound
from viewer.errors import CodecError, FAILED
from viewer.media import MediaSample, SAMPLE_HAS_TIME


def f64(value):
    return struct.pack("<d", value).hex()


class MessageCodingTest(unittest.TestCase):
    # tags: zigzag(key * 8 + kind); key 0 holds the type as an unsigned byte
    ROWS = [
        ("hello", sound.ClientHello(version=2), "0000" "1004"),
        ("ack of 3 s buffered", sound.SampleAck(time=0.02, buffered=3000000),
         "0008" "14" + f64(0.02) + "20" "809bee02"),
        ("reinit is key 0 alone", sound.Reinit(), "0010"),
        ("training ack", sound.TrainingAck(value1=-1, value2=1), "000c" "1001" "2002"),
        ("error", sound.Error(code=-1, text="Failed to start audio"),
         "000e" "1001" "282a" + b"Failed to start audio".hex()),
    ]

    def test_fixed_bytes_both_ways(self):
        for name, message, wire in self.ROWS:
            with self.subTest(name):
                self.assertEqual(message.encode().hex(), wire)
                self.assertEqual(sound.decode(bytes.fromhex(wire)), message)

    def test_formats_come_back_equal(self):
        formats = [sound.audio_type(sound.OPUS, 2, 48000, 16), sound.audio_type(sound.PCM, 2, 96000, 32)]
        offer = sound.decode(sound.ServerFormats(version=2, formats=formats, accepted_types=[8]).encode())
        self.assertEqual(offer.formats, formats)
        self.assertEqual([sound.describe(t) for t in offer.formats], [(1106, 2, 48000, 16), (1000, 2, 96000, 32)])
        choice = sound.decode(sound.ClientFormats(unused=0xFFFFFFFF, formats=offer.formats[1:]).encode())
        self.assertEqual((choice.unused, choice.formats), (0xFFFFFFFF, formats[1:]))

    def test_sample_without_optional_keys(self):
        media = MediaSample(flags=SAMPLE_HAS_TIME, time=1.5, data=b"\x01\x02")
        sample = sound.Sample(index=4, sample=media, encode_time=0)
        wire = sample.encode()
        self.assertNotIn(b"opus", wire)
        back = sound.decode(wire)
        self.assertEqual((back.index, back.sample.time, back.sample.data, back.encode_time, back.codec),
                         (4, 1.5, b"\x01\x02", 0, None))
        # key 3 may be left out by a writer: it reads as 0
        enc = sound.Encoder()
        enc.uint(0, 3, 8)
        enc.int(1, 0)
        from viewer.fields import NestedKind
        NestedKind(MediaSample).write(enc, 2, media)
        self.assertEqual(sound.decode(enc.bytes()).encode_time, 0)

    def test_undecodable(self):
        for name, wire in (("type 9", "0012"), ("ack without its buffer", "0008" "14" + f64(1.0)),
                           ("hello without version", "0000")):
            with self.subTest(name), self.assertRaises(CodecError):
                sound.decode(bytes.fromhex(wire))

    def test_error_code_held_as_32_bits(self):
        for written, held in ((-1, -1), (0xFFFFFFFF, -1), (-4100, -4100), (0x7FFFFFFF, 0x7FFFFFFF)):
            with self.subTest(written=written):
                self.assertEqual(sound.error_code(sound.Error(code=written, text="x")), held)


class _Conn:
    def __init__(self):
        self._cond = threading.Condition()
        self.channel_data = {}

    def wait_for(self, predicate, timeout=None, what=""):
        with self._cond:
            if not self._cond.wait_for(lambda: predicate(self), timeout=1.0):
                raise TimeoutError(what)


class _Session:
    timeout = 1.0

    def __init__(self):
        self.conn = _Conn()
        self.sent = []

    def arrive(self, number, *messages):
        with self.conn._cond:
            data = self.conn.channel_data.setdefault(number, bytearray())
            for message in messages:
                data.extend(channel.frame(message.encode()))
            self.conn._cond.notify_all()

    def send_channel(self, number, data):
        self.sent.append((number, data))


def sample_at(time, index=0):
    return sound.Sample(index=index, sample=MediaSample(flags=SAMPLE_HAS_TIME, time=time, data=b"\x01"),
                        encode_time=5, codec="opus")


class ConversationTest(unittest.TestCase):
    def test_every_sample_acknowledged_in_receive_order_with_its_time(self):
        session = _Session()
        audio = sound.SoundChannel(session, 3, buffered=lambda s: 3000000 if s.sample.time == 0.04 else 250)
        times = [0.0, 0.02, 0.04, 1.06]
        session.arrive(3, *(sample_at(t) for t in times[:2]))
        session.arrive(3, *(sample_at(t) for t in times[2:]), sound.Error(code=-1, text="Audio processing error"))
        self.assertEqual([m.sample.time for m in audio.samples(1.0)], times)
        with self.assertRaises(CodecError):
            audio.take(sound.Sample)
        acks = [sound.decode(channel.Reassembler().feed(data)[0]) for number, data in session.sent]
        self.assertEqual({number for number, _ in session.sent}, {3})
        self.assertEqual([(a.time, a.buffered) for a in acks], [(0.0, 250), (0.02, 250), (0.04, 3000000), (1.06, 250)])

    def test_hello_and_reinit_take_the_offer(self):
        session = _Session()
        audio = sound.SoundChannel(session, 5)
        offer = sound.ServerFormats(version=2, formats=[sound.audio_type(sound.OPUS, 1, 48000, 16)], accepted_types=[8])
        session.arrive(5, offer)
        self.assertEqual(audio.hello(), offer)
        session.arrive(5, offer)
        self.assertEqual(audio.reinit(), offer)
        sent = [sound.decode(channel.Reassembler().feed(data)[0]) for _, data in session.sent]
        self.assertEqual(sent, [sound.ClientHello(version=2), sound.Reinit()])


def tone(frequency, seconds=0.5, rate=48000, channels=2, level=0.5):
    t = numpy.arange(int(seconds * rate)) / rate
    wave = level * numpy.sin(2 * numpy.pi * frequency * t)
    return numpy.repeat(wave[:, None], channels, axis=1)


class ToneTest(unittest.TestCase):
    def test_detection(self):
        rng = numpy.random.default_rng(7)
        cases = [
            ("1 kHz", tone(1000), True),
            ("1 kHz at 44100 mono", tone(1000, rate=44100, channels=1)[:, 0], True),
            ("1 kHz with noise 30 dB down", tone(1000) + rng.normal(0, 0.01, (24000, 2)), True),
            ("1.1 kHz", tone(1100), False),
            ("noise", rng.normal(0, 0.3, (24000, 2)), False),
            ("silence", numpy.zeros((24000, 2)), False),
            ("1 kHz beside an equal 3 kHz", tone(1000) + tone(3000), False),
        ]
        for name, samples, expected in cases:
            with self.subTest(name):
                rate = 44100 if "44100" in name else 48000
                self.assertEqual(sound.has_tone(samples, rate), expected)

    def test_pcm_bytes(self):
        data = struct.pack("<4h", 16384, -16384, 32767, -32768)
        self.assertEqual(sound.pcm_array(data, sound.audio_type(sound.PCM, 2, 48000, 16)).tolist(),
                         [[0.5, -0.5], [32767 / 32768, -1.0]])
        data = struct.pack("<2i", 1 << 30, -(1 << 31)) + b"\x01"     # a torn frame at the end is left out
        self.assertEqual(sound.pcm_array(data, sound.audio_type(sound.PCM, 1, 96000, 32)).tolist(), [[0.5], [-1.0]])


@unittest.skipUnless(shutil.which("ffmpeg"), "ffmpeg is not installed")
class OggTest(unittest.TestCase):
    def libopus_stream(self, channels, frame_ms, seconds=1):
        """An Ogg Opus stream that ffmpeg's libopus encoder made of a 1 kHz tone."""
        done = subprocess.run(
            ["ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
             f"sine=frequency=1000:sample_rate=48000:duration={seconds}", "-ac", str(channels),
             "-c:a", "libopus", "-frame_duration", str(frame_ms), "-f", "ogg", "pipe:"],
            stdout=subprocess.PIPE, check=True)
        return done.stdout

    def test_crc(self):
        # the unreflected CRC-32 of 0x04C11DB7 from 0 without a final inversion
        self.assertEqual(ogg.crc32(b"123456789"), 0x89A1897F)
        self.assertEqual(ogg.crc32(b""), 0)

    def test_ffmpeg_packets_rewrapped_decode_to_the_tone(self):
        for channels, frame_ms in ((2, 20), (1, 20), (2, 60), (2, 10)):
            with self.subTest(channels=channels, frame_ms=frame_ms):
                packets = ogg.read_packets(self.libopus_stream(channels, frame_ms))   # ffmpeg's CRCs checked
                self.assertEqual((packets[0][:8], packets[1][:8]), (b"OpusHead", b"OpusTags"))
                audio = packets[2:]
                self.assertEqual({ogg.packet_samples(p) for p in audio[:-1]}, {48 * frame_ms})
                decoded = ogg.decode_opus(audio, channels)
                self.assertEqual(decoded.shape, (sum(map(ogg.packet_samples, audio)), channels))
                self.assertTrue(sound.has_tone(decoded[4800:], 48000))

    def test_pages(self):
        packets = [bytes([0xFC]) * size for size in (1, 254, 255, 510, 70000, 3)]
        stream = ogg.wrap(packets, 2)
        pages = ogg.read_pages(stream)
        self.assertEqual(ogg.read_packets(stream)[2:], packets)
        flags = [page[0] for page in pages]
        self.assertEqual((flags[0], flags[1], flags[-1]), (ogg.FIRST, 0, ogg.LAST))
        self.assertEqual([page[3] for page in pages], list(range(len(pages))))
        # the 70000-byte packet spans two pages: the first ends no packet
        spanning = [page for page in pages if page[0] & ogg.CONTINUED]
        self.assertEqual(len(spanning), 1)
        before = pages[pages.index(spanning[0]) - 1]
        self.assertEqual(before[1], -1)
        self.assertEqual(pages[-1][1], 960 * 6)     # TOC 0xFC: a 20 ms CELT frame, code 0
        self.assertEqual(pages[0][5], ogg.opus_head(2))
        self.assertEqual(ogg.opus_head(1)[9:], bytes([1, 0, 0]) + struct.pack("<I", 48000) + bytes(3))

    def test_broken_pages_refused(self):
        stream = bytearray(ogg.wrap([b"\xfc\x01\x02"], 1))
        cases = {"a flipped byte": (lambda s: s.__setitem__(len(s) - 1, s[-1] ^ 1)),
                 "a cut page": (lambda s: s.__delitem__(slice(len(s) - 1, None))),
                 "no capture pattern": (lambda s: s.__setitem__(0, 0))}
        for name, damage in cases.items():
            with self.subTest(name):
                broken = bytearray(stream)
                damage(broken)
                with self.assertRaises(CodecError) as caught:
                    ogg.read_pages(bytes(broken))
                self.assertEqual(caught.exception.code, FAILED)


if __name__ == "__main__":
    unittest.main()
