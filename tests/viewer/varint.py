"""Zigzag base-128 varints.

A signed 64-bit value v travels as u = (v << 1) ^ (v >> 63) (arithmetic
shift), in groups of seven bits, low group first, the high bit set on
every byte but the last.  Readers accept at most ten bytes and no bits
beyond the 64th.
"""

from .errors import CodecError, INSUFFICIENT_DATA, OVERFLOW

MAX_VARINT_BYTES = 10
_MASK64 = (1 << 64) - 1
INT64_MIN = -(1 << 63)
INT64_MAX = (1 << 63) - 1


def zigzag(value):
    if not INT64_MIN <= value <= INT64_MAX:
        raise CodecError(OVERFLOW, f"value {value} does not fit 64 bits")
    return ((value << 1) ^ (value >> 63)) & _MASK64


def unzigzag(raw):
    return (raw >> 1) ^ -(raw & 1)


def encode_uvarint(raw):
    if not 0 <= raw <= _MASK64:
        raise CodecError(OVERFLOW, f"value {raw} does not fit 64 bits")
    out = bytearray()
    while raw >= 0x80:
        out.append((raw & 0x7F) | 0x80)
        raw >>= 7
    out.append(raw)
    return bytes(out)


def encode_varint(value):
    return encode_uvarint(zigzag(value))


def decode_uvarint(buf, pos=0, end=None):
    """Reads one raw varint from buf[pos:end]; answers (value, new position).

    Raises CodecError(-10) when the bytes end before the varint does and
    CodecError(-4) for more than ten bytes or bits beyond 64.
    """
    if end is None:
        end = len(buf)
    raw = 0
    shift = 0
    for count in range(MAX_VARINT_BYTES):
        if pos + count >= end:
            raise CodecError(INSUFFICIENT_DATA, "Insufficient data")
        byte = buf[pos + count]
        if count == MAX_VARINT_BYTES - 1 and byte > 1:
            # the tenth byte holds bit 63 alone; anything else is either
            # an eleventh byte or bits past 64
            raise CodecError(OVERFLOW, "varint longer than 64 bits")
        raw |= (byte & 0x7F) << shift
        if not byte & 0x80:
            return raw, pos + count + 1
        shift += 7
    raise CodecError(OVERFLOW, "varint longer than 64 bits")  # pragma: no cover


def decode_varint(buf, pos=0, end=None):
    raw, pos = decode_uvarint(buf, pos, end)
    return unzigzag(raw), pos


def varint_size(value):
    return len(encode_varint(value))
