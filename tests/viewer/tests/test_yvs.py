import math
import os
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

import numpy as np

from viewer import yvs

LUMA_DC, LUMA_AC, CHROMA_DC, CHROMA_AC = (yvs.huffman_codes(bits, values, index % 2 == 0)
                                          for index, (bits, values) in enumerate(yvs.DEFAULT_TABLES))

RED_FRAME = "44 00 00 00 00 00 40 00 41 25 FE 00 01 00 00 00 00"
GRADIENT_FRAME = ("44 00 00 00 00 00 40 00 47 EF 51 D0 BE 1D FD CF DD FE 95 D1 8B CD 7C C5 C3 F9 DE "
                  "DA 90 00 00 00")
GRADIENT_COEFFICIENTS = (
    {0: -14, 1: -29, 3: -3, 8: -68, 24: -4, 40: -1},
    {0: 8, 1: 11, 8: 21, 24: 1},
    {0: -1, 1: -32, 3: -1, 8: 27, 24: 1},
)


def gradient_tile():
    x, y = np.meshgrid(np.arange(8), np.arange(8))
    tile = np.zeros((8, 8, 4), dtype=np.uint8)
    tile[..., 2], tile[..., 1], tile[..., 0] = 32 * x, 32 * y, 128
    return tile


def solid(width, height, red, green, blue):
    frame = np.zeros((height, width, 4), dtype=np.uint8)
    frame[..., 0], frame[..., 1], frame[..., 2] = blue, green, red
    return frame


class Stream:
    """Writes test frames field by field."""

    def __init__(self, tables=None, factor=None, reset=0):
        self.bits = []
        self.field(tables is not None, 1).field(factor is not None, 1).field(reset, 1)
        for bits, values in tables or ():
            for byte in bits + values + bytes(162 - len(values)):
                self.field(byte, 8)
        if factor is not None:
            self.field(factor, 6)

    def field(self, value, width):
        self.bits.extend((int(value) >> (width - 1 - i)) & 1 for i in range(width))
        return self

    def code(self, codes, symbol):
        code, length = codes[symbol]
        return self.field(code, length)

    def value(self, codes, symbol_base, value):
        size = abs(value).bit_length()
        self.code(codes, symbol_base + size)
        if size:
            self.field(value if value >= 0 else value - 1 + (1 << size), size)
        return self

    def region(self, tx, ty, width, height, budget):
        return self.field(0, 2).field(tx, 13).field(ty, 13).field(width, 16).field(height, 16).field(budget - 1, 6)

    def tile(self, kind, *fields):
        self.field(kind, 4)
        for value, width in fields:
            self.field(value, width)
        return self

    def dct(self, first, update, blocks, start, end):
        """A type 7 pass; blocks are three {zig-zag position: value}."""
        self.tile(7, (first, 1), (update, 1))
        for component, block in enumerate(blocks):
            dc, ac = (LUMA_DC, LUMA_AC) if component == 0 else (CHROMA_DC, CHROMA_AC)
            if start == 0:
                self.value(dc, 0, block.get(0, 0))
            run = 0
            for k in range(max(start, 1), end):
                if not block.get(k, 0):
                    run += 1
                    continue
                while run > 15:
                    self.code(ac, 0xF0)
                    run -= 16
                self.value(ac, 16 * run, block[k])
                run = 0
            if run:
                self.code(ac, 0x00)
        return self

    def end(self):
        bits = self.bits + [1, 0] + [0] * 32
        whole = len(bits) // 8 * 8
        return bytes(int("".join(map(str, bits[i:i + 8])), 2) for i in range(0, whole, 8))


def decoded(*frames, width=None, height=None):
    decoder = yvs.Decoder(width, height)
    for frame in frames:
        decoder.decode(frame)
    return decoder


def held(decoder, tile):
    return [{k: int(v) for k, v in enumerate(block) if v} for block in decoder.coefficients(tile)]


