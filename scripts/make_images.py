#!/usr/bin/env python3
"""Generate the binary images that ship with Strandel.

Run from the repository root:

    python3 scripts/make_images.py

Writes
    resources/strandel.ico          program icon, 16..256 px, 32-bit with alpha
    resources/icons/strandel-N.png  the same icon for the hicolor theme
    resources/icons/strandel.svg    scalable version of the icon
    resources/HAND-M.CUR            32x32 pointing-hand cursor
    resources/drag.ico              32x32 pointer shown while a row is dragged

Only the standard library is used (struct + zlib for PNG, hand-built
ICO/CUR containers), and the output is byte-for-byte deterministic.

The icon is drawn with signed distance functions: every shape reports the
distance of a pixel centre to its edge, and clamp(0.5 - distance) gives an
anti-aliased coverage value.  The cursors are crisp pixel art, drawn as
text grids, because pointers look best without blurred edges.
"""

import math
import os
import struct
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RES = os.path.join(ROOT, "resources")


# --------------------------------------------------------------------------
# Image buffer: a list of rows, each a list of (r, g, b, a) floats in 0..1,
# stored premultiplied so that "over" compositing is a single formula.
# --------------------------------------------------------------------------

class Canvas:
    def __init__(self, w, h):
        self.w, self.h = w, h
        self.px = [[(0.0, 0.0, 0.0, 0.0)] * w for _ in range(h)]

    def paint(self, sdf, color, bbox=None):
        """Composite `color` (r, g, b, a floats or a function of y) over the
        canvas wherever the signed distance function `sdf(x, y)` is inside."""
        x0, y0, x1, y1 = bbox or (0, 0, self.w, self.h)
        x0, y0 = max(0, int(x0) - 1), max(0, int(y0) - 1)
        x1, y1 = min(self.w, int(math.ceil(x1)) + 1), min(self.h, int(math.ceil(y1)) + 1)
        for y in range(y0, y1):
            row = self.px[y]
            cy = y + 0.5
            col = color(cy) if callable(color) else color
            for x in range(x0, x1):
                cov = 0.5 - sdf(x + 0.5, cy)
                if cov <= 0.0:
                    continue
                if cov > 1.0:
                    cov = 1.0
                a = col[3] * cov
                r, g, b, da = row[x]
                k = 1.0 - a
                row[x] = (col[0] * a + r * k, col[1] * a + g * k,
                          col[2] * a + b * k, a + da * k)

    def rgba_bytes(self):
        """Rows of straight (non-premultiplied) 8-bit RGBA, top row first."""
        out = []
        for row in self.px:
            line = bytearray()
            for r, g, b, a in row:
                if a <= 0.0:
                    line += b"\0\0\0\0"
                    continue
                line += bytes(min(255, int(round(c / a * 255))) for c in (r, g, b))
                line.append(min(255, int(round(a * 255))))
            out.append(bytes(line))
        return out


def hex_color(s, alpha=1.0):
    s = s.lstrip("#")
    return tuple(int(s[i:i + 2], 16) / 255.0 for i in (0, 2, 4)) + (alpha,)


# --------------------------------------------------------------------------
# Signed distance functions (negative inside, in pixels).
# --------------------------------------------------------------------------

def round_rect(x0, y0, x1, y1, r):
    cx, cy = (x0 + x1) / 2.0, (y0 + y1) / 2.0
    hx, hy = (x1 - x0) / 2.0 - r, (y1 - y0) / 2.0 - r

    def f(x, y):
        qx, qy = abs(x - cx) - hx, abs(y - cy) - hy
        outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
        return outside + min(max(qx, qy), 0.0) - r
    return f


def polygon(points):
    """Exact distance to a simple polygon (even-odd inside test)."""
    n = len(points)

    def f(x, y):
        best = float("inf")
        inside = False
        for i in range(n):
            ax, ay = points[i]
            bx, by = points[i - 1]
            ex, ey = bx - ax, by - ay
            wx, wy = x - ax, y - ay
            t = max(0.0, min(1.0, (wx * ex + wy * ey) / (ex * ex + ey * ey)))
            best = min(best, math.hypot(wx - ex * t, wy - ey * t))
            if (ay > y) != (by > y) and x < ax + (y - ay) * ex / ey:
                inside = not inside
        return -best if inside else best
    return f


def half_plane(nx, ny, d):
    """Inside where nx*x + ny*y < d; (nx, ny) is normalised here."""
    n = math.hypot(nx, ny)
    nx, ny, d = nx / n, ny / n, d / n
    return lambda x, y: nx * x + ny * y - d


def intersect(a, b):
    return lambda x, y: max(a(x, y), b(x, y))


