import shutil
import struct
import subprocess
import tempfile
import unittest
from pathlib import Path

from viewer import h264
from viewer.h264 import AnnexBWriter, H264Error

FFMPEG = shutil.which("ffmpeg")
SPS, PPS = bytes.fromhex("6742c01e"), bytes.fromhex("68ce3c80")
SEI, IDR, SLICE = bytes.fromhex("0605ff"), bytes.fromhex("658880"), bytes.fromhex("419a")


def avcc(sps=(SPS,), pps=(PPS,), length_size=4):
    record = bytes([1, 0x42, 0xC0, 0x1E, 0xFC | (length_size - 1), 0xE0 | len(sps)])
    for unit in sps:
        record += struct.pack(">H", len(unit)) + unit
    record += bytes([len(pps)])
    for unit in pps:
        record += struct.pack(">H", len(unit)) + unit
    return record


def sample(*units, length_size=4):
    return b"".join(len(unit).to_bytes(length_size, "big") + unit for unit in units)


# ------------------------------------------------------------- mp4 reading

def _boxes(data, start=0, end=None):
    """(type, payload start, payload end) of the boxes in data[start:end]."""
    end = len(data) if end is None else end
    while start + 8 <= end:
        size, kind = struct.unpack_from(">I4s", data, start)
        header = 8
        if size == 1:
            (size,) = struct.unpack_from(">Q", data, start + 8)
            header = 16
        elif size == 0:
            size = end - start
        yield kind.decode("latin-1"), start + header, start + size
        start += size


def _box(data, path, start=0, end=None):
    name, _, rest = path.partition("/")
    for kind, begin, finish in _boxes(data, start, end):
        if kind == name:
            return (begin, finish) if not rest else _box(data, rest, begin, finish)
    raise KeyError(path)


def mp4_video(data):
    """(avcC record, [samples]) of the first track of an mp4 file."""
    stbl = _box(data, "moov/trak/mdia/minf/stbl")
    begin, end = _box(data, "stsd", *stbl)
    # full box header, entry count, then the avc1 entry: its box header and 78 bytes before its children
    entry_begin, entry_end = next((b, e) for kind, b, e in _boxes(data, begin + 8, end) if kind == "avc1")
    config = _box(data, "avcC", entry_begin + 78, entry_end)
    record = data[config[0]:config[1]]

    begin, _ = _box(data, "stsz", *stbl)
    fixed, count = struct.unpack_from(">II", data, begin + 4)
    sizes = [fixed] * count if fixed else list(struct.unpack_from(f">{count}I", data, begin + 12))
    begin, _ = _box(data, "stsc", *stbl)
    (runs,) = struct.unpack_from(">I", data, begin + 4)
    chunk_runs = [struct.unpack_from(">III", data, begin + 8 + 12 * i) for i in range(runs)]
    try:
        begin, _ = _box(data, "stco", *stbl)
        (chunks,) = struct.unpack_from(">I", data, begin + 4)
        offsets = list(struct.unpack_from(f">{chunks}I", data, begin + 8))
    except KeyError:
        begin, _ = _box(data, "co64", *stbl)
        (chunks,) = struct.unpack_from(">I", data, begin + 4)
        offsets = list(struct.unpack_from(f">{chunks}Q", data, begin + 8))

    samples, index = [], 0
    for chunk, offset in enumerate(offsets, start=1):
        per_chunk = [per for first, per, _ in chunk_runs if first <= chunk][-1]
        for _ in range(per_chunk):
            samples.append(data[offset:offset + sizes[index]])
            offset += sizes[index]
            index += 1
    if index != count:
        raise AssertionError(f"{index} of {count} samples located")
    return record, samples


