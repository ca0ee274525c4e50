#!/usr/bin/env python3
"""Writes gui/rsd_conv.ico, the programs' icon: a sound wave on a blue tile,
at 16, 32 and 48 pixels, as 32-bit images with alpha.

  gui/make_icon.py
"""
import math
import os
import struct

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "rsd_conv.ico")


def image(size):
    """BITMAPINFOHEADER, bottom-up BGRA pixels, and the AND mask."""
    pixels = []
    for row in range(size):
        y = size - 1 - row  # bottom-up
        for x in range(size):
            edge = min(x, y, size - 1 - x, size - 1 - y)
            if edge < max(1, size // 16):
                pixels.append((0, 0, 0, 0))  # transparent margin
                continue
            # The wave: one period of a sine across the tile, two pixels thick at 32.
            phase = (x - size / 8) / (size * 0.75) * 2 * math.pi
            wave = size / 2 + math.sin(phase) * size * 0.28 * (1 if size / 8 <= x <= size * 7 / 8 else 0)
            if abs(y - wave) <= max(1.0, size / 20) and size / 8 <= x <= size * 7 / 8:
                pixels.append((255, 255, 255, 255))
            else:
                pixels.append((200, 110, 30, 255))  # blue, as BGR
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, size * size * 4, 0, 0, 0, 0)
    colour = b"".join(struct.pack("BBBB", *p) for p in pixels)
    mask_row = ((size + 31) // 32) * 4
    mask = b"\0" * (mask_row * size)  # the alpha decides
    return header + colour + mask


def main():
    sizes = (16, 32, 48)
    images = [image(size) for size in sizes]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out += b"".join(images)
    with open(OUT, "wb") as f:
        f.write(out)
    print("%s: %d bytes" % (OUT, len(out)))


if __name__ == "__main__":
    main()
