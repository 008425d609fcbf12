#!/usr/bin/env python3
"""Generate the Tarvok program icon (a pickaxe) as a Windows .ico file,
and as PNG files for the Linux edition.

What it draws: a pickaxe laid diagonally on a transparent 64 x 64 canvas.
  * A dark wooden handle, banded like a wrapped grip, runs from the lower
    left toward the upper right.
  * A turquoise, curved, double-pointed pick head sits across the top of the
    handle at the upper right, with a dark outline and a light highlight
    along its outer (upper) edge.

How to run:   python3 res/make_icon.py res/Tarvok.ico
              python3 res/make_icon.py --png DIR [SIZE ...]
              python3 res/make_icon.py --rgba DIR SIZE ...

Only the Python standard library is used and there is no randomness, so
every run writes exactly the same bytes.  The file holds one 64 x 64,
256-colour (8 bits per pixel) image: BITMAPINFOHEADER, 256-entry palette,
colour indices, then the 1-bit transparency (AND) mask.

With --png it writes DIR/tarvok-SIZE.png for each size (default: the
usual hicolor theme sizes), 32-bit RGBA.  The same drawing is sampled
4 x 4 times in each pixel, so edges are smooth at every size.  With --rgba
it writes the same pixels bare, as DIR/tarvok-SIZE.rgba (rows of R, G, B,
A bytes, top row first): what the Linux window builds in, to be used as
they are, with no image decoder to load.
"""
import math
import struct
import sys
import zlib

SIZE = 64

# Palette: index 0 is the transparent background; the rest are drawing colours.
# Each entry is (red, green, blue).
COLOURS = [
    (0, 0, 0),        # 0  background (masked out)
    (10, 70, 72),     # 1  head outline, dark teal
    (32, 178, 170),   # 2  head body, turquoise
    (150, 240, 230),  # 3  head highlight, pale turquoise
    (34, 20, 10),     # 4  handle outline, almost black brown
    (92, 58, 30),     # 5  handle band, dark brown
    (58, 34, 16),     # 6  handle band, darker brown
    (22, 110, 108),   # 7  head shading, deeper turquoise
]
BG, HEAD_LINE, HEAD, HEAD_LIGHT, GRIP_LINE, GRIP_A, GRIP_B, HEAD_SHADE = range(8)

# --- Geometry (pixel coordinates, x to the right, y downward) --------------

# Handle: a thick straight stroke from the lower left toward the head.
HANDLE_START = (7.0, 57.0)
HANDLE_END = (43.0, 21.0)
HANDLE_HALF_WIDTH = 3.4   # about 7 px wide
BAND_LENGTH = 4.0         # length of each grip band along the handle

# Head: a crescent, i.e. a piece of a circle's rim around CENTRE that bulges
# toward the upper right.  It is thickest in the middle and tapers to a point
# at both ends.
CENTRE = (22.0, 42.0)
RADIUS = 30.0
MID_ANGLE = math.radians(-45)     # direction of the bulge (up and right)
HALF_SPAN = math.radians(58)      # how far each arm reaches from the middle
HEAD_HALF_THICK = 5.5             # half thickness at the middle
OUTLINE = 1.3                     # outline width in pixels


