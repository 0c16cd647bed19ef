#!/usr/bin/python3
"""Checks vantor-inspect against a second, independent reading of the screen-analysis rules.

Usage: tests/oracle/check_inspect.py [--seed N] [--frames N] [--path-style native|wine] [--keep] -- COMMAND...

COMMAND runs vantor-inspect, e.g. `build/plain/vantor-inspect` or `wine build/windows/vantor-inspect.exe`.
The frames are drawn here at run time (seeded), written as PNG by this script into a temporary directory
outside the checkout, and each of `loading`, `calibrate`, `panel` and `description` is run on them. What the
program prints is compared exactly with what the rules below say. One line per disagreement, then a summary;
exit status 0 only when everything agrees.

The rules are written from the system's description, not from the C++ sources. Python floats are IEEE
doubles, so the ratio tests are computed in the same precision as described. OpenCV's bilinear resize works
in fixed point; this script models it in exact arithmetic and only keeps frames in which no pixel of the
small frame lies within one level of a dark threshold, where the two could round to different sides.
"""

import argparse
import base64
import json
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

try:
    import numpy as np
except ImportError:
    sys.exit("check-inspect: needs Debian's python3-numpy (tools/install-deps test)")

# ---------------------------------------------------------------------------------------------------------
# Frames and files

def write_png(path, bgr):
    """An 8-bit RGB PNG of a B,G,R frame, written with zlib alone so that no OpenCV code is involved."""
    height, width, _ = bgr.shape
    rgb = np.ascontiguousarray(bgr[:, :, ::-1])
    raw = np.zeros((height, 1 + 3 * width), np.uint8)  # filter byte 0 ("none") before each row
    raw[:, 1:] = rgb.reshape(height, 3 * width)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        out.write(chunk(b"IDAT", zlib.compress(raw.tobytes(), 0)))  # stored: noise does not compress
        out.write(chunk(b"IEND", b""))


def region(start, stop, n):
    """The region rule on one axis: a negative bound counts once from the end, then clips to [0, n]."""
    def norm(v):
        if v < 0:
            v += n
        return min(max(v, 0), n)
    return norm(start), norm(stop)


def crop(bgr, rect):
    left, top, right, bottom = rect
    r0, r1 = region(top, bottom, bgr.shape[0])
    c0, c1 = region(left, right, bgr.shape[1])
    return bgr[r0:max(r0, r1), c0:max(c0, c1)]  # an axis that covers nothing keeps the other's length


# ---------------------------------------------------------------------------------------------------------
# Loading-screen detection

BLACK_COLOR_THRESHOLD = 10
EPSILON = 0.03
WIDE = (0.25, 0.25, 0.738)
SQUARE = (0.286, 0.286, 0.427)
LOGO = (0.82, 0.1, 0.9125, 0.045)


def margins(line):
    """(leading, trailing) black pixels of a line of pixels; (0, 0) when none is non-black."""
    means = line.astype(np.float64).sum(axis=1) / 3.0
    marked = np.flatnonzero(means > BLACK_COLOR_THRESHOLD)
    if marked.size == 0:
        return 0, 0
    return int(marked[0]), int(len(means) - 1 - marked[-1])


def within(a, b):
    return abs(a - b) < EPSILON


