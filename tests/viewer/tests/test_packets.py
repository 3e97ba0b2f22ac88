import unittest

from viewer import packets as p
from viewer.errors import CodecError
from viewer.framing import encode_fixed
from viewer.packets import Packet, PacketDecoder, PacketType, decode_control, encode_packet
from viewer.records import CloseChannel, OpenChannel
from viewer.tests.cuts import check_every_cut, cut_plans
from viewer.varint import encode_uvarint

# one sample of every control payload
CONTROLS = [
    p.AckRequest(500000),
    p.AckRequest(-1),
    p.Ack(0xFFFFFFFF, 12345, 0x80000000),
    p.NetInfoRequest(1000000),
    p.RateInfo(20000, 1000000, 0),
    p.AskAuthRequest(2, None),
    p.AskAuthRequest(3, {"user": "alice", "timeout": 30}),
    p.AuthResultPacket(-10108),
    p.ChannelPriority(5, 9),
    p.LocalSAS(),
    p.LockScreenRequest(1, None),
    p.LockScreenRequest(0, ""),
    p.LockScreenRequest(1, "locked by the administrator \u00e9"),
    p.LockScreenAnswer(1, 0, 7),
    p.CurtainModeQuery(),
    p.PeerInfo({"targetMachineID": "m-1", "observeMode": True}),
    p.RecordedChannelOpen(4, b"VIDEO"),
    p.RecordedChannelClose(4),
    p.RecordedMarker(),
    p.RecordedEnd(),
]


def control_packet(control, timestamp=None):
    if control.TYPE >= 128:
        timestamp = 99 if timestamp is None else timestamp
    return encode_packet(control.TYPE, 0, control.encode(), timestamp)


class VectorTest(unittest.TestCase):
    def test_wire_forms(self):
        open_input = encode_fixed(50, OpenChannel(3, b"INPUT").encode())
        close_3 = encode_fixed(52, CloseChannel(3).encode())
        rows = [
            ("data packet for channel 3", encode_packet(0, 3, b"abcde"), "00060a" + b"abcde".hex()),
            ("acknowledgements off", p.AckRequest(-1).packet(), "01000201"),
            ("ack request 500000", p.AckRequest(500000).packet(), "010006c0843d"),
            ("local SAS", p.LocalSAS().packet(), "080000"),
            ("channel priority 5 -> 9", p.ChannelPriority(5, 9).packet(), "0700040a09"),
            ("lock-screen request, no text", p.LockScreenRequest(1).packet(), "09000201"),
            ("open channel 3 INPUT to the agent", encode_packet(0, 0, open_input),
             "000016" "3200" "0700" "06" "0a" + b"INPUT".hex()),
            ("close channel 3 to the agent", encode_packet(0, 0, close_3), "00000a" "3400" "0100" "06"),
            ("rate report", p.RateInfo(20000, 1000000, 0).packet(), "04000e" "c0b802" "80897a" "00"),
            ("ask-auth without a dictionary", p.AskAuthRequest(2, None).packet(), "0500040400"),
            ("ack", p.Ack(1, 2, 3).packet(), "020018" "01000000" "02000000" "03000000"),
            ("recorded data", encode_packet(128, 2, b"z", 1000), "80" "04" "d00f" "02" "7a"),
            ("curtain mode query", p.CurtainModeQuery().packet(), "0b0000"),
            ("lock-screen answer", p.LockScreenAnswer(1, 1, 0).packet(), "0a0006010100"),
        ]
        for name, wire, expected in rows:
            with self.subTest(name):
                self.assertEqual(wire.hex(), expected)
                packet, = PacketDecoder().feed(wire)
                self.assertEqual(packet.encode(), wire)

    def test_every_control_round_trips(self):
        for control in CONTROLS:
            with self.subTest(control):
                packet, = PacketDecoder().feed(control_packet(control))
                self.assertEqual(decode_control(packet), control)
                self.assertLessEqual(len(packet.encode()), p.MAX_CONTROL_PACKET)

    def test_ack_uses_the_first_twelve_bytes(self):
        payload = bytes.fromhex("01000000" "02000000" "03000000" "ffffffff")
        self.assertEqual(p.Ack.decode(payload), p.Ack(1, 2, 3))

    def test_timestamp_goes_with_the_recorded_types_only(self):
        with self.assertRaises(CodecError):
            encode_packet(0, 1, b"", 5)
        with self.assertRaises(CodecError):
            encode_packet(130, 0, b"")


