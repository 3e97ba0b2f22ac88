"""The sound channel: its messages, the conversation with acknowledgements
and what the viewer does with the audio.

    viewer                                   agent
    0  ClientHello {1: version}        ->
                                       <-    1  ServerFormats {1: 2, 2: media types, 3: [8]}
    2  ClientFormats {1: u32, 2: types} ->
                                       <-    3  Sample {1: index, 2: sample, 3: µs, 4: codec}
    4  SampleAck {1: time, 2: µs}      ->       one per sample, in receive order
    8  Reinit                          ->    a fresh ServerFormats
                                       <-    7  Error {1: code, 2: text}

Every message is one record of the tagged coding with its type in key 0 as
an unsigned byte, carried in the channel framing.
"""

import threading

import numpy

from . import channel
from .errors import CodecError, FAILED
from .fields import BYTES, DEFAULT, F64, I64, LIST, OPTIONAL, STRING, U32, Field, NestedKind, Record
from .media import MediaSample, MediaType
from .tagged import Decoder, Encoder

SOUND_TAG = "SOUND"
PROTOCOL_VERSION = 2

AUDIO = 1
PCM, AAC, OPUS = 1000, 1103, 1106
RATE, CHANNELS, DEPTH = 18, 19, 20


class SoundMessage(Record):
    TYPE = None
    NAME = None

    def encode(self):
        enc = Encoder()
        enc.uint(0, self.TYPE, 8)
        self.encode_into(enc)
        return enc.bytes()


_TYPES = {}


def _message(type_number, name, fields=()):
    cls = type(name, (SoundMessage,), {"__module__": __name__, "TYPE": type_number,
                                       "NAME": "VKPSoundMessage" + name, "FIELDS": tuple(fields)})
    _TYPES[type_number] = cls
    return cls


MEDIA_TYPE = NestedKind(MediaType)

ClientHello = _message(0, "ClientHello", [Field(1, "version", I64)])
ServerFormats = _message(1, "ServerFormats", [
    Field(1, "version", I64), Field(2, "formats", MEDIA_TYPE, LIST), Field(3, "accepted_types", I64, LIST)])
ClientFormats = _message(2, "ClientFormats", [Field(1, "unused", U32), Field(2, "formats", MEDIA_TYPE, LIST)])
Sample = _message(3, "Sample", [
    Field(1, "index", I64), Field(2, "sample", NestedKind(MediaSample)), Field(3, "encode_time", I64, DEFAULT),
    Field(4, "codec", STRING, OPTIONAL)])
SampleAck = _message(4, "SampleAck", [Field(1, "time", F64), Field(2, "buffered", I64)])
Training = _message(5, "Training", [Field(1, "value", I64), Field(2, "payload", BYTES, OPTIONAL)])
TrainingAck = _message(6, "TrainingAck", [Field(1, "value1", I64), Field(2, "value2", I64)])
Error = _message(7, "Error", [Field(1, "code", I64), Field(2, "text", STRING)])
Reinit = _message(8, "Reinit")


def decode(data):
    """The sound message of one channel message; raises CodecError."""
    dec = Decoder(data)
    number = dec.uint(0, 0, 8)
    cls = _TYPES.get(number)
    if cls is None:
        raise CodecError(FAILED, f"unknown sound message {number}")
    return cls.decode_from(dec)


def error_code(message):
    """An Error's code as the agent holds it, a signed 32-bit value."""
    code = message.code & 0xFFFFFFFF
    return code - (1 << 32) if code & 0x80000000 else code


# ---------------------------------------------------------------- formats

def audio_type(subtype, channels, rate, depth):
    return MediaType(major=AUDIO, subtype=subtype, attributes={RATE: rate, CHANNELS: channels, DEPTH: depth})


def describe(media_type):
    """(subtype, channels, rate, depth) of an audio type; None for a missing attribute."""
    attributes = media_type.attributes
    return (media_type.subtype, attributes.get(CHANNELS), attributes.get(RATE), attributes.get(DEPTH))


def frame_bytes(media_type):
    _subtype, channels, _rate, depth = describe(media_type)
    return channels * depth // 8


