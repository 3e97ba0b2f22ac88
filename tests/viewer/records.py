"""Channel-zero command numbers and their payload records.

Field kinds (fixed-width integers little-endian):

    u8, u16, i32      one, two, four bytes
    varint            zigzag varint of a signed 64-bit value
    string            varint byte count, UTF-8 bytes; count <= 0 is an
                      absent string (None) and consumes nothing more
    bytes             varint byte count (negative fails with -4), bytes
    varint list       varint count, then that many varints
    fixed array       a fixed number of raw bytes
    property list     a bytes field holding a binary property list

Every record encodes to and decodes from the bare payload; `decode`
raises CodecError (-10 a field running past the payload, -4 a negative
count or an over-long body, -1 a malformed greeting).  Bytes after the
last field are left alone.
"""

import dataclasses
import plistlib
import re
import struct
from typing import ClassVar, List, Optional

from .errors import CodecError, FAILED, INSUFFICIENT_DATA, NOT_IMPLEMENTED, OVERFLOW
from .varint import decode_varint, encode_varint


class Command:
    HELLO = 0
    HELLO_ANSWER = 1
    START_RELAY = 2
    RELAY_ANSWER = 3
    START_ENCRYPTION = 6
    ENCRYPTION_ANSWER = 7
    START_DISPATCHER = 8
    DISPATCHER_ANSWER = 9
    START_MULTICHANNEL = 10
    INTENT = 11
    AUTH_METHODS = 12
    AUTH_CHOICE = 13
    DH_CHALLENGE = 14
    DH_RESPONSE = 15
    AUTH_RESULT = 16
    DH_RESPONSE2 = 17
    START_ENCRYPTION2 = 18
    ENCRYPTION_ANSWER2 = 19
    CLIENT_INFO = 40
    SERVER_INFO = 41
    SESSION_LIST_REQUEST = 42
    SESSION_LIST = 43
    SELECT_SESSION = 44
    SELECT_ANSWER = 45
    OPEN_CHANNEL = 50
    OPEN_ANSWER = 51
    CLOSE_CHANNEL = 52
    DISCONNECT = 53
    NETWORK_INFO = 60
    PONG = 61
    PING = 62
    ERROR = 101


# Commands that carry no payload at all.
NO_PAYLOAD = frozenset({
    Command.START_DISPATCHER, Command.START_MULTICHANNEL,
    Command.SESSION_LIST_REQUEST, Command.PONG, Command.PING,
})


class Reader:
    """Reads fields from one payload; every overrun is -10."""

    def __init__(self, data):
        self.data = bytes(data)
        self.pos = 0

    def remaining(self):
        return len(self.data) - self.pos

    def take(self, count):
        if count > self.remaining():
            raise CodecError(INSUFFICIENT_DATA, "Insufficient data")
        start = self.pos
        self.pos += count
        return self.data[start:self.pos]

    def u8(self):
        return self.take(1)[0]

    def u16(self):
        return struct.unpack("<H", self.take(2))[0]

    def i32(self):
        return struct.unpack("<i", self.take(4))[0]

    def u32(self):
        return struct.unpack("<I", self.take(4))[0]

    def varint(self):
        value, self.pos = decode_varint(self.data, self.pos)
        return value

    def string(self):
        count = self.varint()
        if count <= 0:
            return None
        try:
            return self.take(count).decode("utf-8")
        except UnicodeDecodeError as error:
            raise CodecError(FAILED, f"string is not UTF-8: {error}") from None

    def bytes_(self):
        count = self.varint()
        if count < 0:
            raise CodecError(OVERFLOW, f"negative byte count {count}")
        return self.take(count)

    def varint_list(self):
        count = self.varint()
        if count < 0:
            raise CodecError(OVERFLOW, f"negative list count {count}")
        # the count never sizes anything: each element must be there
        return [self.varint() for _ in range(count)]


