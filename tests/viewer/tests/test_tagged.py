import math
import unittest

from viewer.errors import CodecError
from viewer.tagged import F32, Decoder, Encoder


def record(build):
    enc = Encoder()
    build(enc)
    return enc.bytes()


class EncodingTest(unittest.TestCase):
    def test_wire_forms(self):
        rows = [
            ("u8 5, u32 1000, text ab", lambda e: (e.uint(0, 5, 8), e.uint(1, 1000), e.string(2, "ab")),
             "000a10d00f28046162"),
            ("f32 1.5 at key 3", lambda e: e.f32(3, 1.5), "320000c03f"),
            ("f64 1.5 at key 4", lambda e: e.f64(4, 1.5), "44000000000000f83f"),
            ("null at key 5", lambda e: e.null(5), "5a"),
            ("key 16", lambda e: e.int(16, 0), "800200"),
            ("i32 -1", lambda e: e.int(1, -1, 32), "1001"),
            ("i32 300", lambda e: e.int(1, 300, 32), "10d804"),
            ("empty text", lambda e: e.string(2, ""), "2800"),
            ("empty bytes", lambda e: e.bytes_field(3, b""), "3600"),
            ("u32 of -1 is its two's complement rotated", lambda e: e.uint(1, -1), "10feffffff1f"),
            ("u64 of 2**63 + 1 rotated", lambda e: e.uint(1, (1 << 63) + 1, 64), "1003"),
            ("u8 keeps the low byte", lambda e: e.uint(1, 0x1FF, 8), "10fe03"),
            ("i8 sign-extends the low byte", lambda e: e.int(1, 0xFF, 8), "1001"),
            ("objects by type", lambda e: [e.object(k, v) for k, v in enumerate(
                (None, True, -2, F32(1.5), 0.5, b"\x07", "x"))],
             "0a 1002 2003 320000c03f 44000000000000e03f 560207 680278"),
            ("nested record", lambda e: e.nested(6, record(lambda c: c.int(0, 1))), "6c040002"),
        ]
        for name, build, wire in rows:
            with self.subTest(name):
                self.assertEqual(record(build).hex(), wire.replace(" ", ""))

    def test_objects_it_cannot_write(self):
        for value in ([1], 1 << 63):
            with self.subTest(value), self.assertRaises(CodecError):
                Encoder().object(1, value)


class DecodingTest(unittest.TestCase):
    def test_reads_of_the_worked_example(self):
        dec = Decoder(bytes.fromhex("000a10d00f28046162"))
        self.assertEqual(dec.uint(0, 0, 8), 5)
        self.assertEqual(dec.uint(1), 1000)
        self.assertEqual(dec.int(1), 1000)
        self.assertEqual(dec.int(1), 1000, "a field reads the same every time")
        self.assertEqual(dec.string(2), "ab")
        with self.assertRaises(CodecError) as caught:
            dec.f32(1)
        self.assertEqual(caught.exception.code, -9)
        self.assertEqual((dec.field_count(), [dec.key_at(i) for i in range(3)]), (3, [0, 1, 2]))

    def test_repeated_keys_by_occurrence(self):
        dec = Decoder(record(lambda e: [e.uint(7, v, 64) for v in (1, 2, 3)]))
        self.assertEqual(dec.count(7), 3)
        self.assertEqual([dec.uint(7, i, 64) for i in range(3)], [1, 2, 3])
        for read in (dec.uint, dec.int):
            with self.subTest(read.__name__), self.assertRaises(CodecError) as caught:
                read(7, 3)
            self.assertEqual(caught.exception.code, -9)

    def test_a_long_list_reads_in_linear_time(self):
        count = 200000
        dec = Decoder(b"\x10\x02" * count)
        self.assertEqual(sum(dec.int(1, i) for i in range(count)), count)

    def test_numbers_across_kinds_and_widths(self):
        dec = Decoder(record(lambda e: (e.f64(1, 0.1), e.f32(2, 1.5), e.f64(3, 1e300), e.int(4, -1),
                                        e.uint(5, (1 << 63) + 1, 64), e.int(6, 70000))))
        self.assertEqual(dec.f32(1), 0.10000000149011612)
        self.assertEqual(dec.f64(2), 1.5)
        self.assertEqual(dec.f32(3), math.inf)
        self.assertEqual(dec.uint(4), 0xFFFFFFFF)
        self.assertEqual(dec.uint(4, 0, 8), 0xFF)
        self.assertEqual(dec.uint(5, 0, 64), (1 << 63) + 1)
        self.assertEqual(dec.int(6, 0, 16), 70000 - 65536)
        self.assertIsInstance(dec.object(2), F32)
        self.assertEqual(dec.object(1), 0.1)

    def test_object_reads(self):
        dec = Decoder(record(lambda e: (e.null(5), e.nested(6, b""), e.bytes_field(7, b"ab"), e.int(8, -3))))
        for key, code in ((5, -9), (6, -1)):
            with self.subTest(key), self.assertRaises(CodecError) as caught:
                dec.object(key)
            self.assertEqual(caught.exception.code, code)
        self.assertEqual((dec.object(7), dec.object(8)), (b"ab", -3))

    def test_nested_twice(self):
        inner = record(lambda e: e.string(1, "deep"))
        middle = record(lambda e: e.nested(2, inner))
        dec = Decoder(record(lambda e: e.nested(3, middle)))
        self.assertEqual(dec.nested(3).nested(2).string(1), "deep")

    def test_malformed_records(self):
        rows = [
            ("kind 7", "07", -1),
            ("ends inside a tag", "80", -1),
            ("ends inside an integer", "10ff", -1),
            ("text longer than the record", "280a6162", -1),
            ("negative length", "3601", -1),
            ("varint past 64 bits", "10ffffffffffffffffff7f", -1),
        ]
        for name, wire, code in rows:
            with self.subTest(name), self.assertRaises(CodecError) as caught:
                Decoder(bytes.fromhex(wire))
            self.assertEqual(caught.exception.code, code)

    def test_a_number_cut_off_by_the_end_reads_as_missing(self):
        for name, wire in (("single", "1006 220000"), ("double", "1006 24000000000000f8")):
            with self.subTest(name):
                dec = Decoder(bytes.fromhex(wire.replace(" ", "")))
                self.assertEqual((dec.int(1), dec.has(2)), (3, True))
                for read in (dec.f32, dec.f64, dec.object):
                    with self.assertRaises(CodecError) as caught:
                        read(2)
                    self.assertEqual(caught.exception.code, -9)

    def test_text_that_is_not_utf8(self):
        with self.assertRaises(CodecError) as caught:
            Decoder(bytes.fromhex("2802ff61")).string(2)
        self.assertEqual(caught.exception.code, -1)

    def test_empty_record(self):
        self.assertEqual(Decoder(b"").field_count(), 0)


if __name__ == "__main__":
    unittest.main()