class ControlFailureTest(unittest.TestCase):
    ROWS = [
        # (name, type, payload hex, code): the receiver drops these packets
        ("ack of 11 bytes", PacketType.ACK, "00" * 11, -10),
        ("ack request without its varint", PacketType.ACK_REQUEST, "", -10),
        ("ack request varint past the packet", PacketType.ACK_REQUEST, "c084", -10),
        ("rate info missing a value", PacketType.RATE_INFO, "0202", -10),
        ("ask-auth list past the packet", PacketType.ASK_AUTH_REQUEST, "04" "0a" "6270", -10),
        ("channel priority without its priority", PacketType.CHANNEL_PRIORITY, "0a", -10),
        ("lock-screen request with no payload", PacketType.LOCK_SCREEN_REQUEST, "", -10),
        ("lock-screen text past the packet", PacketType.LOCK_SCREEN_REQUEST, "01" "0a" "41", -10),
        ("lock-screen text negative length", PacketType.LOCK_SCREEN_REQUEST, "01" "01", -4),
        ("lock-screen answer of 1 byte", PacketType.LOCK_SCREEN_ANSWER, "01", -10),
        ("peer info not a property list", PacketType.PEER_INFO, "0102", -1),
        ("recorded open, parameters past the packet", PacketType.RECORDED_CHANNEL_OPEN, "08" "0a", -10),
        ("recorded close without channel", PacketType.RECORDED_CHANNEL_CLOSE, "", -10),
    ]

    def test_rows(self):
        for name, packet_type, wire, code in self.ROWS:
            with self.subTest(name):
                with self.assertRaises(CodecError) as caught:
                    decode_control(Packet(packet_type, 0, bytes.fromhex(wire)))
                self.assertEqual(caught.exception.code, code)

    def test_lenient_forms(self):
        rows = [
            ("lock-screen answer without its value", PacketType.LOCK_SCREEN_ANSWER, "0100", p.LockScreenAnswer(1, 0, 0)),
            ("ask-auth with a list that is no dictionary", PacketType.ASK_AUTH_REQUEST, "04" "04" "0102", p.AskAuthRequest(2, None)),
            ("ask-auth with a negative count", PacketType.ASK_AUTH_REQUEST, "04" "01", p.AskAuthRequest(2, None)),
            ("unknown type 13", 13, "", None),
        ]
        for name, packet_type, wire, expected in rows:
            with self.subTest(name):
                self.assertEqual(decode_control(Packet(packet_type, 0, bytes.fromhex(wire))), expected)


class StreamTest(unittest.TestCase):
    def stream(self):
        packets = [
            Packet(0, 0, encode_fixed(62)),
            Packet(0, 3, b"abcde"),
            Packet(0, 300, bytes(range(256)) * 4),
            Packet(0, 2, b""),
            Packet(13, 0, b"unknown type"),
        ]
        for control in CONTROLS:
            timestamp = 123456789 if control.TYPE >= 128 else None
            packets.append(Packet(control.TYPE, 0, control.encode(), timestamp))
        packets.append(Packet(128, 5, b"recorded", 1 << 40))
        packets.append(Packet(0, 1, b"last"))
        return packets

    def test_cut_at_every_size_delivers_each_packet_once(self):
        packets = self.stream()
        wire = b"".join(packet.encode() for packet in packets)
        check_every_cut(self, PacketDecoder, wire, packets, cut_plans(len(wire)))

    def test_recorded_packet_without_timestamp_is_not_complete(self):
        decoder = PacketDecoder()
        self.assertEqual(decoder.feed(bytes([131, 0])), [])
        self.assertEqual(decoder.pending(), 2)
        self.assertEqual(decoder.feed(bytes([0x02, 0x00])), [Packet(131, 0, b"", 1)])

    def test_header_failures(self):
        rows = [
            ("length over the cap", "00" "02" + encode_uvarint((p.MAX_PACKET_PAYLOAD + 1) * 2).hex()),
            ("negative length", "00" "02" "03"),
            ("channel varint over ten bytes", "00" + "ff" * 11),
            ("timestamp varint with bits past 64", "80" "00" + "ff" * 9 + "7f"),
        ]
        good = encode_packet(0, 1, b"ok")
        for name, tail in rows:
            with self.subTest(name):
                decoder = PacketDecoder()
                with self.assertRaises(CodecError) as caught:
                    decoder.feed(good + bytes.fromhex(tail))
                self.assertEqual(caught.exception.code, -4)
                self.assertEqual(caught.exception.records, [Packet(0, 1, b"ok")])
                with self.assertRaises(CodecError):
                    decoder.feed(good)


if __name__ == "__main__":
    unittest.main()
