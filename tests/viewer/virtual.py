"""Virtual sockets: stream connections multiplexed over one byte stream.

Frame (integers little-endian):

    0     u8    type
    1-2   u16   connection id (type 0: the id the requester chose)
    3-4   u16   payload length
    5...        payload

    type 0  connection request   payload: u16 target channel
         1  accepted             -
         2  rejected             -
         3  data                 1 to 65,531 bytes
         4  disconnect           -
         5  error                - (the id of the frame that caused it)

The connecting side picks the ids, counting from 1. After command 8 the
viewer connects to channel 0, where channel zero goes on; relays that are
not in place connect to channel 1. A viewer listens on nothing: a
connection request of the server is rejected.

An error frame from the peer, or a frame this side cannot take, fails
every connection (-1), as the server does.
"""

import struct
import threading

from .errors import CodecError, FAILED

HEADER = struct.Struct("<BHH")
REQUEST, ACCEPTED, REJECTED, DATA, DISCONNECT, ERROR = range(6)
MAX_DATA = 65531
REFUSED = -104
CHANNEL_ZERO, RELAY_CHANNEL = 0, 1

NEW, CONNECTING, CONNECTED, CLOSED, FAILED_STATE = "new", "connecting", "connected", "closed", "failed"


def frame(frame_type, connection_id, payload=b""):
    return HEADER.pack(frame_type, connection_id, len(payload)) + bytes(payload)


def data_frames(connection_id, data):
    data = memoryview(bytes(data))
    return b"".join(frame(DATA, connection_id, data[start:start + MAX_DATA])
                    for start in range(0, len(data), MAX_DATA))


class FrameReader:
    """Incremental frame parser: `push` bytes, `pull` (type, id, payload)."""

    def __init__(self):
        self._buf = bytearray()

    def push(self, data):
        self._buf += data

    def pending(self):
        return len(self._buf)

    def pull(self):
        if len(self._buf) < HEADER.size:
            return None
        frame_type, connection_id, length = HEADER.unpack_from(self._buf)
        if len(self._buf) < HEADER.size + length:
            return None
        payload = bytes(self._buf[HEADER.size:HEADER.size + length])
        del self._buf[:HEADER.size + length]
        return frame_type, connection_id, payload


class VirtualConnection:
    """One connection this side opened. Its received bytes go to `sink`
    (called on the reader thread) or, without one, into `received`."""

    def __init__(self, dispatcher, connection_id, channel):
        self.dispatcher = dispatcher
        self.id = connection_id
        self.channel = channel
        self.state = CONNECTING
        self.code = 0
        self.received = bytearray()
        self.sink = None

    def deliver(self, data):
        if self.sink is not None:
            self.sink(data)
        else:
            self.received += data

    def attach(self, sink):
        """From now on received bytes go to sink, those that came before it
        first (the peer may send as soon as it accepts)."""
        with self.dispatcher._cond:
            early, self.received = bytes(self.received), bytearray()
            self.sink = sink
            if early:
                sink(early)

    def send(self, data):
        self.dispatcher.send_data(self, data)

    def close(self):
        self.dispatcher.disconnect(self)


class Dispatcher:
    """The viewer's side of the multiplexer.

    write: sends bytes to the peer (the layers below, under the caller's
    send lock); cond: the condition every state change notifies. `push`
    and `pull` run on the reader thread: `pull` gives the next data of the
    channel-zero connection, the other frames are handled on the way.
    """

    def __init__(self, write, cond):
        self._write = write
        self._cond = cond
        self._frames = FrameReader()
        self._counter = 0
        self._lock = threading.Lock()
        self.connections = {}
        self.channel_zero = None
        self.failure = None
        self.log = []             # (frame type, id) of frames that matched nothing

    # -- sending

    def connect(self, channel):
        with self._lock:
            self._counter = (self._counter + 1) & 0xFFFF
            connection = VirtualConnection(self, self._counter, channel)
            self.connections[connection.id] = connection
        self._write(frame(REQUEST, connection.id, struct.pack("<H", channel)))
        return connection

    def open_channel_zero(self):
        self.channel_zero = self.connect(CHANNEL_ZERO)
        return self.channel_zero

    def send_data(self, connection, data):
        if connection.state != CONNECTED:
            raise ConnectionError(f"virtual connection {connection.id} is {connection.state}")
        if data:
            self._write(data_frames(connection.id, data))

    def wrap(self, data):
        """Channel-zero bytes as data frames (for the layers above)."""
        return data_frames(self.channel_zero.id, data) if data else b""

    def disconnect(self, connection):
        if connection.state == CONNECTED:
            self._set(connection, CLOSED)
            self._write(frame(DISCONNECT, connection.id))

    # -- receiving

    def push(self, data):
        self._frames.push(data)

    def pending(self):
        return self._frames.pending()

    def rest(self):
        raise CodecError(FAILED, "the multiplexer cannot be left")

    def _set(self, connection, state, code=0):
        with self._cond:
            connection.state = state
            connection.code = code
            self._cond.notify_all()

    def _note(self, frame_type, connection_id):
        with self._cond:
            self.log.append((frame_type, connection_id))
            self._cond.notify_all()

    def _fail_all(self, code, why):
        self.failure = CodecError(code, why)
        for connection in list(self.connections.values()):
            if connection.state in (CONNECTING, CONNECTED):
                self._set(connection, FAILED_STATE, code)
        raise self.failure

    def pull(self):
        while True:
            got = self._frames.pull()
            if got is None:
                return None
            frame_type, connection_id, payload = got
            connection = self.connections.get(connection_id)
            if frame_type == REQUEST:
                if len(payload) < 2:
                    self._fail_all(FAILED, "a connection request without its channel")
                self._write(frame(REJECTED, connection_id))
            elif frame_type in (ACCEPTED, REJECTED):
                if connection is None or connection.state != CONNECTING:
                    self._note(frame_type, connection_id)
                    self._write(frame(ERROR, connection_id))
                else:
                    self._set(connection, CONNECTED if frame_type == ACCEPTED else FAILED_STATE,
                              0 if frame_type == ACCEPTED else REFUSED)
            elif frame_type == DATA:
                if connection is None or connection.state != CONNECTED:
                    self._note(frame_type, connection_id)
                    self._write(frame(ERROR, connection_id))
                elif connection is self.channel_zero:
                    return payload
                else:
                    with self._cond:
                        connection.deliver(payload)
                        self._cond.notify_all()
            elif frame_type == DISCONNECT:
                if connection is not None and connection.state == CONNECTED:
                    self._set(connection, CLOSED)
                    del self.connections[connection_id]
                    if connection is self.channel_zero:
                        raise ConnectionError("the peer closed the channel-zero connection")
                else:
                    self._note(frame_type, connection_id)
            elif frame_type == ERROR:
                self._fail_all(FAILED, f"error frame from the peer for connection {connection_id}")
            else:
                self._note(frame_type, connection_id)
