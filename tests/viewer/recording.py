"""Session recording files: a reader and a writer.

    | greeting     | 15 bytes "VKP%03d.%03d.%03d" and a zero byte          |
    | records      | packets [u8 type][varint channel][varint timestamp]   |
    |              |         [varint length][payload], types 128 to 131    |
    | end record   | type 132 on channel 0, empty payload                  |
    | trailer body | varint 2, then a binary property list (a dictionary) |
    | trailer len  | u32 LE: the byte length of the trailer body           |

Timestamps are microseconds of the recording clock.  Record payloads:

    128 data      [varint message length][message] on the data's channel
    129 open      [varint channel][varint n][n bytes of open parameters], channel 0
    130 close     [varint channel], channel 0
    131 marker    empty, channel 0

The trailer dictionary holds what the recorder was given when it finished,
plus "duration": the clock at the end in milliseconds.

`read_recording` refuses what a player refuses (a bad greeting, a trailer
length that reaches into the greeting or past the file, a trailer version
other than 2, a trailer that is not a dictionary) with a RecordingError;
a record that runs past the records' area is an error too.  `Writer`
builds files with chosen timestamps, also broken ones for the refusals.
"""

import dataclasses
import plistlib
import struct
from typing import List

from . import channel
from .errors import CodecError, FAILED, INSUFFICIENT_DATA
from .packets import PacketType, RecordedChannelClose, RecordedChannelOpen, encode_packet
from .records import HELLO_SIZE, Hello, plist_bytes
from .varint import decode_varint, encode_varint

TRAILER_VERSION = 2
TRAILER_LENGTH_SIZE = 4
# Largest trailer a player takes; the dictionary is a few entries, and the
# length is read from the file before anything else.
MAX_TRAILER = 16 << 20
# The agent's result for a refused playback, and for a wrong trailer version.
PLAYBACK_REFUSED = -10143
BAD_TRAILER_VERSION = -10127

NAMES = {
    PacketType.RECORDED_DATA: "data",
    PacketType.RECORDED_CHANNEL_OPEN: "open",
    PacketType.RECORDED_CHANNEL_CLOSE: "close",
    PacketType.RECORDED_MARKER: "marker",
    PacketType.RECORDED_END: "end",
}


class RecordingError(CodecError):
    """A file a player refuses, or whose records do not parse.  `code` is
    the failing check's own code (-1, or -10127 for the trailer version)."""


@dataclasses.dataclass
class Record:
    type: int
    channel: int
    timestamp: int
    payload: bytes
    offset: int = 0  # in the file, for messages about it

    @property
    def name(self):
        return NAMES.get(self.type, f"type-{self.type}")

    def message(self):
        """The one channel message a data record carries, or None when its
        payload is not exactly one framed message."""
        try:
            length, at = decode_varint(self.payload)
        except CodecError:
            return None
        return self.payload[at:] if length == len(self.payload) - at else None

    def opened(self):
        """(channel, parameters) of an open record; CodecError when it does
        not parse."""
        body = RecordedChannelOpen.decode(self.payload)
        return body.channel, body.parameters

    def closed(self):
        return RecordedChannelClose.decode(self.payload).channel


@dataclasses.dataclass
class Recording:
    version: tuple
    records: List[Record]
    info: dict
    trailer_length: int
    # where the records end and the trailer begins
    trailer_offset: int

    def ended(self):
        return any(record.type == PacketType.RECORDED_END for record in self.records)

    def channel_stream(self, number):
        """The concatenated data payloads of one channel: its byte stream."""
        return b"".join(record.payload for record in self.records
                        if record.type == PacketType.RECORDED_DATA and record.channel == number)


def _refuse(text, code=FAILED):
    raise RecordingError(code, text)


def read_greeting(data):
    """(major, minor, patch) of the file's first 15 bytes."""
    if len(data) < HELLO_SIZE:
        _refuse(f"bad greeting: the file has {len(data)} bytes, the greeting alone takes {HELLO_SIZE}")
    try:
        hello = Hello.decode(data[:HELLO_SIZE])
    except CodecError as error:
        _refuse(f"bad greeting: {error.text} ({bytes(data[:HELLO_SIZE])!r})")
    return hello.major, hello.minor, hello.patch


