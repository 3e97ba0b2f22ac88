"""Opus packets in an Ogg page stream, as ffmpeg's native Opus decoder
reads it (`ffmpeg -c:a opus -i pipe: -f s16le pipe:`), and the way back.

The stream: a page holding OpusHead (beginning of stream), a page holding
OpusTags, then the audio packets, each page's granule position the count
of 48 kHz samples up to the end of its last complete packet (-1 when no
packet ends on it), the last page marked end of stream. Every page's CRC
is the unreflected CRC-32 of polynomial 0x04C11DB7, initial value 0, over
the page with its CRC field zero.
"""

import struct
import subprocess

import numpy

from .errors import CodecError, FAILED

CAPTURE = b"OggS"
CONTINUED, FIRST, LAST = 0x01, 0x02, 0x04
MAX_SEGMENTS = 255


def _crc_table():
    table = []
    for byte in range(256):
        value = byte << 24
        for _ in range(8):
            value = ((value << 1) ^ 0x04C11DB7) if value & 0x80000000 else value << 1
        table.append(value & 0xFFFFFFFF)
    return table


_TABLE = _crc_table()


def crc32(data):
    value = 0
    for byte in data:
        value = ((value << 8) & 0xFFFFFFFF) ^ _TABLE[(value >> 24) ^ byte]
    return value


def page(header_type, granule, serial, sequence, segments, body):
    """One page: its header, lacing values `segments` and the body."""
    head = struct.pack("<4sBBqIIIB", CAPTURE, 0, header_type, granule, serial, sequence, 0, len(segments))
    raw = bytearray(head + bytes(segments) + body)
    struct.pack_into("<I", raw, 22, crc32(raw))
    return bytes(raw)


def opus_head(channels, pre_skip=0, input_rate=48000, gain=0):
    """The identification header of mapping family 0 (one or two channels)."""
    if channels not in (1, 2):
        raise ValueError(f"mapping family 0 carries 1 or 2 channels, not {channels}")
    return struct.pack("<8sBBHIhB", b"OpusHead", 1, channels, pre_skip, input_rate, gain, 0)


def opus_tags(vendor="viewer"):
    vendor = vendor.encode("utf-8")
    return b"OpusTags" + struct.pack("<I", len(vendor)) + vendor + struct.pack("<I", 0)


def packet_samples(packet):
    """The 48 kHz samples per channel that one Opus packet decodes to, from
    its TOC byte (and frame count byte for code 3)."""
    if not packet:
        raise CodecError(FAILED, "an empty Opus packet")
    config, code = packet[0] >> 3, packet[0] & 3
    if config < 12:
        frame = (480, 960, 1920, 2880)[config % 4]
    elif config < 16:
        frame = (480, 960)[config % 2]
    else:
        frame = (120, 240, 480, 960)[config % 4]
    if code == 0:
        frames = 1
    elif code in (1, 2):
        frames = 2
    else:
        if len(packet) < 2:
            raise CodecError(FAILED, "an Opus packet of code 3 without its frame count")
        frames = packet[1] & 0x3F
    return frame * frames


class OggWriter:
    """Packets into pages: one page per audio packet (a longer packet goes
    on over continuation pages); the header packets each on a page of its
    own."""

    def __init__(self, channels, serial=0x564B5053, pre_skip=0):
        self.serial = serial
        self.sequence = 0
        self.granule = 0
        self.pages = []
        self._held = None                 # the last packet, written once it is known not to be the last
        self._write_packet(opus_head(channels, pre_skip), FIRST, 0)
        self._write_packet(opus_tags(), 0, 0)

    def _write_packet(self, packet, flags, granule):
        lacing = [255] * (len(packet) // 255) + [len(packet) % 255]
        position = 0
        while True:
            segments, lacing = lacing[:MAX_SEGMENTS], lacing[MAX_SEGMENTS:]
            size = sum(segments)
            ends = not lacing
            self.pages.append(page(flags, granule if ends else -1, self.serial, self.sequence, segments,
                                   packet[position:position + size]))
            self.sequence += 1
            position += size
            if ends:
                return
            flags = (flags & LAST) | CONTINUED

    def _flush(self, flags):
        packet = self._held
        self.granule += packet_samples(packet)
        self._write_packet(packet, flags, self.granule)
        self._held = None

    def add(self, packet):
        if self._held is not None:
            self._flush(0)
        self._held = bytes(packet)

    def finish(self):
        """The whole stream; the last audio page carries end of stream."""
        if self._held is not None:
            self._flush(LAST)
        else:
            self.pages.append(page(LAST, self.granule, self.serial, self.sequence, [], b""))
            self.sequence += 1
        return b"".join(self.pages)


def wrap(packets, channels, pre_skip=0):
    writer = OggWriter(channels, pre_skip=pre_skip)
    for packet in packets:
        writer.add(packet)
    return writer.finish()


def read_pages(data):
    """(header type, granule, serial, sequence, lacing, body) of every page;
    a bad capture pattern, version, CRC or a cut page fails."""
    pages, position = [], 0
    while position < len(data):
        if len(data) - position < 27:
            raise CodecError(FAILED, f"a page header cut at {position}")
        capture, version, flags, granule, serial, sequence, crc, count = struct.unpack_from(
            "<4sBBqIIIB", data, position)
        if capture != CAPTURE or version != 0:
            raise CodecError(FAILED, f"no Ogg page at {position}")
        lacing = list(data[position + 27:position + 27 + count])
        end = position + 27 + count + sum(lacing)
        if len(lacing) < count or end > len(data):
            raise CodecError(FAILED, f"a page cut at {position}")
        raw = bytearray(data[position:end])
        raw[22:26] = b"\0\0\0\0"
        if crc32(raw) != crc:
            raise CodecError(FAILED, f"CRC mismatch in page {sequence}")
        pages.append((flags, granule, serial, sequence, lacing, bytes(data[position + 27 + count:end])))
        position = end
    return pages


def read_packets(data):
    """The packets of a one-stream page stream, header packets included."""
    packets, pending = [], b""
    for _flags, _granule, _serial, _sequence, lacing, body in read_pages(data):
        position = 0
        for value in lacing:
            pending += body[position:position + value]
            position += value
            if value < 255:
                packets.append(pending)
                pending = b""
    if pending:
        raise CodecError(FAILED, "the stream ends inside a packet")
    return packets


def decode_opus(packets, channels):
    """The packets through ffmpeg's native Opus decoder: float samples of
    shape (frames, channels) at 48000 Hz."""
    stream = wrap(packets, channels)
    done = subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-c:a", "opus", "-i", "pipe:",
                           "-f", "s16le", "-ac", str(channels), "-ar", "48000", "pipe:"],
                          input=stream, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    if done.returncode != 0:
        raise CodecError(FAILED, f"ffmpeg could not decode the stream: {done.stderr.decode(errors='replace')}")
    samples = numpy.frombuffer(done.stdout, dtype="<i2").astype(numpy.float64) / 32768.0
    return samples.reshape(-1, channels)
