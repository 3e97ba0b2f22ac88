import os
import threading
import unittest

from viewer import virtual
from viewer.crypt import RecordReader, RecordWriter
from viewer.tests.fake_engine import CryptSink, CryptSource, FrameSource, frame

KEY = bytes(range(100, 116))


class Collected:
    """A byte source over bytes already written, for the fake's reader."""

    def __init__(self, data):
        self.data = bytearray(data)

    def read(self, count):
        if count > len(self.data):
            raise EOFError(f"{count} of {len(self.data)} bytes")
        out = bytes(self.data[:count])
        del self.data[:count]
        return out


class WriterTest(unittest.TestCase):
    def test_record_sizes(self):
        rows = [("nothing", [b""], 0, []),
                ("14 bytes: the random block and one", [b"a" * 14], 32, [14]),
                ("15 bytes: two blocks", [b"a" * 15], 48, [15]),
                ("40000 bytes: two records", [os.urandom(40000)], None, [32766, 7234]),
                ("an empty write after data", [b"ab", b""], 32, [2])]
        for name, writes, size, records in rows:
            with self.subTest(name):
                writer = RecordWriter(KEY)
                wire = b"".join(writer.encrypt(data) for data in writes)
                if size is not None:
                    self.assertEqual(len(wire), size)
                if not records:
                    continue
                source = CryptSource(Collected(wire), KEY)
                payload = source.read(sum(records))
                self.assertEqual(payload, b"".join(writes))
                self.assertEqual(source.records, records)

    def test_every_write_continues_one_chain(self):
        writer = RecordWriter(KEY)
        pieces = [os.urandom(n) for n in (1, 16, 0, 30, 32766, 5)]
        source = CryptSource(Collected(b"".join(writer.encrypt(piece) for piece in pieces)), KEY)
        self.assertEqual(source.read(sum(map(len, pieces))), b"".join(pieces))


class ReaderTest(unittest.TestCase):
    def records_of(self, wire, cut):
        reader = RecordReader(KEY)
        out = []
        for start in range(0, len(wire), cut):
            reader.push(wire[start:start + cut])
            while (record := reader.pull()) is not None:
                out.append(record)
        return out, reader

    def test_pieces_of_every_size(self):
        sink = CryptSink(None, KEY, record=65535)
        payloads = [b"", b"x" * 14, os.urandom(15), os.urandom(65535), b"", os.urandom(100)]
        wire = b"".join(sink.encode(payload) for payload in payloads)
        for cut in (1, 5, 16, 17, 4096, len(wire)):
            with self.subTest(cut=cut):
                out, reader = self.records_of(wire, cut)
                self.assertEqual(out, payloads, "the random block never shows; records up to 65535 bytes")
                self.assertEqual(reader.pending(), 0)

    def test_bytes_behind_a_record_come_back_undecrypted(self):
        sink = CryptSink(None, KEY)
        wire = sink.encode(b"answer") + b"plain frames"
        out, reader = self.records_of(wire, len(wire))
        self.assertEqual(out, [b"answer"])
        self.assertEqual(reader.rest(), b"plain frames")

    def test_a_record_cut_short_waits(self):
        wire = CryptSink(None, KEY).encode(os.urandom(100))
        out, reader = self.records_of(wire[:-1], len(wire))
        self.assertEqual((out, reader.pending()), ([], len(wire) - 1 - 16))


class FramesTest(unittest.TestCase):
    def test_data_is_cut_into_frames_of_at_most_65531_bytes(self):
        data = os.urandom(200000)
        wire = virtual.data_frames(7, data)
        source = FrameSource(Collected(wire + frame(4, 7)), 7)
        self.assertEqual(source.read(len(data)), data)
        self.assertEqual(len(wire), len(data) + 4 * 5)
        self.assertEqual(virtual.data_frames(7, b""), b"")

    def test_bytes_received_before_a_sink_is_attached_reach_it_first(self):
        # a relay's service may speak first (an ssh banner) as soon as the server accepts
        dispatcher = virtual.Dispatcher(lambda data: None, threading.Condition())
        connection = dispatcher.connect(virtual.RELAY_CHANNEL)
        connection.deliver(b"banner ")
        got = []
        connection.attach(got.append)
        connection.deliver(b"and more")
        self.assertEqual(b"".join(got), b"banner and more")


if __name__ == "__main__":
    unittest.main()
