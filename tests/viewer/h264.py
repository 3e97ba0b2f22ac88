"""H.264 samples of the video channel as an Annex B byte stream.

The agent's H.264 samples hold a frame's NAL units, each behind a
big-endian length (4 bytes). The parameter sets travel apart, as the
extra data of the media type: either already in Annex B form (start-code
separated) or as an AVC configuration record:

    offset  size  field
    0       1     configuration version, 1
    1       3     profile, compatibility, level
    4       1     0xFC | (NAL length size - 1)
    5       1     0xE0 | number of SPS
    6       ...   per SPS: 16-bit big-endian length, the unit
    ...     1     number of PPS
    ...     ...   per PPS: 16-bit big-endian length, the unit
    ...     ...   (high profiles: further fields, not needed here)

`AnnexBWriter` turns the extra data and the samples into a stream that a
decoder reading raw H.264 (`ffmpeg -f h264 -i pipe:`) takes: every unit
behind a start code (four bytes for the first unit of a sample and for
parameter sets, three for the others) and the parameter sets of the
extra data placed before the first IDR slice of a sample that does not
carry its own.
"""

import argparse
import struct
import subprocess
import sys

from .yvs import YVSError, read_sample

START_CODE = b"\x00\x00\x00\x01"
SHORT_START_CODE = b"\x00\x00\x01"
NAL_SLICE, NAL_IDR, NAL_SPS, NAL_PPS = 1, 5, 7, 8


class H264Error(Exception):
    pass


def nal_type(unit):
    return unit[0] & 0x1F


def parse_avcc(record):
    """(NAL length size, [SPS], [PPS]) of an AVC configuration record."""
    record = bytes(record)
    if len(record) < 7 or record[0] != 1:
        raise H264Error(f"not an AVC configuration record ({len(record)} bytes, version "
                        f"{record[0] if record else None})")
    length_size = (record[4] & 3) + 1
    if length_size == 3:
        raise H264Error("a NAL length size of 3 bytes")
    pos = 5
    units = ([], [])
    for which in range(2):
        if pos >= len(record):
            raise H264Error("the record ends before its PPS count")
        count = record[pos] & (0x1F if which == 0 else 0xFF)
        pos += 1
        for _ in range(count):
            if pos + 2 > len(record):
                raise H264Error("the record ends inside a parameter set's length")
            (size,) = struct.unpack_from(">H", record, pos)
            pos += 2
            if size == 0 or pos + size > len(record):
                raise H264Error(f"a parameter set of {size} bytes where {len(record) - pos} remain")
            units[which].append(record[pos:pos + size])
            pos += size
    return length_size, units[0], units[1]


def split_annexb(stream):
    """The NAL units of an Annex B byte stream (three- or four-byte start
    codes; zero bytes before a start code belong to none)."""
    stream = bytes(stream)
    starts = []
    pos = stream.find(SHORT_START_CODE)
    if pos < 0 and stream:
        raise H264Error("no start code")
    if stream[:pos].strip(b"\x00"):
        raise H264Error("bytes before the first start code")
    while pos >= 0:
        starts.append(pos + 3)
        pos = stream.find(SHORT_START_CODE, pos + 3)
    units = []
    for index, start in enumerate(starts):
        end = starts[index + 1] - 3 if index + 1 < len(starts) else len(stream)
        unit = stream[start:end]
        if index + 1 < len(starts):
            unit = unit.rstrip(b"\x00")
        if not unit:
            raise H264Error("an empty NAL unit")
        units.append(unit)
    return units


def annexb_from_extra_data(extra):
    """(Annex B parameter sets, NAL length size of the samples) of the
    extra data in either form; Annex B extra data implies 4-byte lengths."""
    extra = bytes(extra)
    if extra.startswith(SHORT_START_CODE) or extra.startswith(START_CODE):
        split_annexb(extra)
        return extra, 4
    length_size, sps, pps = parse_avcc(extra)
    return b"".join(START_CODE + unit for unit in sps + pps), length_size