def read_trailer(data):
    """(info, trailer length) from the end of the file."""
    size = len(data)
    if size < HELLO_SIZE + TRAILER_LENGTH_SIZE:
        _refuse(f"bad header: {size} bytes leave no room for the trailer length")
    (length,) = struct.unpack_from("<I", data, size - TRAILER_LENGTH_SIZE)
    room = size - TRAILER_LENGTH_SIZE - HELLO_SIZE
    if length > MAX_TRAILER:
        _refuse(f"bad header: trailer length {length} is over {MAX_TRAILER}")
    if length > room:
        _refuse(f"bad header: trailer length {length}, but only {room} bytes lie between the "
                "greeting and the length")
    body = data[size - TRAILER_LENGTH_SIZE - length:size - TRAILER_LENGTH_SIZE]
    try:
        version, at = decode_varint(body)
    except CodecError as error:
        _refuse(f"trailer version does not parse: {error.text}")
    if version != TRAILER_VERSION:
        _refuse(f"trailer version {version}, expected {TRAILER_VERSION}", BAD_TRAILER_VERSION)
    try:
        info = plistlib.loads(bytes(body[at:]), fmt=plistlib.FMT_BINARY)
    except Exception as error:  # plistlib raises many kinds for a malformed list
        _refuse(f"trailer is not a binary property list: {error}")
    if not isinstance(info, dict):
        _refuse(f"trailer holds a {type(info).__name__}, not a dictionary")
    return info, length


def read_records(data, start, end):
    """The packets in data[start:end]; a packet that runs past end, a
    malformed varint or a negative length is a RecordingError."""
    records = []
    pos = start
    while pos < end:
        try:
            packet_type = data[pos]
            number, at = decode_varint(data, pos + 1, end)
            timestamp = None
            if packet_type >= 128:
                timestamp, at = decode_varint(data, at, end)
            length, at = decode_varint(data, at, end)
        except CodecError as error:
            what = "ends inside its header" if error.code == INSUFFICIENT_DATA else error.text
            _refuse(f"record at offset {pos} {what}")
        if length < 0 or length > end - at:
            _refuse(f"record at offset {pos} announces {length} bytes, {end - at} remain before the trailer")
        records.append(Record(packet_type, number, timestamp, bytes(data[at:at + length]), pos))
        pos = at + length
    return records


def read_recording(data):
    version = read_greeting(data)
    info, length = read_trailer(data)
    trailer_offset = len(data) - TRAILER_LENGTH_SIZE - length
    records = read_records(data, HELLO_SIZE, trailer_offset)
    return Recording(version, records, info, length, trailer_offset)


def read_file(path):
    with open(path, "rb") as file:
        return read_recording(file.read())


def trailer_body(info, version=TRAILER_VERSION):
    return encode_varint(version) + plist_bytes(info)


class Writer:
    """Builds a recording in memory with the caller's timestamps.

    The record methods append in call order and nothing checks the order
    of the timestamps, so that a test may write any file; `finish` adds
    the end record (unless end=False) and the trailer.
    """

    def __init__(self, version=(1, 4, 0), greeting=None):
        self.out = bytearray(Hello(*version).encode() if greeting is None else greeting)
        self.last_timestamp = 0

    def record(self, packet_type, number, timestamp, payload=b""):
        self.out += encode_packet(packet_type, number, payload, timestamp)
        if timestamp is not None:
            self.last_timestamp = timestamp
        return self

    def data(self, number, message, timestamp):
        return self.record(PacketType.RECORDED_DATA, number, timestamp, channel.frame(message))

    def open(self, number, parameters, timestamp):
        return self.record(PacketType.RECORDED_CHANNEL_OPEN, 0, timestamp,
                           RecordedChannelOpen(number, bytes(parameters)).encode())

    def close(self, number, timestamp):
        return self.record(PacketType.RECORDED_CHANNEL_CLOSE, 0, timestamp,
                           RecordedChannelClose(number).encode())

    def marker(self, timestamp):
        return self.record(PacketType.RECORDED_MARKER, 0, timestamp)

    def finish(self, info=None, end=True, end_timestamp=None, duration=None,
               body=None, length=None):
        """The file's bytes.  "duration" defaults to the end's timestamp in
        whole milliseconds; `body` replaces the whole trailer body and
        `length` the length written after it (both for broken files)."""
        end_timestamp = self.last_timestamp if end_timestamp is None else end_timestamp
        if end:
            self.record(PacketType.RECORDED_END, 0, end_timestamp)
        if body is None:
            entries = dict(info or {})
            entries["duration"] = end_timestamp // 1000 if duration is None else duration
            body = trailer_body(entries)
        self.out += body
        self.out += struct.pack("<I", len(body) if length is None else length)
        return bytes(self.out)


