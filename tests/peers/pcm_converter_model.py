"""Reference model of the PCM resampler, written from its description: the interpolated stream is
built in full for every block (interpolation up by L between neighbouring frames, the carried
frames first), then decimated by M through the windowed-sinc filter when the rate goes down.

usage: pcm_converter_model.py IN_RATE OUT_RATE DEPTH INPUT OUTPUT BLOCKS
  INPUT   stereo frames, signed little-endian integers of DEPTH bits
  BLOCKS  comma-separated frame counts, one block per call
  OUTPUT  per block: the output frame count (int32 little-endian), then the frames
"""
import math
import struct
import sys

import numpy as np

FACTORS = {
    (44100, 48000): (160, 147), (44100, 96000): (320, 147), (48000, 44100): (147, 160),
    (48000, 96000): (2, 1), (96000, 44100): (147, 320), (96000, 48000): (1, 2),
}


def bessel_i0(half_squared):
    total = 1.0
    term = 1.0
    for k in range(1, 20):
        term = term * half_squared / (float(k) * float(k))
        total += term
    return total


def kaiser_taps(a, b):
    n = math.ceil(32.05 / ((2 * math.pi * 800 / a) * 2.285)) + 1
    h = [0.0] * n
    for i in range(n // 2):
        t = i - (n - 1) / 2.0
        c = t * math.pi
        v = math.sin(2 * (b / a) * c) / c
        h[i] = v
        h[n - 1 - i] = v
    if n % 2 == 1:
        h[n // 2] = 2 * b / a
    beta = 3.3953210522614574
    denominator = bessel_i0(2.8820512619824625)
    for j in range(n):
        x = 2.0 * j / (n - 1) - 1
        v = beta * math.sqrt(1 - x * x)
        h[j] *= bessel_i0((v / 2) * (v / 2)) / denominator
    total = 0.0
    for tap in h:
        total += tap
    return h, total


def main():
    in_rate, out_rate, depth = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
    blocks = [int(b) for b in sys.argv[6].split(",")]
    dtype = np.int16 if depth == 16 else np.int32
    low, high = (-32768.0, 32767.0) if depth == 16 else (-2147483648.0, 2147483647.0)
    frames = np.fromfile(sys.argv[4], dtype=dtype).astype(np.float64).reshape(-1, 2)
    up, down = FACTORS[(in_rate, out_rate)]
    taps, tap_sum = kaiser_taps(in_rate, min(in_rate, out_rate)) if out_rate < in_rate else ([], 0.0)
    n = len(taps)
    w1 = np.array([k / up for k in range(up)])
    w0 = np.array([1 - k / up for k in range(up)])

    carry = np.zeros((0, 2))
    anchor_only = False
    out = open(sys.argv[5], "wb")
    position = 0
    for count in blocks:
        x = frames[position:position + count]
        position += count
        grid = np.concatenate([carry[-1:], x]) if len(carry) else x
        m = len(grid)
        stream = np.empty((m - 1, up, 2))
        stream[:, 0, :] = grid[:-1]
        for k in range(1, up):
            stream[:, k, :] = np.floor(grid[1:] * w1[k] + grid[:-1] * w0[k])
        stream = np.concatenate([stream.reshape(-1, 2), grid[-1:]])
        if len(carry):
            stream = stream[1:]
            if not anchor_only:
                stream = np.concatenate([carry, stream])
        total = len(stream)
        produced = total // down
        if n and total % down < n:
            produced -= 1
        if n > down:
            produced = min(produced, (total - n) // down + 1 if total >= n else 0)
        produced = max(produced, 0)
        index = np.arange(produced) * down
        if n:
            acc = np.zeros((produced, 2))
            for t in range(n):
                acc = acc + stream[index + t] * taps[t]
            result = np.floor(acc / tap_sum)
        else:
            result = stream[index]
        result = np.clip(result, low, high)
        out.write(struct.pack("<i", produced))
        out.write(result.astype(dtype).tobytes())
        if total == produced * down:
            carry = stream[-1:]
            anchor_only = True
        else:
            carry = stream[produced * down:]
            anchor_only = False
    out.close()


main()