def loading_rule(bgr):
    height, width, _ = bgr.shape
    top, bottom = margins(bgr[:, width // 2])
    left, right = margins(bgr[height // 2, :])
    middle = {"top": top, "bottom": bottom, "left": left, "right": right}
    if top == 0 and bottom == 0 and left == 0 and right == 0:
        logo_top, logo_bottom = margins(bgr[:, int(width * 0.92)])
        logo_left, logo_right = margins(bgr[int(height * 0.88), :])
        verdict = (within(logo_top / height, LOGO[0]) and within(logo_bottom / height, LOGO[1])
                   and within(logo_left / width, LOGO[2]) and within(logo_right / width, LOGO[3]))
        return verdict, middle
    sizes = (top / height, bottom / height, (width - left - right) / height)
    verdict = all(within(s, t) for s, t in zip(sizes, WIDE)) or all(within(s, t) for s, t in zip(sizes, SQUARE))
    return verdict, middle


def loading_ratios(bgr):
    """Every ratio that the verdict might test, to keep generated frames off the exact tolerance edge."""
    height, width, _ = bgr.shape
    top, bottom = margins(bgr[:, width // 2])
    left, right = margins(bgr[height // 2, :])
    logo_top, logo_bottom = margins(bgr[:, int(width * 0.92)])
    logo_left, logo_right = margins(bgr[int(height * 0.88), :])
    pairs = [(top / height, t) for t in (WIDE[0], SQUARE[0])] + [(bottom / height, t) for t in (WIDE[1], SQUARE[1])]
    pairs += [((width - left - right) / height, t) for t in (WIDE[2], SQUARE[2])]
    pairs += [(logo_top / height, LOGO[0]), (logo_bottom / height, LOGO[1]),
              (logo_left / width, LOGO[2]), (logo_right / width, LOGO[3])]
    return pairs


def black_noise(rng, shape):
    return rng.integers(0, BLACK_COLOR_THRESHOLD + 1, shape, dtype=np.uint8)  # sums stay at 30 or less


def non_black_colour(pyrng):
    if pyrng.random() < 0.3:  # right at the threshold: sum 31
        colour = [10, 10, 10]
        colour[pyrng.randrange(3)] = 11
        return colour
    return [pyrng.randrange(0, 256) for _ in range(3)] if pyrng.random() < 0.5 else [pyrng.randrange(40, 256)] * 3


def target_offsets(pyrng, count):
    """Offsets from a layout's target ratios: all hits, all hits but one near miss, or anything. Each is
    a clear hit, a near hit, a near miss or a clear miss."""
    mode = pyrng.choice(["hits", "hits", "one_near_miss", "any"])
    kinds = [pyrng.choice(["hit", "near_hit"] if mode != "any" else ["hit", "near_hit", "near_miss", "miss"])
             for _ in range(count)]
    if mode == "one_near_miss":
        kinds[pyrng.randrange(count)] = "near_miss"
    return [target_offset(pyrng, kind) for kind in kinds]


def target_offset(pyrng, kind):
    size = {"hit": (0.0, 0.02), "near_hit": (0.024, 0.0285), "near_miss": (0.0315, 0.036), "miss": (0.05, 0.2)}[kind]
    return pyrng.choice([-1, 1]) * pyrng.uniform(*size)


def draw_loading_frame(pyrng, rng):
    kind = pyrng.choice(["wide", "wide", "square", "square", "logo", "logo", "noise", "tiny", "stray"])
    if kind == "tiny":
        height, width = pyrng.choice([(1, 1), (1, 7), (5, 1), (3, 4)])
        bgr = black_noise(rng, (height, width, 3))
        if pyrng.random() < 0.5:
            bgr[...] = non_black_colour(pyrng)
        return bgr
    height = pyrng.randrange(200, 1200)
    width = pyrng.randrange(height, int(height * 2.4))
    bgr = black_noise(rng, (height, width, 3)) if pyrng.random() < 0.7 else np.zeros((height, width, 3), np.uint8)
    if kind in ("wide", "square", "stray"):
        targets = WIDE if kind != "square" else SQUARE
        offsets = target_offsets(pyrng, 3)
        top = max(0, round(height * (targets[0] + offsets[0])))
        bottom = max(0, round(height * (targets[1] + offsets[1])))
        inner = min(width, max(1, round(height * (targets[2] + offsets[2]))))
        left = pyrng.randrange(0, width - inner + 1)
        if pyrng.random() < 0.8:  # mostly across the middle column, as a loading screen's box is
            left = pyrng.randrange(max(0, width // 2 - inner + 1), min(width // 2, width - inner) + 1)
        if top + bottom < height:
            bgr[top:height - bottom, left:left + inner] = non_black_colour(pyrng)
        if kind == "stray":  # one non-black pixel on a middle line turns the answer
            if pyrng.random() < 0.5:
                bgr[pyrng.randrange(height), width // 2] = non_black_colour(pyrng)
            else:
                bgr[height // 2, pyrng.randrange(width)] = non_black_colour(pyrng)
    elif kind == "logo":
        offsets = target_offsets(pyrng, 4)
        first_row = round(height * (LOGO[0] + offsets[0]))
        last_row = height - 1 - round(height * (LOGO[1] + offsets[1]))
        first_col = round(width * (LOGO[2] + offsets[2]))
        last_col = width - 1 - round(width * (LOGO[3] + offsets[3]))
        bgr[max(first_row, 0):last_row + 1, max(first_col, 0):last_col + 1] = non_black_colour(pyrng)
        if pyrng.random() < 0.3:  # middle lines that begin and end non-black also take the logo path
            colour = non_black_colour(pyrng)
            bgr[[0, -1], width // 2] = colour
            bgr[height // 2, [0, -1]] = colour
    else:
        for _ in range(pyrng.randrange(1, 5)):
            r0, c0 = pyrng.randrange(height), pyrng.randrange(width)
            bgr[r0:r0 + pyrng.randrange(1, height), c0:c0 + pyrng.randrange(1, width)] = non_black_colour(pyrng)
    return bgr


# ---------------------------------------------------------------------------------------------------------
# The small frame shared by the calibration and the description locator

SMALL_HEIGHT = 720
CALIBRATION_DARK_THRESHOLD = 20


class Undetermined(Exception):
    """A small-frame pixel lies so close to a threshold that fixed-point rounding could decide it."""


def resize_weights(src, dst):
    """Per output index: the two source indices and the weight of the second, as cv::resize INTER_LINEAR
    places them (pixel centres aligned, the edge pixel repeated)."""
    scale = src / dst
    first = np.empty(dst, np.int64)
    weight = np.empty(dst, np.float64)
    for d in range(dst):
        f = (d + 0.5) * scale - 0.5
        s = int(np.floor(f))
        f -= s
        if s < 0:
            s, f = 0, 0.0
        if s >= src - 1:
            s, f = src - 1, 0.0
        first[d], weight[d] = s, f
    return first, np.minimum(first + 1, src - 1), weight


def small_frame(bgr):
    """The frame resized to 720 rows and floor(W * 720 / H) columns, in exact (float) bilinear values."""
    height, width, _ = bgr.shape
    small_width = width * SMALL_HEIGHT // height
    r0, r1, wr = resize_weights(height, SMALL_HEIGHT)
    c0, c1, wc = resize_weights(width, small_width)
    rows = bgr[r0] * (1 - wr)[:, None, None] + bgr[r1] * wr[:, None, None]
    return rows[:, c0] * (1 - wc)[None, :, None] + rows[:, c1] * wc[None, :, None]


def dark_mask(small, threshold, exact):
    """Pixels whose largest channel is below `threshold`. Unless the small frame is `exact` (a frame of
    720 rows, resized to itself), raises Undetermined when a pixel's largest channel lies within one
    level of the threshold, where OpenCV's fixed-point value may fall on either side."""
    largest = np.maximum(np.maximum(small[:, :, 0], small[:, :, 1]), small[:, :, 2])
    if not exact and np.any((largest >= threshold - 1) & (largest < threshold + 1)):
        raise Undetermined()
    return largest < threshold


def window_sums(mask, size, outside):
    """Sum of `mask` over the size x size square centred on each pixel, the area beyond the edge counting
    as `outside`."""
    half = size // 2
    padded = np.pad(mask.astype(np.int64), half, constant_values=outside)
    integral = np.pad(padded.cumsum(0).cumsum(1), ((1, 0), (1, 0)))
    rows, cols = mask.shape
    return (integral[size:size + rows, size:size + cols] - integral[0:rows, size:size + cols]
            - integral[size:size + rows, 0:cols] + integral[0:rows, 0:cols])


def erode(mask, size):  # the edge neither removes nor adds: OpenCV's default border for morphology
    return window_sums(mask, size, 1) == size * size


def dilate(mask, size):
    return window_sums(mask, size, 0) > 0


# ---------------------------------------------------------------------------------------------------------
# Inventory calibration

SLOT_NAMES = ["gloves", "primary_left", "ring_left", "belt", "body_armor", "head", "ring_right", "amulet", "boots",
              "primary_right", "secondary_left", "secondary_right"]
# (anchor, units) for left, top, right, bottom; the anchors are the box's left ("l"), right ("r") and top ("t").
PLACEMENTS = {
    "inventory_text_rect": (("l", 3.65), ("t", -8.4), ("r", -3.65), ("t", -8.05)),
    "gloves": (("l", 0.15), ("t", -2.4), ("l", 2.2), ("t", -0.3)),
    "primary_left": (("l", 0.15), ("t", -6.8), ("l", 2.2), ("t", -2.8)),
    "ring_left": (("l", 2.55), ("t", -1.4), ("l", 3.6), ("t", -0.3)),
    "belt": (("l", 3.95), ("t", -1.4), ("r", -3.95), ("t", -0.3)),
    "body_armor": (("l", 3.95), ("t", -4.9), ("r", -3.95), ("t", -1.8)),
    "head": (("l", 3.95), ("t", -7.4), ("r", -3.95), ("t", -5.3)),
    "ring_right": (("r", -3.6), ("t", -1.4), ("r", -2.55), ("t", -0.3)),
    "amulet": (("r", -3.6), ("t", -5.7), ("r", -2.55), ("t", -4.6)),
    "boots": (("r", -2.15), ("t", -2.4), ("r", -0.1), ("t", -0.3)),
    "primary_right": (("r", -2.15), ("t", -6.8), ("r", -0.1), ("t", -2.8)),
    "swap_primary_rect": (("l", 0.3), ("t", -7.2), ("l", 0.4), ("t", -7.1)),
    "swap_secondary_rect": (("l", 1.3), ("t", -7.2), ("l", 1.4), ("t", -7.1)),
}


def block_json(block):
    return {"rows": block.shape[0], "cols": block.shape[1],
            "base64": base64.b64encode(np.ascontiguousarray(block).tobytes()).decode("ascii")}


def calibration_rule(bgr):
    """The calibration record, in the form `vantor-inspect calibrate` prints (and `panel` reads)."""
    height, width, _ = bgr.shape
    small = small_frame(bgr)
    small_width = small.shape[1]
    opened = dilate(erode(dark_mask(small, CALIBRATION_DARK_THRESHOLD, height == SMALL_HEIGHT), 25), 25)
    opened[:, :small_width // 2] = False
    cols = np.flatnonzero(opened.any(axis=0))
    rows = np.flatnonzero(opened.any(axis=1))
    if cols.size == 0:
        box = (0, 0, small_width, SMALL_HEIGHT)
    else:
        box = (int(cols[0]), int(rows[0]), int(cols[-1]) + 1, int(rows[-1]) + 1)
    left, top = box[0] * width // small_width, box[1] * height // SMALL_HEIGHT
    right, bottom = box[2] * width // small_width, box[3] * height // SMALL_HEIGHT
    unit = (right - left) / 10
    anchors = {"l": left, "r": right, "t": top}

    def place(name):
        return [int(anchors[a] + m * unit) for a, m in PLACEMENTS[name]]  # int() truncates toward zero

    slots = [[name, place(name)] for name in SLOT_NAMES[:10]]
    slots += [["secondary_left", slots[1][1]], ["secondary_right", slots[9][1]]]
    probes = []
    for name, (x0, y0, x1, y1) in slots:
        cx, cy = (x0 + x1) // 2, (y0 + y1) // 2  # floor division, also below zero
        probes.append([name, [cx - 5, cy - 5, cx + 5, cy + 5]])
    text_rect = place("inventory_text_rect")
    return {
        "shape": [height, width, 3],
        "inventory_rect": [left, top, right, bottom],
        "inventory_text_rect": text_rect,
        "item_slot_rects": slots,
        "swap_primary_rect": place("swap_primary_rect"),
        "swap_secondary_rect": place("swap_secondary_rect"),
        "inventory_text_bgr": block_json(crop(bgr, text_rect)),
        "empty_item_slot_rects": probes,
        "empty_item_slot_bgr": [[name, block_json(crop(bgr, probe))] for name, probe in probes],
    }


def noise(rng, shape, low=40):
    return rng.integers(low, 256, shape, dtype=np.uint8)


def dark_area(pyrng, bgr, rect, threshold, ring_px):
    """A near-black rectangle inside a ring of one bright colour, so that the resize mixes the dark only
    with a known colour and rarely lands near the dark `threshold`. A frame of 720 rows is not resized,
    so there the colour may lie right at the threshold: one level below (dark) or at it (not dark)."""
    left, top, right, bottom = rect
    bright = [pyrng.randrange(150, 256) for _ in range(3)]
    bgr[max(top - ring_px, 0):bottom + ring_px, max(left - ring_px, 0):right + ring_px] = bright
    colour = [pyrng.randrange(0, threshold - 7) for _ in range(3)]
    if bgr.shape[0] == SMALL_HEIGHT:
        colour[pyrng.randrange(3)] = threshold - pyrng.randrange(2)
    bgr[top:bottom, left:right] = colour


def to_frame(value, small_size, size):
    return value * size // small_size


def draw_panel_frame(pyrng, rng, exact):
    """An open inventory, empty slots: a dark panel box in the right half, textured pixels above it.
    An `exact` frame has 720 rows, so that its dark areas can lie right at the threshold."""
    height = 720 if exact else pyrng.randrange(500, 1100)
    width = pyrng.randrange(int(height * 1.3), int(height * 2.2))
    small_width = width * SMALL_HEIGHT // height
    bgr = noise(rng, (height, width, 3))
    kind = pyrng.choice(["box", "box", "box", "high", "across_middle", "edge", "none", "left_only"])

    def area(small_rect):
        l, t, r, b = small_rect
        return (to_frame(l, small_width, width), to_frame(t, SMALL_HEIGHT, height),
                to_frame(r, small_width, width), to_frame(b, SMALL_HEIGHT, height))

    if kind in ("box", "high", "across_middle", "edge"):
        box_w = pyrng.randrange(120, max(121, small_width // 2 - 20))
        box_h = pyrng.randrange(60, 220)
        left = pyrng.randrange(small_width // 2 + 5, small_width - box_w - 5)
        top = pyrng.randrange(20, 150) if kind == "high" else pyrng.randrange(300, SMALL_HEIGHT - box_h - 5)
        right, bottom = left + box_w, top + box_h
        if kind == "across_middle":
            left = small_width // 2 - pyrng.randrange(10, 80)
        if kind == "edge":
            right, bottom = (small_width, bottom) if pyrng.random() < 0.5 else (right, SMALL_HEIGHT)
        dark_area(pyrng, bgr, area((left, top, right, bottom)), CALIBRATION_DARK_THRESHOLD, 4)
    if kind == "left_only" or pyrng.random() < 0.3:  # ignored: left of the middle
        dark_area(pyrng, bgr, area((20, 100, small_width // 2 - 100, 300)), CALIBRATION_DARK_THRESHOLD, 4)
    for _ in range(pyrng.randrange(0, 3)):  # specks: those under 25 x 25 vanish in the opening
        side = pyrng.choice([pyrng.randrange(8, 22), pyrng.randrange(30, 45)])
        l, t = pyrng.randrange(small_width // 2, small_width - side), pyrng.randrange(0, SMALL_HEIGHT - side)
        dark_area(pyrng, bgr, area((l, t, l + side, t + side)), CALIBRATION_DARK_THRESHOLD, 4)
    return bgr


# ---------------------------------------------------------------------------------------------------------
# Equipment slot state

def swap_rule(record, bgr):
    primary, secondary = crop(bgr, record["swap_primary_rect"]), crop(bgr, record["swap_secondary_rect"])
    if primary.size == 0 or secondary.size == 0:
        return "secondary"  # an empty crop has no brightness, so "primary" never wins
    return "primary" if int(primary.sum()) / primary.size > int(secondary.sum()) / secondary.size else "secondary"


def active_slots(record, bgr):
    inactive = ("secondary_left", "secondary_right") if swap_rule(record, bgr) == "primary" else (
        "primary_left", "primary_right")
    return [(name, rect) for name, rect in record["item_slot_rects"] if name not in inactive]


def same_bytes(block, reference):
    return block.shape == reference.shape and np.array_equal(block, reference)


def block_array(block):
    data = np.frombuffer(base64.b64decode(block["base64"]), np.uint8)
    return data.reshape(block["rows"], block["cols"], 3)


def panel_rule(record, bgr, cursor):
    open_ = same_bytes(crop(bgr, record["inventory_text_rect"]), block_array(record["inventory_text_bgr"]))
    probes, blocks = dict(record["empty_item_slot_rects"]), dict(record["empty_item_slot_bgr"])
    empty = sorted(name for name, _ in active_slots(record, bgr)
                   if same_bytes(crop(bgr, probes[name]), block_array(blocks[name])))
    hovered = None
    if cursor is not None:
        x, y = cursor
        for name, (l, t, r, b) in active_slots(record, bgr):
            if l <= x <= r and t <= y <= b:  # all four edges count
                hovered = [name, [l, t, r, b]]
                break
    return {"inventory_open": open_, "swap": swap_rule(record, bgr), "empty_slots": empty, "hovered": hovered}


def paint(bgr, rect, colour):
    """Paints the crop region of `rect` (region rule) with one colour."""
    left, top, right, bottom = rect
    r0, r1 = region(top, bottom, bgr.shape[0])
    c0, c1 = region(left, right, bgr.shape[1])
    if r1 > r0 and c1 > c0:
        bgr[r0:r1, c0:c1] = colour


def change_one_byte(pyrng, bgr, rect):
    left, top, right, bottom = rect
    r0, r1 = region(top, bottom, bgr.shape[0])
    c0, c1 = region(left, right, bgr.shape[1])
    if r1 > r0 and c1 > c0:
        r, c, ch = pyrng.randrange(r0, r1), pyrng.randrange(c0, c1), pyrng.randrange(3)
        bgr[r, c, ch] ^= 1 << pyrng.randrange(8)


def draw_panel_state(pyrng, record, empty_bgr):
    """The calibration frame with the inventory maybe closed, some slots filled, a weapon set shown, and
    a cursor near some slot's edge."""
    bgr = empty_bgr.copy()
    text = pyrng.random()
    if text < 0.25:
        change_one_byte(pyrng, bgr, record["inventory_text_rect"])
    elif text < 0.4:
        paint(bgr, record["inventory_text_rect"], [pyrng.randrange(256) for _ in range(3)])
    for name, probe in record["empty_item_slot_rects"]:
        chance = pyrng.random()
        if chance < 0.2:
            change_one_byte(pyrng, bgr, probe)
        elif chance < 0.4:
            slot = dict(record["item_slot_rects"])[name]
            paint(bgr, slot, [pyrng.randrange(256) for _ in range(3)])
    swap = pyrng.choice(["primary", "secondary", "equal", "one_level"])
    a, b = sorted(pyrng.sample(range(1, 255), 2), reverse=True)  # a brighter than b
    primary, secondary = {"primary": (a, b), "secondary": (b, a)}.get(swap, (a, a))
    paint(bgr, record["swap_primary_rect"], [primary] * 3)
    paint(bgr, record["swap_secondary_rect"], [secondary] * 3)
    if swap == "one_level":  # one byte of the secondary probe one level brighter: just "secondary"
        left, top, _, _ = record["swap_secondary_rect"]
        r0, r1 = region(top, top + 1, bgr.shape[0])
        c0, c1 = region(left, left + 1, bgr.shape[1])
        if r1 > r0 and c1 > c0:
            bgr[r0, c0, 0] = a + 1
    cursor = None
    if pyrng.random() < 0.85:
        _, (l, t, r, b) = pyrng.choice(record["item_slot_rects"])
        x = pyrng.choice([l - 1, l, r, r + 1, pyrng.randrange(min(l, r), max(l, r) + 1)])
        y = pyrng.choice([t - 1, t, b, b + 1, pyrng.randrange(min(t, b), max(t, b) + 1)])
        if pyrng.random() < 0.1:
            x, y = pyrng.randrange(bgr.shape[1]), pyrng.randrange(bgr.shape[0])
        cursor = (x, y)
    return bgr, cursor


# ---------------------------------------------------------------------------------------------------------
# Item description locator

DARK_BG_THRESHOLD = 15
# Neighbours in OpenCV's chain-code order: 0 is +x, counting counter-clockwise on screen (y grows down).
NEIGHBOURS = [(1, 0), (1, -1), (0, -1), (-1, -1), (-1, 0), (-1, 1), (0, 1), (1, 1)]


def components(mask):
    """8-connected areas of set pixels, each as (first pixel in raster order, bounding box (x, y, w, h)),
    from runs of set pixels joined row to row."""
    parent = {}

    def find(a):
        while parent[a] != a:
            parent[a] = parent[parent[a]]
            a = parent[a]
        return a

    runs_above, runs = [], []
    for y in range(mask.shape[0]):
        row = np.concatenate(([0], mask[y].astype(np.int8), [0]))
        edges = np.flatnonzero(np.diff(row))
        row_runs = [(y, int(s), int(e)) for s, e in zip(edges[0::2], edges[1::2])]  # columns [s, e)
        for run in row_runs:
            parent[run] = run
            for above in runs_above:
                if above[1] <= run[2] and run[1] <= above[2]:  # overlapping or touching diagonally
                    parent[find(above)] = find(run)
        runs.extend(row_runs)
        runs_above = row_runs
    areas = {}
    for run in runs:
        y, s, e = run
        root = find(run)
        first, (x0, y0, x1, y1) = areas.get(root, (run, (s, y, e, y + 1)))
        areas[root] = (min(first, run), (min(x0, s), min(y0, y), max(x1, e), max(y1, y + 1)))
    return [((first[1], first[0]), (x0, y0, x1 - x0, y1 - y0)) for first, (x0, y0, x1, y1) in areas.values()]


def outer_border(mask, start):
    """The points of the outer border of the area that holds `start`, its first pixel in raster order, by
    Suzuki and Abe's border following; a pixel is listed once for each time the border passes it."""
    rows, cols = mask.shape

    def set_at(p):
        return 0 <= p[0] < cols and 0 <= p[1] < rows and mask[p[1], p[0]]

    def direction(frm, to):
        return NEIGHBOURS.index((to[0] - frm[0], to[1] - frm[1]))

    # Clockwise from the pixel to the left of the start, look for the first set neighbour.
    first_dir = 4
    found = None
    for k in range(8):
        d = (first_dir - k) % 8
        p = (start[0] + NEIGHBOURS[d][0], start[1] + NEIGHBOURS[d][1])
        if set_at(p):
            found = p
            break
    if found is None:
        return [start]
    points = []
    previous, current = found, start
    while True:
        # Counter-clockwise around `current`, starting after `previous`, find the next set neighbour.
        d0 = direction(current, previous)
        for k in range(1, 9):
            d = (d0 + k) % 8
            p = (current[0] + NEIGHBOURS[d][0], current[1] + NEIGHBOURS[d][1])
            if set_at(p):
                nxt = p
                break
        points.append(current)
        if nxt == start and current == found:
            return points
        previous, current = current, nxt


def most_frequent(values):
    """The most frequent value; among equally frequent ones the smallest. None for no values."""
    if len(values) == 0:
        return None
    uniques, counts = np.unique(values, return_counts=True)
    return int(uniques[np.argmax(counts)])  # unique sorts ascending and argmax takes the first maximum


def description_mask(bgr):
    """The eroded dark mask of the small frame, which the search works on."""
    return erode(dark_mask(small_frame(bgr), DARK_BG_THRESHOLD, bgr.shape[0] == SMALL_HEIGHT), 5)


def description_rule(bgr, cursor_x, eroded):
    height, width, _ = bgr.shape
    small_width = eroded.shape[1]
    cx = cursor_x * small_width // width
    chosen = None
    for start, (x, y, w, h) in outer_areas(eroded):
        if w < 100 or h < 50 or x > cx or x + w < cx:
            continue
        if chosen is not None and w * h == chosen[1]:
            raise Undetermined()  # ties go to OpenCV's listing order, which this script does not model
        if chosen is None or w * h > chosen[1]:
            chosen = (start, w * h)
    if chosen is None:
        return None
    points = np.array(outer_border(eroded, chosen[0]))
    xs, ys = points[:, 0], points[:, 1]
    x_median, y_median = np.median(xs), np.median(ys)
    edges = (most_frequent(xs[xs < x_median]), most_frequent(ys[ys < y_median]),
             most_frequent(xs[xs > x_median]), most_frequent(ys[ys > y_median]))
    if None in edges:
        raise Undetermined()  # an empty half: the result is left to the implementer
    left, top, right, bottom = edges
    return [left * width // small_width, top * height // SMALL_HEIGHT,
            right * width // small_width, bottom * height // SMALL_HEIGHT]


def outer_areas(mask):
    """The areas whose outer border OpenCV lists with RETR_EXTERNAL. The frames drawn here hold no dark
    area inside a hole of another, so every area is outermost; an area inside a hole is refused."""
    found = components(mask)
    boxes = [box for _, box in found]
    for x, y, w, h in boxes:
        for x2, y2, w2, h2 in boxes:
            if (x2, y2, w2, h2) != (x, y, w, h) and x2 < x and y2 < y and x + w < x2 + w2 and y + h < y2 + h2:
                raise Undetermined()
    return found


def draw_description_frame(pyrng, rng, exact):
    """Dark description boxes (some with bright text inside), thin dark lines, on a textured frame.
    An `exact` frame has 720 rows, so that its dark areas can lie right at the threshold."""
    height = 720 if exact else pyrng.randrange(480, 1100)
    width = pyrng.randrange(int(height * 1.2), int(height * 2.2))
    small_width = width * SMALL_HEIGHT // height
    bgr = noise(rng, (height, width, 3))
    placed = []
    for _ in range(pyrng.randrange(1, 5)):
        w = pyrng.choice([pyrng.randrange(100, 106), pyrng.randrange(60, 400)])
        h = pyrng.choice([pyrng.randrange(52, 57), pyrng.randrange(30, 300)])
        if w >= small_width - 10 or h >= SMALL_HEIGHT - 10:
            continue
        if pyrng.random() < 0.15:  # against the image's edge, where the erosion does not shrink it
            x, y = pyrng.choice([0, small_width - w]), pyrng.randrange(0, SMALL_HEIGHT - h)
        else:
            x, y = pyrng.randrange(0, small_width - w), pyrng.randrange(0, SMALL_HEIGHT - h)
        if any(x < px + pw + 15 and px < x + w + 15 and y < py + ph + 15 and py < y + h + 15
               for px, py, pw, ph in placed):
            continue
        placed.append((x, y, w, h))
        frame_rect = (to_frame(x, small_width, width), to_frame(y, SMALL_HEIGHT, height),
                      to_frame(x + w, small_width, width), to_frame(y + h, SMALL_HEIGHT, height))
        dark_area(pyrng, bgr, frame_rect, DARK_BG_THRESHOLD, 4)
        for _ in range(pyrng.randrange(0, 4) if w > 60 and h > 60 else 0):  # text: holes, not outline
            tw, th = pyrng.randrange(5, w - 40), pyrng.randrange(3, 12)
            tx, ty = x + pyrng.randrange(15, w - tw - 15 + 1), y + pyrng.randrange(15, h - th - 15 + 1)
            bgr[to_frame(ty, SMALL_HEIGHT, height):to_frame(ty + th, SMALL_HEIGHT, height),
                to_frame(tx, small_width, width):to_frame(tx + tw, small_width, width)] = [230, 230, 230]
    if pyrng.random() < 0.4:  # a thin dark line: removed by the erosion
        r = pyrng.randrange(5, height - 5)
        dark_area(pyrng, bgr, (0, r, width, r + 1), DARK_BG_THRESHOLD, 4)
    return bgr, placed


def description_cursors(pyrng, bgr, eroded, placed):
    """A few cursor columns on, just inside and just outside the bounding boxes of dark areas, the
    candidates' first, and one over a drawn box, which may lie just above the threshold."""
    width = bgr.shape[1]
    small_width = eroded.shape[1]
    areas = sorted((box for _, box in components(eroded)), key=lambda b: b[2] < 100 or b[3] < 50)
    columns = set()
    for x, _, w, _ in areas[:1]:
        columns.update(pyrng.sample([x - 1, x, x + 1, x + w - 1, x + w, x + w + 1], 2))
    columns.update(x + w // 2 for x, _, w, _ in placed[:3])
    cursors = []
    for column in sorted(columns):
        # A frame column that lands on this small-frame column, when there is one.
        frame_x = -(-column * width // small_width)
        if 0 <= frame_x < width and frame_x * small_width // width == column:
            cursors.append((frame_x, pyrng.randrange(bgr.shape[0])))
    return cursors


# ---------------------------------------------------------------------------------------------------------
# Running the program and comparing

def shorten(text, limit=400):
    return text if len(text) <= limit else text[:limit] + "..."


class Checker:
    def __init__(self, command, path_style, directory):
        self.command = command
        self.path_style = path_style
        self.directory = directory
        self.checks = 0
        self.disagreements = 0
        self.skipped = 0
        self.positives = {}  # command: [checks, checks whose rule found something], to show the mix

    def count(self, command, found):
        counts = self.positives.setdefault(command, [0, 0])
        counts[0] += 1
        counts[1] += bool(found)

    def path(self, name):
        full = os.path.join(self.directory, name)
        return "Z:" + full.replace("/", "\\") if self.path_style == "wine" else full

    def run(self, args):
        result = subprocess.run(self.command + args, capture_output=True, text=True)
        lines = [line.rstrip("\r") for line in result.stdout.splitlines()]
        return result.returncode, lines, result.stderr.strip()

    def disagree(self, what, said, expected):
        self.disagreements += 1
        print(f"{what}: vantor-inspect says {said}, the rules say {expected}")

    def compare(self, what, said, expected):
        self.checks += 1
        if said == expected:
            return
        if isinstance(said, dict) and isinstance(expected, dict):  # name only what differs
            keys = [k for k in expected if said.get(k) != expected[k]] + [k for k in said if k not in expected]
            said = {k: said.get(k) for k in keys}
            expected = {k: expected.get(k) for k in keys}
        self.disagree(what, shorten(json.dumps(said)), shorten(json.dumps(expected)))

    def run_json(self, what, args):
        """(True, the value of the program's one JSON line), or (False, None) after reporting why there
        is none."""
        status, lines, errors = self.run(args)
        if status != 0 or len(lines) != 1:
            self.checks += 1
            self.disagree(what, f"exit status {status} with {len(lines)} lines ({errors[-300:]})",
                          "one JSON line and status 0")
            return False, None
        try:
            return True, json.loads(lines[0])
        except json.JSONDecodeError:
            self.checks += 1
            self.disagree(what, repr(lines[0][:200]), "a JSON line")
            return False, None


def check_loading(checker, pyrng, rng, count):
    names, expected = [], []
    while len(names) < count:
        bgr = draw_loading_frame(pyrng, rng)
        if any(abs(abs(ratio - target) - EPSILON) < 1e-9 for ratio, target in loading_ratios(bgr)):
            continue  # on the exact tolerance edge; the edge is for the unit tests
        name = f"loading-{len(names):03d}.png"
        write_png(os.path.join(checker.directory, name), bgr)
        verdict, middle = loading_rule(bgr)
        names.append(name)
        expected.append({"file": checker.path(name), "is_loading": verdict, **middle})
    status, lines, errors = checker.run(["loading"] + [checker.path(n) for n in names])
    if status != 0 or len(lines) != len(names):
        checker.checks += 1
        checker.disagree("loading", f"exit status {status} with {len(lines)} lines ({errors[-300:]})",
                         f"{len(names)} lines and status 0")
        return
    for name, line, want in zip(names, lines, expected):
        checker.count("loading", want["is_loading"])
        checker.compare(f"loading {name}", json.loads(line), want)


def check_calibration_and_panel(checker, pyrng, rng, count):
    made = 0
    while made < count:
        bgr = draw_panel_frame(pyrng, rng, made % 3 == 0)
        try:
            record = calibration_rule(bgr)
        except Undetermined:
            checker.skipped += 1
            continue
        name = f"calibrate-{made:03d}"
        made += 1
        write_png(os.path.join(checker.directory, name + ".png"), bgr)
        ok, said = checker.run_json(f"calibrate {name}.png", ["calibrate", checker.path(name + ".png")])
        checker.count("calibrate (box found)", record["inventory_rect"] != [0, 0, bgr.shape[1], bgr.shape[0]])
        if ok:
            checker.compare(f"calibrate {name}.png", said, record)
        # The panel reads this script's own record, so a wrong calibration does not hide the panel rules.
        with open(os.path.join(checker.directory, name + ".json"), "w") as out:
            json.dump(record, out)
        for state in range(3):
            frame, cursor = draw_panel_state(pyrng, record, bgr)
            frame_name = f"{name}-panel-{state}.png"
            write_png(os.path.join(checker.directory, frame_name), frame)
            args = ["panel", checker.path(name + ".json"), checker.path(frame_name)]
            args += [str(cursor[0]), str(cursor[1])] if cursor else []
            ok, said = checker.run_json(f"panel {frame_name} {cursor}", args)
            expected = panel_rule(record, frame, cursor)
            checker.count("panel (open)", expected["inventory_open"])
            checker.count("panel (primary)", expected["swap"] == "primary")
            checker.count("panel (hovered)", expected["hovered"])
            if ok:
                checker.compare(f"panel {frame_name} cursor {cursor}", said, expected)


def check_description(checker, pyrng, rng, count):
    made = 0
    while made < count:
        bgr, placed = draw_description_frame(pyrng, rng, made % 3 == 0)
        try:
            eroded = description_mask(bgr)
            cases = [(cursor, description_rule(bgr, cursor[0], eroded))
                     for cursor in description_cursors(pyrng, bgr, eroded, placed)]
        except Undetermined:
            checker.skipped += 1
            continue
        name = f"description-{made:03d}.png"
        made += 1
        write_png(os.path.join(checker.directory, name), bgr)
        for (x, y), expected in cases:
            ok, said = checker.run_json(f"description {name} {x} {y}",
                                        ["description", checker.path(name), str(x), str(y)])
            checker.count("description (found)", expected)
            if ok:
                checker.compare(f"description {name} cursor ({x}, {y})", said, expected)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--frames", type=int, default=20, help="frames per command (default 20)")
    parser.add_argument("--path-style", choices=["native", "wine"], default="native",
                        help="wine: pass Z:\\... paths, for a Windows build run under Wine")
    parser.add_argument("--keep", action="store_true", help="keep the frames' directory")
    parser.add_argument("command", nargs="+", help="how to run vantor-inspect")
    options = parser.parse_args()

    pyrng = random.Random(options.seed)
    rng = np.random.default_rng(options.seed)
    directory = tempfile.mkdtemp(prefix="check-inspect-")
    checker = Checker(options.command, options.path_style, directory)
    try:
        check_loading(checker, pyrng, rng, options.frames * 4)  # cheap: one run for all of them
        check_calibration_and_panel(checker, pyrng, rng, options.frames)
        check_description(checker, pyrng, rng, options.frames)
    except FileNotFoundError as e:
        print(f"check-inspect: cannot run {' '.join(options.command)}: {e.strerror}", file=sys.stderr)
        return 2
    finally:
        keep = options.keep or checker.disagreements > 0
        if not keep:
            shutil.rmtree(directory, ignore_errors=True)
    print(f"check-inspect: {checker.checks} checks, {checker.disagreements} disagreements, "
          f"{checker.skipped} drawn frames set aside as undetermined (seed {options.seed})"
          + (f"; frames kept in {directory}" if keep else ""))
    print("check-inspect: found / checked: " + ", ".join(f"{c} {n[1]}/{n[0]}" for c, n in checker.positives.items()))
    return 0 if checker.disagreements == 0 and checker.checks > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
