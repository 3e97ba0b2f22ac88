"""The printer channel: the desktop prints to the viewer.

Every printer message is one channel message (see `viewer.channel`):

    offset  size  field
    0       1     message type (unsigned byte)
    1       4     message number (int32, little-endian)
    5       rest  body, by type

Body parts: int32 little-endian; varint (zigzag); string (varint byte
count, UTF-8; a count of 0 or less reads as no string, None writes 0);
bytes (varint count, raw bytes; a count below 1 reads as no data).

    type  message            from    body
    0     ClientCaps         viewer  none
    1     ServerCaps         agent   varint count, that many varint types
    2     Printers           viewer  int32 count; per printer int32 id, string name, bytes data
    3     DriverStatusReq    viewer  none
    4     DriverStatus       agent   varint status
    5     InstallDriver      viewer  none
    6     InstallResult      agent   varint result
    10    CreateJob          agent   varint flags (1 format, 2 title), format?, title?
    11    CreateJobReply     viewer  int32 result (0 accepted), int32 job id
    20    WriteJob           agent   int32 job id, varint offset, varint length, the bytes
    21    WriteJobReply      viewer  int32 result
    30    CloseJob           agent   int32 job id
    31    CloseJobReply      viewer  none
    100   Error              agent   int32 code, string text

A reply (11, 21, 31) carries the message number of the request it answers.
A job goes one request at a time: create, the chunks at increasing offsets,
each after the reply to the one before, then close.
"""

import os
import struct
import threading
import time

from .channel import Reassembler, frame
from .errors import FAILED, INSUFFICIENT_DATA, OVERFLOW, CodecError
from .varint import decode_varint, encode_varint

CLIENT_CAPS, SERVER_CAPS, PRINTERS, DRIVER_STATUS_REQUEST, DRIVER_STATUS = 0, 1, 2, 3, 4
INSTALL_DRIVER, INSTALL_RESULT = 5, 6
CREATE_JOB, CREATE_JOB_REPLY, WRITE_JOB, WRITE_JOB_REPLY, CLOSE_JOB, CLOSE_JOB_REPLY = 10, 11, 20, 21, 30, 31
ERROR = 100

HEADER_SIZE = 5
FORMAT_FLAG, TITLE_FLAG = 1, 2
INT32_MIN, INT32_MAX = -(1 << 31), (1 << 31) - 1


class Reader:
    """Reads the body parts of one message; short input is -10."""

    def __init__(self, data, pos=0):
        self.data = bytes(data)
        self.pos = pos

    def remaining(self):
        return len(self.data) - self.pos

    def int32(self):
        if self.remaining() < 4:
            raise CodecError(INSUFFICIENT_DATA, "int32 cut short")
        value, = struct.unpack_from("<i", self.data, self.pos)
        self.pos += 4
        return value

    def varint(self):
        value, self.pos = decode_varint(self.data, self.pos)
        return value

    def _run(self, what):
        count = self.varint()
        if count <= 0:
            return None
        if count > self.remaining():
            raise CodecError(INSUFFICIENT_DATA, f"{what} of {count} bytes runs past the message")
        data = self.data[self.pos:self.pos + count]
        self.pos += count
        return data

    def string(self):
        data = self._run("string")
        if data is None:
            return None
        try:
            return data.decode("utf-8")
        except UnicodeDecodeError:
            raise CodecError(FAILED, "string is not UTF-8") from None

    def bytes(self):
        return self._run("bytes")


def _int32(value):
    if not INT32_MIN <= value <= INT32_MAX:
        raise CodecError(OVERFLOW, f"{value} does not fit int32")
    return struct.pack("<i", value)


def _string(text):
    if text is None:
        return encode_varint(0)
    data = text.encode("utf-8")
    return encode_varint(len(data)) + data


def _bytes(data):
    data = data or b""
    return encode_varint(len(data)) + bytes(data)


def encode(message_type, number, body=b""):
    """One message without its channel length prefix."""
    if not 0 <= message_type <= 255:
        raise CodecError(OVERFLOW, f"message type {message_type}")
    return bytes([message_type]) + _int32(number) + bytes(body)


# ---------------------------------------------------------------- bodies the viewer writes

def printers_body(printers):
    """printers: (id, name or None, data bytes or None) each."""
    body = bytearray(_int32(len(printers)))
    for printer_id, name, data in printers:
        body += _int32(printer_id) + _string(name) + _bytes(data)
    return bytes(body)


def create_reply_body(result, job_id):
    return _int32(result) + _int32(job_id)


def write_reply_body(result=0):
    return _int32(result)


# ---------------------------------------------------------------- messages the agent writes