@unittest.skipUnless(FFMPEG, "ffmpeg is not installed")
class AgainstFfmpegTest(unittest.TestCase):
    """Streams of libx264 in mp4, converted here and by ffmpeg's own
    mp4-to-Annex-B filter."""

    ENCODINGS = [
        ("baseline, one slice, IDR every 3 frames", ["-profile:v", "baseline", "-g", "3"]),
        ("high, two slices a frame, IDR every 4 frames", ["-profile:v", "high", "-g", "4", "-bf", "0",
                                                          "-x264-params", "slices=2"]),
        ("main with B frames, one IDR", ["-profile:v", "main", "-bf", "2"]),
    ]

    def setUp(self):
        self.directory = tempfile.TemporaryDirectory(prefix="wt-view-h264-")
        self.addCleanup(self.directory.cleanup)

    def ffmpeg(self, *args, output=None):
        done = subprocess.run([FFMPEG, "-hide_banner", "-loglevel", "error", "-y", *args],
                              capture_output=True, timeout=300)
        self.assertEqual(done.returncode, 0, done.stderr.decode(errors="replace"))
        return done.stdout

    def test_conversion_equals_ffmpeg(self):
        for name, options in self.ENCODINGS:
            with self.subTest(name):
                mp4 = Path(self.directory.name) / "out.mp4"
                self.ffmpeg("-f", "lavfi", "-i", "testsrc2=size=176x144:rate=10", "-frames:v", "9",
                            "-c:v", "libx264", "-pix_fmt", "yuv420p", *options, str(mp4))
                reference = self.ffmpeg("-i", str(mp4), "-c", "copy", "-bsf:v", "h264_mp4toannexb",
                                        "-f", "h264", "-")
                record, samples = mp4_video(mp4.read_bytes())
                parameter_sets, length_size = h264.annexb_from_extra_data(record)
                self.assertEqual(length_size, 4)
                self.assertIn(parameter_sets, reference)
                ours = AnnexBWriter(record).stream(samples)
                self.assertEqual(ours.hex(), reference.hex())

                frames = h264.decode_frames(ours, 176, 144)
                direct = self.ffmpeg("-i", str(mp4), "-f", "rawvideo", "-pix_fmt", "yuv420p", "-")
                self.assertEqual(len(frames), 9)
                self.assertEqual(b"".join(frames), direct)

    def test_command_line(self):
        mp4 = Path(self.directory.name) / "out.mp4"
        self.ffmpeg("-f", "lavfi", "-i", "testsrc2=size=64x64:rate=10", "-frames:v", "3", "-c:v", "libx264",
                    "-pix_fmt", "yuv420p", str(mp4))
        record, samples = mp4_video(mp4.read_bytes())
        extra, stream = Path(self.directory.name) / "extra", Path(self.directory.name) / "samples"
        extra.write_bytes(record)
        stream.write_bytes(b"".join(struct.pack(">I", len(s)) + s for s in samples))
        done = subprocess.run(["/usr/bin/python3", "-m", "viewer.h264", "--extra-data", str(extra), str(stream)],
                              cwd=Path(__file__).resolve().parents[2], capture_output=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout, AnnexBWriter(record).stream(samples))
        stream.write_bytes(struct.pack(">I", 10) + b"short")
        done = subprocess.run(["/usr/bin/python3", "-m", "viewer.h264", "--extra-data", str(extra), str(stream)],
                              cwd=Path(__file__).resolve().parents[2], capture_output=True, timeout=60)
        self.assertEqual(done.returncode, 1)
        self.assertTrue(done.stderr.startswith(b"FAIL "), done.stderr)


class ConversionTest(unittest.TestCase):
    def test_parameter_sets_before_the_first_idr_slice_only_when_missing(self):
        long_ps = lambda *units: b"".join(h264.START_CODE + unit for unit in units)
        rows = [
            ("idr picture of two slices after an SEI", sample(SEI, IDR, IDR),
             h264.START_CODE + SEI + long_ps(SPS, PPS) + h264.SHORT_START_CODE + IDR + h264.SHORT_START_CODE + IDR),
            ("sample carrying its own parameter sets, as the agent's encoder sends them",
             sample(SPS, PPS, IDR), long_ps(SPS, PPS) + h264.SHORT_START_CODE + IDR),
            ("only its own SPS: the PPS is added", sample(SPS, IDR), long_ps(SPS, PPS) + h264.SHORT_START_CODE + IDR),
            ("non-IDR slices", sample(SLICE, SLICE), h264.START_CODE + SLICE + h264.SHORT_START_CODE + SLICE),
        ]
        writer = AnnexBWriter(avcc())
        for name, data, expected in rows:
            with self.subTest(name):
                self.assertEqual(writer.sample(data).hex(), expected.hex())

    def test_extra_data_forms(self):
        record = avcc(sps=(SPS, SPS + b"\x01"), pps=(PPS, PPS + b"\x02"), length_size=2)
        annexb, length_size = h264.annexb_from_extra_data(record + b"\xfd\xf8\xf8\x00")  # high-profile tail
        self.assertEqual(length_size, 2)
        self.assertEqual(h264.split_annexb(annexb), [SPS, SPS + b"\x01", PPS, PPS + b"\x02"])
        self.assertEqual(AnnexBWriter(record).sample(sample(SLICE, length_size=2)), h264.START_CODE + SLICE)

        given = h264.START_CODE + SPS + h264.SHORT_START_CODE + PPS
        self.assertEqual(h264.annexb_from_extra_data(given), (given, 4))
        writer = AnnexBWriter(given)
        self.assertEqual((writer.sps, writer.pps), ([SPS], [PPS]))

    def test_broken_input(self):
        record = avcc()
        rows = [
            ("record of another version", lambda: AnnexBWriter(b"\x02" + record[1:])),
            ("record cut inside its SPS", lambda: AnnexBWriter(record[:9])),
            ("record without its PPS count", lambda: AnnexBWriter(record[:6 + 2 + len(SPS)])),
            ("record of 3-byte lengths", lambda: AnnexBWriter(avcc(length_size=3))),
            ("Annex B extra data with an empty unit", lambda: AnnexBWriter(h264.START_CODE * 2 + SPS)),
            ("sample cut inside a unit", lambda: AnnexBWriter(record).sample(sample(IDR)[:-1])),
            ("sample cut inside a length", lambda: AnnexBWriter(record).sample(sample(IDR) + b"\x00\x00")),
            ("sample with an empty unit", lambda: AnnexBWriter(record).sample(b"\x00\x00\x00\x00")),
        ]
        for name, convert in rows:
            with self.subTest(name), self.assertRaises(H264Error):
                convert()


if __name__ == "__main__":
    unittest.main()
