#!/usr/bin/python3
"""Reference of the canvas's fixed-point bilinear scaler, transcribed from its rules with numpy.

bitmap_scale_reference.py FORMAT SRC SRC_W SRC_H AX AY AW AH DW DH OUT
  FORMAT: 32, 555 or 565; SRC: the source pixels, rows of SRC_W pixels without padding; A: the
  source rectangle; OUT receives DW x DH destination pixels, rows without padding.
"""
import sys

import numpy as np


def widen(fmt, v):
    v = v.astype(np.int64)
    if fmt == 555:
        return [(v >> 10 & 31) << 3, (v >> 5 & 31) << 3, (v & 31) << 3]
    r, g, b = v >> 11 & 31, v >> 5 & 63, v & 31
    return [(r << 3) | (r >> 2), (g << 2) | (g >> 4), (b << 3) | (b >> 2)]


def narrow(fmt, ch):
    r, g, b = ch
    if fmt == 555:
        return ((r >> 3) << 10 | (g >> 3) << 5 | (b >> 3)).astype(np.uint16)
    return ((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3)).astype(np.uint16)


def channels(fmt, px):
    if fmt == 32:
        return [px[..., k].astype(np.int64) for k in range(4)]
    return widen(fmt, px)


def pack(fmt, ch):
    if fmt == 32:
        return np.stack([c.astype(np.uint8) for c in ch], axis=-1)
    return narrow(fmt, ch)


def weigh(fmt, a, b, w):
    """(a * (65536 - w) + b * w) >> 16 per channel, packed (narrowed) again."""
    ca, cb = channels(fmt, a), channels(fmt, b)
    return pack(fmt, [(x * (65536 - w) + y * w) >> 16 for x, y in zip(ca, cb)])


def scale_row(fmt, row, aw, dw):
    step = 0 if dw == 1 else ((aw - 1) * 65536) // (dw - 1)
    x = np.arange(dw - 1, dtype=np.int64) * step
    p = x >> 16
    fx = x & 0xFFFF
    # Weight 0 never needs the next column (a one-column source has none).
    nxt = np.where(fx == 0, p, p + 1)
    body = weigh(fmt, row[p], row[nxt], fx)
    last = row[(step * (dw - 1)) >> 16]
    return np.concatenate([body, last[None]], axis=0)


def main():
    fmt = int(sys.argv[1])
    sw, sh, ax, ay, aw, ah, dw, dh = (int(v) for v in sys.argv[3:11])
    raw = open(sys.argv[2], "rb").read()
    if fmt == 32:
        src = np.frombuffer(raw, np.uint8).reshape(sh, sw, 4)
    else:
        src = np.frombuffer(raw, "<u2").reshape(sh, sw)
    out = []
    for j in range(dh):
        fy = 0 if dh < 2 else ((ah - 1) * 256 * j) // (dh - 1)
        r = (ay * 256 + fy) >> 8
        wy = (fy % 256) * 256
        top = scale_row(fmt, src[r, ax:ax + aw], aw, dw)
        if r + 1 < sh:
            bottom = scale_row(fmt, src[r + 1, ax:ax + aw], aw, dw)
            if fmt == 32:
                top = weigh(fmt, top, bottom, wy)
            else:
                top = weigh(fmt, top, bottom, np.full(dw, wy, np.int64))
        out.append(top)
    data = np.stack(out)
    if fmt != 32:
        data = data.astype("<u2")
    open(sys.argv[11], "wb").write(data.tobytes())


if __name__ == "__main__":
    main()
