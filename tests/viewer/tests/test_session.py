import os
import plistlib
import socket
import struct
import unittest

from viewer import packets as p
from viewer import records as r
from viewer.login import Viewer
from viewer.records import Command
from viewer.relay import Pipe
from viewer.session import Session
from viewer.tests.fake_engine import CryptSink, CryptSource, FrameSink, FrameSource, frame, read_frame, run_fake
from viewer.varint import encode_varint

KEY = bytes(range(16))
BANNER = b"SSH-2.0-local-service\r\n"


class SessionCase(unittest.TestCase):
    """A logged-in viewer (varint records, stream key KEY) against a fake
    server's script on the other end of a socket pair."""

    def start(self, script, key=KEY):
        ours, theirs = socket.socketpair()
        self.join = run_fake(script, theirs)
        viewer = Viewer(ours, framing="varint", timeout=30)
        viewer.stream_key = key
        self.addCleanup(viewer.close)
        return Session(viewer)

    def finish(self):
        return self.join()


class EncryptionTest(SessionCase):
    def test_switch_after_the_answer(self):
        rows = [(Command.START_ENCRYPTION, Command.ENCRYPTION_ANSWER),
                (Command.START_ENCRYPTION2, Command.ENCRYPTION_ANSWER2)]
        for start, answer in rows:
            with self.subTest(start=start):
                def script(end):
                    command, payload = end.read_record()
                    assert (command, payload) == (start, b"\x01"), (command, payload)
                    # the answer and the first encrypted record in one write
                    crypt = CryptSink(end.raw_sink, KEY)
                    end.raw_sink.write(end.command(answer, r.EncryptionAnswer(0))
                                       + crypt.encode(end.command(Command.ERROR, r.Error(-5, "after"))))
                    end.sink, end.source = crypt, CryptSource(end.raw_source, KEY)
                    assert end.read_record() == (Command.PING, b"")
                    end.send(Command.PONG)
                    return end.source.records

                session = self.start(script)
                self.assertEqual(session.start_encryption(start), 0)
                self.assertEqual(session.take(Command.ERROR).text, "after")
                session.ping()
                self.assertEqual(self.finish(), [2], "one record for the ping")

    def test_refusal_leaves_the_stream_plain(self):
        def script(end):
            end.read_record()
            end.raw_sink.write(end.command(Command.ENCRYPTION_ANSWER2, r.EncryptionAnswer(-1))
                               + end.command(Command.PING))
            # the reader's pong and the next request may come in either order
            got = {end.read_record(), end.read_record()}
            assert got == {(Command.PONG, b""), (Command.SESSION_LIST_REQUEST, b"")}, got
            end.send(Command.SESSION_LIST, r.SessionList([{"sessionID": "__console__"}]))

        session = self.start(script)
        self.assertEqual(session.start_encryption(), -1)
        self.assertEqual(session.session_list(), [{"sessionID": "__console__"}])
        self.finish()

    def test_without_a_stream_key_the_viewer_gives_up(self):
        def script(end):
            end.read_record()
            end.send(Command.ENCRYPTION_ANSWER2, r.EncryptionAnswer(0))
            end.source.more()          # until the viewer closes

        session = self.start(script, key=None)
        session.start_encryption()
        session.conn.wait_for(lambda c: c.closed, what="the viewer's end")
        self.assertEqual(session.conn.error.code, -1)
        session.viewer.close()
        with self.assertRaises(EOFError):
            self.finish()


