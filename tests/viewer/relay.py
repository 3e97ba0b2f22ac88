"""The bytes of a relay to a local service, and an RFB client's first steps.

A `Pipe` carries a relay's bytes: over the viewer's own connection (in
place) or over a virtual connection on channel 1. With the relay's
encryption (type 1, when the answer says so) both directions are fresh
AES-CBC record streams under the stream key, started at the relay.

`rfb_handshake` runs the start of the remote-framebuffer protocol through a
pipe: protocol version, security type 1 (none), ClientInit (shared) and
ServerInit, from which the desktop's size and name come.
"""

import struct
import threading
import time

from .crypt import RecordReader, RecordWriter


class Pipe:
    """send: writes bytes below (thread-safe); cond: the condition that
    received bytes and closes notify; closed: whether the way below ended.
    Received bytes go to `sink` (on the reader thread) or into `buffer`."""

    def __init__(self, send, cond, closed, key=None):
        self._send = send
        self._cond = cond
        self._closed = closed
        self._reader = RecordReader(key) if key else None
        self._writer = RecordWriter(key) if key else None
        self._write_lock = threading.Lock()
        self.encrypted = key is not None
        self.buffer = bytearray()
        self.sink = None
        self.received = 0

    def feed(self, data):
        if self._reader is not None:
            self._reader.push(data)
            pieces = []
            while (piece := self._reader.pull()) is not None:
                pieces.append(piece)
            data = b"".join(pieces)
        if not data:
            return
        with self._cond:
            self.received += len(data)
            if self.sink is not None:
                self.sink(data)
            else:
                self.buffer += data
            self._cond.notify_all()

    def send(self, data):
        with self._write_lock:
            self._send(self._writer.encrypt(data) if self._writer is not None else bytes(data))

    @property
    def closed(self):
        return self._closed()

    def read(self, count, timeout=60.0):
        """Exactly `count` bytes; ConnectionError when the relay ends first."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while len(self.buffer) < count:
                if self._closed():
                    raise ConnectionError(f"relay ended with {len(self.buffer)} of {count} bytes")
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError(f"{count} bytes not relayed within {timeout} s")
                self._cond.wait(left)
            data = bytes(self.buffer[:count])
            del self.buffer[:count]
            return data


class RFBFailure(Exception):
    pass


SECURITY_NONE = 1


def _reason(pipe, timeout):
    (length,) = struct.unpack(">I", pipe.read(4, timeout))
    return pipe.read(length, timeout).decode("utf-8", "replace")


def rfb_handshake(pipe, timeout=60.0, shared=True):
    """dict with version, width, height and name of the server's
    ServerInit, after a handshake without authentication."""
    greeting = pipe.read(12, timeout)
    if not greeting.startswith(b"RFB ") or greeting[7:8] != b"." or greeting[11:] != b"\n":
        raise RFBFailure(f"not an RFB greeting: {greeting!r}")
    try:
        major, minor = int(greeting[4:7]), int(greeting[8:11])
    except ValueError:
        raise RFBFailure(f"not an RFB greeting: {greeting!r}") from None
    if (major, minor) < (3, 3):
        raise RFBFailure(f"RFB version {major}.{minor} is too old")
    version = min((major, minor), (3, 8))
    if version[1] not in (3, 7, 8):
        version = (3, 3) if version < (3, 7) else (3, 7)
    pipe.send(b"RFB %03d.%03d\n" % version)
    if version == (3, 3):
        (security,) = struct.unpack(">I", pipe.read(4, timeout))
        if security == 0:
            raise RFBFailure(f"refused: {_reason(pipe, timeout)}")
        if security != SECURITY_NONE:
            raise RFBFailure(f"the server asks for security type {security}")
    else:
        count = pipe.read(1, timeout)[0]
        if count == 0:
            raise RFBFailure(f"refused: {_reason(pipe, timeout)}")
        types = pipe.read(count, timeout)
        if SECURITY_NONE not in types:
            raise RFBFailure(f"security types {list(types)} without 'none'")
        pipe.send(bytes([SECURITY_NONE]))
        if version == (3, 8):
            (result,) = struct.unpack(">I", pipe.read(4, timeout))
            if result != 0:
                raise RFBFailure(f"security result {result}: {_reason(pipe, timeout)}")
    pipe.send(bytes([1 if shared else 0]))
    width, height = struct.unpack(">HH", pipe.read(4, timeout))
    pipe.read(16, timeout)                       # pixel format
    name = _reason(pipe, timeout)
    return {"version": version, "width": width, "height": height, "name": name}
