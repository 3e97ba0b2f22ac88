import socket
import threading
import unittest

from viewer import packets as p
from viewer import transport_test
from viewer.connection import Connection
from viewer.framing import encode_fixed, encode_varint_record
from viewer.packets import encode_packet
from viewer.records import Command, Error, Hello
from viewer.tests.echo_peer import EchoPeer


class FakeClock:
    def __init__(self, now=1_000_000):
        self.now = now

    def __call__(self):
        return self.now


class ConnectionTest(unittest.TestCase):
    def setUp(self):
        self.ours, self.theirs = socket.socketpair()
        self.addCleanup(self.theirs.close)
        self.addCleanup(self.ours.close)

    def connect(self, framing, **kwargs):
        conn = Connection(self.ours, framing, **kwargs).start()
        self.addCleanup(conn.abort)
        return conn

    def read_packets(self, count):
        decoder = p.PacketDecoder()
        out = []
        while len(out) < count:
            out += decoder.feed(self.theirs.recv(65536))
        return out

    def test_commands_in_both_plain_framings_byte_by_byte(self):
        for framing, frame in (("fixed", encode_fixed), ("varint", encode_varint_record)):
            with self.subTest(framing):
                ours, theirs = socket.socketpair()
                conn = Connection(ours, framing).start()
                wire = frame(Command.PING) + frame(Command.ERROR, Error(-1, "x").encode())
                for index in range(len(wire)):
                    theirs.sendall(wire[index:index + 1])
                conn.wait_for(lambda c: len(c.commands) == 2, timeout=10)
                self.assertEqual(conn.commands, [(62, b""), (101, Error(-1, "x").encode())])
                theirs.close()
                conn.wait_for(lambda c: c.closed, timeout=10)
                self.assertIsNone(conn.error)
                conn.abort()

    def test_multichannel_separates_commands_data_and_controls(self):
        conn = self.connect("multichannel")
        record = encode_fixed(Command.ERROR, Error(-10102, "Authentication required").encode())
        wire = b"".join([
            encode_packet(0, 0, record[:3]),
            encode_packet(0, 5, b"five"),
            bytes.fromhex("0700020a"),               # channel priority without its priority byte
            encode_packet(13, 0, b"?"),              # unknown type: skipped
            encode_packet(0, 0, record[3:]),
            encode_packet(0, 7, b"seven"),
            p.LockScreenAnswer(1, 0, 4).packet(),
            encode_packet(0, 5, b"more"),
        ])
        self.theirs.sendall(wire)
        conn.wait_for(lambda c: len(c.channel_data.get(5, b"")) == 8, timeout=10)
        self.assertEqual(conn.commands, [(Command.ERROR, record[4:])])
        self.assertEqual(conn.channel_data, {5: bytearray(b"fivemore"), 7: bytearray(b"seven")})
        self.assertEqual(conn.arrivals, [(5, 4), (7, 5), (5, 4)])
        self.assertEqual(conn.controls, [p.LockScreenAnswer(1, 0, 4)])
        self.assertEqual([packet.type for packet, _ in conn.malformed], [7])
        self.assertEqual([packet.type for packet in conn.unknown], [13])
        self.assertEqual(conn.received_bytes, len(record) + 4 + 5 + 4)

    def test_answers_ack_requests_with_the_received_byte_count(self):
        clock = FakeClock()
        conn = self.connect("multichannel", clock=clock)
        self.theirs.sendall(encode_packet(0, 3, bytes(1000)) + p.AckRequest(500).packet())
        ack, = self.read_packets(1)
        self.assertEqual(p.decode_control(ack), p.Ack(1000, clock.now, clock.now))
        # nothing more until the interval has passed
        clock.now += 500
        self.theirs.sendall(encode_packet(0, 3, bytes(24)))
        conn.wait_for(lambda c: c.received_bytes == 1024, timeout=10)
        self.assertEqual(len(conn.acks_sent), 1)
        clock.now += 1
        self.theirs.sendall(encode_packet(0, 0, b""))
        second, = self.read_packets(1)
        self.assertEqual(p.decode_control(second).bytes_received, 1024)

    def test_ack_counter_and_clock_travel_as_their_low_32_bits(self):
        clock = FakeClock((5 << 32) + 17)
        conn = self.connect("multichannel", clock=clock)
        conn.received_bytes = (1 << 32) + 3   # as if 4 GiB had gone by
        self.theirs.sendall(encode_packet(0, 3, b"x") + p.AckRequest(1).packet())
        ack, = self.read_packets(1)
        self.assertEqual(p.decode_control(ack), p.Ack(4, 17, 17))

    def test_acks_switched_off(self):
        clock = FakeClock()
        conn = self.connect("multichannel", clock=clock)
        self.theirs.sendall(p.AckRequest(10).packet())
        self.read_packets(1)
        self.theirs.sendall(p.AckRequest(-1).packet())
        conn.wait_for(lambda c: c.ack_interval is None, timeout=10)
        clock.now += 1000
        self.theirs.sendall(encode_packet(0, 2, b"x"))
        conn.wait_for(lambda c: c.received_bytes == 1, timeout=10)
        self.assertEqual(len(conn.acks_sent), 1)

    def test_broken_packet_header_ends_reading_with_the_error(self):
        conn = self.connect("multichannel")
        self.theirs.sendall(encode_packet(0, 1, b"ok") + bytes.fromhex("000203"))
        conn.wait_for(lambda c: c.closed, timeout=10)
        self.assertEqual(conn.error.code, -4)
        self.assertEqual(conn.channel_data, {1: bytearray(b"ok")})

    def test_peer_closing_inside_a_packet_or_record_is_an_error(self):
        rows = [
            ("multichannel", encode_packet(0, 1, b"abc")[:-1]),
            ("multichannel", encode_packet(0, 0, encode_fixed(62)[:3])),
            ("fixed", encode_fixed(101, b"xy")[:-1]),
            ("varint", encode_varint_record(62)[:1]),
        ]
        for framing, wire in rows:
            with self.subTest(framing=framing, wire=wire.hex()):
                ours, theirs = socket.socketpair()
                conn = Connection(ours, framing).start()
                theirs.sendall(wire)
                theirs.close()
                conn.wait_for(lambda c: c.closed, timeout=10)
                self.assertEqual(conn.error.code, -6)
                conn.abort()

    def test_channel_zero_records_are_cut_into_packets_of_the_given_size(self):
        conn = self.connect("multichannel")
        conn.send_commands([(Command.PING, b""), (Command.ERROR, Error(1, "abc"))], packet_size=3)
        framed = encode_fixed(Command.PING) + encode_fixed(Command.ERROR, Error(1, "abc").encode())
        packets = self.read_packets((len(framed) + 2) // 3)
        self.assertTrue(all(packet.channel == 0 and len(packet.payload) <= 3 for packet in packets))
        self.assertEqual(b"".join(packet.payload for packet in packets), framed)
        self.assertEqual(conn.sent_command_payload, len(Error(1, "abc").encode()))


    def read_exactly(self, count):
        data = b""
        while len(data) < count:
            chunk = self.theirs.recv(count - len(data))
            self.assertTrue(chunk, "viewer closed early")
            data += chunk
        return data

    def test_reader_takes_varint_framing_right_after_the_armed_command(self):
        # the answer and the first varint record arrive in one piece
        conn = self.connect("fixed")
        conn.expect_varint_after(Command.HELLO_ANSWER)
        hello = Hello(1, 4, 0).encode()
        error = Error(-8, "x").encode()
        self.theirs.sendall(encode_fixed(Command.HELLO_ANSWER, hello)
                            + encode_varint_record(Command.ERROR, error) + encode_varint_record(Command.PONG))
        conn.wait_for(lambda c: len(c.commands) == 3, timeout=10)
        self.assertEqual(conn.commands, [(1, hello), (101, error), (61, b"")])
        self.assertEqual(conn.command_framing, "varint")

        conn.switch_send_framing("varint")
        conn.send_command(Command.PING)
        self.assertEqual(self.read_exactly(2), encode_varint_record(Command.PING))

    def test_pings_are_answered_in_the_current_framing(self):
        for framing, frame in (("fixed", encode_fixed), ("varint", encode_varint_record)):
            with self.subTest(framing):
                ours, theirs = socket.socketpair()
                self.addCleanup(theirs.close)
                conn = Connection(ours, framing, answer_pings=True).start()
                self.addCleanup(conn.abort)
                theirs.sendall(frame(Command.PING) + frame(Command.PING, b"x"))
                conn.wait_for(lambda c: len(c.commands) == 2, timeout=10)
                conn.wait_for(lambda c: c.pings_answered == 1, timeout=10)
                pong = frame(Command.PONG)
                self.assertEqual(theirs.recv(64), pong)

    def test_multichannel_switch_sends_command_10_then_packets(self):
        conn = self.connect("varint", answer_pings=True)
        conn.start_multichannel()
        self.assertEqual(self.read_exactly(2), bytes.fromhex("0214"))
        conn.send_command(Command.PING)
        self.assertEqual(self.read_packets(1), [p.Packet(0, 0, encode_varint_record(Command.PING))])
        self.theirs.sendall(encode_packet(0, 0, encode_varint_record(Command.PING)))
        self.assertEqual(self.read_packets(1), [p.Packet(0, 0, encode_varint_record(Command.PONG))])
        with self.assertRaises(ValueError):
            conn.start_multichannel()


class EchoSessionTest(unittest.TestCase):
    """The transport exercise against the in-process echo peer."""

    def run_session(self, framing, priorities=None, **kwargs):
        listener = socket.create_server(("127.0.0.1", 0))
        self.addCleanup(listener.close)
        peers = []

        def accept():
            sock, _ = listener.accept()
            peers.append(EchoPeer(sock, framing, ack_request=2000 if framing == "multichannel" else None,
                                  priorities={3: 9} if priorities is None else priorities))

        acceptor = threading.Thread(target=accept)
        acceptor.start()
        result = transport_test.run("127.0.0.1", listener.getsockname()[1], framing, **kwargs)
        acceptor.join()
        peers[0].writer.join(30)
        return result, peers[0]

    def test_every_framing(self):
        for framing in ("fixed", "varint", "multichannel"):
            with self.subTest(framing):
                result, peer = self.run_session(framing, priority_channel=3)
                self.assertEqual(result.sent, peer.received)
                self.assertEqual(result.peer_requested_acks, framing == "multichannel")
                self.assertEqual(result.acked_everything, framing == "multichannel")
                self.assertEqual(result.priority_checked, framing == "multichannel")

    def test_a_peer_without_priorities_fails_the_priority_check(self):
        with self.assertRaises(transport_test.TransportTestFailure) as caught:
            self.run_session("multichannel", priorities={}, priority_channel=3)
        self.assertIn("finished after", str(caught.exception))


if __name__ == "__main__":
    unittest.main()