class ExampleFrameTest(unittest.TestCase):
    def test_red_frame(self):
        decoder = decoded(bytes.fromhex(RED_FRAME))
        self.assertEqual((decoder.width, decoder.height, decoder.factor), (8, 8, 8))
        self.assertTrue(np.all(decoder.frame() == [255, 0, 0]))
        source = solid(8, 8, 255, 0, 0)
        self.assertEqual(decoder.psnr(source), math.inf)
        self.assertEqual(decoder.diff_tiles(source), 0)

    def test_gradient_frame(self):
        decoder = decoded(bytes.fromhex(GRADIENT_FRAME))
        self.assertEqual(held(decoder, 0), list(GRADIENT_COEFFICIENTS))
        self.assertEqual(decoder.sent[0], 64)
        self.assertEqual(decoder.diff_tiles(gradient_tile()), 0)
        self.assertGreater(decoder.psnr(gradient_tile()), 35.0)

    def test_forward_transform_of_the_gradient(self):
        coefficients = yvs.tile_coefficients(gradient_tile(), 8)
        self.assertEqual([{k: int(v) for k, v in enumerate(block) if v} for block in coefficients],
                         list(GRADIENT_COEFFICIENTS))

    def test_the_test_writer_reproduces_both_examples(self):
        red = Stream(factor=8).region(0, 0, 8, 8, 10).tile(2, (255, 8), (0, 8), (0, 8)).end()
        self.assertEqual(red.hex(), RED_FRAME.replace(" ", "").lower())
        blocks = [{int(np.flatnonzero(yvs.ZIGZAG == k)[0]): v for k, v in block.items()}
                  for block in GRADIENT_COEFFICIENTS]
        gradient = Stream(factor=8).region(0, 0, 8, 8, 64).dct(1, 0, blocks, 0, 64).end()
        self.assertEqual(gradient.hex(), GRADIENT_FRAME.replace(" ", "").lower())


