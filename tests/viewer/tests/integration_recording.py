"""Integration test: recording files between the viewer and the agent.

The agent's recording tool (its path in VKP_RECORDING_TOOL) has two modes:

- `write FILE` reads a script (header, data, open, close, marker, sleep,
  pause, resume, finish [JSON]) and answers "<op> <result>" per line; the
  viewer reads the file it wrote and checks its bytes, its streams, its
  timestamps and its trailer.
- `play FILE [NUM DEN]` plays a file and prints "version", "info" and one
  "<ms> <kind> ..." line per delivered packet, then "end" (or "eof" for a
  file without an end record, "error <code>" for a refused one); the
  viewer writes the files, with chosen timestamps.

Times are checked generously from below (a packet is never early) and
only loosely from above.  Without the variable the test is skipped,
unless CI is set.
"""

import json
import os
import plistlib
import struct
import subprocess
import tempfile
import unittest

from viewer import recording as rec
from viewer.channel import frame
from viewer.packets import encode_packet
from viewer.recording import Writer, read_recording
from viewer.tests.peer_process import program_from_environment

GREETING = b"VKP001.004.000\0"
# The longest time a script or a playback of these files may take.
RUN_TIMEOUT = 60


class ToolTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tool = program_from_environment("VKP_RECORDING_TOOL", "recording tool")

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="viewer-recording-")
        self.addCleanup(self.dir.cleanup)
        self.files = 0

    def new_path(self):
        self.files += 1
        return os.path.join(self.dir.name, f"{self.files}.rec")

    def run_tool(self, *args, script=None):
        done = subprocess.run([self.tool, *args], input=script, capture_output=True, text=True,
                              encoding="utf-8", errors="backslashreplace", timeout=RUN_TIMEOUT)
        return done.returncode, done.stdout.splitlines(), done.stderr


