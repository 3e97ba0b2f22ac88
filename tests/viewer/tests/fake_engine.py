"""The server's side of the stream changes, for the viewer's unit tests.

Written from the protocol description on its own, apart from the
viewer's code: one CBC chain per direction run as a stream (not record by
record), virtual frames read and written with struct. A test drives a
`FakeEnd` step by step on its own thread, with blocking reads.
"""

import os
import socket
import struct
import threading

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

from viewer.framing import VarintDecoder, encode_varint_record
from viewer.packets import PacketDecoder, encode_packet
from viewer.varint import decode_varint

ZERO_IV = bytes(16)


class SocketSource:
    def __init__(self, sock):
        self.sock = sock
        self.buf = bytearray()

    def more(self):
        data = self.sock.recv(65536)
        if not data:
            raise EOFError("the viewer closed")
        self.buf += data

    def read(self, count):
        while len(self.buf) < count:
            self.more()
        data = bytes(self.buf[:count])
        del self.buf[:count]
        return data


class CryptSource:
    """Reads one encrypted direction: a random block, then records."""

    def __init__(self, lower, key):
        self.lower = lower
        self.decryptor = Cipher(algorithms.AES(key), modes.CBC(ZERO_IV)).decryptor()
        self.buf = bytearray()
        self.records = []
        self.decryptor.update(lower.read(16))

    def record(self):
        head = self.decryptor.update(self.lower.read(16))
        n = int.from_bytes(head[:2], "big")
        more = (n + 2 + 15) // 16 * 16 - 16
        plain = head + (self.decryptor.update(self.lower.read(more)) if more else b"")
        self.records.append(n)
        return plain[2:2 + n]

    def read(self, count):
        while len(self.buf) < count:
            self.buf += self.record()
        data = bytes(self.buf[:count])
        del self.buf[:count]
        return data


class SocketSink:
    def __init__(self, sock):
        self.sock = sock

    def write(self, data):
        self.sock.sendall(data)


class CryptSink:
    """Encrypts one direction; `record` bytes per record (the agent's
    writer cuts at 32,766, a peer may send up to 65,535)."""

    def __init__(self, lower, key, record=32766):
        self.lower = lower
        self.encryptor = Cipher(algorithms.AES(key), modes.CBC(ZERO_IV)).encryptor()
        self.size = record
        self.first = True

    def encode(self, data):
        out = b""
        if self.first:
            out += self.encryptor.update(os.urandom(16))
            self.first = False
        # an empty write is one empty record, which a peer may send
        for start in range(0, max(len(data), 1), self.size):
            part = data[start:start + self.size]
            padded = (len(part) + 2 + 15) // 16 * 16
            out += self.encryptor.update(len(part).to_bytes(2, "big") + part + os.urandom(padded - len(part) - 2))
        return out

    def write(self, data):
        self.lower.write(self.encode(data))


def frame(frame_type, connection_id, payload=b""):
    return struct.pack("<BHH", frame_type, connection_id, len(payload)) + payload


def read_frame(source):
    frame_type, connection_id, length = struct.unpack("<BHH", source.read(5))
    return frame_type, connection_id, source.read(length)


class FrameSource:
    """The data of one virtual connection, other frames kept in `frames`."""

    def __init__(self, lower, connection_id):
        self.lower = lower
        self.id = connection_id
        self.buf = bytearray()
        self.frames = []

    def read(self, count):
        while len(self.buf) < count:
            frame_type, connection_id, payload = read_frame(self.lower)
            if frame_type == 3 and connection_id == self.id:
                self.buf += payload
            else:
                self.frames.append((frame_type, connection_id, payload))
        data = bytes(self.buf[:count])
        del self.buf[:count]
        return data


class FrameSink:
    def __init__(self, lower, connection_id):
        self.lower = lower
        self.id = connection_id

    def write(self, data):
        for start in range(0, len(data), 65531):
            self.lower.write(frame(3, self.id, data[start:start + 65531]))


class FakeEnd:
    """The server's end of a socket pair; `source` and `sink` are the
    current top of each direction and change as the test says."""

    def __init__(self, sock):
        self.sock = sock
        self.raw_source = self.source = SocketSource(sock)
        self.raw_sink = self.sink = SocketSink(sock)
        self.packets = None

    # varint records, directly or in channel 0 of multichannel packets
    def read_record(self):
        """(command, payload) of the viewer's next channel-zero record."""
        if self.packets is None:
            return self._record_from(self.source)
        while not self.records:
            packets = []
            while not packets:
                packets = self.packets.feed(self.source.read(1))
            for packet in packets:
                if packet.type in (0, 1) and packet.channel == 0:
                    self.records += self.command_decoder.feed(packet.payload)
                else:
                    self.other_packets.append(packet)
        return self.records.pop(0)

    @staticmethod
    def _record_from(source):
        head = b""
        while not head or head[-1] & 0x80:
            head += source.read(1)
        size, _ = decode_varint(head, 0)
        body = source.read(size)
        command, start = decode_varint(body, 0)
        return command, body[start:]

    def start_packets(self):
        self.packets = PacketDecoder()
        self.command_decoder = VarintDecoder()
        self.records = []
        self.other_packets = []

    def command(self, command, payload=b""):
        """Bytes of one record in the current framing (not sent)."""
        if hasattr(payload, "encode") and not isinstance(payload, (bytes, bytearray)):
            payload = payload.encode()
        framed = encode_varint_record(command, payload)
        return encode_packet(0, 0, framed) if self.packets is not None else framed

    def send(self, command, payload=b""):
        self.sink.write(self.command(command, payload))

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()


def run_fake(script, sock):
    """Runs script(FakeEnd) on a thread; its failure is re-raised by join()."""
    outcome = {}

    def body():
        end = FakeEnd(sock)
        try:
            outcome["value"] = script(end)
        except BaseException as error:  # handed to the test
            outcome["error"] = error
        finally:
            end.close()

    thread = threading.Thread(target=body, name="fake-engine", daemon=True)
    thread.start()

    def join(timeout=60):
        thread.join(timeout)
        if thread.is_alive():
            raise TimeoutError("the fake server did not finish")
        if "error" in outcome:
            raise outcome["error"]
        return outcome.get("value")

    return join
