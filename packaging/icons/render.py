#!/usr/bin/python3
"""Renders Vantor's icon, packaging/icons/vantor.svg, into the files the builds use: vantor-N.png
for N = 16, 32, 48 and 256 (the window icon embeds them; the .deb installs 48 and 256) and
vantor.ico (the Windows program's icon: the same four pictures, each stored as PNG, which
Windows reads since Vista). Needs rsvg-convert (librsvg2-bin, tools/install-deps package).
Usage: packaging/icons/render.py"""
import pathlib
import struct
import subprocess

HERE = pathlib.Path(__file__).resolve().parent
SIZES = (16, 32, 48, 256)


def render(size):
    out = HERE / f"vantor-{size}.png"
    subprocess.run(["rsvg-convert", "--width", str(size), "--height", str(size), "--output", str(out),
                    str(HERE / "vantor.svg")], check=True)
    return out.read_bytes()


def ico(pictures):
    # ICONDIR, then one ICONDIRENTRY per picture (a width or height of 256 is written as 0),
    # then the PNG files themselves.
    head = struct.pack("<HHH", 0, 1, len(pictures))
    offset = len(head) + 16 * len(pictures)
    entries = b""
    for size, png in pictures:
        side = 0 if size == 256 else size
        entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(png), offset)
        offset += len(png)
    return head + entries + b"".join(png for _, png in pictures)


def main():
    pictures = [(size, render(size)) for size in SIZES]
    (HERE / "vantor.ico").write_bytes(ico(pictures))


if __name__ == "__main__":
    main()
