"""A viewer-side connection over a connected socket.

One reader thread takes the socket's bytes apart: channel-zero commands
(in the fixed or varint framing, directly on the stream or inside
channel 0 of multichannel packets), channel bytes, and control packets.
It answers the peer's acknowledgement requests on its own, the way the
agent's reader does: after every wait, when acknowledgements are on with
a positive interval and more than the interval has passed since the last
one, it sends the low 32 bits of the received data bytes, of the time of
the last data packet and of now (microseconds, monotonic clock).

Everything received is kept on the object, under one condition that
`wait_for` waits on; sends may come from any thread and are written whole,
one packet at a time.

A connection may change framing on the way, as a viewer's does: after
the greeting (`expect_varint_after` arms the reader to switch right after
the peer's answer, `switch_send_framing` the sending side) and at the
multichannel switch (`start_multichannel`).  With `answer_pings` every
ping (62) of the peer is answered by a pong (61) from the reader.

Below the records the stream may change as well, each time right after
an answer of the peer (`on_command` arms the change, so that bytes behind
the answer in the same read already go the new way):

    base       the socket, or the channel-zero connection of the virtual
               multiplexer once it runs (`add_dispatcher`)
    wrappers   AES-CBC record streams (`add_encryption`), dropped again
               when the base changes or a relay takes the base over
    top        channel-zero records, multichannel packets, or the bytes of
               a relay in place (`start_relay`)
"""

import fcntl
import select
import socket
import struct
import termios
import threading
import time

from .crypt import RecordReader, RecordWriter
from .errors import FAILED, INCOMPLETE, CodecError
from .framing import decoder_for, encoder_for
from .packets import (
    ACKS_OFF, DATA_TYPES, MAX_CONTROL_PACKET, MAX_DATA_PAYLOAD, Ack,
    AckRequest, PacketDecoder, PacketType, decode_control, encode_packet,
)
from .records import Command, Record
from .virtual import Dispatcher

FRAMINGS = ("fixed", "varint", "multichannel")
_READ_SIZE = 65536


def monotonic_microseconds():
    return time.monotonic_ns() // 1000