class TransformTest(unittest.TestCase):
    def test_colour_conversion(self):
        rows = [("black", (0, 0, 0), (0, 128, 128)), ("white", (255, 255, 255), (255, 128, 128)),
                ("red", (255, 0, 0), (76, 85, 255)), ("blue", (0, 0, 255), (29, 255, 107))]
        for name, (r, g, b), expected in rows:
            with self.subTest(name):
                self.assertEqual(tuple(int(p) for p in yvs.ycc_from_bgrx(np.array([b, g, r, 0]))), expected)

    def test_uniform_tiles(self):
        self.assertFalse(np.any(yvs.tile_coefficients(solid(8, 8, 128, 128, 128), 8)))
        white = yvs.ycc_from_bgrx(solid(8, 8, 255, 255, 255))[0]
        self.assertEqual(int(yvs.forward_dct(white)[0]), 8128)
        self.assertEqual(int(yvs.tile_coefficients(solid(8, 8, 255, 255, 255), 8)[0, 0]), 127)

    def test_divisors(self):
        luma = yvs.divisors(8, yvs.LUMA_BASE).reshape(8, 8)
        self.assertEqual(luma[0].tolist(), [64, 48, 56, 56, 72, 96, 192, 288])
        self.assertEqual(luma[:, 0].tolist(), [64, 40, 40, 64, 96, 160, 200, 240])
        self.assertEqual(int(yvs.divisors(1, yvs.LUMA_BASE).min()), 16)
        self.assertEqual(int(yvs.divisors(63, yvs.CHROMA_BASE).max()), 16384 if 49 * 63 > 16384 else 49 * 63)

    def test_quantiser(self):
        rows = [(16, [7, 8, 23, 24, -8, -8192], [0, 1, 1, 2, -1, -512]), (64, [100, 1000], [2, 16])]
        for divisor, values, expected in rows:
            with self.subTest(divisor=divisor):
                result = yvs.quantise(np.array(values), np.full(len(values), divisor))
                self.assertEqual(result.tolist(), expected)

    def test_quantiser_equals_rounded_division(self):
        divisors = np.arange(16, 16385)
        for x in (0, 1, 7, 8, 100, 1000, 4095, 8128, -8192, -333):
            exact = np.where(x < 0, -((abs(x) + divisors // 2) // divisors), (abs(x) + divisors // 2) // divisors)
            self.assertTrue(np.array_equal(yvs.quantise(np.full(divisors.shape, x), divisors), exact), x)


class HuffmanTableTest(unittest.TestCase):
    def test_default_codes(self):
        rows = [("luma DC 0", LUMA_DC, 0x00, (0b00, 2)), ("luma DC 11", LUMA_DC, 11, (0b111111110, 9)),
                ("luma AC end of range", LUMA_AC, 0x00, (0b1010, 4)),
                ("luma AC sixteen zeros", LUMA_AC, 0xF0, (0b11111111001, 11)),
                ("luma AC 0/1", LUMA_AC, 0x01, (0b00, 2)), ("luma AC 15/10", LUMA_AC, 0xFA, (0xFFFE, 16)),
                ("chroma DC 0", CHROMA_DC, 0x00, (0b00, 2)), ("chroma DC 11", CHROMA_DC, 11, (0b11111111110, 11)),
                ("chroma AC end of range", CHROMA_AC, 0x00, (0b00, 2)),
                ("chroma AC sixteen zeros", CHROMA_AC, 0xF0, (0b1111111010, 10))]
        for name, codes, symbol, expected in rows:
            with self.subTest(name):
                self.assertEqual(codes[symbol], expected)

    def test_ac_tables_hold_every_symbol_once(self):
        symbols = {0x00, 0xF0} | {16 * run + size for run in range(16) for size in range(1, 11)}
        for codes in (LUMA_AC, CHROMA_AC):
            self.assertEqual(set(codes), symbols)
            self.assertLessEqual(max(length for _, length in codes.values()), 16)

    def test_refused_tables(self):
        rows = [("more than 256 codes", [0] * 8 + [255, 2] + [0] * 7, bytes(257), False),
                ("lengths overflow", [0, 3] + [0] * 15, bytes([0, 1, 2]), False),
                ("DC symbol above 15", [0, 1, 1] + [0] * 14, bytes([0, 16]), True),
                ("symbol repeated", [0, 1, 1] + [0] * 14, bytes([5, 5]), False),
                ("no codes", [0] * 17, bytes(12), True)]
        for name, bits, values, is_dc in rows:
            with self.subTest(name):
                with self.assertRaises(yvs.YVSError):
                    yvs.huffman_codes(bytes(bits), values, is_dc)


class FrameEdgeCaseTest(unittest.TestCase):
    def test_empty_frame_is_four_bytes_and_changes_nothing(self):
        empty = Stream().end()
        self.assertEqual(empty, bytes([0x10, 0, 0, 0]))
        decoder = decoded(bytes.fromhex(RED_FRAME), empty)
        self.assertEqual(decoder.frames, 2)
        self.assertTrue(np.all(decoder.frame() == [255, 0, 0]))

    def test_skip_runs(self):
        # 1000 x 71 tiles; one white tile after the skipped ones, the rest skipped.
        width, height = 8000, 568
        rows = [("70,000 as 65,535 and 4,465", [65535, 4465], 70000),
                ("exactly 65,535", [65535], 65535)]
        for name, runs, white in rows:
            with self.subTest(name):
                stream = Stream(factor=8).region(0, 0, width, height, 2)
                for run in runs:
                    stream.tile(10, (run, 16))
                stream.tile(1).tile(10, (71000 - white - 1, 16))
                decoder = decoded(stream.end())
                self.assertEqual(decoder.kind[white], yvs.KIND_SIMPLE)
                self.assertEqual(decoder.kind.count(yvs.KIND_SIMPLE), 1)
                self.assertTrue(np.all(decoder.tile_view[divmod(white, 1000)] == 255))

    def test_skip_then_code_in_a_region_away_from_the_corner(self):
        stream = Stream(factor=8).region(0, 0, 32, 24, 2)
        for _ in range(12):
            stream.tile(0)
        stream.region(1, 1, 16, 16, 2).tile(10, (3, 16)).tile(2, (1, 8), (2, 8), (3, 8))
        decoder = decoded(stream.end())
        self.assertTrue(np.all(decoder.tile_view[2, 2] == [1, 2, 3]))
        self.assertEqual(int(decoder.picture.sum()), 64 * 6)

    def test_masks(self):
        mask = [(1 << row) for row in range(8)]       # the diagonal, column = row
        rows = [("black and white", 3, [], (255, 255, 255), (0, 0, 0)),
                ("two colours", 4, [(10, 8), (20, 8), (30, 8), (40, 8), (50, 8), (60, 8)], (40, 50, 60),
                 (10, 20, 30))]
        for name, kind, colours, set_colour, clear_colour in rows:
            with self.subTest(name):
                stream = Stream(factor=8).region(0, 0, 8, 8, 2).tile(kind, *colours, *((m, 8) for m in mask))
                picture = decoded(stream.end()).frame()
                diagonal = np.eye(8, dtype=bool)
                self.assertTrue(np.all(picture[diagonal] == set_colour))
                self.assertTrue(np.all(picture[~diagonal] == clear_colour))

    def test_coefficient_ranges(self):
        rows = [
            ("zero range: one end code per component", [{}, {}, {}], 64),
            ("DC -1 and 0", [{0: -1}, {0: 0}, {0: 1}], 64),
            ("twenty zeros then a value: sixteen-zero symbol first", [{0: 3, 21: 5}, {21: -1}, {}], 64),
            ("thirty-two zeros then a value", [{33: 7}, {}, {}], 64),
            ("last position nonzero: no end code", [{63: 1, 62: -1}, {1: 2, 63: -3}, {63: 1}], 64),
            ("largest sizes", [{0: -2047, 1: 1023}, {0: 2047, 63: -1023}, {}], 64),
            ("budget 1: DC only", [{0: 5}, {0: -3}, {0: 2}], 1),
        ]
        for name, blocks, budget in rows:
            with self.subTest(name):
                frame = Stream(factor=8).region(0, 0, 8, 8, budget).dct(1, 0, blocks, 0, budget).end()
                decoder = decoded(frame)
                natural = [{int(yvs.ZIGZAG[k]): v for k, v in block.items() if v and k < budget}
                           for block in blocks]
                self.assertEqual(held(decoder, 0), natural)
                self.assertEqual(decoder.sent[0], budget)

    def test_the_sixteen_zero_symbol_is_written_for_runs_over_fifteen(self):
        stream = Stream(factor=8).region(0, 0, 8, 8, 64).dct(1, 0, [{0: 3, 21: 5}, {}, {}], 0, 64)
        code, length = LUMA_AC[0xF0]
        text = "".join(map(str, stream.bits))
        self.assertIn(format(code, f"0{length}b") + format(LUMA_AC[16 * 4 + 3][0], f"0{LUMA_AC[0x43][1]}b"), text)

    def test_progressive_passes(self):
        blocks = [{0: 4, 1: 1, 9: -2, 63: 1}, {0: 1, 5: 3}, {2: -1, 40: 2}]
        frames = [Stream(factor=8).region(0, 0, 8, 8, 1).dct(1, 0, blocks, 0, 1).end(),
                  Stream().region(0, 0, 8, 8, 8).dct(0, 0, blocks, 1, 9).end(),
                  Stream().region(0, 0, 8, 8, 64).dct(0, 0, blocks, 9, 64).end()]
        decoder = yvs.Decoder()
        for count, frame in zip((1, 9, 64), frames):
            decoder.decode(frame)
            self.assertEqual(decoder.sent[0], count)
            expected = [{int(yvs.ZIGZAG[k]): v for k, v in block.items() if k < count} for block in blocks]
            self.assertEqual(held(decoder, 0), expected)

    def test_factor_change_rebuilds_divisors(self):
        # Y DC 12 is 64 times the mean sample: 128 + 12 * 64 / 64 at factor 8, 128 + 12 * 16 / 64 at 1.
        for factor, grey in ((8, 140), (1, 131)):
            with self.subTest(factor=factor):
                first = Stream(factor=8).region(0, 0, 8, 8, 2).tile(0).end()
                again = Stream(factor=factor).region(0, 0, 8, 8, 1).dct(1, 0, [{0: 12}, {}, {}], 0, 1).end()
                self.assertTrue(np.all(decoded(first, again).frame() == grey))

    def test_tables_flag_replaces_the_codes(self):
        # Luma DC with every size a 4-bit code, in reverse order; the other three as before.
        dc_bits = bytes([0, 0, 0, 0, 12] + [0] * 12)
        dc_values = bytes(range(11, -1, -1))
        tables = [(dc_bits, dc_values)] + list(yvs.DEFAULT_TABLES[1:])
        stream = Stream(tables=tables, factor=8)
        stream.region(0, 0, 8, 8, 1).tile(7, (1, 1), (0, 1))
        stream.field(0b1000, 4).field(0b101, 3)          # size 3 is the ninth code: value 5
        stream.code(CHROMA_DC, 0).code(CHROMA_DC, 0)
        decoder = decoded(stream.end())
        self.assertEqual(held(decoder, 0), [{0: 5}, {}, {}])
        later = Stream().region(0, 0, 8, 8, 1).tile(7, (1, 1), (0, 1)).field(0b1011, 4)
        later.code(CHROMA_DC, 0).code(CHROMA_DC, 0)
        decoder.decode(later.end())
        self.assertEqual(held(decoder, 0), [{}, {}, {}])

    def test_broken_frames(self):
        header = Stream(factor=8).region(0, 0, 16, 8, 4)
        rows = [
            ("record type 1", Stream().field(1, 2).end()),
            ("record type 3", Stream().field(3, 2).end()),
            ("tile type 5", Stream(factor=8).region(0, 0, 8, 8, 4).tile(5).end()),
            ("tile type 11", Stream(factor=8).region(0, 0, 8, 8, 4).tile(11).end()),
            ("skip run of 0", Stream(factor=8).region(0, 0, 8, 8, 4).tile(10, (0, 16)).end()),
            ("skip run past the region", Stream(factor=8).region(0, 0, 16, 8, 4).tile(10, (3, 16)).end()),
            ("continuation of a simple tile", Stream(factor=8).region(0, 0, 8, 8, 4).tile(0).region(
                0, 0, 8, 8, 4).dct(0, 0, [{}, {}, {}], 0, 4).end()),
            ("continuation of a tile never coded", Stream(factor=8).region(0, 0, 8, 8, 4).dct(
                0, 0, [{}, {}, {}], 0, 4).end()),
            ("first pass with the update bit", Stream(factor=8).region(0, 0, 8, 8, 4).dct(
                1, 1, [{}, {}, {}], 0, 4).end()),
            ("DCT before any factor", Stream().region(0, 0, 8, 8, 4).dct(1, 0, [{}, {}, {}], 0, 4).end()),
            ("cache position never entered", Stream(factor=8).region(0, 0, 8, 8, 4).tile(8, (0, 16)).end()),
            ("cache position past the cache", Stream(factor=8).region(0, 0, 8, 8, 4).tile(8, (50000, 16)).end()),
            ("refinement from a cache the tile is not linked to", Stream(factor=8).region(0, 0, 8, 8, 4).tile(
                9).end()),
            ("first region not at the top left", Stream(factor=8).region(1, 0, 8, 8, 4).tile(0).end()),
            ("truncated inside a tile", header.end()[:9]),
            ("no end record", bytes.fromhex(RED_FRAME)[:9]),
            ("cut inside its tables", bytes([0b10000000]) + bytes(100)),
        ]
        for name, frame in rows:
            with self.subTest(name):
                with self.assertRaises(yvs.YVSError):
                    decoded(frame)

    def test_region_outside_the_frame(self):
        decoder = decoded(bytes.fromhex(RED_FRAME))
        for name, stream in (("past the right edge", Stream().region(0, 0, 9, 8, 1)),
                             ("tile outside", Stream().region(1, 0, 8, 8, 1))):
            with self.subTest(name):
                with self.assertRaises(yvs.YVSError):
                    decoder.decode(stream.tile(0).end())


class TileCacheTest(unittest.TestCase):
    BLOCKS = [{0: 4, 1: 1, 9: -2}, {0: 1, 5: 3}, {2: -1, 40: 2}]

    def expected(self, count):
        return [{int(yvs.ZIGZAG[k]): v for k, v in block.items() if k < count} for block in self.BLOCKS]

    def test_first_pass_enters_and_linked_tiles_follow_the_entry(self):
        # Tile 0 enters position 0 with two positions; tile 1 takes it (type 8), refines it
        # with the update bit, and tile 2 takes the refined entry and catches up with type 9.
        decoder = decoded(
            Stream(factor=8).region(0, 0, 24, 8, 2).dct(1, 0, self.BLOCKS, 0, 2).tile(8, (0, 16)).tile(
                8, (0, 16)).end())
        self.assertEqual([decoder.sent[t] for t in range(3)], [2, 2, 2])
        self.assertEqual(held(decoder, 1), self.expected(2))
        decoder.decode(Stream().region(0, 0, 24, 8, 8).tile(10, (1, 16)).dct(0, 1, self.BLOCKS, 2, 10).tile(
            10, (1, 16)).end())
        self.assertEqual(decoder.cache_sent[0], 10)
        self.assertEqual(decoder.sent[2], 2)
        decoder.decode(Stream().region(0, 0, 24, 8, 2).tile(10, (2, 16)).tile(9).end())
        self.assertEqual(decoder.sent[2], 10)
        self.assertEqual(held(decoder, 2), self.expected(10))
        self.assertTrue(np.array_equal(decoder.tile_view[0, 2], decoder.tile_view[0, 1]))

    def test_every_first_pass_enters_and_the_position_wraps(self):
        # 50,001 first passes: the last overwrites position 0, so tile 0's link is stale.
        width, height, count = 8000, 408, 50001
        stream = Stream(factor=8).region(0, 0, width, height, 1)
        for tile in range(count):
            stream.dct(1, 0, [{0: 1 if tile == count - 1 else 0}, {}, {}], 0, 1)
        stream.tile(10, (1000 * 51 - count, 16))
        decoder = decoded(stream.end())
        self.assertEqual(decoder.next_position, 1)
        taken = Stream().region(0, 0, width, height, 1).tile(10, (count, 16)).tile(8, (0, 16)).tile(
            10, (1000 * 51 - count - 1, 16)).end()
        decoder.decode(taken)
        self.assertEqual(held(decoder, count), [{0: 1}, {}, {}])
        with self.assertRaises(yvs.YVSError):
            decoder.decode(Stream().region(0, 0, 8, 8, 1).tile(9).end())

    def test_reset_flag_forgets_every_entry(self):
        decoder = decoded(Stream(factor=8).region(0, 0, 16, 8, 2).dct(1, 0, self.BLOCKS, 0, 2).tile(
            8, (0, 16)).end())
        for name, frame in (
                ("type 8 of a forgotten position", Stream(reset=1).region(0, 0, 8, 8, 2).tile(8, (0, 16)).end()),
                ("update pass on a forgotten entry", Stream(reset=1).region(0, 0, 16, 8, 2).tile(10, (1, 16)).dct(
                    0, 1, self.BLOCKS, 2, 4).end())):
            with self.subTest(name):
                with self.assertRaises(yvs.YVSError):
                    decoded(*[], width=16, height=8).decode(frame)
                copy = decoded(Stream(factor=8).region(0, 0, 16, 8, 2).dct(1, 0, self.BLOCKS, 0, 2).tile(
                    8, (0, 16)).end())
                with self.assertRaises(yvs.YVSError):
                    copy.decode(frame)
        decoder.decode(Stream(reset=1).region(0, 0, 16, 8, 2).tile(10, (1, 16)).dct(1, 0, self.BLOCKS, 0, 2).end())
        self.assertEqual(decoder.next_position, 1)
        self.assertEqual(decoder.link[1][0], 0)


class RepeatedDecodeTest(unittest.TestCase):
    """One decoder asked again and again: what it kept from earlier frames
    and sources must not outlive the pixels, blocks or factor it came from."""

    def test_diff_tiles_follows_each_source(self):
        decoder = decoded(bytes.fromhex(GRADIENT_FRAME))
        changed = gradient_tile()
        changed[2:6, 2:6, :3] = 255 - changed[2:6, 2:6, :3]
        for name, source, expected in [("exact", gradient_tile(), 0), ("one pixel changed", changed, 1),
                                       ("back to exact", gradient_tile(), 0)]:
            with self.subTest(name):
                self.assertEqual(decoder.diff_tiles(source), expected)
        exact = [{k: int(v) for k, v in enumerate(block) if v}
                 for block in yvs.tile_coefficients(gradient_tile(), 1)[:, yvs.ZIGZAG]]
        decoder.decode(Stream(factor=1).region(0, 0, 8, 8, 64).dct(1, 0, exact, 0, 64).end())
        self.assertEqual(decoder.diff_tiles(gradient_tile()), 0, "checked at the factor of the earlier coding")

    def test_tiles_repainted_when_their_pixels_could_be_stale(self):
        start = [{k: v for k, v in block.items() if k < 4} for block in GRADIENT_COEFFICIENTS]
        cases = [
            # Positions 4 to 63 refined with zeros: the same blocks, now shown at factor 1.
            ("factor changed, blocks not",
             [Stream(factor=8).region(0, 0, 8, 8, 4).dct(1, 0, start, 0, 4).end(),
              Stream(factor=1).region(0, 0, 8, 8, 64).dct(0, 0, [{}, {}, {}], 4, 64).end()],
             [Stream(factor=1).region(0, 0, 8, 8, 64).dct(1, 0, start, 0, 64).end()]),
            # The same blocks back from the cache over a black tile.
            ("simple tile in between",
             [bytes.fromhex(GRADIENT_FRAME), Stream().region(0, 0, 8, 8, 64).tile(0).end(),
              Stream().region(0, 0, 8, 8, 64).tile(8, (0, 16)).end()],
             [bytes.fromhex(GRADIENT_FRAME)]),
        ]
        for name, frames, reference in cases:
            with self.subTest(name):
                self.assertTrue(np.array_equal(decoded(*frames).frame(), decoded(*reference).frame()))


class DiffTilesTest(unittest.TestCase):
    def test_counts(self):
        # A 20 x 12 frame: two whole tiles (the gradient and red), four partial ones ignored.
        source = np.zeros((12, 20, 4), dtype=np.uint8)
        source[:8, :8] = gradient_tile()
        source[:8, 8:16] = solid(8, 8, 255, 0, 0)
        blocks = [{int(np.flatnonzero(yvs.ZIGZAG == k)[0]): v for k, v in block.items()}
                  for block in GRADIENT_COEFFICIENTS]
        wrong = [dict(blocks[0]), blocks[1], blocks[2]]
        wrong[0][63] = 1
        rows = [
            ("exact", blocks, 64, (255, 8), 0),
            ("one coefficient off", wrong, 64, (255, 8), 1),
            ("refinement not finished", blocks, 4, (255, 8), 1),
            ("wrong colour", blocks, 64, (254, 8), 1),
        ]
        for name, dct, budget, red, expected in rows:
            with self.subTest(name):
                stream = Stream(factor=8).region(0, 0, 20, 12, budget).dct(1, 0, dct, 0, budget)
                stream.tile(2, red, (0, 8), (0, 8)).tile(0).tile(0).tile(0).tile(0)
                self.assertEqual(decoded(stream.end()).diff_tiles(source), expected)

    def test_progressive_frames_of_the_oracle_converge(self):
        # Noisy 40 x 24 content, every tile sent through the forward transform over three
        # frames; PSNR only grows and the last frame is exact.
        rng = np.random.default_rng(7)
        y, x = np.mgrid[0:24, 0:40]
        source = np.zeros((24, 40, 4), dtype=np.uint8)
        source[..., :3] = np.clip(np.stack([x * 6, y * 10, x + y], axis=-1) + rng.integers(-30, 30, (24, 40, 3)),
                                  0, 255)
        zigzag = yvs.tile_coefficients(yvs.full_tiles(source), 8)[..., yvs.ZIGZAG]
        decoder = yvs.Decoder(40, 24)
        previous = 0.0
        for count, (start, end) in enumerate(((0, 3), (3, 20), (20, 64))):
            stream = Stream(factor=8 if count == 0 else None).region(0, 0, 40, 24, end - start)
            for ty in range(3):
                for tx in range(5):
                    blocks = [{k: int(v) for k, v in enumerate(block) if v} for block in zigzag[ty, tx]]
                    stream.dct(int(start == 0), 0, blocks, start, end)
            decoder.decode(stream.end())
            psnr = decoder.psnr(source)
            self.assertGreater(psnr, previous)
            previous = psnr
            self.assertEqual(decoder.diff_tiles(source), 0 if end == 64 else 15)
        self.assertGreater(previous, 22.0)      # heavy noise at factor 8

    def test_factor_of_the_tile_counts(self):
        source = gradient_tile()
        exact = {1: yvs.tile_coefficients(source, 1)[:, yvs.ZIGZAG], 8: yvs.tile_coefficients(source, 8)[:, yvs.ZIGZAG]}

        def blocks(factor):
            return [{k: int(v) for k, v in enumerate(block) if v} for block in exact[factor]]

        complete = Stream(factor=1).region(0, 0, 8, 8, 64).dct(1, 0, blocks(1), 0, 64).end()
        started = Stream(factor=1).region(0, 0, 8, 8, 4).dct(1, 0, blocks(1), 0, 4).end()
        rows = [("completed before a factor increase", [complete, Stream(factor=8).end()], 0),
                ("refined across a factor increase",
                 [started, Stream(factor=8).region(0, 0, 8, 8, 64).dct(0, 0, blocks(1), 4, 64).end()], 1),
                ("started again at the new factor",
                 [started, Stream(factor=8).region(0, 0, 8, 8, 64).dct(1, 0, blocks(8), 0, 64).end()], 0)]
        for name, frames, expected in rows:
            with self.subTest(name):
                self.assertEqual(decoded(*frames).diff_tiles(source), expected)

    def test_tiles_not_coded_and_simple_content_sent_as_dct(self):
        source = np.zeros((8, 16, 4), dtype=np.uint8)
        stream = Stream(factor=8).region(0, 0, 16, 8, 64).tile(10, (1, 16)).dct(
            1, 0, [{0: -16}, {}, {}], 0, 64)
        self.assertEqual(decoded(stream.end()).diff_tiles(source), 2)


def run_viewer(*args, stdin=b""):
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    return subprocess.run([sys.executable, "-m", "viewer", "yvs", *args], input=stdin, capture_output=True,
                          cwd=root, timeout=120)


def prefixed(*frames):
    return b"".join(struct.pack(">I", len(frame)) + frame for frame in frames)


def png_pixels(data):
    """RGB rows of a PNG written without filters."""
    self_check = data[:8] == b"\x89PNG\r\n\x1a\n"
    width, height = struct.unpack(">II", data[16:24])
    idat = b""
    pos = 8
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + length]
        if zlib.crc32(kind + body) != struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])[0]:
            raise AssertionError(f"bad CRC in {kind}")
        if kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = np.frombuffer(zlib.decompress(idat), dtype=np.uint8).reshape(height, 1 + 3 * width)
    assert self_check and not raw[:, 0].any()
    return raw[:, 1:].reshape(height, width, 3)