class Writer:
    def __init__(self):
        self.out = bytearray()

    def _pack(self, fmt, value, lo, hi):
        if not lo <= value <= hi:
            raise CodecError(OVERFLOW, f"{value} out of range for {fmt}")
        self.out += struct.pack(fmt, value)

    def u8(self, value):
        self._pack("<B", value, 0, 0xFF)

    def u16(self, value):
        self._pack("<H", value, 0, 0xFFFF)

    def i32(self, value):
        self._pack("<i", value, -(1 << 31), (1 << 31) - 1)

    def u32(self, value):
        self._pack("<I", value, 0, 0xFFFFFFFF)

    def varint(self, value):
        self.out += encode_varint(value)

    def string(self, text):
        if text is None:
            self.varint(0)
            return
        data = text.encode("utf-8")
        self.varint(len(data))
        self.out += data

    def bytes_(self, data):
        self.varint(len(data))
        self.out += data

    def varint_list(self, values):
        self.varint(len(values))
        for value in values:
            self.varint(value)

    def fixed(self, data, size):
        if len(data) != size:
            raise CodecError(OVERFLOW, f"fixed array of {len(data)} bytes, expected {size}")
        self.out += data


class Coded:
    """A value coded as one payload: encode() -> bytes, decode(payload).

    A class whose payload is its fields in order, each of one kind, names
    the kinds (the Reader and Writer method names) in KINDS; the others
    override write and read.
    """

    KINDS: ClassVar[Optional[tuple]] = None

    def encode(self):
        writer = Writer()
        self.write(writer)
        return bytes(writer.out)

    @classmethod
    def decode(cls, payload):
        return cls.read(Reader(payload))

    def write(self, writer):
        if self.KINDS is None:
            raise CodecError(NOT_IMPLEMENTED, "Not implemented")
        for field, kind in zip(dataclasses.fields(self), self.KINDS):
            getattr(writer, kind)(getattr(self, field.name))

    @classmethod
    def read(cls, reader):
        if cls.KINDS is None:
            raise CodecError(NOT_IMPLEMENTED, "Not implemented")
        return cls(*(getattr(reader, kind)() for kind in cls.KINDS))


def coded_dataclass(attribute, value):
    """Class decorator: a dataclass with a class constant set (command
    numbers, packet type)."""
    def wrap(cls):
        cls = dataclasses.dataclass(cls)
        setattr(cls, attribute, value)
        return cls
    return wrap


class Record(Coded):
    """Base of the channel-zero payload records."""

    COMMANDS: ClassVar[tuple] = ()


def _record(*commands):
    return coded_dataclass("COMMANDS", commands)


HELLO_SIZE = 15
_HELLO_TEXT = re.compile(rb"([0-9]+)\.([0-9]+)\.([0-9]+)")


@_record(Command.HELLO, Command.HELLO_ANSWER)
class Hello(Record):
    major: int = 1
    minor: int = 4
    patch: int = 0

    def write(self, writer):
        for number in (self.major, self.minor, self.patch):
            if not 0 <= number <= 999:
                # a wider number would change the greeting's fixed size
                raise CodecError(OVERFLOW, f"version number {number} needs more than three digits")
        writer.out += b"VKP%03d.%03d.%03d\0" % (self.major, self.minor, self.patch)

    @classmethod
    def read(cls, reader):
        data = reader.take(reader.remaining())
        if len(data) != HELLO_SIZE:
            raise CodecError(FAILED, f"greeting of {len(data)} bytes")
        if data[:3] != b"VKP":
            raise CodecError(FAILED, "greeting does not start with VKP")
        match = _HELLO_TEXT.fullmatch(data[3:].split(b"\0", 1)[0])
        if match is None:
            raise CodecError(FAILED, "greeting version does not parse")
        return cls(*(int(group) for group in match.groups()))


@_record(Command.START_RELAY)
class StartRelay(Record):
    encryption: int = 0
    in_place: int = 0
    port: int = 0
    KINDS = ("u8", "u8", "u16")


@_record(Command.RELAY_ANSWER)
class RelayAnswer(Record):
    result: int = 0
    encrypted: int = 0
    KINDS = ("i32", "u8")


@_record(Command.START_ENCRYPTION, Command.START_ENCRYPTION2)
class StartEncryption(Record):
    encryption: int = 1
    KINDS = ("u8",)


@_record(Command.ENCRYPTION_ANSWER, Command.ENCRYPTION_ANSWER2)
class EncryptionAnswer(Record):
    result: int = 0
    reserved: int = 0
    KINDS = ("i32", "u8")