class Message:
    """A decoded message: type, number and the body's fields by name."""

    def __init__(self, message_type, number, **fields):
        self.type = message_type
        self.number = number
        self.fields = fields

    def __getattr__(self, name):
        try:
            return self.__dict__["fields"][name]
        except KeyError:
            raise AttributeError(name) from None

    def __repr__(self):
        shown = {k: (f"<{len(v)} bytes>" if isinstance(v, bytes) else v) for k, v in self.fields.items()}
        return f"Message({self.type}, #{self.number}, {shown})"


def _server_caps(reader):
    count = reader.varint()
    if count < 0:
        raise CodecError(OVERFLOW, f"negative count {count}")
    return {"types": [reader.varint() for _ in range(count)]}


def _create_job(reader):
    flags = reader.varint()
    fields = {"flags": flags, "format": None, "title": None}
    if flags & FORMAT_FLAG:
        fields["format"] = reader.string()
    if flags & TITLE_FLAG:
        fields["title"] = reader.string()
    return fields


def _write_job(reader):
    job_id = reader.int32()
    offset = reader.varint()
    length = reader.varint()
    if offset < 0 or length < 0:
        raise CodecError(OVERFLOW, f"chunk at {offset} of {length} bytes")
    if length > reader.remaining():
        raise CodecError(INSUFFICIENT_DATA, f"chunk of {length} bytes, {reader.remaining()} there")
    data = reader.data[reader.pos:reader.pos + length]
    reader.pos += length
    return {"job_id": job_id, "offset": offset, "data": data}


_AGENT_BODIES = {
    SERVER_CAPS: _server_caps,
    DRIVER_STATUS: lambda reader: {"status": reader.varint()},
    INSTALL_RESULT: lambda reader: {"result": reader.varint()},
    CREATE_JOB: _create_job,
    WRITE_JOB: _write_job,
    CLOSE_JOB: lambda reader: {"job_id": reader.int32()},
    ERROR: lambda reader: {"code": reader.int32(), "text": reader.string()},
}


def decode(data):
    """A message the agent sends; raises CodecError (-10 when cut short, -1
    for a type the agent does not send)."""
    if len(data) < HEADER_SIZE:
        raise CodecError(INSUFFICIENT_DATA, f"printer message of {len(data)} bytes")
    message_type = data[0]
    number, = struct.unpack_from("<i", data, 1)
    body = _AGENT_BODIES.get(message_type)
    if body is None:
        raise CodecError(FAILED, f"printer message type {message_type} is not the agent's")
    return Message(message_type, number, **body(Reader(data, HEADER_SIZE)))


# ---------------------------------------------------------------- the client

class Job:
    """A job the agent created: its file, the bytes so far, and its end."""

    def __init__(self, job_id, title, document_format, path):
        self.job_id = job_id
        self.title = title
        self.format = document_format
        self.path = path
        self.size = 0
        self.offsets = []       # offset of every chunk, in arrival order
        self.closed = False
        self._file = open(path, "wb") if path else None
        self.data = bytearray() if path is None else None

    def write(self, offset, data):
        self.offsets.append(offset)
        if offset != self.size:
            raise CodecError(FAILED, f"job {self.job_id}: chunk at {offset}, {self.size} bytes so far")
        if self._file is not None:
            self._file.write(data)
        else:
            self.data += data
        self.size += len(data)

    def close(self):
        if self._file is not None:
            self._file.close()
            self._file = None
        self.closed = True