class Connection:
    """framing: "fixed", "varint" or "multichannel" (packets from the first
    byte; channel-zero records inside them in `command_framing`, fixed
    unless told otherwise).
    """

    def __init__(self, sock, framing, command_framing=None, clock=monotonic_microseconds,
                 answer_pings=False):
        if framing not in FRAMINGS:
            raise ValueError(f"unknown framing {framing!r}")
        self.multichannel = framing == "multichannel"
        if command_framing is None:
            command_framing = "fixed" if self.multichannel else framing
        self.command_framing = command_framing
        self._sock = sock
        self._clock = clock
        self._frame = encoder_for(command_framing)
        self._command_decoder = decoder_for(command_framing)
        self._packet_decoder = PacketDecoder() if self.multichannel else None
        self._send_lock = threading.RLock()
        self._write_closed = False
        self._cond = threading.Condition()
        self._running = threading.Event()
        self._running.set()
        self._thread = None
        self.answer_pings = answer_pings
        self._switch_after = None     # command after which the reader takes varint framing
        self._actions = {}            # command -> action(payload, rest) run on the reader
        self._layers = []             # reading, bottom to top: push, pull, rest, pending
        self._writers = []            # sending, bottom to top: bytes -> bytes for the layer below
        self._base = 0                # how many layers form the base (the multiplexer)
        self.dispatcher = None
        self.relay = None             # the in-place relay's pipe, once the base is relayed

        # received, guarded by _cond
        self.commands = []            # (command, payload) in arrival order
        self.channel_data = {}        # channel -> bytearray
        self.arrivals = []            # (channel, length) of every data packet
        self.controls = []            # decoded control payloads in order
        self.acks_received = []       # Ack objects from the peer
        self.malformed = []           # (packet, CodecError) dropped controls
        self.unknown = []             # packets of types this viewer does not know
        self.received_bytes = 0       # payload bytes of data packets, channel 0 included
        self.last_receive = 0
        self.closed = False
        self.error = None             # CodecError or OSError that ended reading
        self.pings_answered = 0

        # acknowledgements this side sends
        self.ack_interval = None      # None until the peer asks
        self.acks_sent = []
        self._last_ack = 0

        # sent
        self.sent_data_bytes = 0      # payload bytes of data packets sent
        self.sent_command_payload = 0

    # ----------------------------------------------------------- life

    def start(self):
        self._thread = threading.Thread(target=self._read_loop, name="viewer-reader", daemon=True)
        self._thread.start()
        return self

    def pause_reading(self):
        self._running.clear()

    def resume_reading(self):
        self._running.set()

    def close(self, timeout=60.0):
        """Ends the sending side and waits until the peer closes its own."""
        self.shut_write()
        self.resume_reading()
        if self._thread is not None:
            self._thread.join(timeout)
            if self._thread.is_alive():
                raise TimeoutError("peer did not close the connection")
        self._sock.close()

    def shut_write(self):
        """Ends the sending side only; reading goes on."""
        with self._send_lock:
            self._write_closed = True
            try:
                self._sock.shutdown(socket.SHUT_WR)
            except OSError:
                pass

    def abort(self):
        try:
            self._sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.resume_reading()
        if self._thread is not None:
            self._thread.join()
        self._sock.close()

    def unsent_bytes(self):
        """Bytes written to the socket that the peer's side has not taken yet."""
        return struct.unpack("i", fcntl.ioctl(self._sock, termios.TIOCOUTQ, b"\0\0\0\0"))[0]

    def wait_for(self, predicate, timeout=60.0, what="condition"):
        """Waits until predicate(self) holds; raises when reading ended first
        or the time runs out (a hang guard, not a timing check)."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while not predicate(self):
                if self.closed:
                    raise ConnectionError(f"connection ended before {what}: {self.error!r}")
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError(f"no {what} within {timeout} s")
                self._cond.wait(left)

    # ----------------------------------------------------------- framing

    def expect_varint_after(self, command):
        """The reader decodes the records after the next `command` record in
        the varint framing (arm it before sending what the peer answers)."""
        if self.command_framing != "fixed":
            raise ValueError("only the fixed framing switches to the varint one")
        self._switch_after = command

    # ----------------------------------------------------------- streams

    def on_command(self, command, action):
        """Runs action(payload, rest) on the reader when the next `command`
        record arrives, before anyone waiting sees the record. rest: the
        bytes behind the record, undecoded; an action that returns true has
        taken them (the stream changes there), else they are decoded as
        records. Only in the single-stream modes."""
        if self.multichannel:
            raise ValueError("the stream changes only before multichannel mode")
        self._actions[command] = action

    def _drop_wrappers(self, rest):
        """Removes the encryption above the base; the base's bytes behind
        the last record they decrypted."""
        wrappers = self._layers[self._base:]
        if wrappers and rest:
            raise CodecError(FAILED, f"{len(rest)} decrypted bytes behind the last record of the stream")
        raw = wrappers[0].rest() if wrappers else rest
        with self._send_lock:
            del self._layers[self._base:]
            del self._writers[self._base:]
        return raw

    def add_encryption(self, key, rest=b""):
        """Record streams under `key` from here on, both ways (on the reader
        thread, from an action)."""
        reader = RecordReader(key)
        reader.push(rest)
        with self._send_lock:
            self._layers.append(reader)
            self._writers.append(RecordWriter(key).encrypt)
        return True

    def add_dispatcher(self, rest=b""):
        """The multiplexer over the base; channel zero goes on in its
        channel-zero connection (asked for here; wait for `CONNECTED`
        before sending). Any encryption is left behind."""
        if self.dispatcher is not None:
            raise CodecError(FAILED, "the multiplexer runs already")
        raw = self._drop_wrappers(rest)
        with self._send_lock:
            below = len(self._writers)
            self.dispatcher = Dispatcher(lambda data: self._send(data, below), self._cond)
            self._layers.append(self.dispatcher)
            self._writers.append(self.dispatcher.wrap)
            self._base = len(self._layers)
            self.dispatcher.open_channel_zero()
        self.dispatcher.push(raw)
        return True

    def start_relay(self, pipe, rest=b""):
        """Hands the base to a relay in place: every later byte goes to
        `pipe.feed`; `send_relay` sends. Any encryption is left behind."""
        raw = self._drop_wrappers(rest)
        self.relay = pipe
        if raw:
            pipe.feed(raw)
        return True

    def send_relay(self, data):
        with self._send_lock:
            self._sock.sendall(self._down(bytes(data)))

    def switch_send_framing(self, framing):
        with self._send_lock:
            self._frame = encoder_for(framing)

    def start_multichannel(self):
        """Sends command 10 and from then on speaks multichannel packets both
        ways, channel-zero records keeping the current framing.  The peer
        sends nothing unasked before it, and its first packet (an
        acknowledgement request) may follow at once: the reader takes
        packets before the command leaves."""
        if self.multichannel:
            raise ValueError("already multichannel")
        with self._send_lock:
            if self._command_decoder.pending():
                raise CodecError(INCOMPLETE, "multichannel switch inside a record")
            record = self._frame(Command.START_MULTICHANNEL, b"")
            self._packet_decoder = PacketDecoder()
            self.multichannel = True
            self._send(record)

    # ----------------------------------------------------------- send

    def _down(self, data, below=None):
        """data as the socket carries it, through the writers below index `below`."""
        for wrap in reversed(self._writers[:below]):
            data = wrap(data)
        return data

    def _send(self, data, below=None):
        with self._send_lock:
            if self.relay is not None and below is None:
                raise ValueError("the stream is relayed")
            self._sock.sendall(self._down(data, below))

    def frame_command(self, command, payload=b""):
        """payload: a record, the encoded bytes, or None for no payload."""
        if payload is None:
            payload = b""
        elif isinstance(payload, Record):
            payload = payload.encode()
        return self._frame(command, payload), len(payload)

    def send_command(self, command, payload=b""):
        """payload: a record or the encoded payload bytes."""
        self.send_commands([(command, payload)])

    def send_commands(self, commands, packet_size=MAX_DATA_PAYLOAD):
        """Sends (command, record or bytes) pairs; in multichannel mode their
        records are cut into channel 0 packets of packet_size bytes."""
        stream = bytearray()
        for command, payload in commands:
            framed, size = self.frame_command(command, payload)
            stream += framed
            self.sent_command_payload += size
        if self.multichannel:
            self.send_data(0, stream, packet_size)
        else:
            self._send(bytes(stream))

    def send_data(self, channel, data, packet_size=MAX_DATA_PAYLOAD):
        if not self.multichannel:
            raise ValueError("channel data needs multichannel mode")
        packet_size = max(1, min(packet_size, MAX_DATA_PAYLOAD))
        view = memoryview(data)
        for start in range(0, len(view), packet_size):
            chunk = view[start:start + packet_size]
            with self._send_lock:
                self.sent_data_bytes += len(chunk)
                self._send(encode_packet(PacketType.DATA, channel, chunk))

    def send_raw(self, data):
        """Bytes as they are, for packets no encoder here would build."""
        self._send(bytes(data))

    def send_control(self, control):
        packet = control.packet()
        if len(packet) > MAX_CONTROL_PACKET:
            raise CodecError(-4, f"control packet of {len(packet)} bytes")
        self._send(packet)

    def request_acks(self, interval):
        self.send_control(AckRequest(interval))

    # ----------------------------------------------------------- read

    def _ack_timeout(self):
        """Seconds until the next acknowledgement is due, None when none is."""
        interval = self.ack_interval
        if interval is None or interval <= 0:
            return None
        due = self._last_ack + interval - self._clock()
        return max(due, 0) / 1e6

    def _ack_timer(self):
        interval = self.ack_interval
        now = self._clock()
        if interval is None or interval <= 0 or now - self._last_ack <= interval:
            return
        ack = Ack(self.received_bytes & 0xFFFFFFFF, self.last_receive & 0xFFFFFFFF, now & 0xFFFFFFFF)
        with self._send_lock:
            if self._write_closed:
                return
            self._send(ack.packet())
        self._last_ack = now
        with self._cond:
            self.acks_sent.append((ack, self.received_bytes))
            self._cond.notify_all()

    def _read_loop(self):
        error = None
        try:
            while True:
                self._running.wait()
                readable, _, _ = select.select([self._sock], [], [], self._ack_timeout())
                if self.multichannel:
                    self._ack_timer()
                if not readable:
                    continue
                if not self._running.is_set():
                    continue
                data = self._sock.recv(_READ_SIZE)
                if not data:
                    self._check_nothing_pending()
                    break
                self._take(data)
        except (CodecError, OSError) as failure:
            error = failure
        with self._cond:
            self.closed = True
            self.error = error
            self._cond.notify_all()

    def _check_nothing_pending(self):
        pending = sum(layer.pending() for layer in self._layers)
        if self.relay is not None:
            return
        pending += self._command_decoder.pending()
        if self._packet_decoder is not None:
            pending += self._packet_decoder.pending()
        if pending:
            raise CodecError(INCOMPLETE, f"stream ended inside a record or packet ({pending} bytes)")

    def _take(self, data):
        if self._layers:
            self._layers[0].push(data)
        else:
            self._take_plain(data)
        while self._layers:
            unit = self._pull(len(self._layers) - 1)
            if unit is None:
                break
            self._take_plain(unit)

    def _pull(self, index):
        layer = self._layers[index]
        while True:
            unit = layer.pull()
            if unit is not None or index == 0:
                return unit
            lower = self._pull(index - 1)
            if lower is None:
                return None
            layer.push(lower)

    def _take_plain(self, data):
        if self.relay is not None:
            self.relay.feed(data)
            return
        if not self.multichannel:
            self._commands_from(data)
            return
        try:
            packets = self._packet_decoder.feed(data)
        except CodecError as error:
            for packet in error.records:
                self._dispatch(packet)
            raise
        for packet in packets:
            self._dispatch(packet)

    def _decode_commands(self, data, records):
        while True:
            switch = self._switch_after
            stops = set(self._actions)
            if switch is not None:
                stops.add(switch)
            got = self._command_decoder.feed(data, stop_after=stops)
            records += got
            if not got or got[-1][0] not in stops:
                return
            command, payload = got[-1]
            data = self._command_decoder.take_pending()
            if command == switch:
                self._switch_after = None
                self._command_decoder = decoder_for("varint")
                self.command_framing = "varint"
                continue
            if self._actions.pop(command)(payload, data):
                return

    def _commands_from(self, data):
        records = []
        try:
            self._decode_commands(data, records)
        except CodecError as error:
            records += error.records
            raise
        finally:
            with self._cond:
                self.commands.extend(records)
                self._cond.notify_all()
        if self.answer_pings:
            for command, payload in records:
                if command == Command.PING and not payload and not self._write_closed:
                    self.send_command(Command.PONG)
                    with self._cond:
                        self.pings_answered += 1
                        self._cond.notify_all()

    def _dispatch(self, packet):
        if packet.type in DATA_TYPES:
            self.received_bytes += len(packet.payload)
            self.last_receive = self._clock()
            if packet.channel == 0:
                self._commands_from(packet.payload)
                return
            with self._cond:
                self.channel_data.setdefault(packet.channel, bytearray()).extend(packet.payload)
                self.arrivals.append((packet.channel, len(packet.payload)))
                self._cond.notify_all()
            return
        try:
            control = decode_control(packet)
        except CodecError as error:
            with self._cond:
                self.malformed.append((packet, error))
                self._cond.notify_all()
            return
        with self._cond:
            if control is None:
                self.unknown.append(packet)
            else:
                self.controls.append(control)
                if isinstance(control, Ack):
                    self.acks_received.append(control)
                elif isinstance(control, AckRequest):
                    self.ack_interval = None if control.interval == ACKS_OFF else control.interval
            self._cond.notify_all()