@_record(Command.DISPATCHER_ANSWER)
class DispatcherAnswer(Record):
    result: int = 0
    KINDS = ("i32",)


INTENT_REMOTE_CONTROL = 101
INTENT_FILE_TRANSFER = 102


@_record(Command.INTENT)
class Intent(Record):
    data: bytes = bytes([INTENT_REMOTE_CONTROL])

    KINDS = ("bytes_",)

    @property
    def intent(self):
        return self.data[0] if self.data else None


@_record(Command.AUTH_METHODS)
class AuthMethods(Record):
    methods: bytes = b""
    KINDS = ("bytes_",)


@_record(Command.AUTH_CHOICE)
class AuthChoice(Record):
    method: int = 0
    KINDS = ("u8",)


@_record(Command.DH_CHALLENGE)
class DHChallenge(Record):
    """Numbers as big-endian byte strings of the key length L."""

    generator: int = 2
    prime: bytes = b""
    public: bytes = b""

    def write(self, writer):
        length = len(self.prime)
        if len(self.public) > length:
            raise CodecError(OVERFLOW, "public value longer than the prime")
        writer.u16(self.generator)
        writer.u16(length)
        writer.out += self.prime
        writer.out += self.public.rjust(length, b"\0")

    @classmethod
    def read(cls, reader):
        generator = reader.u16()
        length = reader.u16()
        return cls(generator, reader.take(length), reader.take(length))


DH_HALF = 128


@_record(Command.DH_RESPONSE)
class DHResponse(Record):
    ciphertext: bytes = bytes(DH_HALF)
    public: bytes = bytes(DH_HALF)

    def write(self, writer):
        writer.fixed(self.ciphertext, DH_HALF)
        writer.fixed(self.public, DH_HALF)

    @classmethod
    def read(cls, reader):
        return cls(reader.take(DH_HALF), reader.take(DH_HALF))


DH_RESPONSE2_MAX = 0xFFFF


@_record(Command.DH_RESPONSE2)
class DHResponse2(Record):
    body: bytes = b""

    def write(self, writer):
        if len(self.body) > DH_RESPONSE2_MAX:
            raise CodecError(OVERFLOW, f"body of {len(self.body)} bytes")
        writer.bytes_(self.body)

    @classmethod
    def read(cls, reader):
        count = reader.varint()
        if count < 0 or count > DH_RESPONSE2_MAX:
            raise CodecError(OVERFLOW, f"body count {count}")
        return cls(reader.take(count))


TOKEN_SIZE = 64


@_record(Command.AUTH_RESULT)
class AuthResult(Record):
    """token: 64 bytes or None; text: None when absent.

    An empty text travels as text flag 1 and count 0 and reads back as
    None.
    """

    result: int = 0
    token: Optional[bytes] = None
    text: Optional[str] = None

    def write(self, writer):
        writer.i32(self.result)
        writer.u8(0 if self.token is None else 1)
        if self.token is not None:
            writer.fixed(self.token, TOKEN_SIZE)
        writer.u8(0 if self.text is None else 1)
        if self.text is not None:
            writer.string(self.text)

    @classmethod
    def read(cls, reader):
        result = reader.i32()
        token = reader.take(TOKEN_SIZE) if reader.u8() else None
        text = None
        if reader.remaining() and reader.u8():
            text = reader.string()
        return cls(result, token, text)


@_record(Command.CLIENT_INFO)
class ClientInfo(Record):
    """The fields after the two strings are each read only while bytes remain.

    The encoder always writes all five fields.
    """

    platform: Optional[str] = None
    version: Optional[str] = None
    options: List[int] = dataclasses.field(default_factory=list)
    extra: Optional[str] = None
    commands: List[int] = dataclasses.field(default_factory=list)

    def write(self, writer):
        writer.string(self.platform)
        writer.string(self.version)
        writer.varint_list(self.options)
        writer.string(self.extra)
        writer.varint_list(self.commands)

    @classmethod
    def read(cls, reader):
        record = cls(reader.string(), reader.string())
        if reader.remaining():
            record.options = reader.varint_list()
        if reader.remaining():
            record.extra = reader.string()
        if reader.remaining():
            record.commands = reader.varint_list()
        return record


