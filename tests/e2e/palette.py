"""surface_grid's 256 colours, rebuilt independently in single precision so a drift in the
program's colour ramp shows up as pixels outside the palette."""

import math
import struct


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def clamp_byte(x):
    return min(255.0, max(0.0, x))


def round_half_away(x):
    return int(math.floor(x + 0.5)) if x >= 0 else -int(math.floor(-x + 0.5))


def _channel(value):
    return round_half_away(clamp_byte(f32(value * 255.0)))


def _green_choices(index, g):
    scaled = clamp_byte(f32(g * 255.0))
    choices = {round_half_away(scaled)}
    # At these indices g*255 lands within rounding error of .5, where the program's order of
    # single-precision operations may tip either way.
    if index % 10 == 0 and 60 <= index <= 250:
        choices |= {int(math.floor(scaled)), int(math.ceil(scaled))}
    return choices


def palette_choices():
    """For each index, the set of 0xRRGGBB values accepted for it."""
    step = f32(1.0 / 255.0)
    entries = []
    for i in range(256):
        d = f32(i * step)
        red = int(round(clamp_byte(f32(f32(d + d) * 255.0))))  # half to even
        g = f32(1.3 * d - 0.3)
        b = f32(1.6 * d - 0.9)
        blue = _channel(b)
        entries.append({red << 16 | green << 8 | blue for green in _green_choices(i, g)})
    return entries


# Known points of the ramp; if the rebuild above drifts, every grid check would be judged
# against the wrong colours, so the harness refuses to run instead.
_ANCHORS = {0: (0, 0, 0), 1: (2, 0, 0), 64: (128, 7, 0), 128: (255, 90, 0), 144: (255, 111, 1),
            145: (255, 112, 3), 192: (255, 173, 78), 201: (255, 185, 92), 224: (255, 215, 129),
            254: (255, 254, 177), 255: (255, 255, 179)}


def _verify(entries):
    for index, (r, g, b) in _ANCHORS.items():
        colour = r << 16 | g << 8 | b
        if colour not in entries[index]:
            raise AssertionError(f"palette rebuild gives {sorted(entries[index])} at {index}, "
                                 f"expected 0x{colour:06X}")


PALETTE = palette_choices()
_verify(PALETTE)
PALETTE_COLOURS = frozenset(c for entry in PALETTE for c in entry)