def split_sample(sample, length_size=4):
    """The NAL units of a length-prefixed sample."""
    sample = bytes(sample)
    units, pos = [], 0
    while pos < len(sample):
        if pos + length_size > len(sample):
            raise H264Error(f"the sample ends inside a NAL length at {pos}")
        size = int.from_bytes(sample[pos:pos + length_size], "big")
        pos += length_size
        if size == 0 or pos + size > len(sample):
            raise H264Error(f"a NAL unit of {size} bytes at {pos} where {len(sample) - pos} remain")
        units.append(sample[pos:pos + size])
        pos += size
    return units


class AnnexBWriter:
    """Converts the samples of one stream, in order, given its extra data."""

    def __init__(self, extra_data):
        annexb, self.length_size = annexb_from_extra_data(extra_data)
        units = split_annexb(annexb) if annexb else []
        self.sps = [unit for unit in units if nal_type(unit) == NAL_SPS]
        self.pps = [unit for unit in units if nal_type(unit) == NAL_PPS]

    def sample(self, data):
        out = bytearray()
        sps_seen = pps_seen = idr_done = False
        for unit in split_sample(data, self.length_size):
            kind = nal_type(unit)
            if kind == NAL_IDR and not idr_done:
                idr_done = True
                missing = ([] if sps_seen else self.sps) + ([] if pps_seen else self.pps)
                for parameter_set in missing:
                    out += START_CODE + parameter_set
            sps_seen |= kind == NAL_SPS
            pps_seen |= kind == NAL_PPS
            long_code = not out or kind in (NAL_SPS, NAL_PPS)
            out += (START_CODE if long_code else SHORT_START_CODE) + unit
        return bytes(out)

    def stream(self, samples):
        return b"".join(self.sample(sample) for sample in samples)


def decode_frames(stream, width, height, pix_fmt="yuv420p", ffmpeg="ffmpeg"):
    """Decodes an Annex B stream with ffmpeg; the frames as raw pictures
    (yuv420p: Y, U and V planes without padding)."""
    done = subprocess.run([ffmpeg, "-hide_banner", "-loglevel", "error", "-f", "h264", "-i", "pipe:",
                           "-f", "rawvideo", "-pix_fmt", pix_fmt, "-s", f"{width}x{height}", "pipe:"],
                          input=stream, capture_output=True, timeout=300)
    if done.returncode:
        raise H264Error(f"ffmpeg failed: {done.stderr.decode(errors='replace').strip()}")
    frame_size = {"yuv420p": width * height * 3 // 2, "gray": width * height}.get(pix_fmt)
    if frame_size is None:
        raise ValueError(f"unsupported pixel format {pix_fmt}")
    data = done.stdout
    return [data[pos:pos + frame_size] for pos in range(0, len(data) - frame_size + 1, frame_size)]


def read_samples(stream):
    """Samples of a file, each behind a 4-byte big-endian length (at most
    64 MiB each, as in the screen codec's files)."""
    samples = []
    try:
        while (sample := read_sample(stream)) is not None:
            samples.append(sample)
    except YVSError as error:
        raise H264Error(str(error)) from None
    return samples


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="python3 -m viewer.h264",
        description="Writes the Annex B stream of length-prefixed H.264 samples to standard output.")
    parser.add_argument("--extra-data", required=True, metavar="FILE",
                        help="the extra data, Annex B or an AVC configuration record")
    parser.add_argument("samples", help="the samples, each behind a 4-byte big-endian length")
    args = parser.parse_args(argv)
    try:
        with open(args.extra_data, "rb") as file:
            writer = AnnexBWriter(file.read())
        with open(args.samples, "rb") as file:
            samples = read_samples(file)
        sys.stdout.buffer.write(writer.stream(samples))
    except (H264Error, OSError) as error:
        print(f"FAIL {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
