"""The viewer's side of the YVS screen codec: a decoder of its bit stream,
and the exact forward transform the agent's encoder must reproduce, used as
the oracle of the integration tests.

Stream layout of one frame (bits, most significant first, no alignment):

    tables flag 1 | factor flag 1 | cache-reset flag 1
    [4 x (17 BITS bytes + 162 HUFFVAL bytes)]   when the tables flag is set
    [quant factor 6]                            when the factor flag is set
    records: 2-bit type; 0 = region, 2 = end of frame
    region: tile x 13 | tile y 13 | width 16 | height 16 | budget-1 6 | tile codes
    tile code: 4-bit type
        0 black, 1 white, 2 colour (24), 3 black/white mask (64),
        4 colour A, colour B, mask (112), 7 DCT pass (first 1, update 1, data),
        8 cache position (16), 9 refine from the linked entry, 10 skip run (16)

Pictures are kept as RGB, padded to whole tiles; pixels are taken as
4-byte B, G, R, X like the agent's capture.
"""

import math
from array import array
import struct
import zlib

import numpy as np

CACHE_ENTRIES = 50000
MAX_SAMPLE = 64 * 1024 * 1024     # bound on one length-prefixed sample

# Zig-zag position -> natural index (8 * vertical + horizontal frequency).
ZIGZAG = np.array([
    0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6, 7, 14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63])
UNZIGZAG = np.argsort(ZIGZAG)     # natural index -> zig-zag position

LUMA_BASE = np.array([
    16, 11, 10, 16, 24, 40, 51, 61, 12, 12, 14, 19, 26, 58, 60, 55,
    14, 13, 16, 24, 40, 57, 69, 56, 14, 17, 22, 29, 51, 87, 80, 62,
    18, 22, 37, 56, 68, 109, 103, 77, 24, 35, 55, 64, 81, 104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99])
CHROMA_BASE = np.full(64, 99)
CHROMA_BASE[:32] = [
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
    24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99]

_AC_LUMA_VALUES = bytes.fromhex(
    "01020300041105122131410613516107227114328191a1082342b1c11552d1f0"
    "2433627282090a161718191a25262728292a3435363738393a434445464748494a"
    "535455565758595a636465666768696a737475767778797a838485868788898a"
    "92939495969798999aa2a3a4a5a6a7a8a9aab2b3b4b5b6b7b8b9bac2c3c4c5c6"
    "c7c8c9cad2d3d4d5d6d7d8d9dae1e2e3e4e5e6e7e8e9eaf1f2f3f4f5f6f7f8f9fa")
_AC_CHROMA_VALUES = bytes.fromhex(
    "000102031104052131061241510761711322328108144291a1b1c109233352f0"
    "156272d10a162434e125f11718191a262728292a35363738393a434445464748"
    "494a535455565758595a636465666768696a737475767778797a828384858687"
    "88898a92939495969798999aa2a3a4a5a6a7a8a9aab2b3b4b5b6b7b8b9bac2c3"
    "c4c5c6c7c8c9cad2d3d4d5d6d7d8d9dae2e3e4e5e6e7e8e9eaf2f3f4f5f6f7f8f9fa")

# The four default tables in stream order: luma DC, luma AC, chroma DC, chroma AC.
DEFAULT_TABLES = (
    (bytes([0, 0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0]), bytes(range(12))),
    (bytes([0, 0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D]), _AC_LUMA_VALUES),
    (bytes([0, 0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0]), bytes(range(12))),
    (bytes([0, 0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77]), _AC_CHROMA_VALUES),
)

KIND_NONE, KIND_SIMPLE, KIND_DCT = 0, 1, 2


class YVSError(Exception):
    """A stream the decoder cannot follow: malformed, truncated, or relying
    on state the decoder does not hold."""


# ---------------------------------------------------------------- tables

def divisors(factor, base):
    """Divisors in natural order; the base table is read transposed."""
    transposed = base.reshape(8, 8).T.reshape(64)
    return np.clip((transposed >> 1) * factor, 16, 16384).astype(np.int64)


