"""An in-process echo peer on the far end of a socket, for the connection
tests: it echoes commands and channel bytes, sends its streams with the
agent's scheduling (streams above priority 8 first, then the earliest
created stream with data, 64 KiB a packet, control packets between data
packets), asks for acknowledgements and acknowledges what it receives."""

import select
import threading
import time

from viewer.errors import CodecError
from viewer.framing import decoder_for, encoder_for
from viewer.packets import (
    DATA_TYPES, MAX_DATA_PAYLOAD, Ack, AckRequest, PacketDecoder, decode_control,
    encode_packet,
)


class EchoPeer:
    def __init__(self, sock, framing, ack_request=None, priorities=None):
        self.sock = sock
        self.multichannel = framing == "multichannel"
        command_framing = "fixed" if self.multichannel else framing
        self.commands = decoder_for(command_framing)
        self.frame = encoder_for(command_framing)
        self.packets = PacketDecoder()
        self.priorities = priorities or {}
        self.cond = threading.Condition()
        self.streams = {}             # channel -> bytearray, in creation order; unbounded
        self.control = bytearray()
        self.plain = bytearray()      # command records before multichannel
        self.done = False
        self.received = {}
        self.ack_interval = None
        self.last_ack = 0
        self.received_bytes = 0
        self.last_receive = 0
        self.written = 0              # data payload bytes written
        self.history = []             # (total written, time) while acks are asked for
        self.rtt = -1
        self.control_requested = ack_request is not None
        if ack_request is not None:
            self.control += AckRequest(ack_request).packet()
        self.reader = threading.Thread(target=self.read_loop, daemon=True)
        self.writer = threading.Thread(target=self.write_loop, daemon=True)
        self.reader.start()
        self.writer.start()

    def queue(self, channel, data):
        with self.cond:
            if self.multichannel:
                self.streams.setdefault(channel, bytearray()).extend(data)
            else:
                self.plain += data
            self.cond.notify()

    def next_chunk(self):
        """Bytes to write next, None at the end; called with cond held."""
        while True:
            if self.control:
                out, self.control = bytes(self.control), bytearray()
                return out
            if self.plain:
                out, self.plain = bytes(self.plain), bytearray()
                return out
            ready = [ch for ch, data in self.streams.items() if data]
            high = [ch for ch in ready if self.priorities.get(ch, 5) > 8]
            if high or ready:
                channel = (high or ready)[0]
                data = self.streams[channel]
                chunk = bytes(data[:MAX_DATA_PAYLOAD])
                del data[:MAX_DATA_PAYLOAD]
                self.written += len(chunk)
                if self.multichannel and self.control_requested:
                    self.history.append((self.written, self.now()))
                return encode_packet(0, channel, chunk)
            if self.done:
                return None
            self.cond.wait()

    def write_loop(self):
        while True:
            with self.cond:
                data = self.next_chunk()
            if data is None:
                break
            self.sock.sendall(data)
        self.sock.close()

    def now(self):
        return time.monotonic_ns() // 1000

    def maybe_ack(self):
        if self.ack_interval and self.ack_interval > 0 and self.now() - self.last_ack > self.ack_interval:
            self.last_ack = self.now()
            with self.cond:
                self.control += Ack(self.received_bytes, self.last_receive, self.last_ack).packet()
                self.cond.notify()

    def handle_ack(self, ack):
        """Round trip from an acknowledgement that matches a written total."""
        with self.cond:
            for index, (total, written_at) in enumerate(self.history):
                if total & 0xFFFFFFFF == ack.bytes_received:
                    held = (ack.send_time - ack.last_receive) & 0xFFFFFFFF
                    self.rtt = max(0, self.now() - written_at - held)
                    del self.history[:index + 1]
                    return

    def echo_commands(self, data):
        for command, payload in self.commands.feed(data):
            self.received[0] = self.received.get(0, 0) + len(payload)
            self.queue(0, self.frame(command, payload))

    def read_loop(self):
        while True:
            readable, _, _ = select.select([self.sock], [], [], 0.005)
            self.maybe_ack()
            if not readable:
                continue
            data = self.sock.recv(65536)
            if not data:
                break
            if not self.multichannel:
                self.echo_commands(data)
                continue
            for packet in self.packets.feed(data):
                if packet.type in DATA_TYPES:
                    self.received_bytes += len(packet.payload)
                    self.last_receive = self.now()
                    if packet.channel == 0:
                        self.echo_commands(packet.payload)
                    else:
                        self.received[packet.channel] = self.received.get(packet.channel, 0) + len(packet.payload)
                        self.queue(packet.channel, packet.payload)
                    continue
                try:
                    control = decode_control(packet)
                except CodecError:
                    continue
                if isinstance(control, AckRequest):
                    self.ack_interval = control.interval
                elif isinstance(control, Ack):
                    self.handle_ack(control)
        with self.cond:
            self.done = True
            self.cond.notify()
