#!/usr/bin/python3
"""Image fixtures of the image decoder tests, made with Pillow (and ImageMagick for 16-bit PNG).

image_fixtures.py DIR writes, for each fixture NAME in the list printed on standard output (one
"NAME WIDTH HEIGHT" line each), DIR/NAME (the image file) and DIR/NAME.rgba (Pillow's RGBA
decoding of that file, rows without padding). It also writes DIR/huge.png, a PNG whose header
announces 40000 x 40000 pixels.
"""
import os
import struct
import subprocess
import sys
import zlib

from PIL import Image

W, H = 23, 17


def pattern(mode):
    img = Image.new("RGBA", (W, H))
    px = img.load()
    for y in range(H):
        for x in range(W):
            px[x, y] = ((x * 11) % 256, (y * 15) % 256, (x * y * 3) % 256, (x * 9 + y * 5) % 256)
    if mode == "RGBA":
        return img
    return img.convert(mode)


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def main():
    out = sys.argv[1]
    fixtures = []

    def save(name, img, **options):
        img.save(os.path.join(out, name), **options)
        fixtures.append(name)

    save("rgba.png", pattern("RGBA"))
    save("rgb.png", pattern("RGB"))
    save("grey.png", pattern("L"))
    palette = pattern("RGB").convert("P", palette=Image.ADAPTIVE, colors=16)
    save("palette-trns.png", palette, transparency=3)
    save("progressive.jpg", pattern("RGB"), quality=85, progressive=True)
    save("grey.jpg", pattern("L"), quality=85)
    save("cmyk.jpg", pattern("RGB").convert("CMYK"), quality=85)
    save("palette.gif", palette, transparency=3)
    save("rgb.bmp", pattern("RGB"))
    # 16 bits a channel, each value v x 257 of the 8-bit RGB image.
    subprocess.run(["convert", os.path.join(out, "rgb.png"), "-depth", "16", "png48:" + os.path.join(out, "rgb16.png")],
                   check=True)
    fixtures.append("rgb16.png")
    # Adam7 (Pillow writes no interlaced PNG).
    subprocess.run(["convert", os.path.join(out, "rgba.png"), "-interlace", "PNG", "png32:" + os.path.join(out, "interlaced.png")],
                   check=True)
    fixtures.append("interlaced.png")

    for name in fixtures:
        # The 16-bit image is expected to equal its 8-bit source.
        source = "rgb.png" if name == "rgb16.png" else name
        with Image.open(os.path.join(out, source)) as img:
            rgba = img.convert("RGBA")
            with open(os.path.join(out, name + ".rgba"), "wb") as f:
                f.write(rgba.tobytes())
            print(name, rgba.width, rgba.height)

    ihdr = struct.pack(">IIBBBBB", 40000, 40000, 8, 6, 0, 0, 0)
    huge = b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", ihdr) + png_chunk(b"IDAT", zlib.compress(b"\x00" * 64)) + png_chunk(b"IEND", b"")
    with open(os.path.join(out, "huge.png"), "wb") as f:
        f.write(huge)


if __name__ == "__main__":
    main()