def huffman_codes(bits, huffval, is_dc):
    """Canonical codes from a BITS list (17 bytes, byte 0 unused) and the
    symbol values in code order: {symbol: (code, length)}."""
    if len(bits) != 17:
        raise YVSError("a BITS list has 17 bytes")
    lengths = [length for length in range(1, 17) for _ in range(bits[length])]
    if len(lengths) > 256:
        raise YVSError("Huffman table with more than 256 codes")
    if not lengths:
        raise YVSError("Huffman table without codes")
    if len(lengths) > len(huffval):
        raise YVSError("Huffman table with more codes than symbol values")
    codes = {}
    code, previous = 0, lengths[0]
    for index, length in enumerate(lengths):
        code <<= length - previous
        previous = length
        if code >= 1 << length:
            raise YVSError("Huffman code lengths overflow")
        symbol = huffval[index]
        if (is_dc and symbol > 15) or symbol in codes:
            raise YVSError(f"bad Huffman symbol {symbol}")
        codes[symbol] = (code, length)
        code += 1
    return codes


def _lookup(codes):
    """Two lists indexed by the next 16 stream bits: symbol and code length
    (0: no code starts with these bits)."""
    symbols = np.zeros(65536, dtype=np.int32)
    lengths = np.zeros(65536, dtype=np.int32)
    for symbol, (code, length) in codes.items():
        start = code << (16 - length)
        stop = (code + 1) << (16 - length)
        symbols[start:stop] = symbol
        lengths[start:stop] = length
    return symbols.tolist(), lengths.tolist()


# ---------------------------------------------------------------- forward transform (oracle)

def ycc_from_bgrx(pixels):
    """Y, Cb, Cr planes (int64) of 4-byte B, G, R, X pixels (last axis)."""
    b = pixels[..., 0].astype(np.int64)
    g = pixels[..., 1].astype(np.int64)
    r = pixels[..., 2].astype(np.int64)
    y = (19595 * r + 38470 * g + 7471 * b + 32768) >> 16
    cb = (-11059 * r - 21709 * g + 32768 * b + 8421375) >> 16
    cr = (32768 * r - 27439 * g - 5329 * b + 8421375) >> 16
    return y, cb, cr


def _descale(x, n):
    return (x + (1 << (n - 1))) >> n


def _fdct_pass(d, first):
    """One 1-D pass of the accurate integer DCT over the last axis."""
    d0, d1, d2, d3, d4, d5, d6, d7 = (d[..., i] for i in range(8))
    tmp0, tmp7, tmp1, tmp6 = d0 + d7, d0 - d7, d1 + d6, d1 - d6
    tmp2, tmp5, tmp3, tmp4 = d2 + d5, d2 - d5, d3 + d4, d3 - d4
    tmp10, tmp13, tmp11, tmp12 = tmp0 + tmp3, tmp0 - tmp3, tmp1 + tmp2, tmp1 - tmp2
    if first:
        s = 11
        out0, out4 = (tmp10 + tmp11) << 2, (tmp10 - tmp11) << 2
    else:
        s = 15
        out0, out4 = _descale(tmp10 + tmp11, 2), _descale(tmp10 - tmp11, 2)
    z1 = (tmp12 + tmp13) * 4433
    out2 = _descale(z1 + tmp13 * 6270, s)
    out6 = _descale(z1 - tmp12 * 15137, s)
    z1, z2, z3, z4 = tmp4 + tmp7, tmp5 + tmp6, tmp4 + tmp6, tmp5 + tmp7
    z5 = (z3 + z4) * 9633
    tmp4, tmp5, tmp6, tmp7 = tmp4 * 2446, tmp5 * 16819, tmp6 * 25172, tmp7 * 12299
    z1, z2, z3, z4 = z1 * -7373, z2 * -20995, z3 * -16069 + z5, z4 * -3196 + z5
    out7 = _descale(tmp4 + z1 + z3, s)
    out5 = _descale(tmp5 + z2 + z4, s)
    out3 = _descale(tmp6 + z2 + z3, s)
    out1 = _descale(tmp7 + z1 + z4, s)
    return np.stack([out0, out1, out2, out3, out4, out5, out6, out7], axis=-1)


