"""Records of the tagged coding described by their fields.

A record class lists its fields in the order it writes them: key, name,
kind and how the field is present. Encoding writes every field in that
order; decoding reads each by key and occurrence, so the order of a peer's
fields does not matter.

Presence:
  REQUIRED   always written; missing or of another kind fails with -9
  OPTIONAL   written only when the value is not None; None when absent
A text field holding None is never written, whatever its presence.
  DEFAULT    always written; read when present, else the field's default
  LIST       the key once per element, in list order; [] when absent
  GROUP      always written; read (all of the group required) only when
             the group's first key is present, else the defaults
  MASK       written when the record's mask field has the field's bit;
             read whenever present, else the default
"""

from .tagged import Encoder

REQUIRED, OPTIONAL, DEFAULT, LIST, GROUP, MASK = "required", "optional", "default", "list", "group", "mask"


class Kind:
    """How one value travels, given as two functions or by a subclass that
    overrides `write` and `read`; `default` is the value of a record built
    without it."""

    default = 0

    def __init__(self, write=None, read=None, default=0):
        if write is not None:
            self._write, self._read, self.default = write, read, default

    def write(self, enc, key, value):
        self._write(enc, key, value)

    def read(self, dec, key, index):
        return self._read(dec, key, index)


def int_kind(bits):
    return Kind(lambda enc, key, value: enc.int(key, value, bits),
                lambda dec, key, index: dec.int(key, index, bits))


def uint_kind(bits):
    return Kind(lambda enc, key, value: enc.uint(key, value, bits),
                lambda dec, key, index: dec.uint(key, index, bits))


I8, I16, I32, I64 = (int_kind(bits) for bits in (8, 16, 32, 64))
U8, U16, U32, U64 = (uint_kind(bits) for bits in (8, 16, 32, 64))
# a result code held signed and carried as its 32-bit two's complement
CODE = Kind(lambda enc, key, value: enc.uint(key, value, 32), lambda dec, key, index: dec.int(key, index, 32))
BOOL = Kind(lambda enc, key, value: enc.uint(key, 1 if value else 0, 8),
            lambda dec, key, index: dec.uint(key, index, 8) != 0, False)
# a boolean written as a signed 64-bit 0 or 1
BOOL64 = Kind(lambda enc, key, value: enc.int(key, 1 if value else 0),
              lambda dec, key, index: dec.int(key, index) != 0, False)
F32 = Kind(lambda enc, key, value: enc.f32(key, value), lambda dec, key, index: dec.f32(key, index), 0.0)
F64 = Kind(lambda enc, key, value: enc.f64(key, value), lambda dec, key, index: dec.f64(key, index), 0.0)
BYTES = Kind(lambda enc, key, value: enc.bytes_field(key, value),
             lambda dec, key, index: dec.bytes_field(key, index), b"")
STRING = Kind(lambda enc, key, value: enc.string(key, value), lambda dec, key, index: dec.string(key, index), "")


class NestedKind(Kind):
    """A record of a `Record` class nested under one key."""

    def __init__(self, record_class):
        super().__init__()
        self.record_class = record_class

    @property
    def default(self):
        return self.record_class()

    def write(self, enc, key, value):
        child = Encoder()
        value.encode_into(child)
        enc.nested(key, child)

    def read(self, dec, key, index):
        return self.record_class.decode_from(dec.nested(key, index))


class Field:
    def __init__(self, key, name, kind, presence=REQUIRED, default=None, bit=0, leads=False):
        self.key, self.name, self.kind, self.presence = key, name, kind, presence
        self.bit, self.leads = bit, leads
        self._default = default

    def default(self):
        if self.presence == OPTIONAL:
            return None
        if self.presence == LIST:
            return []
        if self._default is not None:
            return self._default
        return self.kind.default


class Record:
    """Base of records and messages; subclasses set FIELDS (and MASK_FIELD,
    the name of the field whose bits say which MASK fields are written)."""

    FIELDS = ()
    MASK_FIELD = None

    def __init__(self, **values):
        for field in self.FIELDS:
            setattr(self, field.name, field.default())
        for name, value in values.items():
            if not any(field.name == name for field in self.FIELDS):
                raise TypeError(f"{type(self).__name__} has no field {name!r}")
            setattr(self, name, value)

    def values(self):
        return {field.name: getattr(self, field.name) for field in self.FIELDS}

    def __eq__(self, other):
        return type(self) is type(other) and self.values() == other.values()

    def __repr__(self):
        inner = ", ".join(f"{name}={value!r}" for name, value in self.values().items())
        return f"{type(self).__name__}({inner})"

    def encode_into(self, enc):
        mask = getattr(self, self.MASK_FIELD) if self.MASK_FIELD else 0
        for field in self.FIELDS:
            value = getattr(self, field.name)
            if field.presence == LIST:
                for element in value:
                    field.kind.write(enc, field.key, element)
            elif value is None and (field.presence == OPTIONAL or field.kind is STRING):
                continue                        # a text that is not there is not written
            elif field.presence == MASK and not mask & field.bit:
                continue
            else:
                field.kind.write(enc, field.key, value)

    @classmethod
    def decode_from(cls, dec):
        record = cls()
        group_present = False
        for field in cls.FIELDS:
            key, presence = field.key, field.presence
            if presence == LIST:
                value = [field.kind.read(dec, key, index) for index in range(dec.count(key))]
            elif presence == GROUP:
                if field.leads:
                    group_present = dec.has(key)
                if not group_present:
                    continue
                value = field.kind.read(dec, key, 0)
            elif presence in (OPTIONAL, DEFAULT, MASK) and not dec.has(key):
                continue
            else:
                value = field.kind.read(dec, key, 0)
            setattr(record, field.name, value)
        record.check()
        return record

    def check(self):
        """Further checks of a decoded record; raises CodecError."""


def group(first_key, names, kind):
    """Consecutive fields from first_key, read together when the first is
    present."""
    return [Field(first_key + offset, name, kind, GROUP, leads=offset == 0)
            for offset, name in enumerate(names)]

