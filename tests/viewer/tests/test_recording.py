import contextlib
import io
import json
import os
import plistlib
import struct
import tempfile
import unittest
import unittest.mock

from viewer import __main__ as cli
from viewer import recording as rec
from viewer.channel import frame
from viewer.recording import Writer, read_recording

GREETING = b"VKP001.004.000\0"


def trailer(data):
    """(body, length field) at the end of a file."""
    (length,) = struct.unpack("<I", data[-4:])
    return data[-4 - length:-4], length


def with_trailer(records, body, length=None):
    """A 1.4.0 file: greeting, raw record bytes, a chosen trailer body and
    length field."""
    return GREETING + records + body + struct.pack("<I", len(body) if length is None else length)


class FileBytesTest(unittest.TestCase):
    def test_greeting_only_finished_without_info(self):
        data = Writer((1, 4, 0)).finish()
        self.assertEqual(data[:15], GREETING)
        self.assertEqual(data[15:19].hex(), "84000000", "the end record, timestamp 0")
        body, length = trailer(data)
        self.assertEqual(len(data), 15 + 4 + length + 4)
        self.assertEqual(body[0], 0x04, "trailer version 2 as a zigzag varint")
        self.assertEqual(plistlib.loads(body[1:]), {"duration": 0})
        self.assertTrue(body[1:].startswith(b"bplist00"))

    def test_data_record_of_three_bytes_on_channel_2(self):
        data = Writer().data(2, b"abc", 0).finish()
        self.assertEqual(data[15:23].hex(), "80" "04" "00" "08" "06" + b"abc".hex())
        (record, end) = read_recording(data).records
        self.assertEqual((record.name, record.channel, record.timestamp), ("data", 2, 0))
        self.assertEqual(record.message(), b"abc")
        self.assertEqual(end.name, "end")

    def test_control_records(self):
        rows = [
            ("open channel 3 VIDEO", Writer().open(3, b"VIDEO", 1000), "81" "00" "d00f" "0e" "06" "0a" + b"VIDEO".hex()),
            ("open without parameters", Writer().open(3, b"", 0), "81" "00" "00" "04" "06" "00"),
            ("close channel 3", Writer().close(3, 64), "82" "00" "8001" "02" "06"),
            ("marker", Writer().marker(1), "83" "00" "02" "00"),
            # a clock past 2^32 microseconds (71 minutes) keeps every bit
            ("data at 2^33 us", Writer().data(1, b"", 1 << 33), "80" "02" "8080808040" "02" "00"),
        ]
        for name, writer, wire in rows:
            with self.subTest(name):
                self.assertEqual(writer.out[15:].hex(), wire)


class RoundTripTest(unittest.TestCase):
    def test_every_record_type_and_info_type(self):
        long_message = bytes(range(256)) + b"x" * 44  # 300 bytes: a two-byte length varint
        info = {"title": "a \u00e9 b", "frames": 1 << 40, "negative": -5, "ok": True, "off": False,
                "ratio": 2.5, "blob": b"\x00\x01", "nested": {"k": [1, "two"]}}
        data = (Writer((3, 12, 999))
                .open(2, b"VIDEO\x00params", 0)
                .data(2, b"abc", 10)
                .data(2, b"", 10)
                .data(2, long_message, 1_000_000)
                .marker(1_500_000)
                .close(2, 2_000_000)
                .finish(info, end_timestamp=2_345_678))
        recording = read_recording(data)
        self.assertEqual(recording.version, (3, 12, 999))
        self.assertEqual([(r.name, r.channel, r.timestamp) for r in recording.records], [
            ("open", 0, 0), ("data", 2, 10), ("data", 2, 10), ("data", 2, 1_000_000),
            ("marker", 0, 1_500_000), ("close", 0, 2_000_000), ("end", 0, 2_345_678)])
        records = recording.records
        self.assertEqual(records[0].opened(), (2, b"VIDEO\x00params"))
        self.assertEqual([r.message() for r in records[1:4]], [b"abc", b"", long_message])
        self.assertEqual(records[5].closed(), 2)
        self.assertEqual(recording.channel_stream(2), frame(b"abc") + frame(b"") + frame(long_message))
        self.assertEqual(recording.info, dict(info, duration=2345))
        for key in ("ok", "off"):
            self.assertIs(type(recording.info[key]), bool)
        self.assertIs(type(recording.info["ratio"]), float)
        self.assertTrue(recording.ended())
        self.assertEqual(recording.trailer_offset, len(data) - 4 - recording.trailer_length)

    def test_without_an_end_record(self):
        recording = read_recording(Writer().marker(0).finish({"duration": 9}, end=False, duration=7))
        self.assertEqual([r.name for r in recording.records], ["marker"])
        self.assertFalse(recording.ended())
        self.assertEqual(recording.info, {"duration": 7})

    def test_records_area_may_be_empty(self):
        # the longest trailer a player takes: it starts right after the greeting
        recording = read_recording(with_trailer(b"", rec.trailer_body({})))
        self.assertEqual((recording.records, recording.info), ([], {}))

    def test_a_payload_that_is_not_one_message(self):
        writer = Writer()
        writer.record(128, 2, 0, frame(b"ab") + frame(b"c"))
        writer.record(128, 2, 0, b"\x08ab")  # announces 4, holds 2
        recording = read_recording(writer.finish())
        self.assertEqual([r.message() for r in recording.records[:2]], [None, None])
        self.assertEqual(recording.channel_stream(2), b"\x04ab\x02c\x08ab")


