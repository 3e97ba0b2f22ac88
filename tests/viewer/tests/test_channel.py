import unittest

from viewer.channel import MESSAGE_CAP, Reassembler, frame
from viewer.errors import CodecError
from viewer.tests.cuts import check_every_cut, cut_plans, feed_in_pieces


class FramingTest(unittest.TestCase):
    def test_length_prefix(self):
        self.assertEqual(frame(bytes(300))[:2].hex(), "d804")
        self.assertEqual(len(frame(bytes(300))), 302)
        self.assertEqual(frame(b"").hex(), "00")
        self.assertEqual(MESSAGE_CAP, 32 << 20)

    def test_messages_cut_anywhere(self):
        messages = [b"", b"\x00\x0a", bytes(range(256)) * 3, b"x" * 63, b"y" * 64]
        stream = b"".join(frame(message) for message in messages)
        plans = list(cut_plans(len(stream), sizes=range(1, 9)))
        plans += [(f"cut at {at}", [at]) for at in range(len(stream) + 1)]
        check_every_cut(self, Reassembler, stream, messages, plans)

    def test_three_messages_in_one_piece(self):
        reassembler = Reassembler()
        self.assertEqual(reassembler.feed(frame(b"a") + frame(b"bc") + frame(b"def")), [b"a", b"bc", b"def"])
        self.assertEqual(reassembler.pending(), 0)

    def test_a_length_at_the_cap_waits_and_one_above_fails_once(self):
        reassembler = Reassembler(cap=100)
        self.assertEqual(reassembler.feed(frame(bytes(100))[:-1]), [])
        self.assertEqual(reassembler.feed(b"\x00"), [bytes(100)])
        head = frame(b"ok") + frame(bytes(101))[:2]
        with self.assertRaises(CodecError) as caught:
            reassembler.feed(head)
        self.assertEqual((caught.exception.code, caught.exception.records), (-4, [b"ok"]))
        self.assertEqual(reassembler.pending(), 0, "nothing of the refused message is kept")
        self.assertEqual(reassembler.feed(bytes(101) + frame(b"later")), [], "later bytes are dropped")
        self.assertEqual(reassembler.failure.code, -4)

    def test_broken_lengths(self):
        rows = [
            ("negative length", b"\x01", -4),
            ("length varint not ended in ten bytes", b"\xff" * 10, -1),
            ("length varint past 64 bits", b"\xff" * 9 + b"\x7f", -4),
        ]
        for name, stream, code in rows:
            with self.subTest(name):
                reassembler = Reassembler()
                with self.assertRaises(CodecError) as caught:
                    feed_in_pieces(reassembler, stream, [1] * len(stream))
                self.assertEqual(caught.exception.code, code)
                self.assertEqual(reassembler.feed(frame(b"x")), [])


if __name__ == "__main__":
    unittest.main()
