"""The tagged binary coding of channel messages, media types and samples.

A record is a run of fields without header or count. Each field is a tag,
the zigzag varint of key * 8 + kind, then a payload by kind: 0 a varint,
1 four bytes of a little-endian single, 2 eight bytes of a little-endian
double, 3 bytes and 4 UTF-8 text (each a varint length and the bytes),
5 nothing (null), 6 a varint length and a nested record. Kind 7 is invalid.
A key may repeat: a list is the key once per element, element i being the
key's occurrence i.

Signed integers are sign-extended to 64 bits and zigzag-mapped; unsigned
8- and 16-bit ones zero-extended and zigzag-mapped; unsigned 32- and 64-bit
ones rotated left by one bit and written as a plain varint. Below 2**63 all
of these give 2v.
"""

import math
import struct

from .errors import CodecError, FAILED, OVERFLOW
from .varint import INT64_MAX, INT64_MIN, decode_uvarint, encode_uvarint, encode_varint, unzigzag, zigzag

KIND_INT, KIND_F32, KIND_F64, KIND_BYTES, KIND_STRING, KIND_NULL, KIND_NESTED, KIND_INVALID = range(8)
NOT_FOUND = -9

_MASK64 = (1 << 64) - 1
_F32_MAX = struct.unpack("<f", b"\xff\xff\x7f\x7f")[0]


class F32(float):
    """A number that travels as a single (an object value of kind 1)."""

    def __repr__(self):
        return f"F32({float(self)!r})"


def to_f32(value):
    """The nearest single of a double, infinite beyond the single range."""
    value = float(value)
    try:
        return struct.unpack("<f", struct.pack("<f", value))[0]
    except OverflowError:
        return math.copysign(math.inf, value)


def _signed(value, bits):
    value &= (1 << bits) - 1
    return value - (1 << bits) if value >> (bits - 1) else value


def _rotated(value):
    value &= _MASK64
    return ((value << 1) | (value >> 63)) & _MASK64


def _int_value(value):
    if isinstance(value, bool):
        return int(value)
    if not isinstance(value, int):
        raise CodecError(FAILED, f"{value!r} is not an integer")
    return value


class Encoder:
    """Collects one record; `bytes()` gives it."""

    def __init__(self):
        self._out = bytearray()

    def bytes(self):
        return bytes(self._out)

    def _tag(self, key, kind):
        self._out += encode_varint(key * 8 + kind)

    def _raw(self, key, raw):
        self._tag(key, KIND_INT)
        self._out += encode_uvarint(raw)

    def int(self, key, value, bits=64):
        self._raw(key, zigzag(_signed(_int_value(value), bits)))

    def uint(self, key, value, bits=32):
        value = _int_value(value) & ((1 << bits) - 1)
        self._raw(key, value << 1 if bits <= 16 else _rotated(value))

    def f32(self, key, value):
        self._tag(key, KIND_F32)
        self._out += struct.pack("<f", to_f32(value))

    def f64(self, key, value):
        self._tag(key, KIND_F64)
        self._out += struct.pack("<d", float(value))

    def _run(self, key, kind, data):
        self._tag(key, kind)
        self._out += encode_varint(len(data))
        self._out += data

    def bytes_field(self, key, data):
        self._run(key, KIND_BYTES, bytes(data))

    def string(self, key, text):
        self._run(key, KIND_STRING, text.encode("utf-8"))

    def null(self, key):
        self._tag(key, KIND_NULL)

    def nested(self, key, child):
        """A nested record: another Encoder or the record's bytes."""
        self._run(key, KIND_NESTED, child.bytes() if isinstance(child, Encoder) else bytes(child))

    def object(self, key, value):
        """A value by its type: None null, bool and int signed 64-bit, F32
        single, float double, bytes, str text."""
        if value is None:
            self.null(key)
        elif isinstance(value, (bool, int)):
            if not INT64_MIN <= value <= INT64_MAX:
                raise CodecError(OVERFLOW, f"integer {value} does not fit 64 bits")
            self.int(key, value)
        elif isinstance(value, F32):
            self.f32(key, value)
        elif isinstance(value, float):
            self.f64(key, value)
        elif isinstance(value, (bytes, bytearray)):
            self.bytes_field(key, value)
        elif isinstance(value, str):
            self.string(key, value)
        else:
            raise CodecError(FAILED, f"cannot encode {type(value).__name__} as an object")


