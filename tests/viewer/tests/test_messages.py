import subprocess
import sys
import unittest
from pathlib import Path

from viewer import messages
from viewer.errors import CodecError
from viewer.tagged import Decoder, Encoder
from viewer.tests.message_table import ROWS, row_json

VIEWER_ROOT = Path(__file__).resolve().parents[2]


class MessageTableTest(unittest.TestCase):
    def test_rows(self):
        for row in ROWS:
            with self.subTest(row.name):
                if row.result:
                    with self.assertRaises(CodecError) as caught:
                        messages.decode(row.channel, row.wire)
                    self.assertEqual(caught.exception.code, row.result)
                    continue
                message = messages.message_class(row.channel, row.type)(**row.fields)
                if row.wire is not None:
                    self.assertEqual(messages.decode(row.channel, row.wire), message)
                if not row.decode_only:
                    wire = message.encode()
                    if row.wire is not None:
                        self.assertEqual(wire.hex(), row.wire.hex())
                    self.assertEqual(messages.decode(row.channel, wire), message)

    def test_every_class_goes_both_ways(self):
        both_ways = {(row.channel, row.type) for row in ROWS if not row.result and not row.decode_only}
        for channel in messages.CHANNELS:
            for type_number in messages.message_classes(channel):
                with self.subTest(channel=channel, type=type_number):
                    self.assertIn((channel, type_number), both_ways)

    def test_rows_name_themselves_once_and_export(self):
        names = [row.name for row in ROWS]
        self.assertEqual(len(names), len(set(names)))
        for row in ROWS:
            self.assertIn(f'"channel": "{row.channel}"', row_json(row))

    def test_fields_in_another_order_read_the_same(self):
        for row in ROWS:
            if row.result or row.decode_only or row.wire is None:
                continue
            with self.subTest(row.name):
                dec = Decoder(row.wire)
                # keys from the highest down; a key's occurrences keep their order
                order = sorted(range(dec.field_count()), key=lambda i: -dec.key_at(i))
                shuffled = b"".join(dec.data[self._field_start(dec, i):dec.fields[i][3]] for i in order)
                self.assertEqual(messages.decode(row.channel, shuffled), messages.decode(row.channel, row.wire))

    @staticmethod
    def _field_start(dec, index):
        """Where field `index`'s tag begins: after the previous field's end."""
        return dec.fields[index - 1][3] if index else 0

    def test_keys_a_message_does_not_know_are_ignored(self):
        enc = Encoder()
        enc.uint(0, 17, 8)
        enc.string(9, "later field")
        enc.int(1, 5, 32)
        self.assertEqual(messages.decode("video", enc.bytes()), messages.VideoUseCachedCursor(cache_slot=5))

    def test_a_text_that_is_not_there_is_not_written(self):
        wire = messages.InputUnicode(time=1.5, text=None).encode()
        self.assertEqual(wire.hex(), "000814000000000000f83f")
        with self.assertRaises(CodecError) as caught:
            messages.decode("input", wire)
        self.assertEqual(caught.exception.code, -9)
        self.assertEqual(messages.ClipboardData(items=[("text", None)]).encode().hex(),
                         "000810002c10" "080874657874" "1600", "a type without data has an empty run")

    def test_messages_of_one_type_differ_by_channel(self):
        self.assertIsInstance(messages.decode("input", bytes.fromhex("0012180261")), messages.InputShortcut)
        with self.assertRaises(CodecError):
            messages.decode("video", bytes.fromhex("0012180261"))


class DecodeCommandTest(unittest.TestCase):
    def run_viewer(self, *args):
        return subprocess.run([sys.executable, "-m", "viewer", "decode", *args], cwd=VIEWER_ROOT,
                              capture_output=True, text=True, timeout=60)

    def test_prints_the_message(self):
        done = self.run_viewer("video", "0020 1c20 0004 1002 2004 3610 0102030405060708 2006 3008 4006"
                                        " 54 0000000000000040")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout.splitlines(), [
            "VKPVideoMessageNewCursorImage (type 16)",
            "  image: Bitmap(width=2, height=1, format=2, pixels=b'\\x01\\x02\\x03\\x04\\x05\\x06\\x07\\x08')",
            "  hotspot_x: 3", "  hotspot_y: 4", "  cache_slot: 3", "  scale: 2.0"])

    def test_reports_what_does_not_decode(self):
        rows = [("clipboard", "0002180a66696c65732a", "FAIL -9 "), ("input", "0014", "FAIL -1 "),
                ("video", "07", "FAIL -1 ")]
        for channel, wire, prefix in rows:
            with self.subTest(wire):
                done = self.run_viewer(channel, wire)
                self.assertEqual(done.returncode, 1)
                self.assertTrue(done.stderr.startswith(prefix), done.stderr)
        self.assertEqual(self.run_viewer("video", "zz").returncode, 2)


if __name__ == "__main__":
    unittest.main()