def inset(f, w):
    return lambda x, y: f(x, y) + w


def shifted(f, dx, dy):
    return lambda x, y: f(x - dx, y - dy)


def soft(f, blur):
    """Widen the anti-aliasing ramp of a shape to `blur` pixels (shadows)."""
    return lambda x, y: f(x, y) / blur


# --------------------------------------------------------------------------
# The program icon: a page with a folded corner and a few "text" lines;
# one line sits on a teal band, the line that passed the filter.
# --------------------------------------------------------------------------

BORDER = hex_color("#285a78")
PAGE_TOP = hex_color("#ffffff")
PAGE_BOTTOM = hex_color("#e4eef5")
FOLD = hex_color("#c3d8e6")
TEXT = hex_color("#8aa4b8")
BAND = hex_color("#1f9e94")
BAND_TEXT = hex_color("#ffffff")
SHADOW = hex_color("#0c2233", 0.28)


def icon_geometry(size):
    """Pixel geometry of the icon at one size.  Edges are snapped to whole
    pixels so that the small sizes stay crisp."""
    s = size / 256.0
    g = {}
    g["left"], g["right"] = round(38 * s), size - round(38 * s)
    g["top"], g["bottom"] = round(14 * s), size - round(14 * s)
    if size <= 16:
        g["left"], g["right"], g["top"], g["bottom"] = 2, 14, 1, 15
    g["stroke"] = max(1, round(9 * s))
    g["radius"] = max(1.0, 18 * s)
    g["fold"] = max(3, round(58 * s))
    g["thick"] = max(1, round(13 * s))
    # Text lines.  The 16 and 24 px layouts are placed by hand; larger sizes
    # fit as many lines (up to five) as the pitch allows, leaving at least
    # one clear pixel between the highlight band and its neighbours.
    inner_top = g["top"] + g["stroke"]
    inner_bottom = g["bottom"] - g["stroke"]
    g["band_pad"] = max(1, round(6 * s))        # band height above/below text
    if size <= 16:
        tops = [5, 8, 11]
    elif size <= 24:
        tops = [8, 12, 16]
    else:
        t, bp = g["thick"], g["band_pad"]
        pitch = max(t + bp + (2 if size >= 48 else 1), round(28 * s))
        first = g["top"] + g["fold"] + max(2, round(16 * s))
        last = inner_bottom - max(2, round(20 * s)) - t
        n = max(3, min(5, (last - first) // pitch + 1))
        first += ((last - first) - (n - 1) * pitch) // 2
        tops = [first + i * pitch for i in range(n)]
    g["tops"] = tops
    g["highlight"] = len(tops) // 2
    g["lengths"] = {3: [0.70, 0.95, 0.60],
                    4: [0.55, 0.90, 0.80, 0.66],
                    5: [0.55, 0.92, 0.80, 0.66, 0.86]}[len(tops)]
    g["pad"] = max(1, round(10 * s))            # text inset from page edge
    g["shadow"] = size >= 48
    g["inner"] = (g["left"] + g["stroke"], inner_top,
                  g["right"] - g["stroke"], inner_bottom)
    return g


def draw_icon(size):
    g = icon_geometry(size)
    c = Canvas(size, size)
    L, T, R, B = g["left"], g["top"], g["right"], g["bottom"]
    w, f = g["stroke"], g["fold"]

    # Page outline: rounded rectangle with its top-right corner cut off.
    rect = round_rect(L, T, R, B, g["radius"])
    cut = half_plane(1, -1, (R - f) - T)          # line through (R-f, T) and (R, T+f)
    page = intersect(rect, cut)

    if g["shadow"]:
        off = size / 64.0
        c.paint(soft(shifted(page, off * 0.5, off * 1.5), off * 2.0), SHADOW)

    c.paint(page, BORDER, (L, T, R, B))

    def gradient(y):
        t = (y - T) / float(B - T)
        return tuple(a + (b - a) * t for a, b in zip(PAGE_TOP, PAGE_BOTTOM))
    c.paint(inset(page, w), gradient, (L, T, R, B))

    # The folded-over corner: a triangle below the cut, outlined like the page.
    fold = polygon([(R - f, T), (R - f, T + f), (R, T + f)])
    c.paint(fold, BORDER, (R - f, T, R, T + f))
    c.paint(inset(fold, w), FOLD, (R - f, T, R, T + f))

    # Text lines, the highlighted one on a teal band spanning the page.
    ix0, _, ix1, _ = g["inner"]
    t = g["thick"]
    x0 = ix0 + g["pad"]
    usable = (ix1 - g["pad"]) - x0
    for i, (top, frac) in enumerate(zip(g["tops"], g["lengths"])):
        x1 = x0 + max(2, round(usable * frac))
        if i == g["highlight"]:
            bp = g["band_pad"]
            band_inset = 0 if size <= 24 else max(1, round(size / 64.0))
            c.paint(round_rect(ix0 + band_inset, top - bp, ix1 - band_inset,
                               top + t + bp, min(bp, size / 64.0)),
                    BAND, (ix0, top - bp, ix1, top + t + bp))
            col = BAND_TEXT
        else:
            col = TEXT
        c.paint(round_rect(x0, top, x1, top + t, t / 2.0 if t >= 3 else 0.0),
                col, (x0, top, x1, top + t))
    return c


def icon_svg():
    """The 256 px design as hand-readable SVG."""
    g = icon_geometry(256)
    L, T, R, B = g["left"], g["top"], g["right"], g["bottom"]
    w, f, r = g["stroke"], g["fold"], g["radius"]
    h = w / 2.0
    ix0, _, ix1, _ = g["inner"]
    x0 = ix0 + g["pad"]
    usable = (ix1 - g["pad"]) - x0
    t = g["thick"]

    def page_path(a, b, c, d, rr):
        # Rounded rectangle with the top-right corner cut at 45 degrees.
        return ("M{0},{1} L{2},{1} L{3},{4} L{3},{5} Q{3},{6} {7},{6} "
                "L{0},{6} Q{8},{6} {8},{5} L{8},{9} Q{8},{1} {0},{1} Z").format(
                    a + rr, b, R - f, c, T + f, d - rr, d, c - rr, a, b + rr)

    lines = []
    for i, (top, frac) in enumerate(zip(g["tops"], g["lengths"])):
        x1 = x0 + round(usable * frac)
        if i == g["highlight"]:
            bp = g["band_pad"]
            lines.append('  <rect x="{}" y="{}" width="{}" height="{}" rx="4" fill="#1f9e94"/>'
                         .format(ix0 + 4, top - bp, ix1 - ix0 - 8, t + 2 * bp))
            fill = "#ffffff"
        else:
            fill = "#8aa4b8"
        lines.append('  <rect x="{}" y="{}" width="{}" height="{}" rx="{}" fill="{}"/>'
                     .format(x0, top, x1 - x0, t, t / 2.0, fill))

    return """<?xml version="1.0" encoding="UTF-8"?>
<!-- Strandel program icon: a page whose highlighted line passed the filter. -->
<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">
  <defs>
    <linearGradient id="paper" gradientUnits="userSpaceOnUse" x1="0" y1="{gy0}" x2="0" y2="{gy1}">
      <stop offset="0" stop-color="#ffffff"/>
      <stop offset="1" stop-color="#e4eef5"/>
    </linearGradient>
    <filter id="shadow" x="-10%" y="-10%" width="130%" height="130%">
      <feGaussianBlur stdDeviation="3"/>
    </filter>
  </defs>
  <path d="{page}" fill="#0c2233" fill-opacity="0.28" transform="translate(2 6)" filter="url(#shadow)"/>
  <path d="{page}" fill="url(#paper)" stroke="#285a78" stroke-width="{w}" stroke-linejoin="round"/>
  <path d="M{fx},{fy0} L{fx},{fy1} L{fx1},{fy1} Z" fill="#c3d8e6" stroke="#285a78" stroke-width="{w}" stroke-linejoin="round"/>
{lines}
</svg>
""".format(page=page_path(L + h, T + h, R - h, B - h, r),
           w=w, gy0=T, gy1=B, fx=R - f + h, fy0=T + h, fy1=T + f - h, fx1=R - h,
           lines="\n".join(lines))


# --------------------------------------------------------------------------
# Cursors as pixel art: '#' black, '.' white, 'o' grey, 't' teal,
# anything else transparent.
# --------------------------------------------------------------------------

PIXEL_COLORS = {
    "#": (0, 0, 0, 255),
    ".": (255, 255, 255, 255),
    "o": (128, 128, 128, 255),
    "t": (31, 158, 148, 255),
}

# Pointing hand.  Hot spot: the top of the index finger, x = 7, y = 0.
HAND_HOTSPOT = (7, 0)
HAND = [
    "      ###",
    "     #...#",
    "     #...#",
    "     #...#",
    "     #...#",
    "     #...#",
    "     #...#",
    "     #...####",
    "     #...#...####",
    "     #...#...#...#",
    "     #...#...#...###",
    "     #...#...#...#..#",
    " ##  #...#...#...#..#",
    "#..# #...#...#...#..#",
    "#...##...#...#...#..#",
    "#....#.............#",
    " #.................#",
    " #.................#",
    "  #................#",
    "  #...............#",
    "   #..............#",
    "   #..............#",
    "    #............#",
    "    #............#",
    "    ##############",
]

# Drag pointer: an arrow carrying a row, with up/down marks for the move.
# The arrow tip (0, 0) is the natural hot spot.
DRAG = [
    "#",
    "##",
    "#.#",
    "#..#",
    "#...#",
    "#....#",
    "#.....#",
    "#......#",
    "#.......#",
    "#........#",
    "#.....#####",
    "#..#..#",
    "#.# #..#",
    "##  #..#",
    "     #..#",
    "     #..#      #",
    "      ##      #.#",
    "             #...#",
    "            #.....#",
    "           ###...###",
    "       #################",
    "       #...............#",
    "       #.tttttttttttt..#",
    "       #...............#",
    "       #.oooooooooo....#",
    "       #...............#",
    "       #################",
    "           ###...###",
    "            #.....#",
    "             #...#",
    "              #.#",
    "               #",
]


def pixel_art(rows, w=32, h=32):
    """Straight RGBA rows (top first) from a text grid."""
    out = []
    for y in range(h):
        text = rows[y] if y < len(rows) else ""
        line = bytearray()
        for x in range(w):
            ch = text[x] if x < len(text) else " "
            line += bytes(PIXEL_COLORS.get(ch, (0, 0, 0, 0)))
        out.append(bytes(line))
    return out


# --------------------------------------------------------------------------
# File formats.
# --------------------------------------------------------------------------

def png_bytes(rows, w, h):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    raw = b"".join(b"\0" + r for r in rows)     # filter type 0 on every row
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def dib_bytes(rows, w, h):
    """Icon/cursor DIB: BITMAPINFOHEADER (height doubled for the mask),
    32-bit BGRA colour rows bottom-up, then a 1-bit AND mask (1 = transparent)
    with each row padded to 4 bytes."""
    xor = bytearray()
    for r in reversed(rows):
        for x in range(w):
            red, green, blue, alpha = r[4 * x:4 * x + 4]
            xor += bytes((blue, green, red, alpha))
    stride = ((w + 31) // 32) * 4
    mask = bytearray()
    for r in reversed(rows):
        line = bytearray(stride)
        for x in range(w):
            if r[4 * x + 3] == 0:
                line[x // 8] |= 0x80 >> (x % 8)
        mask += line
    header = struct.pack("<IiiHHIIiiII", 40, w, 2 * h, 1, 32, 0,
                         len(xor) + len(mask), 0, 0, 0, 0)
    return header + bytes(xor) + bytes(mask)


def icon_container(entries, kind=1):
    """ICONDIR + ICONDIRENTRYs + image data.  `entries` holds tuples
    (width, height, data, field1, field2): for icons (kind 1) the fields are
    colour planes and bits per pixel, for cursors (kind 2) the hot spot x, y."""
    out = struct.pack("<HHH", 0, kind, len(entries))
    offset = 6 + 16 * len(entries)
    table, blobs = b"", b""
    for w, h, data, f1, f2 in entries:
        table += struct.pack("<BBBBHHII", w % 256, h % 256, 0, 0, f1, f2,
                             len(data), offset)
        blobs += data
        offset += len(data)
    return out + table + blobs


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as fh:
        fh.write(data)
    print("wrote %s (%d bytes)" % (os.path.relpath(path, ROOT), len(data)))


def main():
    entries = []
    for size in (16, 24, 32, 48, 64, 128, 256):
        rows = draw_icon(size).rgba_bytes()
        png = png_bytes(rows, size, size)
        # 256 px is stored as PNG to keep the file small; the others as DIBs,
        # which every icon reader understands.
        data = png if size == 256 else dib_bytes(rows, size, size)
        entries.append((size, size, data, 1, 32))
        if size != 24:
            write(os.path.join(RES, "icons", "strandel-%d.png" % size), png)
    write(os.path.join(RES, "strandel.ico"), icon_container(entries, 1))
    write(os.path.join(RES, "icons", "strandel.svg"), icon_svg().encode("utf-8"))

    hand = dib_bytes(pixel_art(HAND), 32, 32)
    write(os.path.join(RES, "HAND-M.CUR"),
          icon_container([(32, 32, hand, HAND_HOTSPOT[0], HAND_HOTSPOT[1])], 2))

    drag = dib_bytes(pixel_art(DRAG), 32, 32)
    write(os.path.join(RES, "drag.ico"), icon_container([(32, 32, drag, 1, 32)], 1))


if __name__ == "__main__":
    main()
