"""Records nested in channel messages: rectangles, sizes, bitmaps, media
types, media samples and window lists."""

from .errors import CodecError, FAILED
from .fields import (BYTES, F32, F64, I32, LIST, OPTIONAL, STRING, U8, U32, Field, Kind, NestedKind,
                     Record)
from .tagged import Encoder

# pixel formats of a bitmap
RGBA32, RGB555, BGRA32, RGB565, FORMAT_NONE = 0, 1, 2, 3, 5


def bytes_per_pixel(pixel_format):
    """2 for the 16-bit formats (1 and 3), 4 for every other value."""
    return 2 if pixel_format & ~2 == 1 else 4


class Rect(Record):
    FIELDS = (Field(0, "x", I32), Field(1, "y", I32), Field(2, "width", I32), Field(3, "height", I32))


class Size(Record):
    FIELDS = (Field(0, "width", I32), Field(1, "height", I32))


class Bitmap(Record):
    """Rows top to bottom, each width x bytes per pixel of the format, no
    padding. A reader needs at least height rows and keeps exactly those."""

    FIELDS = (Field(0, "width", I32), Field(1, "height", I32), Field(2, "format", I32),
              Field(3, "pixels", BYTES))

    def row_bytes(self):
        return self.width * bytes_per_pixel(self.format)

    def check(self):
        if self.width < 0 or self.height < 0:
            raise CodecError(FAILED, f"bitmap of negative size {self.width} x {self.height}")
        needed = self.height * self.row_bytes()
        if len(self.pixels) < needed:
            raise CodecError(FAILED, f"bitmap needs {needed} pixel bytes, has {len(self.pixels)}")
        self.pixels = self.pixels[:needed]


class _Attributes(Kind):
    """A media type's attributes: a nested record holding each attribute
    under its number, its value written by type (numbers, bytes, text)."""

    @property
    def default(self):
        return {}

    def write(self, enc, key, value):
        child = Encoder()
        for number, item in value.items():
            child.object(number, item)
        enc.nested(key, child)

    def read(self, dec, key, index):
        nested = dec.nested(key, index)
        return {nested.key_at(i): nested.object(nested.key_at(i)) for i in range(nested.field_count())}


class MediaType(Record):
    """major 1 audio, 2 video; subtype the stream's format code; attributes
    a dict of attribute number to value."""

    FIELDS = (Field(0, "major", U8), Field(1, "subtype", U32), Field(2, "attributes", _Attributes()))


SAMPLE_HAS_TIME, SAMPLE_SENDS_TIME = 8, 16


class _Attachments(Kind):
    """A sample's attachments: attachment k as key 2k (its name) and key
    2k + 1 (its value)."""

    def write(self, enc, key, value):
        child = Encoder()
        for index, (name, item) in enumerate(value.items()):
            child.string(2 * index, name)
            child.object(2 * index + 1, item)
        enc.nested(key, child)

    def read(self, dec, key, index):
        nested = dec.nested(key, index)
        out = {}
        for k in range((nested.field_count() + 1) // 2):
            out[nested.string(2 * k)] = nested.object(2 * k + 1)
        return out


class MediaSample(Record):
    """flags (bit 8: the sample has a time, bit 16: the time travels), the
    time in seconds (written when either bit is set, else -1), the bytes and
    the attachments (None: no attachment dictionary)."""

    FIELDS = (Field(0, "flags", U32), Field(1, "time", F64, OPTIONAL), Field(3, "data", BYTES),
              Field(4, "attachments", _Attachments(), OPTIONAL))

    def __init__(self, **values):
        values.setdefault("time", -1.0)
        super().__init__(**values)

    def _sends_time(self):
        return bool(self.flags & (SAMPLE_HAS_TIME | SAMPLE_SENDS_TIME))

    def encode_into(self, enc):
        time = self.time
        if not self._sends_time():
            self.time = None
        try:
            super().encode_into(enc)
        finally:
            self.time = time

    @classmethod
    def decode_from(cls, dec):
        sample = super().decode_from(dec)
        if sample._sends_time():
            sample.time = dec.f64(1)
        else:
            sample.time = -1.0
        return sample


class WindowInfo(Record):
    """One window of a window list; the system only carries the values."""

    FIELDS = (Field(0, "first", U32), Field(1, "second", U8), Field(2, "third", U32),
              Field(3, "x", F32), Field(4, "y", F32), Field(5, "width", F32), Field(6, "height", F32),
              Field(7, "fourth", U32), Field(8, "text", STRING, OPTIONAL))


class WindowList(Record):
    """At least one window, each a nested record under key 0."""

    FIELDS = (Field(0, "windows", NestedKind(WindowInfo), LIST),)

    def encode_into(self, enc):
        if not self.windows:
            raise CodecError(FAILED, "a window list without windows")
        super().encode_into(enc)

    def check(self):
        if not self.windows:
            raise CodecError(FAILED, "a window list without windows")