def pcm_array(data, media_type):
    """PCM bytes (little-endian, interleaved) as a float array of shape
    (frames, channels) in -1 .. 1."""
    _subtype, channels, _rate, depth = describe(media_type)
    if depth not in (16, 32):
        raise CodecError(FAILED, f"PCM of {depth} bits")
    kind, scale = ("<i2", 32768.0) if depth == 16 else ("<i4", 2147483648.0)
    usable = len(data) - len(data) % (channels * depth // 8)
    samples = numpy.frombuffer(bytes(data[:usable]), dtype=kind).astype(numpy.float64) / scale
    return samples.reshape(-1, channels)


# ---------------------------------------------------------------- tones

def dominant_frequency(samples, rate):
    """The frequency of the strongest spectral line of a mono or
    (frames, channels) signal, in Hz (interpolated between bins)."""
    mono = _mono(samples)
    if len(mono) < 16:
        return 0.0
    spectrum = numpy.abs(numpy.fft.rfft(mono * numpy.hanning(len(mono))))
    spectrum[0] = 0.0
    peak = int(numpy.argmax(spectrum))
    offset = 0.0
    if 0 < peak < len(spectrum) - 1:
        left, centre, right = numpy.log(spectrum[peak - 1:peak + 2] + 1e-30)
        bend = left - 2 * centre + right
        offset = 0.5 * (left - right) / bend if bend else 0.0
    return (peak + offset) * rate / len(mono)


def tone_share(samples, rate, frequency, width=50.0):
    """The share of the signal's power (DC left out) that lies within
    `width` Hz of `frequency`; 0 for silence."""
    mono = _mono(samples)
    if len(mono) < 16:
        return 0.0
    power = numpy.abs(numpy.fft.rfft(mono * numpy.hanning(len(mono)))) ** 2
    power[0] = 0.0
    total = power.sum()
    if total <= 1e-12 * len(mono):
        return 0.0
    bins = numpy.fft.rfftfreq(len(mono), 1.0 / rate)
    return float(power[numpy.abs(bins - frequency) <= width].sum() / total)


def has_tone(samples, rate, frequency=1000.0, share=0.9):
    """True when the signal is mostly a tone of `frequency` (within 2 %)."""
    return (abs(dominant_frequency(samples, rate) - frequency) <= 0.02 * frequency
            and tone_share(samples, rate, frequency) >= share)


def rms(samples):
    mono = _mono(samples)
    return float(numpy.sqrt(numpy.mean(mono ** 2))) if len(mono) else 0.0


def _mono(samples):
    samples = numpy.asarray(samples, dtype=numpy.float64)
    return samples.mean(axis=1) if samples.ndim == 2 else samples


# ---------------------------------------------------------------- the conversation

class SoundChannel:
    """The viewer's side of an open sound channel over a `Session`: sends
    messages, takes the agent's in order and acknowledges every Sample as it
    is taken, reporting `buffered(sample)` microseconds (0 unless set)."""

    def __init__(self, session, number, acknowledge=True, buffered=None):
        self.session = session
        self.number = number
        self.acknowledge = acknowledge
        self.buffered = buffered or (lambda sample: 0)
        self._reassembler = channel.Reassembler()
        self._offset = 0
        self._queue = []
        self._lock = threading.Lock()
        self.acks = []

    def send(self, message):
        self.session.send_channel(self.number, channel.frame(message.encode()))

    def hello(self, version=PROTOCOL_VERSION):
        self.send(ClientHello(version=version))
        return self.take(ServerFormats)

    def choose(self, formats, unused=0):
        self.send(ClientFormats(unused=unused, formats=list(formats)))

    def reinit(self):
        self.send(Reinit())
        return self.take(ServerFormats)

    def _pull(self):
        conn = self.session.conn
        with conn._cond:
            data = conn.channel_data.get(self.number, b"")
            piece = bytes(data[self._offset:])
            self._offset = len(data)
        if piece:
            for raw in self._reassembler.feed(piece):
                self._queue.append(decode(raw))

    def next(self, timeout=None, what="a sound message"):
        """The agent's next message (a Sample is acknowledged on the way)."""
        conn = self.session.conn

        def arrived(_conn):
            self._pull()
            return bool(self._queue)

        conn.wait_for(arrived, timeout=timeout or self.session.timeout, what=what)
        message = self._queue.pop(0)
        if isinstance(message, Sample) and self.acknowledge:
            ack = SampleAck(time=message.sample.time, buffered=int(self.buffered(message)))
            self.acks.append(ack)
            self.send(ack)
        return message

    def poll(self):
        """The messages that have come so far, without waiting (Samples acknowledged)."""
        self._pull()
        out = []
        while self._queue:
            out.append(self.next())
        return out

    def take(self, cls, timeout=None):
        """The next message, which must be of `cls`; an Error or another
        type fails."""
        message = self.next(timeout, what=f"a {cls.__name__}")
        if not isinstance(message, cls):
            raise CodecError(FAILED, f"expected {cls.__name__}, got {message!r}")
        return message

    def samples(self, seconds, timeout=None):
        """Samples taken until `seconds` of sample time have passed since the
        first one; other messages fail."""
        out = []
        while not out or out[-1].sample.time - out[0].sample.time < seconds:
            out.append(self.take(Sample, timeout))
        return out


def opus_index(formats, channels=2, rate=48000):
    for index, media_type in enumerate(formats):
        if describe(media_type) == (OPUS, channels, rate, 16):
            return index
    return None


# ---------------------------------------------------------------- the command

def record(steps, number, seconds, choose=opus_index, log=print):
    """Opens the sound channel on a logged-in, multichannel `Session`,
    asks for the format `choose(offer formats)` picks (Opus stereo 48000 by
    default) and takes `seconds` of samples, acknowledging each. The
    decoded audio as float samples (frames, channels) and its rate."""
    from . import ogg
    result = steps.open_channel(number, SOUND_TAG)
    if result != 0:
        raise CodecError(FAILED, f"the sound channel was refused with {result}")
    audio = SoundChannel(steps, number)
    offer = audio.hello()
    log("FORMATS " + " ".join("%d/%s/%s/%s" % describe(media_type) for media_type in offer.formats))
    index = choose(offer.formats)
    if index is None:
        raise CodecError(FAILED, "the agent offers no format this viewer plays")
    chosen = offer.formats[index]
    audio.choose([chosen])
    samples = audio.samples(seconds)         # an Error instead fails here
    subtype, channels, rate, _depth = describe(chosen)
    log(f"SAMPLES {len(samples)} FORMAT {'%d/%s/%s/%s' % describe(chosen)}")
    if subtype == OPUS:
        decoded = ogg.decode_opus([message.sample.data for message in samples], channels)
    else:
        decoded = numpy.concatenate([pcm_array(message.sample.data, chosen) for message in samples])
    return decoded, rate


def write_wav(path, samples, rate):
    """16-bit PCM WAV of float samples (frames, channels)."""
    import wave
    clipped = numpy.clip(numpy.round(samples * 32768.0), -32768, 32767).astype("<i2")
    with wave.open(path, "wb") as out:
        out.setnchannels(samples.shape[1])
        out.setsampwidth(2)
        out.setframerate(rate)
        out.writeframes(clipped.tobytes())
