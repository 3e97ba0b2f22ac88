#!/usr/bin/python3
"""HSV of a grid of colours by Python's colorsys: color_hsv_reference.py OUT.

For r, g, b each in 0, 17, ..., 255 (red slowest), OUT gets three little-endian float32 values:
hue in degrees, saturation and value.
"""
import colorsys
import struct
import sys

with open(sys.argv[1], "wb") as out:
    for r in range(0, 256, 17):
        for g in range(0, 256, 17):
            for b in range(0, 256, 17):
                h, s, v = colorsys.rgb_to_hsv(r / 255, g / 255, b / 255)
                out.write(struct.pack("<3f", h * 360, s, v))