class CommandLineTest(unittest.TestCase):
    def test_decode_writes_the_last_frame(self):
        blue = Stream().region(0, 0, 8, 8, 1).tile(2, (0, 8), (0, 8), (255, 8)).end()
        with tempfile.TemporaryDirectory(prefix="viewer-yvs-") as directory:
            samples, png = os.path.join(directory, "samples"), os.path.join(directory, "out.png")
            with open(samples, "wb") as file:
                file.write(prefixed(bytes.fromhex(RED_FRAME), blue))
            result = run_viewer("decode", samples, "--png", png)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(result.stdout.decode().split(), ["FRAMES", "2", "SIZE", "8x8", "FACTOR", "8"])
            with open(png, "rb") as file:
                self.assertTrue(np.all(png_pixels(file.read()) == [0, 0, 255]))

    def test_decode_fails_clearly(self):
        rows = [("cut inside a sample", prefixed(bytes.fromhex(RED_FRAME))[:-3]),
                ("length over the limit", b"\xff\xff\xff\xff"),
                ("no region", prefixed(Stream().end()))]
        with tempfile.TemporaryDirectory(prefix="viewer-yvs-") as directory:
            samples = os.path.join(directory, "samples")
            for name, data in rows:
                with self.subTest(name):
                    with open(samples, "wb") as file:
                        file.write(data)
                    result = run_viewer("decode", samples, "--png", os.path.join(directory, "out.png"))
                    self.assertEqual(result.returncode, 1)
                    self.assertTrue(result.stderr.startswith(b"FAIL "), result.stderr)

    def test_serve_answers_per_frame(self):
        def framed(source, sample):
            height, width = source.shape[:2]
            return f"FRAME {width} {height}\n".encode() + source.tobytes() + prefixed(sample)

        stdin = (framed(gradient_tile(), bytes.fromhex(GRADIENT_FRAME))
                 + framed(solid(8, 8, 255, 0, 0), bytes.fromhex(RED_FRAME))
                 + framed(solid(8, 8, 255, 0, 1), Stream().end()))
        result = run_viewer("serve", stdin=stdin)
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.decode().splitlines()
        self.assertEqual(len(lines), 3)
        self.assertRegex(lines[0], r"^PSNR 3\d\.\d\d DIFFTILES 0$")
        self.assertEqual(lines[1], "PSNR inf DIFFTILES 0")
        self.assertRegex(lines[2], r"^PSNR \d+\.\d\d DIFFTILES 1$")

    def test_serve_fails_on_a_broken_stream(self):
        stdin = b"FRAME 8 8\n" + bytes(256) + prefixed(Stream().field(3, 2).end())
        result = run_viewer("serve", stdin=stdin)
        self.assertEqual(result.returncode, 1)
        self.assertTrue(result.stderr.startswith(b"FAIL "), result.stderr)


if __name__ == "__main__":
    unittest.main()