def handle_colour(x, y):
    """Colour index of the handle at pixel centre (x, y), or None if outside."""
    (x0, y0), (x1, y1) = HANDLE_START, HANDLE_END
    dx, dy = x1 - x0, y1 - y0
    length = math.hypot(dx, dy)
    ux, uy = dx / length, dy / length
    along = (x - x0) * ux + (y - y0) * uy        # distance along the handle
    across = abs(-(x - x0) * uy + (y - y0) * ux)  # distance from its centre line
    # Round the bottom end a little, cut the top end square (it hides under the head).
    if along < 0:
        across = math.hypot(along, across)
    if across > HANDLE_HALF_WIDTH or along > length:
        return None
    if across > HANDLE_HALF_WIDTH - 1.0 or along < -HANDLE_HALF_WIDTH + 1.0:
        return GRIP_LINE
    return GRIP_A if int(along // BAND_LENGTH) % 2 == 0 else GRIP_B


def head_half_thickness(angle):
    """Half thickness of the crescent at a given angle (0 beyond the tips)."""
    t = (angle - MID_ANGLE) / HALF_SPAN          # -1 .. 1 from tip to tip
    if abs(t) >= 1.0:
        return 0.0
    return HEAD_HALF_THICK * (1.0 - t * t) ** 0.55


def head_colour(x, y):
    """Colour index of the pick head at pixel centre (x, y), or None."""
    dx, dy = x - CENTRE[0], y - CENTRE[1]
    angle = math.atan2(dy, dx)
    offset = math.hypot(dx, dy) - RADIUS         # + outward, - inward
    half = head_half_thickness(angle)
    if abs(offset) > half:
        return None
    inner = half - OUTLINE
    if abs(offset) > inner:
        return HEAD_LINE
    if offset > inner * 0.25:                    # outer band catches the light
        return HEAD_LIGHT
    if offset < -inner * 0.45:                   # inner band is in shadow
        return HEAD_SHADE
    return HEAD


def draw():
    """Return the image as a list of rows (top row first) of colour indices."""
    rows = []
    for py in range(SIZE):
        row = []
        for px in range(SIZE):
            x, y = px + 0.5, py + 0.5
            colour = head_colour(x, y)           # the head is on top
            if colour is None:
                colour = handle_colour(x, y)
            row.append(BG if colour is None else colour)
        rows.append(row)
    return rows


def ico_bytes(rows):
    """Pack the pixel rows into a single-image 8-bit .ico file."""
    header = struct.pack('<IiiHHIIiiII', 40, SIZE, SIZE * 2, 1, 8, 0,
                         SIZE * SIZE + SIZE * SIZE // 8, 0, 0, 256, 0)
    palette = b''.join(struct.pack('<BBBB', b, g, r, 0)
                       for r, g, b in COLOURS + [(0, 0, 0)] * (256 - len(COLOURS)))
    pixels = b''.join(bytes(row) for row in reversed(rows))   # bottom-up
    mask = bytearray()
    for row in reversed(rows):                                # bottom-up
        for start in range(0, SIZE, 8):
            byte = 0
            for bit, index in enumerate(row[start:start + 8]):
                if index == BG:                               # 1 = transparent
                    byte |= 0x80 >> bit
            mask.append(byte)
    image = header + palette + pixels + bytes(mask)
    icondir = struct.pack('<HHH', 0, 1, 1)
    entry = struct.pack('<BBBBHHII', SIZE, SIZE, 0, 0, 1, 8, len(image), 6 + 16)
    return icondir + entry + image


PNG_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
SUBSAMPLES = 4      # per pixel side


def draw_rgba(size):
    """The drawing scaled to size x size: rows of (r, g, b, a) tuples.

    Each pixel averages SUBSAMPLES x SUBSAMPLES points of the 64-unit
    drawing; alpha is the covered share, colour the covered points' mean.
    """
    step = SIZE / size / SUBSAMPLES
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            r = g = b = covered = 0
            for sy in range(SUBSAMPLES):
                for sx in range(SUBSAMPLES):
                    x = (px * SUBSAMPLES + sx + 0.5) * step
                    y = (py * SUBSAMPLES + sy + 0.5) * step
                    colour = head_colour(x, y)
                    if colour is None:
                        colour = handle_colour(x, y)
                    if colour is not None:
                        cr, cg, cb = COLOURS[colour]
                        r, g, b, covered = r + cr, g + cg, b + cb, covered + 1
            if covered:
                row.append((round(r / covered), round(g / covered), round(b / covered),
                            round(255 * covered / SUBSAMPLES ** 2)))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


def png_bytes(rows):
    """Pack RGBA rows into a PNG file (8 bits per channel, no filtering)."""
    def chunk(kind, data):
        return (struct.pack('>I', len(data)) + kind + data
                + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff))
    height, width = len(rows), len(rows[0])
    raw = b''.join(b'\0' + bytes(v for pixel in row for v in pixel) for row in rows)
    return (b'\x89PNG\r\n\x1a\n'
            + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 6, 0, 0, 0))
            + chunk(b'IDAT', zlib.compress(raw, 9))
            + chunk(b'IEND', b''))


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == '--png':
        sizes = [int(a) for a in sys.argv[3:]] or PNG_SIZES
        for size in sizes:
            with open(f'{sys.argv[2]}/tarvok-{size}.png', 'wb') as out:
                out.write(png_bytes(draw_rgba(size)))
        return
    if len(sys.argv) >= 4 and sys.argv[1] == '--rgba':
        for size in (int(a) for a in sys.argv[3:]):
            with open(f'{sys.argv[2]}/tarvok-{size}.rgba', 'wb') as out:
                out.write(bytes(v for row in draw_rgba(size) for pixel in row for v in pixel))
        return
    if len(sys.argv) != 2:
        sys.exit('usage: python3 make_icon.py OUT.ico | --png DIR [SIZE ...] | --rgba DIR SIZE ...')
    with open(sys.argv[1], 'wb') as out:
        out.write(ico_bytes(draw()))


if __name__ == '__main__':
    main()
