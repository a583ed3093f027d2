#!/usr/bin/env python3
"""Turns the desktop entry's icon (a small PNG) into a Windows .ico for the programs' resources.

    png-to-ico.py IN.png OUT.ico

The icon goes in as a 32-bit bitmap with its mask, the form every Windows version reads at 32 x 32
(Explorer reads a PNG inside an .ico only from Vista on, and not everywhere). Only the standard
library: a palette or truecolour PNG of 8 bits a channel, no interlace.
"""
import struct
import sys
import zlib


def decode_png(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise SystemExit("not a PNG")
    pos, chunks = 8, {}
    idat = b""
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind = data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IDAT":
            idat += body
        else:
            chunks[kind] = body
    width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", chunks[b"IHDR"])
    channels = {3: 1, 2: 3, 6: 4, 0: 1, 4: 2}[colour]
    if depth != 8 or interlace:
        raise SystemExit("only 8-bit, non-interlaced PNGs")
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous, at = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[at], bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                near = left if pa <= pb and pa <= pc else up if pb <= pc else corner
                line[i] = (line[i] + near) & 0xFF
        rows.append(line)
        previous = line
    palette = chunks.get(b"PLTE", b"")
    alpha = chunks.get(b"tRNS", b"")
    pixels = []  # rows of (r, g, b, a), top first
    for line in rows:
        out = []
        for x in range(width):
            if colour == 3:
                index = line[x]
                r, g, b = palette[3 * index:3 * index + 3]
                a = alpha[index] if index < len(alpha) else 255
            elif colour == 2:
                r, g, b, a = *line[3 * x:3 * x + 3], 255
            elif colour == 6:
                r, g, b, a = line[4 * x:4 * x + 4]
            elif colour == 0:
                r = g = b = line[x]
                a = 255
            else:
                r = g = b = line[2 * x]
                a = line[2 * x + 1]
            out.append((r, g, b, a))
        pixels.append(out)
    return width, height, pixels


def encode_ico(width, height, pixels):
    colour = b"".join(
        bytes((b, g, r, a)) for row in reversed(pixels) for (r, g, b, a) in row)
    mask_stride = ((width + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(pixels):
        line = bytearray(mask_stride)
        for x, (_, _, _, a) in enumerate(row):
            if a < 128:
                line[x // 8] |= 0x80 >> (x % 8)
        mask += line
    header = struct.pack("<IiiHHIIiiII", 40, width, 2 * height, 1, 32, 0,
                         len(colour) + len(mask), 0, 0, 0, 0)
    image = header + colour + bytes(mask)
    entry = struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 32, len(image), 6 + 16)
    return struct.pack("<HHH", 0, 1, 1) + entry + image


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    with open(sys.argv[1], "rb") as f:
        width, height, pixels = decode_png(f.read())
    with open(sys.argv[2], "wb") as f:
        f.write(encode_ico(width, height, pixels))


if __name__ == "__main__":
    main()