SERVER_COMMANDS = [50, 52, 42, 44, 53, 62]


@_record(Command.SERVER_INFO)
class ServerInfo(Record):
    platform: Optional[str] = None
    version: Optional[str] = None
    options: List[int] = dataclasses.field(default_factory=list)
    commands: List[int] = dataclasses.field(default_factory=lambda: list(SERVER_COMMANDS))

    def write(self, writer):
        writer.string(self.platform)
        writer.string(self.version)
        writer.varint_list(self.options)
        writer.varint_list(self.commands)

    @classmethod
    def read(cls, reader):
        record = cls(reader.string(), reader.string(), [], [])
        if reader.remaining():
            record.options = reader.varint_list()
        if reader.remaining():
            record.commands = reader.varint_list()
        return record


def parse_plist_dict(data):
    """The dictionary of a binary property list, None for anything else."""
    try:
        value = plistlib.loads(bytes(data), fmt=plistlib.FMT_BINARY)
    except Exception:  # any malformed list: plistlib raises many kinds
        return None
    return value if isinstance(value, dict) else None


def plist_bytes(dictionary):
    return plistlib.dumps(dictionary, fmt=plistlib.FMT_BINARY)


@_record(Command.SESSION_LIST)
class SessionList(Record):
    """sessions: a list of session dictionaries, None when the answer had none."""

    sessions: Optional[list] = None

    def write(self, writer):
        writer.bytes_(plist_bytes({"sessions": list(self.sessions or [])}))

    @classmethod
    def read(cls, reader):
        dictionary = parse_plist_dict(reader.bytes_())
        sessions = dictionary.get("sessions") if dictionary is not None else None
        return cls(sessions if isinstance(sessions, list) else None)


@_record(Command.SELECT_SESSION)
class SelectSession(Record):
    session_id: Optional[str] = None
    KINDS = ("string",)


@_record(Command.SELECT_ANSWER)
class SelectAnswer(Record):
    result: int = 0
    KINDS = ("varint",)


@_record(Command.OPEN_CHANNEL)
class OpenChannel(Record):
    channel: int = 0
    parameters: bytes = b""
    KINDS = ("varint", "bytes_")


@_record(Command.OPEN_ANSWER)
class OpenAnswer(Record):
    channel: int = 0
    result: int = 0
    KINDS = ("varint", "varint")


@_record(Command.CLOSE_CHANNEL)
class CloseChannel(Record):
    channel: int = 0
    KINDS = ("varint",)


@_record(Command.DISCONNECT)
class Disconnect(Record):
    reason: int = 0
    KINDS = ("varint",)


@_record(Command.NETWORK_INFO)
class NetworkInfo(Record):
    available: int = 0
    rtt: int = 0
    KINDS = ("i32", "varint")


@_record(Command.ERROR)
class Error(Record):
    code: int = 0
    text: Optional[str] = None
    KINDS = ("varint", "string")


RECORDS = [
    Hello, StartRelay, RelayAnswer, StartEncryption, EncryptionAnswer,
    DispatcherAnswer, Intent, AuthMethods, AuthChoice, DHChallenge,
    DHResponse, AuthResult, DHResponse2, ClientInfo, ServerInfo,
    SessionList, SelectSession, SelectAnswer, OpenChannel, OpenAnswer,
    CloseChannel, Disconnect, NetworkInfo, Error,
]

RECORD_FOR_COMMAND = {command: cls for cls in RECORDS for command in cls.COMMANDS}

ALL_COMMANDS = sorted(set(RECORD_FOR_COMMAND) | NO_PAYLOAD)


def decode_command(command, payload):
    """The record of a command's payload; None for a command without one.

    Raises CodecError for a payload that does not decode, and for an
    unknown command number or bytes after a payload-less command (-1).
    """
    if command in NO_PAYLOAD:
        if payload:
            raise CodecError(FAILED, f"command {command} carries no payload")
        return None
    cls = RECORD_FOR_COMMAND.get(command)
    if cls is None:
        raise CodecError(FAILED, f"unknown command {command}")
    return cls.decode(payload)
