"""Multichannel packets and their control payloads.

    | u8 type | varint channel | varint timestamp (type >= 128 only) | varint length N | N bytes |

Type 0 carries channel bytes (channel 0: command records in the current
command framing); 128 is the same with a recording timestamp.  The
other types are control packets on channel 0, each with the payload
class below.  A data packet carries at most 65,536 bytes; a control
packet stays within 8,192 bytes including its header.
"""

import dataclasses
from typing import ClassVar, Optional

from .errors import CodecError, FAILED, INSUFFICIENT_DATA, OVERFLOW
from .records import Coded, coded_dataclass, parse_plist_dict, plist_bytes
from .varint import decode_varint, encode_varint


class PacketType:
    DATA = 0
    ACK_REQUEST = 1
    ACK = 2
    NET_INFO_REQUEST = 3
    RATE_INFO = 4
    ASK_AUTH_REQUEST = 5
    AUTH_RESULT = 6
    CHANNEL_PRIORITY = 7
    LOCAL_SAS = 8
    LOCK_SCREEN_REQUEST = 9
    LOCK_SCREEN_ANSWER = 10
    CURTAIN_MODE_QUERY = 11
    PEER_INFO = 12
    RECORDED_DATA = 128
    RECORDED_CHANNEL_OPEN = 129
    RECORDED_CHANNEL_CLOSE = 130
    RECORDED_MARKER = 131
    RECORDED_END = 132


DATA_TYPES = (PacketType.DATA, PacketType.RECORDED_DATA)
MAX_DATA_PAYLOAD = 65536
MAX_CONTROL_PACKET = 8192
# A packet announcing more than this ends the connection before its
# payload is buffered (legitimate packets are at most 65,536 bytes).
MAX_PACKET_PAYLOAD = 16 << 20


@dataclasses.dataclass
class Packet:
    type: int
    channel: int
    payload: bytes
    timestamp: Optional[int] = None

    def encode(self):
        return encode_packet(self.type, self.channel, self.payload, self.timestamp)


def encode_packet(packet_type, channel, payload=b"", timestamp=None):
    if not 0 <= packet_type <= 0xFF:
        raise CodecError(OVERFLOW, f"packet type {packet_type}")
    if (packet_type >= 128) != (timestamp is not None):
        raise CodecError(FAILED, "a timestamp goes with the types from 128 on, and only with them")
    out = bytearray([packet_type])
    out += encode_varint(channel)
    if timestamp is not None:
        out += encode_varint(timestamp)
    out += encode_varint(len(payload))
    out += payload
    return bytes(out)


class PacketDecoder:
    """Incremental packet decoder: feed bytes, get whole packets once.

    A header varint with bits past 64, a negative length or one over
    `max_payload` raises CodecError(-4); the decoder is then unusable.
    Records completed before the failure ride on the error as `records`.
    """

    def __init__(self, max_payload=MAX_PACKET_PAYLOAD):
        self._buf = bytearray()
        self._max_payload = max_payload
        self._failure = None

    def pending(self):
        return len(self._buf)

    def _fail(self, error, out):
        self._failure = CodecError(OVERFLOW, f"bad packet header: {error.text}")
        self._failure.records = out
        raise self._failure

    def feed(self, data):
        if self._failure is not None:
            raise self._failure
        self._buf += data
        buf = self._buf
        out = []
        pos = 0
        try:
            while pos < len(buf):
                try:
                    packet_type = buf[pos]
                    channel, at = decode_varint(buf, pos + 1)
                    timestamp = None
                    if packet_type >= 128:
                        timestamp, at = decode_varint(buf, at)
                    length, at = decode_varint(buf, at)
                except CodecError as error:
                    if error.code == INSUFFICIENT_DATA:
                        break
                    self._fail(error, out)
                if length < 0 or length > self._max_payload:
                    self._fail(CodecError(OVERFLOW, f"length {length}"), out)
                if at + length > len(buf):
                    break
                out.append(Packet(packet_type, channel, bytes(buf[at:at + length]), timestamp))
                pos = at + length
        finally:
            del buf[:pos]
        return out


class Control(Coded):
    """Base of the control payloads.

    decode raises CodecError for a payload that does not parse (the
    receiver logs and drops such a packet); bytes after the last field
    are ignored.  Without KINDS of its own a control has no payload.
    """

    TYPE: ClassVar[int] = -1
    KINDS: ClassVar[Optional[tuple]] = ()

    def packet(self):
        return encode_packet(self.TYPE, 0, self.encode())


def _control(packet_type):
    return coded_dataclass("TYPE", packet_type)


ACKS_OFF = -1


@_control(PacketType.ACK_REQUEST)
class AckRequest(Control):
    """Interval in microseconds; -1 switches acknowledgements off."""

    interval: int = ACKS_OFF
    KINDS = ("varint",)


ACK_SIZE = 12


