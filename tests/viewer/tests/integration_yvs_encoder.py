"""Integration test: the viewer's YVS decoder against the agent's encoder.

The encode tool (path in VKP_YVS_ENCODE_TOOL) reads "FRAME" lines with
B, G, R, X pixels and writes one length-prefixed sample per frame; with
--report it prints "frame <index> <bytes> <frameChanged>" per frame on
standard error.  Each sample goes with its source frame to
`python3 -m viewer yvs serve`, which answers the picture's PSNR and the
tiles that differ from its own exact transform of the source.  Once the
encoder says nothing is left to send, every tile wholly inside the frame
must be exact.  Sources: ffmpeg's lavfi testsrc2 and mandelbrot, noise, and
a synthetic desktop.  Without the variable the test is skipped, unless CI
is set.
"""

import functools
import os
import re
import struct
import subprocess
import unittest

import numpy as np

from viewer.tests.peer_process import program_from_environment

TOOL = os.environ.get("VKP_YVS_ENCODE_TOOL")
VIEWER_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FFMPEG = "/usr/bin/ffmpeg"
PYTHON = "/usr/bin/python3"
MAX_REFINEMENTS = 200
TILES_640 = 80 * 60

# Flags in the first byte of a frame header.
FACTOR_FLAG = 0x40
RESET_FLAG = 0x20
# Three flags 0, the end record, padding: a frame with nothing to send.
EMPTY_FRAME = bytes([0x10, 0, 0, 0])


@functools.lru_cache(maxsize=None)
def lavfi(source, width, height, index=0):
    """Frame `index` of a lavfi source as (H, W, 4) B, G, R, X."""
    if not os.access(FFMPEG, os.X_OK):
        if os.environ.get("CI"):
            raise AssertionError("ffmpeg is not installed")
        raise unittest.SkipTest("ffmpeg is not installed")
    raw = subprocess.run(
        [FFMPEG, "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", f"{source}=size={width}x{height}",
         "-vf", f"select=eq(n\\,{index})", "-frames:v", "1", "-pix_fmt", "bgra", "-f", "rawvideo", "-"],
        check=True, capture_output=True).stdout
    frame = np.frombuffer(raw, dtype=np.uint8).reshape(height, width, 4)
    frame.setflags(write=False)
    return frame


def noise(width, height, seed):
    frame = np.random.default_rng(seed).integers(0, 256, (height, width, 4), dtype=np.uint8)
    frame[..., 3] = 255
    return frame


def desktop(width, height, seed=0):
    """Solid panels, windows of two-colour text (black on white, white on a
    coloured title bar) and one photographic area."""
    rng = np.random.default_rng(seed)
    frame = np.empty((height, width, 4), dtype=np.uint8)
    frame[...] = (110, 80, 40, 255)
    for _ in range(6):
        x, y = int(rng.integers(0, width - 200)), int(rng.integers(0, height - 150))
        w, h = int(rng.integers(120, 200)), int(rng.integers(90, 150))
        frame[y:y + h, x:x + w] = (255, 255, 255, 255)
        frame[y:y + 14, x:x + w] = (200, 120, 30, 255)
        title = rng.random((8, w - 8)) < 0.3
        frame[y + 3:y + 11, x + 4:x + w - 4][title] = (255, 255, 255, 255)
        text = rng.random((h - 24, w - 12)) < 0.25
        text[1::4] = False
        frame[y + 18:y + h - 6, x + 6:x + w - 6][text] = (0, 0, 0, 255)
    frame[height - 32:, :] = (40, 40, 40, 255)
    photo = lavfi("mandelbrot", 96, 64)
    frame[16:80, width - 112:width - 16] = photo
    return frame