def forward_dct(samples):
    """(..., 8, 8) samples (rows, columns) -> (..., 64) coefficients in
    natural order, scaled by 8 against the orthonormal DCT."""
    work = samples.astype(np.int64) - 128
    rows = _fdct_pass(work, True)                                  # [..., y, u]
    columns = _fdct_pass(np.swapaxes(rows, -1, -2), False)         # [..., u, v]
    return np.swapaxes(columns, -1, -2).reshape(*samples.shape[:-2], 64)


def quantise(coefficients, divisor):
    """The reciprocal quantiser: per divisor a reciprocal, a correction and a
    scale, applied to |x| with unsigned 16-bit products."""
    d = divisor.astype(np.int64)
    b = np.floor(np.log2(d)).astype(np.int64)
    r = 16 + b
    q = (np.int64(1) << r) // d
    rem = (np.int64(1) << r) % d
    c = d // 2
    power = rem == 0
    q = np.where(power, q // 2, np.where(rem <= d // 2, q, q + 1))
    r = np.where(power, r - 1, r)
    c = np.where(~power & (rem <= d // 2), c + 1, c)
    scale = np.int64(1) << (32 - r)
    a = np.abs(coefficients)
    t = (a + c) & 0xFFFF
    t = (t * q) >> 16
    t = (t * scale) >> 16
    return np.where(coefficients < 0, -t, t)


def tile_coefficients(tiles, factor):
    """(..., 8, 8, 4) B, G, R, X tiles -> (..., 3, 64) quantised coefficients
    (Y, Cb, Cr; natural order) as the encoder must send them."""
    y, cb, cr = ycc_from_bgrx(tiles)
    luma, chroma = divisors(factor, LUMA_BASE), divisors(factor, CHROMA_BASE)
    return np.stack([quantise(forward_dct(y), luma), quantise(forward_dct(cb), chroma),
                     quantise(forward_dct(cr), chroma)], axis=-2)


def full_tiles(frame):
    """(rows, columns, 8, 8, 4) view of the tiles wholly inside an
    (H, W, 4) frame."""
    rows, columns = frame.shape[0] // 8, frame.shape[1] // 8
    cut = frame[:rows * 8, :columns * 8]
    return cut.reshape(rows, 8, columns, 8, frame.shape[2]).swapaxes(1, 2)


# ---------------------------------------------------------------- inverse transform (viewer)

_BASIS = np.array([[(math.sqrt(0.125) if u == 0 else 0.5) * math.cos((2 * x + 1) * u * math.pi / 16)
                    for x in range(8)] for u in range(8)])          # [u, x], orthonormal
_INVERSE = np.kron(_BASIS, _BASIS) / 8.0                            # [8v + u, 8y + x], undoing the scale of 8


def _colour_tables():
    """Per (Y, Cr), (Y, Cb) sample pair the red and blue bytes, and the two
    halves of green: Y - 0.344136286 Cb per pair and 0.714136286 Cr per Cr,
    each rounded exactly as the float conversion rounds it."""
    y = np.repeat(np.arange(256, dtype=np.float64), 256)
    c = np.tile(np.arange(256, dtype=np.float64), 256) - 128.0

    def byte(value):
        return np.clip(np.floor(value + 0.5), 0, 255).astype(np.uint8)

    return byte(y + 1.402 * c), byte(y + 1.772 * c), y - 0.344136286 * c, 0.714136286 * c[:256]


_RED, _BLUE, _GREEN_Y_CB, _GREEN_CR = _colour_tables()


def _pixels_from_coefficients(zigzag, luma, chroma):
    """(n, 3, 64) zig-zag quantised coefficients -> (n, 8, 8, 3) RGB."""
    scaled = zigzag[:, :, UNZIGZAG].astype(np.float64)
    scaled[:, 0] *= luma
    scaled[:, 1:] *= chroma
    samples = (scaled.reshape(-1, 64) @ _INVERSE).reshape(-1, 3, 8, 8)   # [y, x]
    samples += 128.5
    np.floor(samples, out=samples)
    np.maximum(samples, 0.0, out=samples)
    np.minimum(samples, 255.0, out=samples)
    levels = samples.astype(np.intp)
    y, cb, cr = levels[:, 0] << 8, levels[:, 1], levels[:, 2]
    rgb = np.empty(y.shape + (3,), dtype=np.uint8)
    rgb[..., 0] = _RED[y | cr]
    green = _GREEN_Y_CB[y | cb]
    green -= _GREEN_CR[cr]
    green += 0.5
    np.floor(green, out=green)
    np.maximum(green, 0.0, out=green)
    np.minimum(green, 255.0, out=green)
    rgb[..., 1] = green
    rgb[..., 2] = _BLUE[y | cb]
    return rgb


# ---------------------------------------------------------------- decoder

def _zigzag(blocks):
    """Tiles' coefficient arrays -> (n, 3, 64) int16, zig-zag order."""
    return np.frombuffer(b"".join(blocks), dtype=np.int16).reshape(-1, 3, 64)


def _natural(blocks):
    """Tiles' zig-zag coefficient arrays -> (n, 3, 64) in natural order."""
    return _zigzag(blocks)[:, :, UNZIGZAG].astype(np.int64)


class _Bits:
    """Reading fields off one frame; positions past the end read zeros and
    are caught by `check`."""

    def __init__(self, data):
        padded = np.frombuffer(bytes(data) + bytes(8), dtype=np.uint8).astype(np.uint32)
        self.window = ((padded[:-3] << 24) | (padded[1:-2] << 16) | (padded[2:-1] << 8) | padded[3:]).tolist()
        self.limit = 8 * len(data)
        self.pos = 0

    def read(self, n):
        """n <= 24 bits."""
        pos = self.pos
        self.pos = pos + n
        return ((self.window[pos >> 3] << (pos & 7)) & 0xFFFFFFFF) >> (32 - n)

    def check(self):
        if self.pos > self.limit:
            raise YVSError("frame ends before its end record")


class Decoder:
    """Decodes successive frames onto the picture it keeps. The frame size
    is given, or taken from the first region, which the agent always lays
    over the whole frame."""

    def __init__(self, width=None, height=None):
        self.width = self.height = None
        if width is not None:
            self._set_size(width, height)
        self.factor = None
        self.frames = 0
        self._set_tables(DEFAULT_TABLES)
        self.cache = [None] * CACHE_ENTRIES       # entries as tiles hold them
        self.cache_sent = [0] * CACHE_ENTRIES
        self.cache_serial = [-1] * CACHE_ENTRIES     # -1: not entered since the last reset
        self.serial = 0
        self.next_position = 0

    # -- state

    def _set_size(self, width, height):
        if not (0 < width <= 65535 and 0 < height <= 65535):
            raise YVSError(f"bad frame size {width} x {height}")
        self.width, self.height = width, height
        self.columns, self.rows = (width + 7) // 8, (height + 7) // 8
        count = self.columns * self.rows
        self.picture = np.zeros((self.rows * 8, self.columns * 8, 3), dtype=np.uint8)
        self.tile_view = self.picture.reshape(self.rows, 8, self.columns, 8, 3).swapaxes(1, 2)
        self.kind = [KIND_NONE] * count
        # Per tile 192 coefficients, Y, Cb, Cr, each block in zig-zag order.
        self.coefs = [array("h", bytes(384)) for _ in range(count)]
        self.sent = [0] * count
        self.link = [None] * count          # (cache position, entry serial)
        self.tile_factor = [None] * count   # factor of the tile's first pass
        self.mixed = [False] * count        # passes under more than one factor
        # What each tile's pixels were last painted from: the factor (-1: not
        # painted from coefficients since its pixels were last written) and
        # the blocks. A refinement that brought only zeros paints nothing new.
        self.painted_factor = np.full(count, -1, dtype=np.int64)
        self.painted = np.zeros((count, 3, 64), dtype=np.int16)

    def _set_tables(self, tables):
        built = [huffman_codes(bits, values, index % 2 == 0) for index, (bits, values) in enumerate(tables)]
        self.codes = built
        self.lookups = [_lookup(codes) for codes in built]

    def _set_factor(self, factor):
        self.factor = factor
        self.luma = divisors(factor, LUMA_BASE)
        self.chroma = divisors(factor, CHROMA_BASE)

    def coefficients(self, index):
        """(3, 64) natural-order coefficients a DCT tile holds."""
        return _natural([self.coefs[index]])[0]

    # -- one frame

    def decode(self, data):
        bits = _Bits(data)
        if bits.limit < 5:
            raise YVSError("frame shorter than its header")
        tables_flag, factor_flag, reset_flag = bits.read(1), bits.read(1), bits.read(1)
        if tables_flag:
            # the tables are read without a check between bytes: a short frame must not run off the window
            if bits.pos + 8 * 4 * 179 > bits.limit:
                raise YVSError("frame ends inside its tables")
            tables = []
            for _ in range(4):
                raw = bytes(bits.read(8) for _ in range(179))
                tables.append((raw[:17], raw[17:]))
            bits.check()
            self._set_tables(tables)
        if factor_flag:
            self._set_factor(bits.read(6))
        if reset_flag:
            self.cache_serial = [-1] * CACHE_ENTRIES
            self.next_position = 0
        self._dirty = set()
        while True:
            bits.check()
            record = bits.read(2)
            if record == 2:
                break
            if record != 0:
                raise YVSError(f"record type {record}")
            self._region(bits)
        bits.check()
        self._paint()
        self.frames += 1

    def _region(self, bits):
        tx, ty, width, height = bits.read(13), bits.read(13), bits.read(16), bits.read(16)
        budget = bits.read(6) + 1
        if self.width is None:
            if tx or ty or not width or not height:
                raise YVSError("frame size unknown: the first region does not start at the top left")
            self._set_size(width, height)
        if 8 * tx + width > self.width or 8 * ty + height > self.height:
            raise YVSError(f"region {tx},{ty} {width}x{height} outside the {self.width}x{self.height} frame")
        across = (width + 7) // 8
        count = across * ((height + 7) // 8)
        index = 0
        columns, dct_pass = self.columns, self._dct_pass
        while index < count:
            bits.check()
            tile = (ty + index // across) * columns + tx + index % across
            kind = bits.read(4)
            if kind == 7:
                # Most tiles of a busy screen: straight to the pass.
                first, update = bits.read(1), bits.read(1)
                dct_pass(bits, tile, first, update, budget)
            elif kind == 10:
                skip = bits.read(16)
                if skip == 0 or skip > count - index:
                    raise YVSError(f"skip run of {skip} with {count - index} tiles left")
                index += skip
                continue
            else:
                self._tile(bits, tile, kind, budget)
            index += 1

    def _tile(self, bits, tile, kind, budget):
        if kind <= 4:
            if kind == 0:
                block = np.zeros((8, 8, 3), dtype=np.uint8)
            elif kind == 1:
                block = np.full((8, 8, 3), 255, dtype=np.uint8)
            elif kind == 2:
                block = np.empty((8, 8, 3), dtype=np.uint8)
                block[:] = [bits.read(8), bits.read(8), bits.read(8)]
            else:
                if kind == 3:
                    colours = np.array([[0, 0, 0], [255, 255, 255]], dtype=np.uint8)
                else:
                    colours = np.array([[bits.read(8) for _ in range(3)] for _ in range(2)], dtype=np.uint8)
                mask = np.array([bits.read(8) for _ in range(8)], dtype=np.uint8)
                set_bits = (mask[:, None] >> np.arange(8, dtype=np.uint8)[None, :]) & 1
                block = colours[set_bits]
            self.kind[tile] = KIND_SIMPLE
            self.link[tile] = None
            self._dirty.discard(tile)
            self.painted_factor[tile] = -1
            self.tile_view[divmod(tile, self.columns)] = block
        elif kind == 7:
            first, update = bits.read(1), bits.read(1)
            self._dct_pass(bits, tile, first, update, budget)
        elif kind == 8:
            position = bits.read(16)
            if position >= CACHE_ENTRIES or self.cache_serial[position] < 0:
                raise YVSError(f"cache position {position} was not entered since the last reset")
            self.coefs[tile] = array("h", self.cache[position])
            self.sent[tile] = self.cache_sent[position]
            self.link[tile] = (position, self.cache_serial[position])
            self._start_dct(tile)
        elif kind == 9:
            position = self._linked_entry(tile)
            if self.cache_sent[position] < self.sent[tile]:
                raise YVSError("cache entry holds fewer positions than its tile")
            self.coefs[tile] = array("h", self.cache[position])
            self.sent[tile] = self.cache_sent[position]
            self._continue_dct(tile)
        else:
            raise YVSError(f"tile type {kind}")

    def _start_dct(self, tile):
        if self.factor is None:
            raise YVSError("DCT tile before any quant factor")
        self.kind[tile] = KIND_DCT
        self.tile_factor[tile] = self.factor
        self.mixed[tile] = False
        self._dirty.add(tile)

    def _continue_dct(self, tile):
        if self.kind[tile] != KIND_DCT:
            raise YVSError("refinement of a tile that holds no DCT data")
        if self.tile_factor[tile] != self.factor:
            self.mixed[tile] = True
        self._dirty.add(tile)

    def _linked_entry(self, tile):
        link = self.link[tile]
        if link is None or self.cache_serial[link[0]] != link[1]:
            raise YVSError("the tile's cache entry is gone or was replaced")
        return link[0]

    def _dct_pass(self, bits, tile, first, update, budget):
        if first:
            if update:
                raise YVSError("first DCT pass with the update bit")
            self.coefs[tile] = array("h", bytes(384))
            self.link[tile] = None
            start = 0
            self._start_dct(tile)
        else:
            self._continue_dct(tile)
            start = self.sent[tile]
            if start >= 64:
                raise YVSError("DCT pass on a complete tile")
        end = min(start + budget, 64)
        block = self.coefs[tile]
        self._pass_data(bits, block, start, end)
        self.sent[tile] = end
        if update:
            position = self._linked_entry(tile)
            entry = self.cache[position]
            for base in (0, 64, 128):
                entry[base + start:base + end] = block[base + start:base + end]
            self.cache_sent[position] = end
        elif first:
            # Every first pass is entered: the cache is on whenever the
            # encoder writes one without the update bit.
            position = self.next_position
            self.serial += 1
            self.cache[position] = array("h", block)
            self.cache_sent[position] = end
            self.cache_serial[position] = self.serial
            self.link[tile] = (position, self.serial)
            self.next_position = (position + 1) % CACHE_ENTRIES

    def _pass_data(self, bits, block, start, end):
        """Reads one pass's coefficient data into the tile's block. The
        code and value reads are written out in place: this loop runs once
        per coefficient and carries the decoder's time."""
        window = bits.window
        pos = bits.pos
        limit = bits.limit
        ac_from = max(start, 1)
        for component in range(3):
            base = 64 * component
            dc_symbols, dc_lengths = self.lookups[0 if component == 0 else 2]
            ac_symbols, ac_lengths = self.lookups[1 if component == 0 else 3]
            if start == 0:
                peek = ((window[pos >> 3] << (pos & 7)) >> 16) & 0xFFFF
                size = dc_symbols[peek]
                length = dc_lengths[peek]
                if not length:
                    raise YVSError("no DC code matches")
                pos += length
                if size > 11:
                    raise YVSError(f"DC size {size}")
                if size:
                    value = ((window[pos >> 3] << (pos & 7)) & 0xFFFFFFFF) >> (32 - size)
                    pos += size
                    if value < 1 << (size - 1):
                        value -= (1 << size) - 1
                    block[base] = value
            k = ac_from
            while k < end:
                if pos > limit:
                    raise YVSError("frame ends inside coefficient data")
                peek = ((window[pos >> 3] << (pos & 7)) >> 16) & 0xFFFF
                symbol = ac_symbols[peek]
                length = ac_lengths[peek]
                if not length:
                    raise YVSError("no AC code matches")
                pos += length
                if symbol == 0x00:
                    break
                if symbol == 0xF0:
                    k += 16
                    if k >= end:
                        raise YVSError("run of sixteen zeros past the end of the range")
                    continue
                size = symbol & 15
                k += symbol >> 4
                if size == 0 or size > 10 or k >= end:
                    raise YVSError(f"AC symbol {symbol:#04x} at position {k} of a range ending at {end}")
                value = ((window[pos >> 3] << (pos & 7)) & 0xFFFFFFFF) >> (32 - size)
                pos += size
                if value < 1 << (size - 1):
                    value -= (1 << size) - 1
                block[base + k] = value
                k += 1
        bits.pos = pos

    def _paint(self):
        tiles = sorted(self._dirty)
        self._dirty = set()
        if not tiles:
            return
        index = np.array(tiles)
        blocks = _zigzag([self.coefs[tile] for tile in tiles])
        changed = ((self.painted_factor[index] != self.factor)
                   | np.any(self.painted[index] != blocks, axis=(1, 2)))
        index, blocks = index[changed], blocks[changed]
        if not index.size:
            return
        rgb = _pixels_from_coefficients(blocks, self.luma, self.chroma)
        self.tile_view[index // self.columns, index % self.columns] = rgb
        self.painted[index] = blocks
        self.painted_factor[index] = self.factor

    # -- results

    def frame(self):
        """The visible picture, (H, W, 3) RGB."""
        return self.picture[:self.height, :self.width]

    def psnr(self, source):
        """PSNR in dB of the picture against an (H, W, 4) B, G, R, X frame;
        infinite when they are equal."""
        # Squared errors are summed as integers: the float mean of the same
        # squares is exact too (every partial sum stays below 2**53), so the
        # division below gives the same error to the last bit.
        difference = self.frame().astype(np.int32) - source[..., 2::-1]
        total = int(np.einsum("ijk,ijk->", difference, difference, dtype=np.int64))
        error = total / difference.size
        return math.inf if error == 0 else 10.0 * math.log10(255.0 ** 2 / error)

    def diff_tiles(self, source):
        """Tiles wholly inside the frame whose content differs from the exact
        expectation: simple tiles to the pixel, DCT tiles to the coefficient
        of the forward transform at the factor their coding began under."""
        tiles = full_tiles(source)
        rows, columns = tiles.shape[:2]
        expectation = self._expectation(tiles)
        shown = full_tiles(self.picture[:rows * 8, :columns * 8])
        pixel_diff = np.any(shown != tiles[..., 2::-1], axis=(2, 3, 4))
        kind = np.array(self.kind, dtype=np.int8).reshape(self.rows, self.columns)[:rows, :columns]
        mixed = np.array(self.mixed, dtype=bool).reshape(self.rows, self.columns)[:rows, :columns]
        simple = kind == KIND_SIMPLE
        checked = (kind == KIND_DCT) & expectation.many & ~mixed
        differing = int(np.count_nonzero(simple & pixel_diff)) + int(np.count_nonzero(~simple & ~checked))
        where = np.flatnonzero(checked)
        if where.size:
            ty, tx = where // columns, where % columns
            index = ty * self.columns + tx
            factors = np.array([self.tile_factor[i] for i in index.tolist()], dtype=np.int64)
            expected = expectation.coefficients(tiles, ty, tx, factors)
            held = _zigzag([self.coefs[i] for i in index.tolist()])
            differing += int(np.count_nonzero(np.any(held != expected, axis=(1, 2))))
        return differing

    def _expectation(self, tiles):
        """The kept expectation, its tiles that changed since the last
        source forgotten."""
        expectation = getattr(self, "_kept_expectation", None)
        if expectation is None or expectation.source.shape != tiles.shape:
            expectation = self._kept_expectation = _Expectation(tiles)
        else:
            expectation.update(tiles)
        return expectation


class _Expectation:
    """What diff_tiles compares against, per tile of the last source: whether
    it has more than two colours, and the forward transform at the factor it
    was last asked for. Successive sources mostly repeat the previous one,
    so only changed tiles are worked out again."""

    def __init__(self, tiles):
        rows, columns = tiles.shape[:2]
        self.source = np.array(tiles)
        self.many = self._many(tiles)
        self.factor = np.full((rows, columns), -1, dtype=np.int64)
        # Zig-zag order like the decoder's blocks; quantised values are far
        # inside 16 bits (the smallest divisor is 16).
        self.expected = np.zeros((rows, columns, 3, 64), dtype=np.int16)

    @staticmethod
    def _many(tiles):
        rows, columns = tiles.shape[:2]
        packed = (tiles[..., 2].astype(np.int32) << 16 | tiles[..., 1].astype(np.int32) << 8
                  | tiles[..., 0]).reshape(rows, columns, 64)
        ordered = np.sort(packed, axis=-1)
        return np.count_nonzero(np.diff(ordered, axis=-1), axis=-1) >= 2

    def update(self, tiles):
        changed = np.any(tiles != self.source, axis=(2, 3, 4))
        if not changed.any():
            return
        ty, tx = np.nonzero(changed)
        self.source[ty, tx] = tiles[ty, tx]
        self.many[ty, tx] = self._many(tiles[ty, tx][None])[0]
        self.factor[ty, tx] = -1

    def coefficients(self, tiles, ty, tx, factors):
        """(n, 3, 64) zig-zag expectation of the given tiles, each at its
        own factor."""
        stale = self.factor[ty, tx] != factors
        for factor in np.unique(factors[stale]).tolist():
            pick = stale & (factors == factor)
            y, x = ty[pick], tx[pick]
            self.expected[y, x] = tile_coefficients(tiles[y, x], factor)[..., ZIGZAG]
            self.factor[y, x] = factor
        return self.expected[ty, tx]


# ---------------------------------------------------------------- files and the command line

def read_sample(stream):
    """One length-prefixed sample (4-byte big-endian length) or None at a
    clean end of the stream."""
    head = stream.read(4)
    if not head:
        return None
    if len(head) < 4:
        raise YVSError("stream ends inside a sample length")
    (length,) = struct.unpack(">I", head)
    if length > MAX_SAMPLE:
        raise YVSError(f"sample of {length} bytes is over the {MAX_SAMPLE}-byte limit")
    data = stream.read(length)
    if len(data) < length:
        raise YVSError("stream ends inside a sample")
    return data


def png_bytes(rgb):
    """An (H, W, 3) uint8 picture as a PNG file."""
    height, width = rgb.shape[:2]
    raw = np.zeros((height, 1 + 3 * width), dtype=np.uint8)
    raw[:, 1:] = rgb.reshape(height, 3 * width)

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(raw.tobytes(), 6)) + chunk(b"IEND", b""))


def decode_file(stream, size=None):
    """Decodes every sample of a length-prefixed stream; the decoder after
    the last one."""
    decoder = Decoder(*size) if size else Decoder()
    while (sample := read_sample(stream)) is not None:
        decoder.decode(sample)
    if decoder.width is None:
        raise YVSError("no frame with a region: the frame size is unknown")
    return decoder


def _read_frame(stream):
    line = stream.readline(64)
    if not line:
        return None
    fields = line.split()
    if len(fields) != 3 or fields[0] != b"FRAME" or not fields[1].isdigit() or not fields[2].isdigit():
        raise YVSError(f"expected 'FRAME <width> <height>', got {line[:64]!r}")
    width, height = int(fields[1]), int(fields[2])
    if not (0 < width <= 65535 and 0 < height <= 65535):
        raise YVSError(f"bad frame size {width} x {height}")
    data = stream.read(width * height * 4)
    if len(data) < width * height * 4:
        raise YVSError("stream ends inside a source frame")
    return np.frombuffer(data, dtype=np.uint8).reshape(height, width, 4)


def serve(stream, out):
    """Per source frame and sample on `stream`, one line on `out`:
    "PSNR <dB> DIFFTILES <n>"."""
    decoder = None
    while (source := _read_frame(stream)) is not None:
        sample = read_sample(stream)
        if sample is None:
            raise YVSError("source frame without its sample")
        height, width = source.shape[:2]
        if decoder is None:
            decoder = Decoder(width, height)
        elif (width, height) != (decoder.width, decoder.height):
            raise YVSError(f"source frame of {width} x {height} after {decoder.width} x {decoder.height}")
        decoder.decode(sample)
        psnr = decoder.psnr(source)
        out.write(f"PSNR {'inf' if math.isinf(psnr) else f'{psnr:.2f}'} DIFFTILES {decoder.diff_tiles(source)}\n")
        out.flush()