@_control(PacketType.ACK)
class Ack(Control):
    """Low 32 bits of: bytes received, time of the last received data, now.

    Times are microseconds of the acknowledging side's monotonic clock.
    """

    bytes_received: int = 0
    last_receive: int = 0
    send_time: int = 0

    def write(self, writer):
        writer.u32(self.bytes_received & 0xFFFFFFFF)
        writer.u32(self.last_receive & 0xFFFFFFFF)
        writer.u32(self.send_time & 0xFFFFFFFF)

    @classmethod
    def read(cls, reader):
        if reader.remaining() < ACK_SIZE:
            raise CodecError(INSUFFICIENT_DATA, f"acknowledgement of {reader.remaining()} bytes")
        return cls(reader.u32(), reader.u32(), reader.u32())


@_control(PacketType.NET_INFO_REQUEST)
class NetInfoRequest(Control):
    interval: int = 0
    KINDS = ("varint",)


@_control(PacketType.RATE_INFO)
class RateInfo(Control):
    rtt: int = 0
    rate: int = 0
    buffered: int = 0
    KINDS = ("varint", "varint", "varint")


@_control(PacketType.ASK_AUTH_REQUEST)
class AskAuthRequest(Control):
    """dictionary: the request dictionary or None (n = 0 on the wire)."""

    method: int = 0
    dictionary: Optional[dict] = None

    def write(self, writer):
        writer.varint(self.method)
        writer.bytes_(b"" if self.dictionary is None else plist_bytes(self.dictionary))

    @classmethod
    def read(cls, reader):
        method = reader.varint()
        count = reader.varint()
        dictionary = parse_plist_dict(reader.take(count)) if count > 0 else None
        return cls(method, dictionary)


@_control(PacketType.AUTH_RESULT)
class AuthResultPacket(Control):
    result: int = 0
    KINDS = ("varint",)


@_control(PacketType.CHANNEL_PRIORITY)
class ChannelPriority(Control):
    channel: int = 0
    priority: int = 5
    KINDS = ("varint", "u8")


@_control(PacketType.LOCAL_SAS)
class LocalSAS(Control):
    pass


@_control(PacketType.LOCK_SCREEN_REQUEST)
class LockScreenRequest(Control):
    """text None: no text field at all; "" travels as length 0."""

    flag: int = 0
    text: Optional[str] = None

    def write(self, writer):
        writer.u8(self.flag)
        if self.text is not None:
            writer.string(self.text)

    @classmethod
    def read(cls, reader):
        flag = reader.u8()
        text = None
        if reader.remaining():
            count = reader.varint()
            if count < 0:
                raise CodecError(OVERFLOW, f"negative text length {count}")
            try:
                text = reader.take(count).decode("utf-8")
            except UnicodeDecodeError:
                raise CodecError(FAILED, "lock-screen text is not UTF-8") from None
        return cls(flag, text)


@_control(PacketType.LOCK_SCREEN_ANSWER)
class LockScreenAnswer(Control):
    first: int = 0
    second: int = 0
    value: int = 0

    def write(self, writer):
        writer.u8(self.first)
        writer.u8(self.second)
        writer.varint(self.value)

    @classmethod
    def read(cls, reader):
        first, second = reader.u8(), reader.u8()
        return cls(first, second, reader.varint() if reader.remaining() else 0)


@_control(PacketType.CURTAIN_MODE_QUERY)
class CurtainModeQuery(Control):
    pass


@_control(PacketType.PEER_INFO)
class PeerInfo(Control):
    dictionary: dict = dataclasses.field(default_factory=dict)

    def write(self, writer):
        writer.out += plist_bytes(self.dictionary)

    @classmethod
    def read(cls, reader):
        dictionary = parse_plist_dict(reader.take(reader.remaining()))
        if dictionary is None:
            raise CodecError(FAILED, "Bad peer info")
        return cls(dictionary)


@_control(PacketType.RECORDED_CHANNEL_OPEN)
class RecordedChannelOpen(Control):
    channel: int = 0
    parameters: bytes = b""
    KINDS = ("varint", "bytes_")


@_control(PacketType.RECORDED_CHANNEL_CLOSE)
class RecordedChannelClose(Control):
    channel: int = 0
    KINDS = ("varint",)


@_control(PacketType.RECORDED_MARKER)
class RecordedMarker(Control):
    pass


@_control(PacketType.RECORDED_END)
class RecordedEnd(Control):
    pass


CONTROLS = [
    AckRequest, Ack, NetInfoRequest, RateInfo, AskAuthRequest,
    AuthResultPacket, ChannelPriority, LocalSAS, LockScreenRequest,
    LockScreenAnswer, CurtainModeQuery, PeerInfo, RecordedChannelOpen,
    RecordedChannelClose, RecordedMarker, RecordedEnd,
]

CONTROL_FOR_TYPE = {cls.TYPE: cls for cls in CONTROLS}


def decode_control(packet):
    """The payload object of a control packet.

    None for a type this protocol does not know (the receiver skips it);
    CodecError for a payload that does not parse.
    """
    cls = CONTROL_FOR_TYPE.get(packet.type)
    return None if cls is None else cls.decode(packet.payload)