class RefusalTest(unittest.TestCase):
    def test_refused_files(self):
        good_body = rec.trailer_body({"duration": 0})
        end = bytes.fromhex("84000000")
        minimal = with_trailer(end, good_body)
        rows = [
            # (name, file, code, words of the message)
            ("empty file", b"", -1, "bad greeting"),
            ("short greeting", GREETING[:14], -1, "bad greeting"),
            ("wrong prefix", b"XKP" + minimal[3:], -1, "bad greeting"),
            ("two version numbers", b"VKP001.004\0\0\0\0\0" + minimal[15:], -1, "bad greeting"),
            ("greeting without a trailer length", GREETING + b"\0\0", -1, "bad header"),
            ("trailer length beyond the file", with_trailer(end, good_body, len(minimal) - 3), -1, "bad header"),
            ("trailer length reaching into the greeting", with_trailer(end, good_body, len(minimal) - 18), -1,
             "bad header"),
            ("empty trailer", with_trailer(end, b""), -1, "trailer version does not parse"),
            ("trailer version 1", with_trailer(end, rec.trailer_body({}, version=1)), -10127, "trailer version 1"),
            ("trailer version 3", with_trailer(end, rec.trailer_body({}, version=3)), -10127, "trailer version 3"),
            ("trailer holding an array", with_trailer(end, b"\x04" + plistlib.dumps([1], fmt=plistlib.FMT_BINARY)),
             -1, "not a dictionary"),
            ("XML property list", with_trailer(end, b"\x04" + plistlib.dumps({"a": 1})), -1,
             "not a binary property list"),
            ("cut property list", with_trailer(end, good_body[:-3]), -1, "not a binary property list"),
            ("record running into the trailer", with_trailer(bytes.fromhex("800400100661"), good_body), -1,
             "announces 8 bytes, 2 remain"),
            ("record header cut by the trailer", with_trailer(bytes.fromhex("8004"), good_body), -1,
             "ends inside its header"),
            ("negative record length", with_trailer(bytes.fromhex("83000001"), good_body), -1, "announces -1"),
        ]
        for name, data, code, words in rows:
            with self.subTest(name):
                with self.assertRaises(rec.RecordingError) as caught:
                    read_recording(data)
                self.assertEqual(caught.exception.code, code)
                self.assertIn(words, caught.exception.text)

    def test_trailer_length_over_16_mib(self):
        size = rec.MAX_TRAILER + 1
        data = GREETING + bytes(size) + struct.pack("<I", size)
        with self.assertRaises(rec.RecordingError) as caught:
            read_recording(data)
        self.assertIn("over", caught.exception.text)
        # one byte less is read as a trailer (whose version then fails)
        with self.assertRaises(rec.RecordingError) as caught:
            read_recording(GREETING + bytes(size) + struct.pack("<I", size - 1))
        self.assertEqual(caught.exception.code, -10127)