class WrittenByTheAgentTest(ToolTest):
    """Files the tool writes, read by the viewer."""

    def write(self, *lines):
        """Runs the script; every operation answers 0 and the file reads."""
        path = self.new_path()
        code, out, err = self.run_tool("write", path, script="".join(line + "\n" for line in lines))
        operations = [line.split(" ", 1)[0] for line in lines if line and not line.startswith("#")]
        self.assertEqual(out, [f"{operation} 0" for operation in operations], err)
        self.assertEqual(code, 0, err)
        with open(path, "rb") as file:
            data = file.read()
        try:
            return data, read_recording(data)
        except rec.RecordingError as error:
            self.fail(f"the viewer refuses the agent's file: {error}")

    def check_clock(self, recording):
        """The first record at 0, timestamps non-decreasing, "duration" the
        clock at the end in milliseconds."""
        stamps = [record.timestamp for record in recording.records]
        self.assertEqual(stamps[0], 0, "the first record starts the clock")
        self.assertEqual(stamps, sorted(stamps), "timestamps never go back")
        duration = recording.info["duration"]
        self.assertIs(type(duration), int)
        # the clock is read after the end record, and whole milliseconds are kept
        self.assertGreaterEqual(duration, stamps[-1] // 1000)
        self.assertLess(duration, stamps[-1] // 1000 + 1000)
        return stamps

    def test_greeting_only(self):
        data, recording = self.write("header 3 8 1", "finish")
        self.assertEqual(data[:15], b"VKP003.008.001\0")
        self.assertEqual(data[15:19].hex(), "84000000", "the end record, at timestamp 0")
        body = data[19:-4]
        self.assertEqual(struct.unpack("<I", data[-4:])[0], len(body))
        self.assertEqual(body[:1], b"\x04", "trailer version 2")
        self.assertTrue(body[1:].startswith(b"bplist00"), "a binary property list")
        # the end record starts the clock, which is read again for the trailer: a slow machine
        # may see a millisecond or more pass in between
        self.assertEqual(set(recording.info), {"duration"})
        self.assertIs(type(recording.info["duration"]), int)
        self.assertGreaterEqual(recording.info["duration"], 0)
        self.assertLess(recording.info["duration"], 1000)
        self.assertEqual(recording.version, (3, 8, 1))

    def test_channel_streams(self):
        long_message = bytes(range(256)) * 2 + b"tail"
        data, recording = self.write(
            "header 1 4 0",
            "open 2 " + b"VIDEO".hex(),
            "open 5 -",
            "data 2 616263",
            "data 2 -",
            "data 5 0102",
            "data 2 " + long_message.hex(),
            "marker",
            "close 2",
            "close 5",
            "finish")
        self.assertEqual(data[:15], GREETING)
        records = recording.records
        self.assertEqual([(r.name, r.channel) for r in records], [
            ("open", 0), ("open", 0), ("data", 2), ("data", 2), ("data", 5), ("data", 2),
            ("marker", 0), ("close", 0), ("close", 0), ("end", 0)])
        self.assertEqual([r.opened() for r in records[:2]], [(2, b"VIDEO"), (5, b"")])
        self.assertEqual([r.closed() for r in records[7:9]], [2, 5])
        self.assertEqual(records[6].payload, b"")
        self.assertEqual(records[9].payload, b"")
        self.assertEqual(recording.channel_stream(2), frame(b"abc") + frame(b"") + frame(long_message))
        self.assertEqual(recording.channel_stream(5), frame(b"\x01\x02"))
        # the 3-byte message: payload 0x06 and the bytes, length field 4, the packet nothing more
        abc = records[2]
        self.assertEqual(abc.payload.hex(), "06616263")
        packet = encode_packet(128, 2, abc.payload, abc.timestamp)
        self.assertEqual(data[abc.offset:abc.offset + len(packet)].hex(), packet.hex())
        self.check_clock(recording)

    def test_sleeps_and_a_paused_clock(self):
        _, recording = self.write(
            "header 1 4 0",
            "marker",
            "sleep 200",
            "marker",
            "pause",
            "sleep 1000",
            "marker",
            "pause",
            "resume",
            "sleep 200",
            "marker",
            "resume",
            "finish")
        stamps = self.check_clock(recording)[:4]
        self.assertGreaterEqual(stamps[1] - stamps[0], 200000, "the clock counts the sleep")
        self.assertLess(stamps[2] - stamps[1], 500000, "a record while paused takes the frozen clock")
        self.assertGreaterEqual(stamps[3] - stamps[2], 200000)
        # 1.2 s passed; without the pause's 1 s it is 0.2 s, and 0.5 s is left for slowness
        self.assertLess(stamps[3] - stamps[1], 700000, "the paused second is not counted")

    def test_pause_before_the_first_record(self):
        _, recording = self.write(
            "header 1 4 0", "pause", "sleep 300", "resume", "marker", "sleep 100", "marker", "finish")
        stamps = self.check_clock(recording)
        self.assertGreaterEqual(stamps[1], 100000)
        self.assertLess(stamps[1], 500000)

    def test_info_of_every_type(self):
        info = {"title": "two words, \u00e9t\u00e9", "count": 42, "big": 5000000000, "negative": -7,
                "ok": True, "no": False, "ratio": 2.5, "tiny": -0.125}
        _, recording = self.write("header 1 4 0", "marker", "finish " + json.dumps(info, ensure_ascii=False))
        entries = dict(recording.info)
        self.assertIs(type(entries.pop("duration")), int)
        self.assertEqual(entries, info)
        for key, value in info.items():
            with self.subTest(key):
                self.assertIs(type(entries[key]), type(value))
        self.check_clock(recording)

    def test_duration_is_the_recorders_own(self):
        _, recording = self.write("header 1 4 0", "marker", "finish {\"duration\": 999999}")
        self.assertLess(recording.info["duration"], 999999)
        self.check_clock(recording)

    def test_later_headers_and_records_after_finish_write_nothing(self):
        data, recording = self.write(
            "header 1 4 0", "header 2 0 0", "marker", "finish", "marker", "data 1 00", "close 1", "finish")
        self.assertEqual(data[:15], GREETING)
        self.assertEqual([r.name for r in recording.records], ["marker", "end"])


class PlayedByTheAgentTest(ToolTest):
    """Files the viewer writes with chosen timestamps, played by the tool."""

    def play(self, data, *rate):
        path = self.new_path()
        with open(path, "wb") as file:
            file.write(data)
        return self.run_tool("play", path, *rate)

    def packets(self, lines):
        """[(ms, rest of line)] of the packet lines, and the other lines."""
        packets, others = [], []
        for line in lines:
            stamp, _, rest = line.partition(" ")
            try:
                packets.append((float(stamp), rest))
            except ValueError:
                others.append(line)
        return packets, others

    def test_records_in_order(self):
        long_message = bytes(range(256)) + b"x" * 44
        info = {"title": "rec \u00e9", "count": 3, "big": 1 << 40, "ok": True, "no": False, "ratio": 0.75}
        data = (Writer((1, 4, 2))
                .open(3, b"VIDEO", 0)
                .open(4, b"", 1000)
                .data(3, b"abc", 2000)
                .data(3, b"", 2000)
                .data(4, long_message, 3000)
                .marker(4000)
                .close(3, 5000)
                .close(4, 5000)
                .finish(info))
        code, out, err = self.play(data)
        self.assertEqual(code, 0, err)
        packets, others = self.packets(out)
        self.assertEqual(others[0], "version 1 4 2")
        self.assertEqual(others[1].partition(" ")[0], "info")
        self.assertEqual(json.loads(others[1].partition(" ")[2]), dict(info, duration=5))
        self.assertEqual(others[2:], ["end"])
        self.assertEqual(out[-1], "end")
        self.assertEqual([rest for _, rest in packets], [
            "open 3 " + b"VIDEO".hex(),
            "open 4 -",
            "data 3 06616263",
            "data 3 00",
            "data 4 " + frame(long_message).hex(),
            "marker",
            "close 3",
            "close 4",
        ])
        stamps = [stamp for stamp, _ in packets]
        self.assertEqual(stamps, sorted(stamps))

    def test_only_recorded_packets_up_to_the_end_are_played(self):
        writer = Writer().open(1, b"VIDEO", 0).data(1, b"a", 0)
        # a plain data packet and an authentication result have no place in a recording
        writer.out += encode_packet(0, 1, frame(b"plain"))
        writer.out += encode_packet(6, 0, bytes([0]))
        writer.marker(10)
        writer.record(132, 0, 20)
        writer.data(1, b"after the end", 30)
        code, out, err = self.play(writer.finish())
        self.assertEqual(code, 0, err)
        packets, others = self.packets(out)
        self.assertEqual([rest for _, rest in packets], ["open 1 " + b"VIDEO".hex(), "data 1 0261", "marker"])
        self.assertEqual(others[-1], "end")

    def test_without_an_end_record(self):
        data = Writer().open(1, b"VIDEO", 0).data(1, b"z", 0).marker(1000).finish(end=False)
        code, out, err = self.play(data)
        self.assertEqual(code, 1, err)
        packets, others = self.packets(out)
        self.assertEqual([rest for _, rest in packets], ["open 1 " + b"VIDEO".hex(), "data 1 027a", "marker"])
        self.assertEqual(others[-1], "eof")
        self.assertNotIn("end", others)

    def test_pacing(self):
        second = 1_000_000
        rows = [
            # (name, rate arguments, timestamps, least gaps in ms, most for the whole run in ms)
            ("1 s apart at the recorded rate", (), [0, second, 2 * second, 3 * second], [800] * 3, 5000),
            ("1 s apart at 1/1", ("1", "1"), [0, second, 2 * second], [800] * 2, 4000),
            # the rate shows as a whole run shorter than 3 s
            ("1 s apart at 2/1", ("2", "1"), [0, second, 2 * second, 3 * second], [400] * 3, 2700),
            # the first packet sets the clock: nothing waits for its 5 s
            ("a first timestamp of 5 s", (), [5 * second, 6 * second], [800], 2500),
            # the third packet is 0.8 s late: it goes at once and the clock jumps back to it, so
            # the fourth waits a full second more
            ("a late packet resynchronises", (), [0, second, second // 5, second + second // 5],
             [800, 0, 800], 4500),
        ]
        for name, rate, stamps, least, most in rows:
            with self.subTest(name):
                writer = Writer().open(1, b"VIDEO", stamps[0])
                for index, stamp in enumerate(stamps):
                    writer.data(1, bytes([index]), stamp)
                code, out, err = self.play(writer.finish(), *rate)
                self.assertEqual(code, 0, err)
                packets, _ = self.packets(out)
                data = [(ms, rest) for ms, rest in packets if rest.startswith("data")]
                self.assertEqual([rest for _, rest in data], [f"data 1 02{index:02x}" for index in range(len(stamps))])
                times = [ms for ms, _ in data]
                gaps = [later - earlier for earlier, later in zip(times, times[1:])]
                for gap, bound in zip(gaps, least):
                    self.assertGreaterEqual(gap, bound, f"gaps {gaps}")
                self.assertLess(times[-1], most, f"times {times}")
                if name.startswith("a late"):
                    self.assertLess(gaps[1], 500, f"the late packet waits for nothing: gaps {gaps}")

    def test_refused_files(self):
        body = rec.trailer_body({"duration": 0})
        end = bytes.fromhex("84000000")

        def file(records=end, trailer=body, length=None, greeting=GREETING):
            return greeting + records + trailer + struct.pack("<I", len(trailer) if length is None else length)

        size = len(file())
        rows = [
            ("empty file", b""),
            ("bad greeting", file(greeting=b"XKP001.004.000\0")),
            ("greeting without numbers", file(greeting=b"VKPabc.def.ghi\0")),
            ("trailer length past the file", file(length=size - 3)),
            # fits in the file but reaches back into the greeting
            ("trailer length into the greeting", file(length=size - 4)),
            ("trailer version 1", file(trailer=rec.trailer_body({}, version=1))),
            # nothing to read the version from
            ("empty trailer", file(trailer=b"")),
            ("trailer holding an array", file(trailer=b"\x04" + plistlib.dumps([1], fmt=plistlib.FMT_BINARY))),
            ("trailer that is no property list", file(trailer=b"\x04not a property list")),
        ]
        for name, data in rows:
            with self.subTest(name):
                code, out, err = self.play(data)
                self.assertEqual((code, out), (1, ["error -10143"]), err)


if __name__ == "__main__":
    unittest.main()
