import unittest

from viewer.errors import CodecError
from viewer.framing import (
    FixedDecoder, VarintDecoder, VARINT_MAX_RECORD, encode_fixed, encode_varint_record,
)
from viewer.tests.cuts import cut_plans, feed_in_pieces
from viewer.varint import encode_uvarint, encode_varint

GREETING = b"VKP001.004.000\0"

RECORDS = [
    (1, GREETING),
    (62, b""),
    (10, b""),
    (101, bytes.fromhex("eb9d012e") + b"Authentication required"),
    (17, bytes(range(256)) * 3),
    (0x1234, b"\x00"),
    (43, b"x" * 300),
]


class VectorTest(unittest.TestCase):
    def test_wire_forms(self):
        rows = [
            ("fixed greeting answer", encode_fixed(1, GREETING), "01000f00" + GREETING.hex()),
            ("fixed empty payload", encode_fixed(62), "3e000000"),
            ("varint start multichannel", encode_varint_record(10), "0214"),
            ("varint ping", encode_varint_record(62), "027c"),
            ("varint error record", encode_varint_record(101, b"ab"), "08ca016162"),
        ]
        for name, wire, expected in rows:
            with self.subTest(name):
                self.assertEqual(wire.hex(), expected)

    def test_fixed_empty_payload_is_delivered(self):
        self.assertEqual(FixedDecoder().feed(bytes.fromhex("3e000000")), [(62, b"")])

    def test_fixed_refuses_a_payload_its_length_cannot_hold(self):
        self.assertEqual(len(encode_fixed(17, bytes(65535))), 65539)
        with self.assertRaises(CodecError) as caught:
            encode_fixed(17, bytes(65536))
        self.assertEqual(caught.exception.code, -4)

    def test_varint_record_beyond_16_bits(self):
        payload = bytes(70000)
        self.assertEqual(VarintDecoder().feed(encode_varint_record(17, payload)), [(17, payload)])


class CutStreamTest(unittest.TestCase):
    def check(self, decoder_class, encode):
        stream = b"".join(encode(command, payload) for command, payload in RECORDS)
        for name, plan in cut_plans(len(stream)):
            with self.subTest(name):
                decoder = decoder_class()
                self.assertEqual(feed_in_pieces(decoder, stream, plan), RECORDS)
                self.assertEqual(decoder.pending(), 0)

    def test_fixed(self):
        self.check(FixedDecoder, encode_fixed)

    def test_varint(self):
        self.check(VarintDecoder, encode_varint_record)

    def test_partial_record_waits(self):
        wire = encode_varint_record(101, b"hello")
        decoder = VarintDecoder()
        self.assertEqual(decoder.feed(wire[:-1]), [])
        self.assertEqual(decoder.pending(), len(wire) - 1)
        self.assertEqual(decoder.feed(wire[-1:]), [(101, b"hello")])


class VarintFailureTest(unittest.TestCase):
    ROWS = [
        # (name, stream after one good record, code)
        ("ten length bytes all continuing: bad varint", "ff" * 10, -1),
        ("length varint with bits past 64", "ff" * 9 + "7f", -4),
        ("negative length", "01", -4),
        ("length over the cap", (VARINT_MAX_RECORD + 1) * 2, -4),
        ("length 0 has no room for the command", "00", -10),
        ("command varint runs past its record", "02" "80", -10),
        ("command varint over ten bytes", "16" + "ff" * 11, -10),
    ]

    def test_rows(self):
        good = encode_varint_record(62)
        for name, tail, code in self.ROWS:
            if isinstance(tail, int):
                tail = encode_uvarint(tail).hex()
            stream = good + bytes.fromhex(tail) + bytes(16)
            for plan_name, plan in cut_plans(len(stream), sizes=(1, 2, 3, 64), random_plans=3):
                with self.subTest(name, plan=plan_name):
                    decoder = VarintDecoder()
                    delivered = []
                    with self.assertRaises(CodecError) as caught:
                        pos = 0
                        for piece in plan + [len(stream)]:
                            try:
                                delivered += decoder.feed(stream[pos:pos + piece])
                            except CodecError as error:
                                delivered += error.records
                                raise
                            pos += piece
                    self.assertEqual(caught.exception.code, code)
                    self.assertEqual(delivered, [(62, b"")])
                    with self.assertRaises(CodecError):
                        decoder.feed(good)

    def test_cap_is_checked_before_the_body_arrives(self):
        decoder = VarintDecoder()
        with self.assertRaises(CodecError):
            decoder.feed(encode_varint(VARINT_MAX_RECORD + 1))


if __name__ == "__main__":
    unittest.main()