class CommandLineTest(unittest.TestCase):
    def run_cli(self, *argv, stdin=None):
        out, err = io.StringIO(), io.StringIO()
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
            if stdin is not None:
                with unittest.mock.patch("sys.stdin", io.StringIO(stdin)):
                    code = cli.main(list(argv))
            else:
                code = cli.main(list(argv))
        return code, out.getvalue().splitlines(), err.getvalue()

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="wt-view4-rec-")
        self.addCleanup(self.dir.cleanup)

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def test_write_then_dump(self):
        description = {
            "version": [1, 4, 2],
            "records": [
                {"type": "open", "channel": 3, "parameters": b"VIDEO".hex(), "timestamp": 0},
                {"type": "data", "channel": 3, "message": "616263", "timestamp": 1_000_000},
                {"type": "data", "channel": 3, "message": "", "timestamp": 1_000_000},
                {"type": "close", "channel": 3, "timestamp": 2_000_000},
                {"type": "marker", "timestamp": 2_500_000},
                {"type": "end", "timestamp": 3_000_999},
            ],
            "info": {"title": "a b", "ok": True, "ratio": 0.5},
        }
        code, _, err = self.run_cli("recording", "write", self.path("a.rec"), stdin=json.dumps(description))
        self.assertEqual((code, err), (0, ""))
        code, lines, err = self.run_cli("recording", "dump", self.path("a.rec"))
        self.assertEqual((code, err), (0, ""))
        self.assertRegex(lines[7], r"^TRAILER offset=\d+ length=\d+$")
        self.assertEqual(lines[:7] + lines[8:], [
            "VERSION 1.4.2",
            "RECORD 0 open channel=0 opened=3 parameters=564944454f b'VIDEO'",
            "RECORD 1000000 data channel=3 length=3 message=616263",
            "RECORD 1000000 data channel=3 length=0 message=-",
            "RECORD 2000000 close channel=0 closed=3",
            "RECORD 2500000 marker channel=0",
            "RECORD 3000999 end channel=0",
            "INFO duration integer 3000",
            "INFO ok boolean True",
            "INFO ratio real 0.5",
            "INFO title string 'a b'",
        ])

    def test_dump_of_a_file_without_end_and_odd_records(self):
        writer = Writer().marker(5)
        writer.record(128, 1, 6, b"\x08ab")
        writer.record(129, 0, 7, b"\x06")
        writer.record(13, 0, None, b"\x01")
        with open(self.path("b.rec"), "wb") as out:
            out.write(writer.finish(end=False))
        code, lines, _ = self.run_cli("recording", "dump", self.path("b.rec"))
        self.assertEqual(code, 0)
        self.assertEqual(lines[1:6], [
            "RECORD 5 marker channel=0",
            "RECORD 6 data channel=1 payload=086162 (not one framed message)",
            "RECORD 7 open channel=0 payload=06 (does not parse: Insufficient data)",
            "RECORD - type-13 channel=0 payload=01",
            "NO-END",
        ])

    def test_refusals_and_bad_descriptions(self):
        with open(self.path("v1.rec"), "wb") as out:
            out.write(with_trailer(b"", rec.trailer_body({}, version=1)))
        rows = [
            # (name, argv, stdin, words on standard error)
            ("trailer version 1", ("recording", "dump", self.path("v1.rec")), None,
             "FAIL refused (-10143): trailer version 1, expected 2 (-10127)"),
            ("missing file", ("recording", "dump", self.path("none.rec")), None, "FAIL"),
            ("not JSON", ("recording", "write", self.path("c.rec")), "[", "FAIL"),
            ("unknown record type", ("recording", "write", self.path("c.rec")),
             '{"records": [{"type": "pause", "timestamp": 0}]}', "record 0: unknown type 'pause'"),
            ("record after the end", ("recording", "write", self.path("c.rec")),
             '{"records": [{"type": "end", "timestamp": 0}, {"type": "marker", "timestamp": 1}]}',
             "record 1: records after the end record"),
            ("bad hex", ("recording", "write", self.path("c.rec")),
             '{"records": [{"type": "data", "channel": 1, "message": "zz", "timestamp": 0}]}', "record 0:"),
        ]
        for name, argv, stdin, words in rows:
            with self.subTest(name):
                code, lines, err = self.run_cli(*argv, stdin=stdin)
                self.assertEqual((code, lines), (1, []))
                self.assertIn(words, err)
        self.assertFalse(os.path.exists(self.path("c.rec")), "nothing is written from a bad description")


if __name__ == "__main__":
    unittest.main()
