import unittest

from viewer.errors import CodecError
from viewer.varint import (
    INT64_MAX, INT64_MIN, decode_uvarint, decode_varint, encode_varint, zigzag,
)

VECTORS = [
    # (value, wire bytes)
    (0, "00"),
    (-1, "01"),
    (1, "02"),
    (63, "7e"),
    (-64, "7f"),
    (64, "8001"),
    (3, "06"),
    (10, "14"),
    (62, "7c"),
    (-10102, "eb9d01"),
    (500000, "c0843d"),
    (1000000, "80897a"),
    (20000, "c0b802"),
    (INT64_MAX, "feffffffffffffffff01"),
    (INT64_MIN, "ffffffffffffffffff01"),
]


class VarintTest(unittest.TestCase):
    def test_vectors_both_ways(self):
        for value, wire in VECTORS:
            with self.subTest(value=value):
                self.assertEqual(encode_varint(value).hex(), wire)
                self.assertEqual(decode_varint(bytes.fromhex(wire)), (value, len(wire) // 2))

    def test_zigzag_keeps_small_magnitudes_short(self):
        for value in range(-300, 300):
            self.assertEqual(zigzag(value), 2 * value if value >= 0 else -2 * value - 1)
            self.assertEqual(decode_varint(encode_varint(value))[0], value)

    def test_decodes_from_a_position_and_stops_at_its_end(self):
        data = bytes.fromhex("ff" "eb9d01" "02")
        self.assertEqual(decode_varint(data, 1), (-10102, 4))
        self.assertEqual(decode_varint(data, 4), (1, 5))

    def test_failures(self):
        rows = [
            # (name, bytes, code)
            ("empty", "", -10),
            ("ends inside", "eb9d", -10),
            ("nine continuation bytes, then the end", "ff" * 9, -10),
            ("ten continuation bytes", "ff" * 10, -4),
            ("eleven bytes", "ff" * 10 + "00", -4),
            ("tenth byte carries bits past 64", "ff" * 9 + "02", -4),
            ("tenth byte 7f", "80" * 9 + "7f", -4),
        ]
        for name, wire, code in rows:
            with self.subTest(name):
                with self.assertRaises(CodecError) as caught:
                    decode_uvarint(bytes.fromhex(wire))
                self.assertEqual(caught.exception.code, code)

    def test_end_bounds_the_read(self):
        with self.assertRaises(CodecError) as caught:
            decode_varint(bytes.fromhex("eb9d01"), 0, 2)
        self.assertEqual(caught.exception.code, -10)

    def test_values_beyond_64_bits_are_refused(self):
        for value in (INT64_MAX + 1, INT64_MIN - 1):
            with self.assertRaises(CodecError):
                encode_varint(value)


if __name__ == "__main__":
    unittest.main()