class Decoder:
    """Scans one record at construction; reads go by key and occurrence.

    A record that ends inside a tag, a length-prefixed payload, a negative
    length or kind 7 fail the scan with -1. A single or double cut off by
    the end of the record ends the scan; it counts as present and reading
    it answers -9, like a missing occurrence or one of another kind.
    """

    def __init__(self, data):
        self.data = bytes(data)
        self.fields = []          # (key, kind, payload start, payload end)
        self._by_key = {}
        pos, end = 0, len(self.data)
        while pos < end:
            tag, pos = self._varint(pos)
            key, kind = tag >> 3, tag & 7
            start = pos
            if kind == KIND_INT:
                _, pos = self._varint(pos)
            elif kind in (KIND_F32, KIND_F64):
                pos += 4 if kind == KIND_F32 else 8
                if pos > end:
                    self._by_key.setdefault(key, []).append(len(self.fields))
                    self.fields.append((key, kind, start, None))
                    break
            elif kind in (KIND_BYTES, KIND_STRING, KIND_NESTED):
                length, start = self._varint(pos)
                if length < 0:
                    raise CodecError(FAILED, f"negative length {length} at key {key}")
                pos = start + length
            elif kind == KIND_INVALID:
                raise CodecError(FAILED, "unknown tag 7")
            if pos > end:
                raise CodecError(FAILED, f"field of key {key} runs past the end of the record")
            self._by_key.setdefault(key, []).append(len(self.fields))
            self.fields.append((key, kind, start, pos))

    def _varint(self, pos):
        try:
            raw, pos = decode_uvarint(self.data, pos)
        except CodecError:
            raise CodecError(FAILED, "record ends inside a varint or holds a varint past 64 bits") from None
        return unzigzag(raw), pos

    # -- structure

    def count(self, key):
        return len(self._by_key.get(key, ()))

    def has(self, key):
        return key in self._by_key

    def field_count(self):
        return len(self.fields)

    def key_at(self, index):
        return self.fields[index][0]

    def _field(self, key, index, kinds):
        found = self._by_key.get(key, ())
        if index >= len(found):
            raise CodecError(NOT_FOUND, f"key {key} occurrence {index} not found")
        _, kind, start, end = self.fields[found[index]]
        if kind not in kinds:
            raise CodecError(NOT_FOUND, f"key {key} occurrence {index} has kind {kind}")
        return kind, start, end

    # -- typed reads

    def _zigzag(self, key, index):
        _, start, _ = self._field(key, index, (KIND_INT,))
        raw, _ = decode_uvarint(self.data, start)
        return raw

    def int(self, key, index=0, bits=64):
        return _signed(unzigzag(self._zigzag(key, index)), bits)

    def uint(self, key, index=0, bits=32):
        raw = self._zigzag(key, index)
        if bits == 64:
            # the writer rotated the value: undo that, so that values of 2**63
            # and above come back whole
            return (raw >> 1) | ((raw & 1) << 63)
        return unzigzag(raw) & ((1 << bits) - 1)

    def _float(self, key, index):
        kind, start, end = self._field(key, index, (KIND_F32, KIND_F64))
        if end is None:
            raise CodecError(NOT_FOUND, f"key {key} occurrence {index} is cut off by the end of the record")
        return kind, struct.unpack("<f" if kind == KIND_F32 else "<d", self.data[start:end])[0]

    def f32(self, key, index=0):
        kind, value = self._float(key, index)
        return value if kind == KIND_F32 else to_f32(value)

    def f64(self, key, index=0):
        return self._float(key, index)[1]

    def bytes_field(self, key, index=0):
        _, start, end = self._field(key, index, (KIND_BYTES,))
        return self.data[start:end]

    def string(self, key, index=0):
        _, start, end = self._field(key, index, (KIND_STRING,))
        try:
            return self.data[start:end].decode("utf-8")
        except UnicodeDecodeError:
            raise CodecError(FAILED, f"key {key} occurrence {index} is not UTF-8") from None

    def nested(self, key, index=0):
        _, start, end = self._field(key, index, (KIND_NESTED,))
        return Decoder(self.data[start:end])

    def object(self, key, index=0):
        """A value by its kind (see `Encoder.object`); null answers -9 and a
        nested record -1."""
        kind, start, end = self._field(key, index, tuple(range(8)))
        if kind == KIND_INT:
            return self.int(key, index)
        if kind == KIND_F32:
            return F32(self.f32(key, index))
        if kind == KIND_F64:
            return self.f64(key, index)
        if kind == KIND_BYTES:
            return self.bytes_field(key, index)
        if kind == KIND_STRING:
            return self.string(key, index)
        if kind == KIND_NULL:
            raise CodecError(NOT_FOUND, f"key {key} occurrence {index} is null")
        raise CodecError(FAILED, f"key {key} occurrence {index} is a nested record, not a value")
