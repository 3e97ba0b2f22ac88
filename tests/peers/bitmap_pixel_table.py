#!/usr/bin/python3
"""Reference pixel conversions of the bitmap canvas, written from the format and conversion tables.

bitmap_pixel_table.py OUT writes, in order (little-endian):
  for each 16-bit source format, RGB555 then RGB565, all 65,536 values:
    the RGBA32 bytes, the BGRA32 bytes, the RGB565 word, the RGB555 word;
  for 65,536 32-bit words w(i) = (i * 2654435761 + 12345) mod 2^32 read as RGBA32 bytes:
    the RGB555 word and the RGB565 word of the RGBA32 reading, then of the BGRA32 reading.
"""
import struct
import sys


def widen5(c):
    return (c << 3) | (c >> 2)


def widen6(c):
    return (c << 2) | (c >> 4)


def from555(v):
    return ((v >> 10 & 31) << 3, (v >> 5 & 31) << 3, (v & 31) << 3, 255)


def from565(v):
    return (widen5(v >> 11 & 31), widen6(v >> 5 & 63), widen5(v & 31), 255)


def to555(r, g, b):
    return (r >> 3) << 10 | (g >> 3) << 5 | b >> 3


def to565(r, g, b):
    return (r >> 3) << 11 | (g >> 2) << 5 | b >> 3


def main():
    out = bytearray()
    for widen in (from555, from565):
        rgba = bytearray()
        bgra = bytearray()
        for v in range(65536):
            r, g, b, a = widen(v)
            rgba += bytes((r, g, b, a))
            bgra += bytes((b, g, r, a))
        same = b"".join(struct.pack("<H", v) for v in range(65536))
        out += rgba + bgra + same + same
    words = [(i * 2654435761 + 12345) % (1 << 32) for i in range(65536)]
    for swap in (False, True):
        w555 = bytearray()
        w565 = bytearray()
        for w in words:
            c = w.to_bytes(4, "little")
            r, g, b = (c[2], c[1], c[0]) if swap else (c[0], c[1], c[2])
            w555 += struct.pack("<H", to555(r, g, b))
            w565 += struct.pack("<H", to565(r, g, b))
        out += w555 + w565
    with open(sys.argv[1], "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
