"""The two framings of channel-zero command records.

Fixed framing (the framing every connection starts in):

    | u16 LE command | u16 LE length N | N payload bytes |

Varint framing (after the switch):

    | varint length L | varint command | L - size(command varint) payload bytes |

L counts the command varint and the payload.  The decoders below are
incremental: feed them bytes as they arrive, in pieces of any size, and
they hand back every complete record once.
"""

import struct

from .errors import CodecError, FAILED, INSUFFICIENT_DATA, OVERFLOW
from .varint import MAX_VARINT_BYTES, decode_varint, encode_varint

FIXED_HEADER_SIZE = 4
FIXED_MAX_PAYLOAD = 0xFFFF
# A varint-framed record longer than this ends the connection before any
# buffer is sized by it; the largest legitimate record (a 65,535-byte
# second-generation Diffie-Hellman body) is far below.
VARINT_MAX_RECORD = 1 << 20


def encode_fixed(command, payload=b""):
    if not 0 <= command <= 0xFFFF:
        raise CodecError(OVERFLOW, f"command {command} does not fit 16 bits")
    if len(payload) > FIXED_MAX_PAYLOAD:
        raise CodecError(OVERFLOW, f"payload of {len(payload)} bytes does not fit the 16-bit length")
    return struct.pack("<HH", command, len(payload)) + bytes(payload)


def encode_varint_record(command, payload=b""):
    body = encode_varint(command) + bytes(payload)
    return encode_varint(len(body)) + body


def encoder_for(framing):
    return {"fixed": encode_fixed, "varint": encode_varint_record}[framing]


class FixedDecoder:
    """Incremental decoder of fixed-framed records; never fails."""

    framing = "fixed"

    def __init__(self):
        self._buf = bytearray()

    def pending(self):
        return len(self._buf)

    def feed(self, data, stop_after=None):
        """stop_after: command numbers; decoding stops after a record of one
        of them and the bytes behind it stay buffered (`take_pending`), for
        a peer that changes framing or stream right after that command."""
        self._buf += data
        out = []
        pos = 0
        buf = self._buf
        while len(buf) - pos >= FIXED_HEADER_SIZE:
            command, length = struct.unpack_from("<HH", buf, pos)
            if len(buf) - pos - FIXED_HEADER_SIZE < length:
                break
            start = pos + FIXED_HEADER_SIZE
            out.append((command, bytes(buf[start:start + length])))
            pos = start + length
            if stop_after and command in stop_after:
                break
        del buf[:pos]
        return out

    def take_pending(self):
        rest = bytes(self._buf)
        self._buf.clear()
        return rest


class LengthPrefixedDecoder:
    """Incremental decoder of [varint length L][L bytes] units; subclasses
    say what one unit holds (`_unit`).

    Raises CodecError:
      -1   "bad varint": ten length bytes gathered and the varint not ended
      -4   a negative length, a length over the maximum, or a length varint
           with bits past 64; checked before any byte of the unit is kept
    The units completed before the failure ride on the error as `records`.
    With `drop_after_failure` the failure is raised once and every later
    byte is dropped; otherwise every later feed raises it again.
    """

    drop_after_failure = False

    def __init__(self, max_unit):
        self._buf = bytearray()
        self._max_unit = max_unit
        self._failure = None

    @property
    def failure(self):
        return self._failure

    def pending(self):
        return len(self._buf)

    def _fail(self, code, text):
        self._failure = CodecError(code, text)
        raise self._failure

    def _unit(self, buf, start, end):
        raise NotImplementedError

    def _length(self, pos):
        """(L, start of the unit) or None while incomplete."""
        buf = self._buf
        avail = len(buf) - pos
        for count in range(min(avail, MAX_VARINT_BYTES)):
            if not buf[pos + count] & 0x80:
                break
        else:
            if avail >= MAX_VARINT_BYTES:
                self._fail(FAILED, "bad varint")
            return None
        try:
            length, start = decode_varint(buf, pos)
        except CodecError as error:
            self._fail(error.code, "bad length varint")
        if length < 0 or length > self._max_unit:
            self._fail(OVERFLOW, f"length {length} out of range")
        return length, start

    def _stops(self, unit, stop_after):
        return False

    def take_pending(self):
        rest = bytes(self._buf)
        self._buf.clear()
        return rest

    def feed(self, data, stop_after=None):
        if self._failure is not None:
            if self.drop_after_failure:
                return []
            raise self._failure
        self._buf += data
        out = []
        pos = 0
        buf = self._buf
        try:
            while pos < len(buf):
                header = self._length(pos)
                if header is None:
                    break
                length, start = header
                end = start + length
                if end > len(buf):
                    break
                out.append(self._unit(buf, start, end))
                pos = end
                if stop_after and self._stops(out[-1], stop_after):
                    break
        except CodecError as error:
            error.records = out
            if self.drop_after_failure:
                buf.clear()
                pos = 0
            raise
        finally:
            del buf[:pos]
        return out


class VarintDecoder(LengthPrefixedDecoder):
    """Incremental decoder of varint-framed records (command, payload).

    Fails as its base does, and with -10 when the command varint does not
    end within its record; the decoder is then unusable.
    """

    framing = "varint"

    def __init__(self, max_record=VARINT_MAX_RECORD):
        super().__init__(max_record)

    def _stops(self, unit, stop_after):
        return unit[0] in stop_after

    def _unit(self, buf, start, end):
        try:
            command, body = decode_varint(buf, start, end)
        except CodecError:
            self._fail(INSUFFICIENT_DATA, "command varint runs past its record")
        return command, bytes(buf[body:end])


def decoder_for(framing):
    return {"fixed": FixedDecoder, "varint": VarintDecoder}[framing]()
