#!/usr/bin/python3
"""Draws packaging/replay.png, the picture the replay frame source shows by default: a loading
screen of the game's layout (a grey box on black, 1280 x 720), drawn here rather than taken
from the game. Usage: packaging/replay_png.py [OUT]"""
import struct
import sys
import zlib

WIDTH, HEIGHT = 1280, 720
BOX = (374, 180, 905, 540)  # left, top, right, bottom: the wide box of a loading screen


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "packaging/replay.png"
    rows = []
    for y in range(HEIGHT):
        row = bytearray(3 * WIDTH)
        if BOX[1] <= y < BOX[3]:
            row[3 * BOX[0]:3 * BOX[2]] = bytes([150, 140, 120]) * (BOX[2] - BOX[0])
        rows.append(b"\x00" + bytes(row))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    with open(out, "wb") as png:
        png.write(b"\x89PNG\r\n\x1a\n")
        png.write(chunk(b"IHDR", struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 2, 0, 0, 0)))
        png.write(chunk(b"IDAT", zlib.compress(b"".join(rows), 9)))
        png.write(chunk(b"IEND", b""))


if __name__ == "__main__":
    main()