class DispatcherTest(SessionCase):
    @staticmethod
    def dispatcher_script(end):
        """Answers 8, takes the channel-zero connection; the plain frames
        come right behind the answer."""
        assert end.read_record() == (Command.START_DISPATCHER, b"")
        end.send(Command.DISPATCHER_ANSWER, r.DispatcherAnswer(0))
        # the multiplexer runs on the connection's own streams, without the encryption
        request = read_frame(end.raw_source)
        assert request == (0, 1, struct.pack("<H", 0)), request
        end.raw_sink.write(frame(1, 1))
        end.source, end.sink = FrameSource(end.raw_source, 1), FrameSink(end.raw_sink, 1)
        return end

    def test_channel_zero_inside_virtual_channel_0(self):
        for encrypted_before in (False, True):
            with self.subTest(encrypted_before=encrypted_before):
                def script(end):
                    if encrypted_before:
                        end.read_record()
                        end.send(Command.ENCRYPTION_ANSWER2, r.EncryptionAnswer(0))
                        end.sink, end.source = CryptSink(end.raw_sink, KEY), CryptSource(end.raw_source, KEY)
                    self.dispatcher_script(end)
                    end.send(Command.PING)
                    assert end.read_record() == (Command.PONG, b"")
                    # the server opens nothing on the viewer's side, and an unknown id is an error
                    end.raw_sink.write(frame(0, 7, struct.pack("<H", 5)) + frame(3, 9, b"stray"))
                    answers = [read_frame(end.raw_source), read_frame(end.raw_source)]
                    assert end.read_record() == (Command.SESSION_LIST_REQUEST, b"")
                    end.send(Command.SESSION_LIST, r.SessionList([]))
                    return answers

                session = self.start(script)
                if encrypted_before:
                    self.assertEqual(session.start_encryption(), 0)
                self.assertEqual(session.start_dispatcher(), 0)
                session.conn.wait_for(lambda c: c.dispatcher.log, what="the stray frame")
                self.assertEqual(session.conn.pings_answered, 1)
                self.assertEqual(session.session_list(), [])
                self.assertEqual(self.finish(), [(2, 7, b""), (5, 9, b"")])

    def test_an_error_frame_ends_everything(self):
        def script(end):
            self.dispatcher_script(end)
            assert end.read_record() == (Command.PING, b"")
            end.raw_sink.write(frame(5, 1))
            end.raw_source.more()

        session = self.start(script)
        session.start_dispatcher()
        session.send(Command.PING)
        session.conn.wait_for(lambda c: c.closed, what="the failure")
        self.assertEqual(session.conn.error.code, -1)
        self.assertEqual(session.conn.dispatcher.channel_zero.state, "failed")
        session.viewer.close()
        with self.assertRaises(EOFError):
            self.finish()


class ChannelAndSessionTest(SessionCase):
    def test_multichannel_channels_sessions_and_network_information(self):
        for encrypted in (False, True):
            with self.subTest(encrypted=encrypted):
                self.multichannel_session(encrypted)

    def multichannel_session(self, encrypted):
        def script(end):
            if encrypted:
                end.read_record()
                end.send(Command.ENCRYPTION_ANSWER2, r.EncryptionAnswer(0))
                end.sink, end.source = CryptSink(end.raw_sink, KEY), CryptSource(end.raw_source, KEY)
            assert end.read_record() == (Command.START_MULTICHANNEL, b"")
            end.start_packets()
            end.sink.write(p.AckRequest(500000).packet())
            command, payload = end.read_record()
            opened = r.OpenChannel.decode(payload)
            assert (command, opened) == (Command.OPEN_CHANNEL, r.OpenChannel(3, b"INPUT")), (command, opened)
            # network information and another channel's answer come first
            end.send(Command.NETWORK_INFO, r.NetworkInfo(1, 0))
            end.send(Command.OPEN_ANSWER, r.OpenAnswer(4, -1))
            end.send(Command.OPEN_ANSWER, r.OpenAnswer(3, 0))
            end.sink.write(encode_data(3, b"echo"))
            command, payload = end.read_record()
            assert (command, r.CloseChannel.decode(payload)) == (Command.CLOSE_CHANNEL, r.CloseChannel(3))
            assert end.read_record() == (Command.SESSION_LIST_REQUEST, b"")
            end.send(Command.SESSION_LIST, r.SessionList([{"sessionID": "1", "isConsole": 1}]))
            command, payload = end.read_record()
            assert r.SelectSession.decode(payload).session_id == "__newSession__"
            end.send(Command.SELECT_ANSWER, r.SelectAnswer(0))
            end.send(Command.NETWORK_INFO, r.NetworkInfo(1, 1234))
            while not any(packet.type == p.PacketType.ACK for packet in end.other_packets):
                end.records.append(end.read_record())
            return end.records

        session = self.start(script)
        if encrypted:
            self.assertEqual(session.start_encryption(), 0)
        session.start_multichannel()
        self.assertEqual(session.open_channel(3, "INPUT"), 0)
        self.assertEqual(session.channel_bytes(3, 4), b"echo")
        session.close_channel(3)
        self.assertEqual(session.session_list(), [{"sessionID": "1", "isConsole": 1}])
        self.assertEqual(session.select_session("__newSession__"), 0)
        self.assertEqual(session.network_info(lambda info: info.rtt > 0), (1, 1234))
        self.assertEqual(session.take(Command.OPEN_ANSWER).channel, 4, "the other answer is still there")
        session.conn.wait_for(lambda c: c.acks_sent, what="an acknowledgement")
        self.assertEqual(self.finish(), [])

    def test_session_list_answers_that_hold_no_array(self):
        rows = [("no array", plistlib.dumps({"sessions": "x"}, fmt=plistlib.FMT_BINARY), None),
                ("not a property list", b"garbage", None),
                ("empty", plistlib.dumps({"sessions": []}, fmt=plistlib.FMT_BINARY), [])]
        for name, body, expected in rows:
            with self.subTest(name):
                def script(end):
                    end.read_record()
                    end.send(Command.SESSION_LIST, encode_varint(len(body)) + body)

                session = self.start(script)
                self.assertEqual(session.session_list(), expected)
                self.finish()