class PrinterClient:
    """The viewer's side of one printer channel of a `session.Session`.

    A thread of its own reads the channel's messages as they come and
    answers the agent's requests: a create with `create_result(message)`
    (0 by default; the job gets the next job id, from 1), every write with
    result 0 and the close, each after `delay` seconds. `hold` (a set of
    message types) holds back the replies to those requests until
    `release()`; a held request is kept in `held`. Jobs are saved as
    `save_dir/job-<id>.<format>` (kept in memory without a directory).

    `messages` lists every decoded message; `failures` what did not decode
    or broke the job order. Waits go through `wait`, on the connection's
    condition.
    """

    def __init__(self, steps, channel, save_dir=None, create_result=None, delay=0.0, hold=()):
        self.steps = steps
        self.conn = steps.conn
        self.channel = channel
        self.save_dir = save_dir
        self.create_result = create_result or (lambda message: 0)
        self.delay = delay
        self.hold = set(hold)
        self.held = []
        self.messages = []
        self.failures = []
        self.jobs = {}
        self.refused = []           # create requests answered with a non-zero result
        self._next_job_id = 1
        self._number = 0
        self._send_lock = threading.Lock()
        self._reassembler = Reassembler()
        self._consumed = 0
        self._stopped = False
        self._thread = threading.Thread(target=self._run, name=f"printer-{channel}", daemon=True)
        self._thread.start()

    # ------------------------------------------------------------ sending

    def send(self, message_type, body=b"", number=None):
        """Sends a message; its number (the next of this side's own unless
        given, as replies give the request's)."""
        with self._send_lock:
            if number is None:
                number = self._number
                self._number += 1
            self.steps.send_channel(self.channel, frame(encode(message_type, number, body)))
        return number

    def send_raw(self, message):
        """A message's bytes as given, framed."""
        self.steps.send_channel(self.channel, frame(message))

    def client_caps(self):
        self.send(CLIENT_CAPS)

    def printers(self, printers=((1, "Viewer printer", b"device"),)):
        self.send(PRINTERS, printers_body(list(printers)))

    def driver_status_request(self):
        self.send(DRIVER_STATUS_REQUEST)

    def install_driver(self):
        self.send(INSTALL_DRIVER)

    # ------------------------------------------------------------ waiting

    def wait(self, predicate, what, timeout=None):
        """Waits until predicate(self) is true; fails on the first failure."""
        def done(_conn):
            return bool(self.failures) or predicate(self) or self._stopped

        self.conn.wait_for(done, timeout=timeout or self.steps.timeout, what=what)
        if self.failures:
            raise AssertionError(f"printer channel: {self.failures}")
        if not predicate(self):
            raise AssertionError(f"printer channel ended before {what}")

    def next_of(self, message_type, after=0, what=None):
        """The first message of a type at index `after` or later."""
        def find(client):
            return next((msg for msg in client.messages[after:] if msg.type == message_type), None)

        self.wait(lambda client: find(client) is not None, what or f"printer message {message_type}")
        with self.conn._cond:
            return find(self)

    def of_type(self, message_type):
        with self.conn._cond:
            return [msg for msg in self.messages if msg.type == message_type]

    def closed_jobs(self):
        with self.conn._cond:
            return [job for job in self.jobs.values() if job.closed]

    # ------------------------------------------------------------ reading

    def stop(self):
        with self.conn._cond:
            self._stopped = True
            self.conn._cond.notify_all()
        self._thread.join(self.steps.timeout)

    def release(self):
        """Sends the held-back replies, in order, and holds nothing more."""
        with self.conn._cond:
            held, self.held = self.held, []
            self.hold.clear()
        for message in held:
            self._answer(message)

    def _run(self):
        while True:
            with self.conn._cond:
                self.conn._cond.wait_for(lambda: self._stopped or self.conn.closed or
                                         len(self.conn.channel_data.get(self.channel, b"")) > self._consumed)
                if self._stopped:
                    return
                data = bytes(self.conn.channel_data.get(self.channel, b"")[self._consumed:])
                self._consumed += len(data)
                if not data and self.conn.closed:
                    self._stopped = True
                    self.conn._cond.notify_all()
                    return
            try:
                units = self._reassembler.feed(data)
            except CodecError as error:
                units = error.records
                self._fail(f"channel framing: {error}")
            for unit in units:
                self._take(unit)

    def _fail(self, text):
        with self.conn._cond:
            self.failures.append(text)
            self.conn._cond.notify_all()

    def _take(self, unit):
        try:
            message = decode(unit)
        except CodecError as error:
            self._fail(f"message {unit[:16].hex()}...: {error}")
            return
        with self.conn._cond:
            self.messages.append(message)
            held = message.type in self.hold
            if held:
                self.held.append(message)
            self.conn._cond.notify_all()
        if not held:
            self._answer(message)

    def _answer(self, message):
        try:
            reply = self._handle(message)
        except (CodecError, OSError) as error:
            self._fail(f"{message!r}: {error}")
            return
        if reply is None:
            return
        if self.delay:
            time.sleep(self.delay)
        self.send(*reply, number=message.number)

    def _handle(self, message):
        """The reply (type, body) to an agent's request, or None."""
        if message.type == CREATE_JOB:
            result = self.create_result(message)
            if result != 0:
                with self.conn._cond:
                    self.refused.append(message)
                return CREATE_JOB_REPLY, create_reply_body(result, 0)
            with self.conn._cond:
                job_id = self._next_job_id
                self._next_job_id += 1
            path = None
            if self.save_dir is not None:
                extension = message.format if message.format and message.format.isalnum() else "bin"
                path = os.path.join(self.save_dir, f"job-{job_id}.{extension}")
            job = Job(job_id, message.title, message.format, path)
            with self.conn._cond:
                self.jobs[job_id] = job
            return CREATE_JOB_REPLY, create_reply_body(0, job_id)
        if message.type == WRITE_JOB:
            self._job(message).write(message.offset, message.data)
            return WRITE_JOB_REPLY, write_reply_body(0)
        if message.type == CLOSE_JOB:
            job = self._job(message)
            with self.conn._cond:
                job.close()
                self.conn._cond.notify_all()
            return CLOSE_JOB_REPLY, b""
        return None

    def _job(self, message):
        job = self.jobs.get(message.job_id)
        if job is None or job.closed:
            raise CodecError(FAILED, f"no open job {message.job_id}")
        return job