def _hex(data):
    return data.hex() if data else "-"


def _plist_type(value):
    for kind, name in ((bool, "boolean"), (int, "integer"), (float, "real"), (str, "string"),
                       (bytes, "data"), (dict, "dictionary"), (list, "array")):
        if isinstance(value, kind):
            return name
    return type(value).__name__


def describe_record(record):
    """One dump line for a record (without its timestamp)."""
    head = f"{record.name} channel={record.channel}"
    try:
        if record.type == PacketType.RECORDED_DATA:
            message = record.message()
            if message is None:
                return f"{head} payload={_hex(record.payload)} (not one framed message)"
            return f"{head} length={len(message)} message={_hex(message)}"
        if record.type == PacketType.RECORDED_CHANNEL_OPEN:
            number, parameters = record.opened()
            return f"{head} opened={number} parameters={_hex(parameters)} {parameters!r}"
        if record.type == PacketType.RECORDED_CHANNEL_CLOSE:
            return f"{head} closed={record.closed()}"
    except CodecError as error:
        return f"{head} payload={_hex(record.payload)} (does not parse: {error.text})"
    if record.payload:
        return f"{head} payload={_hex(record.payload)}"
    return head


def dump(recording, out):
    print("VERSION %d.%d.%d" % recording.version, file=out)
    for record in recording.records:
        stamp = "-" if record.timestamp is None else record.timestamp
        print(f"RECORD {stamp} {describe_record(record)}", file=out)
    if not recording.ended():
        print("NO-END", file=out)
    print(f"TRAILER offset={recording.trailer_offset} length={recording.trailer_length}", file=out)
    for key in sorted(recording.info, key=str):
        value = recording.info[key]
        print(f"INFO {key} {_plist_type(value)} {value!r}", file=out)


def write_description(description):
    """A file from a JSON description:

        {"version": [1, 4, 0],
         "records": [{"type": "data", "channel": 2, "timestamp": 0, "message": "616263"},
                     {"type": "open", "channel": 3, "parameters": "564944454f", "timestamp": 5},
                     {"type": "close", "channel": 3, "timestamp": 9},
                     {"type": "marker", "timestamp": 10},
                     {"type": "end", "timestamp": 12}],
         "info": {"title": "demo"}, "duration": 1}

    Hex fields may be empty.  Without an "end" record the file has none;
    "duration" defaults to the last timestamp in whole milliseconds.
    """
    if not isinstance(description, dict):
        raise ValueError("the description is not a JSON object")
    writer = Writer(tuple(description.get("version", (1, 4, 0))))
    ended = None
    for index, item in enumerate(description.get("records", [])):
        try:
            kind = item["type"]
            timestamp = int(item["timestamp"])
            if ended is not None:
                raise ValueError("records after the end record")
            if kind == "data":
                writer.data(int(item["channel"]), bytes.fromhex(item.get("message", "")), timestamp)
            elif kind == "open":
                writer.open(int(item["channel"]), bytes.fromhex(item.get("parameters", "")), timestamp)
            elif kind == "close":
                writer.close(int(item["channel"]), timestamp)
            elif kind == "marker":
                writer.marker(timestamp)
            elif kind == "end":
                ended = timestamp
            else:
                raise ValueError(f"unknown type {kind!r}")
        except (KeyError, TypeError, ValueError, CodecError) as error:
            raise ValueError(f"record {index}: {error}") from None
    info = description.get("info", {})
    if not isinstance(info, dict):
        raise ValueError("info is not a JSON object")
    return writer.finish(info, end=ended is not None, end_timestamp=ended,
                         duration=description.get("duration"))