def encode_data(channel, data):
    return p.encode_packet(p.PacketType.DATA, channel, data)


class RelayTest(SessionCase):
    def test_in_place(self):
        rows = [("plain", 0, False), ("type 1", 1, False), ("type 1 after encryption", 1, True),
                ("plain after encryption", 0, True)]
        for name, encryption, encrypted_before in rows:
            with self.subTest(name):
                def script(end):
                    if encrypted_before:
                        end.read_record()
                        end.send(Command.ENCRYPTION_ANSWER2, r.EncryptionAnswer(0))
                        end.sink, end.source = CryptSink(end.raw_sink, KEY), CryptSource(end.raw_source, KEY)
                    command, payload = end.read_record()
                    assert r.StartRelay.decode(payload) == r.StartRelay(encryption, 1, 22)
                    answer = end.command(Command.RELAY_ANSWER, r.RelayAnswer(0, encryption))
                    # the relay runs on the connection's own stream, with fresh records for type 1
                    sink = CryptSink(end.raw_sink, KEY) if encryption else end.raw_sink
                    if encrypted_before:
                        end.sink.write(answer)
                    first = sink.encode(BANNER) if encryption else BANNER
                    end.raw_sink.write((b"" if encrypted_before else answer) + first)
                    source = CryptSource(end.raw_source, KEY) if encryption else end.raw_source
                    got = source.read(70000)
                    sink.write(got[::-1])

                session = self.start(script)
                if encrypted_before:
                    session.start_encryption()
                result, encrypted, pipe = session.start_relay(22, encryption=encryption)
                self.assertEqual((result, encrypted, pipe.encrypted), (0, encryption, bool(encryption)))
                self.assertEqual(pipe.read(len(BANNER)), BANNER)
                data = os.urandom(70000)
                pipe.send(data)
                self.assertEqual(pipe.read(70000), data[::-1])
                self.finish()
                session.conn.wait_for(lambda c: c.closed, what="the end of the relay")
                self.assertTrue(pipe.closed)
                with self.assertRaises(ConnectionError):
                    pipe.read(1)

    def test_refused_relay_keeps_the_protocol(self):
        def script(end):
            end.read_record()
            end.raw_sink.write(end.command(Command.RELAY_ANSWER, r.RelayAnswer(-8, 0)) + end.command(Command.PING))
            assert end.read_record() == (Command.PONG, b"")

        session = self.start(script)
        self.assertEqual(session.start_relay(2222), (-8, 0, None))
        session.conn.wait_for(lambda c: c.pings_answered == 1, what="the ping after the refusal")
        self.finish()

    def test_not_in_place_through_channel_1(self):
        def script(end):
            DispatcherTest.dispatcher_script(end)
            command, payload = end.read_record()
            assert r.StartRelay.decode(payload) == r.StartRelay(1, 0, 5900)
            end.send(Command.RELAY_ANSWER, r.RelayAnswer(0, 1))
            for connection_id in (2, 3, 4):
                request = read_frame(end.raw_source)
                assert request == (0, connection_id, struct.pack("<H", 1)), request
                end.raw_sink.write(frame(1, connection_id) if connection_id != 4 else frame(2, connection_id))
            sinks = {cid: CryptSink(FrameSink(end.raw_sink, cid), KEY) for cid in (2, 3)}
            for cid in (2, 3):
                sinks[cid].write(b"hello %d" % cid)
            # connection 3's bytes until connection 2 is closed
            raw = {2: bytearray(), 3: bytearray()}
            while True:
                frame_type, cid, payload = read_frame(end.raw_source)
                if frame_type == 4:
                    assert cid == 2
                    break
                raw[cid] += payload
            source = CryptSource(BufferSource(raw[3], end.raw_source, 3), KEY)
            sinks[3].write(source.read(5)[::-1])

        session = self.start(script)
        session.start_dispatcher()
        self.assertEqual(session.start_relay(5900, in_place=False, encryption=1)[:2], (0, 1))
        first, second = session.relay_connection(), session.relay_connection()
        with self.assertRaises(ConnectionError):
            session.relay_connection()
        self.assertEqual((first.read(7), second.read(7)), (b"hello 2", b"hello 3"))
        second.send(b"abcde")
        first.connection.close()
        self.assertEqual(second.read(5), b"edcba")
        self.finish()