class Session:
    """One encoder and one decoder, fed a frame at a time."""

    def __init__(self, test, *options):
        self.encoder = subprocess.Popen([TOOL, "--report", *options], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        test.addCleanup(self._stop, self.encoder)
        self.decoder = subprocess.Popen([PYTHON, "-m", "viewer", "yvs", "serve"], cwd=VIEWER_ROOT,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        test.addCleanup(self._stop, self.decoder)
        self.time = 0.0
        self.index = 0

    @staticmethod
    def _stop(proc):
        for pipe in (proc.stdin, proc.stdout, proc.stderr):
            pipe.close()
        if proc.poll() is None:
            proc.kill()
        proc.wait()

    def mode(self, mode):
        self.encoder.stdin.write(f"MODE {mode}\n".encode())

    def frame(self, pixels, rects=None, time=None):
        """Encodes one frame (rects None: all of it) and has it decoded; a
        dict of the sample, its bytes, frameChanged, PSNR and DIFFTILES."""
        height, width = pixels.shape[:2]
        rects = [(0, 0, width, height)] if rects is None else rects
        self.time = self.time + 0.1 if time is None else time
        fields = " ".join(f"{x} {y} {w} {h}" for x, y, w, h in rects)
        head = f"FRAME {width} {height} {self.time} {len(rects)} {fields}".rstrip()
        try:
            self.encoder.stdin.write(head.encode() + b"\n" + np.ascontiguousarray(pixels).tobytes())
            self.encoder.stdin.flush()
        except BrokenPipeError:
            pass
        # The sample comes before the report line: read in that order, or a sample larger than the
        # pipe holds keeps the tool from writing its report.
        prefix = self.encoder.stdout.read(4)
        sample = self.encoder.stdout.read(struct.unpack(">I", prefix)[0]) if len(prefix) == 4 else b""
        report = self.encoder.stderr.readline().decode()
        match = re.fullmatch(rf"frame {self.index} (\d+) ([01])\n", report)
        if len(prefix) < 4 or not match or int(match.group(1)) != len(sample):
            raise AssertionError(f"encoder failed at frame {self.index}: {report!r}")
        self.index += 1
        self.decoder.stdin.write(f"FRAME {width} {height}\n".encode() + np.ascontiguousarray(pixels).tobytes()
                                 + prefix + sample)
        self.decoder.stdin.flush()
        answer = self.decoder.stdout.readline().decode()
        decoded = re.fullmatch(r"PSNR (inf|[\d.]+) DIFFTILES (\d+)\n", answer)
        if not decoded:
            self.decoder.stdin.close()
            raise AssertionError(f"decoder: {answer!r} {self.decoder.stderr.read().decode()}")
        return {"sample": sample, "bytes": len(sample), "changed": match.group(2) == "1",
                "psnr": float(decoded.group(1)), "diff": int(decoded.group(2))}

    def settle(self, test, pixels):
        """Frames without rectangles until nothing is left to send; the last
        answer, which must be exact."""
        for _ in range(MAX_REFINEMENTS):
            result = self.frame(pixels, rects=[])
            if not result["changed"]:
                break
            test.assertGreater(result["bytes"], 4, "a refinement frame carried no tiles")
        test.assert_exact(result)
        return result


class YVSEncoderViewerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        program_from_environment("VKP_YVS_ENCODE_TOOL", "VKPYVSEncodeTool")

    def assert_exact(self, result):
        self.assertFalse(result["changed"])
        self.assertEqual(result["diff"], 0, "tiles differ from the exact transform once frameChanged is false")

    def test_psnr_floors(self):
        # At factor 8 (mode 0, level 9, one pass) and factor 1 (mode 1), every tile complete.
        # Noise is independent of the size; the lavfi sources are measured at 1080p.
        rows = [
            ("testsrc2", lambda: lavfi("testsrc2", 1920, 1080), 38.0, 51.0),
            ("mandelbrot", lambda: lavfi("mandelbrot", 1920, 1080), 35.0, 48.0),
            ("noise", lambda: noise(640, 480, 7), 22.0, 39.0),
        ]
        for name, source, floor8, floor1 in rows:
            pixels = source()
            for mode, floor in (("0", floor8), ("1", floor1)):
                with self.subTest(source=name, mode=mode):
                    session = Session(self, "--level", "9", "--mode", mode)
                    result = session.frame(pixels)
                    self.assert_exact(result)
                    self.assertGreaterEqual(result["psnr"], floor)

    def test_sequences(self):
        for name, run in [
            ("full change", self.full_change),
            ("1 % change", self.one_percent_change),
            ("frames that only refine", self.only_refine),
            ("screens A, B, A", self.cache_hits),
            ("over 50,000 entries at level 0", self.cache_wraps),
            ("cache off while linked tiles refine, on 5 s later", self.cache_off_and_on),
            ("mode 0 to 1 mid-refinement", self.mode_switch),
            ("1366 x 768", self.odd_size),
            ("rectangles over unchanged pixels", self.unchanged_rects),
        ]:
            with self.subTest(name):
                run()

    def full_change(self):
        session = Session(self, "--level", "5")
        for pixels in (lavfi("testsrc2", 640, 480), lavfi("mandelbrot", 640, 480), desktop(640, 480)):
            session.frame(pixels)
            session.settle(self, pixels)

    def one_percent_change(self):
        # A 64 x 48 block (1 % of the screen) of photographic content moving over the desktop.
        session = Session(self, "--level", "5")
        background = desktop(640, 480)
        full = session.frame(background)
        session.settle(self, background)
        block = lavfi("mandelbrot", 64, 48)
        previous = None
        for step in range(6):
            x, y = 40 + 37 * step, 30 + 23 * step
            pixels = background.copy()
            pixels[y:y + 48, x:x + 64] = block
            rects = [(x, y, 64, 48)] + ([previous] if previous else [])
            result = session.frame(pixels, rects)
            # Only the block's tiles are coded: a fraction of the desktop's own (mostly simple) frame.
            self.assertLess(result["bytes"], full["bytes"] / 5)
            previous = (x, y, 64, 48)
        session.settle(self, pixels)

    def only_refine(self):
        # Level 0 spreads the screen over many frames; the picture only gets closer to the source.
        session = Session(self, "--level", "0")
        pixels = lavfi("mandelbrot", 640, 480)
        result = session.frame(pixels)
        self.assertTrue(result["changed"])
        refinements = 0
        while result["changed"]:
            before = result["psnr"]
            result = session.frame(pixels, rects=[])
            self.assertGreaterEqual(result["psnr"], before - 0.5)
            refinements += 1
            self.assertLess(refinements, MAX_REFINEMENTS)
        self.assertGreater(refinements, 3)
        self.assert_exact(result)
        # Nothing left: the empty frame of 4 bytes.
        self.assertEqual(session.frame(pixels, rects=[])["sample"], EMPTY_FRAME)

    def cache_hits(self):
        session = Session(self, "--level", "9")
        a, b = lavfi("mandelbrot", 640, 480), lavfi("testsrc2", 640, 480)
        for pixels in (a, b):
            session.frame(pixels)
            session.settle(self, pixels)
        again = session.frame(a)
        # Every DCT tile of A comes from the cache, complete: exact at once and small.
        self.assert_exact(again)
        self.assertLessEqual(again["bytes"], 3 * TILES_640)

    def cache_wraps(self):
        # Eleven screens of noise enter 52,800 tiles: the positions wrap. Then a screen whose
        # entries are still there but of the old generation, and one whose entries were overwritten.
        session = Session(self, "--level", "0")
        screens = [noise(640, 480, seed) for seed in range(11)]
        for pixels in screens:
            session.frame(pixels)
        for pixels in (screens[9], screens[0]):
            session.frame(pixels)
            session.frame(pixels, rects=[])
        session.settle(self, screens[0])

    def cache_off_and_on(self):
        # Screens A and C are entered; then frames of half A (or half C) and half new noise: as many
        # misses as hits, above half, for more than a second switches the cache off while the hit
        # tiles still refine (level 0). Five seconds later it comes back with a reset.
        session = Session(self, "--level", "0")
        a, c = noise(640, 480, 100), noise(640, 480, 101)
        session.frame(a, time=0.0)
        session.frame(c, time=0.1)
        times = [0.2, 0.4, 0.8, 1.3, 1.4]
        for index, t in enumerate(times):
            pixels = noise(640, 480, 200 + index)
            pixels[:, :320] = (a if index % 2 == 0 else c)[:, :320]
            session.frame(pixels, time=t)
        result = None
        for step in range(8):
            t = 1.5 + step * 0.1
            result = session.frame(pixels, rects=[], time=t)
            self.assertFalse(result["sample"][0] & RESET_FLAG)
        self.assertTrue(result["changed"], "nothing left to refine while the cache is off")
        t = 7.0
        session.frame(pixels, rects=[], time=t)
        after = session.frame(pixels, rects=[], time=t + 0.1)
        self.assertTrue(after["sample"][0] & RESET_FLAG, "the cache did not come back with a reset")
        session.frame(a, time=t + 0.2)
        session.settle(self, a)

    def mode_switch(self):
        session = Session(self, "--level", "0")
        pixels = lavfi("mandelbrot", 640, 480)
        session.frame(pixels)
        session.frame(pixels, rects=[])
        mode0 = session.frame(pixels, rects=[])
        self.assertTrue(mode0["changed"])
        session.mode(1)
        switched = session.frame(pixels, rects=[])
        self.assertEqual(switched["sample"][0] & (FACTOR_FLAG | RESET_FLAG), FACTOR_FLAG | RESET_FLAG)
        # Every tile is sent again at factor 1: the decoder checks them at the factor of their coding.
        settled = session.settle(self, pixels)
        self.assertGreater(settled["psnr"], 45.0)

    def odd_size(self):
        # Partial tiles in the last column (1366 = 170 * 8 + 6).
        session = Session(self, "--level", "5")
        background = desktop(1366, 768, seed=3)
        background[300:620, 400:1000] = lavfi("testsrc2", 600, 320)
        session.frame(background)
        session.settle(self, background)
        pixels = background.copy()
        pixels[600:768, 1200:1366] = lavfi("mandelbrot", 166, 168)
        session.frame(pixels, [(1200, 600, 166, 168)])
        session.settle(self, pixels)

    def unchanged_rects(self):
        # Rectangles over pixels that did not change write what frames without rectangles write:
        # only pending refinements, byte for byte.
        pixels = lavfi("testsrc2", 640, 480)
        plain, covered = Session(self, "--level", "0"), Session(self, "--level", "0")
        for session in (plain, covered):
            session.frame(pixels)
        while True:
            expected = plain.frame(pixels, rects=[])
            got = covered.frame(pixels, rects=[(0, 0, 640, 480), (100, 100, 50, 50)])
            self.assertEqual(got["sample"], expected["sample"])
            if not got["changed"]:
                break
        self.assert_exact(got)
        self.assertEqual(covered.frame(pixels)["sample"], EMPTY_FRAME)


if __name__ == "__main__":
    unittest.main()