class BufferSource:
    """Bytes of one virtual connection: some already read, the rest from frames."""

    def __init__(self, buf, lower, connection_id):
        self.buf, self.lower, self.id = bytearray(buf), lower, connection_id

    def read(self, count):
        while len(self.buf) < count:
            frame_type, cid, payload = read_frame(self.lower)
            if frame_type == 3 and cid == self.id:
                self.buf += payload
        data = bytes(self.buf[:count])
        del self.buf[:count]
        return data


class RFBTest(unittest.TestCase):
    def pipe_to(self, server_script):
        ours, theirs = socket.socketpair()
        self.addCleanup(ours.close)
        join = run_fake(server_script, theirs)
        import threading
        cond = threading.Condition()
        closed = []
        pipe = Pipe(ours.sendall, cond, lambda: bool(closed))

        def pump():
            try:
                while data := ours.recv(4096):
                    pipe.feed(data)
            except OSError:
                pass
            with cond:
                closed.append(True)
                cond.notify_all()

        threading.Thread(target=pump, daemon=True).start()
        return pipe, join

    @staticmethod
    def server_init(width, height, name):
        return struct.pack(">HH", width, height) + bytes(16) + struct.pack(">I", len(name)) + name

    def test_versions(self):
        from viewer.relay import rfb_handshake
        rows = [("3.8", b"RFB 003.008\n", b"\x02\x02\x01", b"\x00\x00\x00\x00", (3, 8)),
                ("3.7", b"RFB 003.007\n", b"\x01\x01", b"", (3, 7)),
                ("3.3", b"RFB 003.003\n", b"\x00\x00\x00\x01", b"", (3, 3)),
                ("3.889, a newer minor", b"RFB 003.889\n", b"\x01\x01", b"\x00\x00\x00\x00", (3, 8))]
        for name, greeting, security, result, version in rows:
            with self.subTest(name):
                def script(end):
                    end.raw_sink.write(greeting)
                    assert end.raw_source.read(12) == b"RFB %03d.%03d\n" % version
                    end.raw_sink.write(security)
                    if version != (3, 3):
                        assert end.raw_source.read(1) == b"\x01"
                    end.raw_sink.write(result)
                    assert end.raw_source.read(1) == b"\x01"
                    end.raw_sink.write(self.server_init(1920, 1080, b"Xvfb"))

                pipe, join = self.pipe_to(script)
                self.assertEqual(rfb_handshake(pipe, timeout=30),
                                 {"version": version, "width": 1920, "height": 1080, "name": "Xvfb"})
                join()

    def test_refusals(self):
        from viewer.relay import RFBFailure, rfb_handshake
        reason = struct.pack(">I", 4) + b"busy"
        rows = [("no security types", b"RFB 003.008\n", b"\x00" + reason),
                ("only a password", b"RFB 003.008\n", b"\x01\x02"),
                ("failed security result", b"RFB 003.008\n", b"\x01\x01" + b"\x00\x00\x00\x01" + reason),
                ("3.3 refusal", b"RFB 003.003\n", b"\x00\x00\x00\x00" + reason),
                ("not RFB", b"SSH-2.0-x\r\n\n", b"")]
        for name, greeting, rest in rows:
            with self.subTest(name):
                def script(end):
                    end.raw_sink.write(greeting + rest)
                    try:
                        while True:
                            end.raw_source.more()
                    except (EOFError, OSError):
                        pass

                pipe, join = self.pipe_to(script)
                with self.assertRaises(RFBFailure):
                    rfb_handshake(pipe, timeout=30)
                pipe._send = lambda data: None


if __name__ == "__main__":
    unittest.main()
