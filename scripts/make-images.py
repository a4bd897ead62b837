#!/usr/bin/env python3
"""Draws the images of the web pages and writes them into a directory.

    scripts/make-images.py DIR

The pages name JPEG, GIF and BMP files, so this writes those formats itself
with the standard library only: a baseline JPEG encoder (4:4:4, one flat
quantisation table, Huffman tables of fixed-length codes, which every
decoder accepts), a GIF encoder with LZW compression and 24-bit BMP files.
Everything is drawn here: rectangles, gradients, discs and a small 5x7
block font.
"""

import math
import os
import struct
import sys

# ---- Drawing -------------------------------------------------------------------


class Canvas:
    def __init__(self, width, height, colour=(255, 255, 255)):
        self.width = width
        self.height = height
        self.pixels = [[colour] * width for _ in range(height)]

    def put(self, x, y, colour):
        if 0 <= x < self.width and 0 <= y < self.height:
            self.pixels[y][x] = colour

    def rect(self, x0, y0, x1, y1, colour):
        for y in range(max(0, y0), min(self.height, y1)):
            row = self.pixels[y]
            for x in range(max(0, x0), min(self.width, x1)):
                row[x] = colour

    def vertical_gradient(self, top, bottom):
        for y in range(self.height):
            t = y / max(1, self.height - 1)
            c = tuple(int(a + (b - a) * t) for a, b in zip(top, bottom))
            self.pixels[y] = [c] * self.width

    def disc(self, cx, cy, r, colour):
        for y in range(int(cy - r) - 1, int(cy + r) + 2):
            for x in range(int(cx - r) - 1, int(cx + r) + 2):
                if (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2 <= r * r:
                    self.put(x, y, colour)

    def ring(self, cx, cy, r0, r1, colour):
        for y in range(int(cy - r1) - 1, int(cy + r1) + 2):
            for x in range(int(cx - r1) - 1, int(cx + r1) + 2):
                d = (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2
                if r0 * r0 <= d <= r1 * r1:
                    self.put(x, y, colour)

    def line(self, x0, y0, x1, y1, colour, thickness=1):
        steps = max(abs(x1 - x0), abs(y1 - y0), 1)
        for i in range(steps + 1):
            x = x0 + (x1 - x0) * i / steps
            y = y0 + (y1 - y0) * i / steps
            self.rect(int(x), int(y), int(x) + thickness, int(y) + thickness, colour)

    def text(self, x, y, text, scale, colour):
        for ch in text:
            glyph = FONT.get(ch.upper())
            if glyph:
                for gy, row in enumerate(glyph):
                    for gx, bit in enumerate(row):
                        if bit == "#":
                            self.rect(x + gx * scale, y + gy * scale,
                                      x + (gx + 1) * scale, y + (gy + 1) * scale, colour)
            x += 6 * scale


def text_width(text, scale):
    return len(text) * 6 * scale - scale


FONT = {
    " ": ["....."] * 7,
    "A": [".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"],
    "C": [".####", "#....", "#....", "#....", "#....", "#....", ".####"],
    "E": ["#####", "#....", "#....", "####.", "#....", "#....", "#####"],
    "F": ["#####", "#....", "#....", "####.", "#....", "#....", "#...."],
    "I": ["#####", "..#..", "..#..", "..#..", "..#..", "..#..", "#####"],
    "L": ["#....", "#....", "#....", "#....", "#....", "#....", "#####"],
    "M": ["#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"],
    "N": ["#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#", "#...#"],
    "O": [".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."],
    "P": ["####.", "#...#", "#...#", "####.", "#....", "#....", "#...."],
    "R": ["####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"],
    "T": ["#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."],
    "V": ["#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."],
    "W": ["#...#", "#...#", "#...#", "#.#.#", "#.#.#", "##.##", "#...#"],
    "!": ["..#..", "..#..", "..#..", "..#..", "..#..", ".....", "..#.."],
}

# ---- BMP -------------------------------------------------------------------------


def write_bmp(path, canvas):
    row_size = (canvas.width * 3 + 3) // 4 * 4
    data = bytearray()
    for y in range(canvas.height - 1, -1, -1):  # bottom-up rows
        row = bytearray()
        for r, g, b in canvas.pixels[y]:
            row += bytes((b, g, r))
        row += b"\0" * (row_size - len(row))
        data += row
    header = struct.pack("<2sIHHI", b"BM", 54 + len(data), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, canvas.width, canvas.height, 1, 24, 0, len(data),
                       2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + data)

# ---- GIF -------------------------------------------------------------------------


def lzw_codes(indices, min_size):
    """The LZW code stream of a GIF image, as (code, width) pairs."""
    clear = 1 << min_size
    end = clear + 1

    def fresh():
        return {(i,): i for i in range(clear)}, end + 1, min_size + 1

    table, next_code, size = fresh()
    out = [(clear, size)]
    word = ()
    for k in indices:
        wk = word + (k,)
        if wk in table:
            word = wk
            continue
        out.append((table[word], size))
        if next_code < 4095:
            table[wk] = next_code
            next_code += 1
            # The decoder adds its entries one code later, so it widens one
            # code later too.
            if next_code > (1 << size) and size < 12:
                size += 1
        else:
            out.append((clear, size))
            table, next_code, size = fresh()
        word = (k,)
    if word:
        out.append((table[word], size))
    out.append((end, size))
    return out


def write_gif(path, canvas):
    palette = []
    index = {}
    indices = []
    for row in canvas.pixels:
        for c in row:
            if c not in index:
                if len(palette) == 256:
                    raise ValueError("a GIF holds at most 256 colours: " + path)
                index[c] = len(palette)
                palette.append(c)
            indices.append(index[c])
    bits = max(1, math.ceil(math.log2(max(2, len(palette)))))
    min_size = max(2, bits)
    palette += [(0, 0, 0)] * ((1 << bits) - len(palette))

    acc = 0
    nbits = 0
    stream = bytearray()
    for code, width in lzw_codes(indices, min_size):
        acc |= code << nbits
        nbits += width
        while nbits >= 8:
            stream.append(acc & 0xFF)
            acc >>= 8
            nbits -= 8
    if nbits:
        stream.append(acc & 0xFF)

    out = bytearray(b"GIF89a")
    out += struct.pack("<HHBBB", canvas.width, canvas.height, 0x80 | (bits - 1), 0, 0)
    for r, g, b in palette:
        out += bytes((r, g, b))
    out += b"\x2C" + struct.pack("<HHHHB", 0, 0, canvas.width, canvas.height, 0)
    out.append(min_size)
    for i in range(0, len(stream), 255):
        chunk = stream[i:i + 255]
        out.append(len(chunk))
        out += chunk
    out += b"\x00\x3B"
    with open(path, "wb") as f:
        f.write(out)

# ---- JPEG ------------------------------------------------------------------------

ZIGZAG = [
    0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6, 7, 14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
]
QUANT = 3  # one flat table: fine detail survives, and AC values stay within 10 bits

# Huffman tables of fixed-length codes: the 12 DC categories get 4-bit codes,
# the 162 AC symbols (end of block, sixteen zeros, run/size pairs) 8-bit
# codes. Larger files than the usual tables give, but simple and valid.
DC_SYMBOLS = list(range(12))
AC_SYMBOLS = [0x00, 0xF0] + [(run << 4) | size for run in range(16) for size in range(1, 11)]
DC_CODES = {s: (i, 4) for i, s in enumerate(DC_SYMBOLS)}
AC_CODES = {s: (i, 8) for i, s in enumerate(AC_SYMBOLS)}

COS = [[math.cos((2 * x + 1) * u * math.pi / 16) for x in range(8)] for u in range(8)]
SCALE = [math.sqrt(0.5) if u == 0 else 1.0 for u in range(8)]


def fdct(block):
    """Forward DCT of 64 level-shifted samples (rows first, then columns)."""
    tmp = [0.0] * 64
    for y in range(8):
        row = block[y * 8:(y + 1) * 8]
        for u in range(8):
            c = COS[u]
            tmp[y * 8 + u] = 0.5 * SCALE[u] * sum(row[x] * c[x] for x in range(8))
    out = [0.0] * 64
    for u in range(8):
        for v in range(8):
            c = COS[v]
            out[v * 8 + u] = 0.5 * SCALE[v] * sum(tmp[y * 8 + u] * c[y] for y in range(8))
    return out


class BitWriter:
    def __init__(self):
        self.data = bytearray()
        self.acc = 0
        self.n = 0

    def write(self, code, length):
        for i in range(length - 1, -1, -1):
            self.acc = (self.acc << 1) | ((code >> i) & 1)
            self.n += 1
            if self.n == 8:
                self.data.append(self.acc)
                if self.acc == 0xFF:
                    self.data.append(0)  # byte stuffing
                self.acc = 0
                self.n = 0

    def flush(self):
        while self.n:
            self.write(1, 1)  # pad with one bits


def category(v):
    v = abs(v)
    n = 0
    while v:
        n += 1
        v >>= 1
    return n


def value_bits(v, n):
    return v if v >= 0 else v + (1 << n) - 1


def huffman_segment(table_class, table_id, symbols, length):
    counts = [0] * 16
    counts[length - 1] = len(symbols)
    body = bytes([(table_class << 4) | table_id]) + bytes(counts) + bytes(symbols)
    return b"\xFF\xC4" + struct.pack(">H", len(body) + 2) + body


def write_jpeg(path, canvas):
    w, h = canvas.width, canvas.height
    pw, ph = (w + 7) // 8 * 8, (h + 7) // 8 * 8
    planes = [[0.0] * (pw * ph) for _ in range(3)]
    for y in range(ph):
        src = canvas.pixels[min(y, h - 1)]
        for x in range(pw):
            r, g, b = src[min(x, w - 1)]
            i = y * pw + x
            planes[0][i] = 0.299 * r + 0.587 * g + 0.114 * b - 128
            planes[1][i] = -0.168736 * r - 0.331264 * g + 0.5 * b
            planes[2][i] = 0.5 * r - 0.418688 * g - 0.081312 * b

    bits = BitWriter()
    previous_dc = [0, 0, 0]
    for by in range(0, ph, 8):
        for bx in range(0, pw, 8):
            for c in range(3):
                plane = planes[c]
                block = [plane[(by + y) * pw + bx + x] for y in range(8) for x in range(8)]
                coef = fdct(block)
                q = [int(round(coef[ZIGZAG[k]] / QUANT)) for k in range(64)]
                diff = q[0] - previous_dc[c]
                previous_dc[c] = q[0]
                n = category(diff)
                bits.write(*DC_CODES[n])
                if n:
                    bits.write(value_bits(diff, n), n)
                run = 0
                for k in range(1, 64):
                    v = q[k]
                    if v == 0:
                        run += 1
                        continue
                    while run > 15:
                        bits.write(*AC_CODES[0xF0])
                        run -= 16
                    n = category(v)
                    bits.write(*AC_CODES[(run << 4) | n])
                    bits.write(value_bits(v, n), n)
                    run = 0
                if run:
                    bits.write(*AC_CODES[0x00])
    bits.flush()

    out = bytearray(b"\xFF\xD8")
    out += b"\xFF\xE0" + struct.pack(">H5sBBBHHBB", 16, b"JFIF\0", 1, 1, 0, 1, 1, 0, 0)
    out += b"\xFF\xDB" + struct.pack(">HB", 67, 0) + bytes([QUANT] * 64)
    out += b"\xFF\xC0" + struct.pack(">HBHHB", 17, 8, h, w, 3)
    for cid in (1, 2, 3):
        out += bytes((cid, 0x11, 0))
    out += huffman_segment(0, 0, DC_SYMBOLS, 4)
    out += huffman_segment(1, 0, AC_SYMBOLS, 8)
    out += b"\xFF\xDA" + struct.pack(">HB", 12, 3)
    for cid in (1, 2, 3):
        out += bytes((cid, 0x00))
    out += bytes((0, 63, 0))
    out += bits.data
    out += b"\xFF\xD9"
    with open(path, "wb") as f:
        f.write(out)

# ---- The images ------------------------------------------------------------------

NAVY = (18, 38, 76)
BLUE = (44, 92, 160)
RED = (211, 48, 44)
GREEN = (0, 128, 0)
WHITE = (255, 255, 255)
GREY = (128, 128, 128)
LIGHT = (208, 208, 208)
DARK = (64, 64, 64)


def banner():
    c = Canvas(526, 109)
    c.vertical_gradient(NAVY, BLUE)
    c.rect(0, 100, 526, 109, RED)
    title = "RAVELIN MONITOR"
    c.text((526 - text_width(title, 4)) // 2, 14, title, 4, WHITE)
    sub = "PERFORMANCE"
    c.text((526 - text_width(sub, 2)) // 2, 52, sub, 2, LIGHT)
    # A pulse line across the foot of the banner.
    points = [(10, 84), (150, 84), (170, 70), (190, 96), (210, 78), (230, 84), (516, 84)]
    for (x0, y0), (x1, y1) in zip(points, points[1:]):
        c.line(x0, y0, x1, y1, (120, 220, 120), 2)
    return c


def separator(top, bottom):
    c = Canvas(775, 3)
    for x in range(775):
        t = abs(x - 387) / 387
        for y, base in enumerate((top, bottom, top)):
            c.pixels[y][x] = tuple(int(v + (255 - v) * t * 0.6) for v in base)
    return c


def base_logo():
    c = Canvas(132, 71)
    c.rect(0, 0, 132, 71, WHITE)
    c.disc(22, 30, 16, RED)
    c.disc(22, 30, 9, WHITE)
    c.rect(20, 10, 24, 50, NAVY)
    c.text(44, 24, "TARNWELL", 1, NAVY)
    c.text(44, 36, "MONITOR", 1, GREY)
    c.rect(6, 58, 126, 61, NAVY)
    c.rect(6, 62, 66, 64, RED)
    return c


def red_bullet():
    c = Canvas(12, 12)
    c.disc(6, 6, 5, RED)
    c.disc(4.5, 4.5, 1.5, (240, 140, 130))
    return c


def icon_error():
    c = Canvas(32, 32)
    c.disc(16, 16, 14, RED)
    c.text(14 - 2 * 2 + 2, 6, "!", 3, WHITE)
    return c


def icon_disk():
    c = Canvas(32, 32)
    c.rect(4, 10, 28, 24, GREY)
    c.rect(4, 8, 28, 10, LIGHT)
    c.rect(22, 18, 25, 20, GREEN)
    c.rect(4, 24, 28, 26, DARK)
    return c


def icon_monitor():
    c = Canvas(32, 32)
    c.rect(3, 4, 29, 22, DARK)
    c.rect(5, 6, 27, 20, BLUE)
    c.rect(13, 22, 19, 26, GREY)
    c.rect(8, 26, 24, 28, DARK)
    return c


def icon_file():
    c = Canvas(32, 32)
    c.rect(7, 3, 25, 29, DARK)
    c.rect(8, 4, 24, 28, WHITE)
    c.rect(19, 3, 25, 9, LIGHT)
    for y in (12, 16, 20, 24):
        c.rect(10, y, 22, y + 1, GREY)
    return c


def icon_counter():
    c = Canvas(32, 32)
    c.rect(3, 28, 29, 29, DARK)
    c.rect(3, 4, 4, 29, DARK)
    for x, top, colour in ((7, 18, GREEN), (13, 12, GREEN), (19, 20, GREEN), (25, 6, RED)):
        c.rect(x, top, x + 4, 28, colour)
    return c


def icon_settings():
    c = Canvas(32, 32)
    for i in range(8):
        a = i * math.pi / 4
        c.disc(16 + 11 * math.cos(a), 16 + 11 * math.sin(a), 3, GREY)
    c.disc(16, 16, 10, GREY)
    c.disc(16, 16, 4, WHITE)
    return c


IMAGES = [
    ("RavelinMonitor.jpg", banner, write_jpeg),
    ("Line1.jpg", lambda: separator(RED, NAVY), write_jpeg),
    ("Line2.jpg", lambda: separator(GREY, LIGHT), write_jpeg),
    ("tarnwellbaselogo.gif", base_logo, write_gif),
    ("Redbullet.gif", red_bullet, write_gif),
    ("Error.bmp", icon_error, write_bmp),
    ("Disk.bmp", icon_disk, write_bmp),
    ("Monitor.bmp", icon_monitor, write_bmp),
    ("File.bmp", icon_file, write_bmp),
    ("Counter.bmp", icon_counter, write_bmp),
    ("Settings.bmp", icon_settings, write_bmp),
]


def main(argv):
    if len(argv) != 2:
        sys.stderr.write("usage: make-images.py DIR\n")
        return 2
    target = argv[1]
    os.makedirs(target, exist_ok=True)
    for name, draw, write in IMAGES:
        write(os.path.join(target, name), draw())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
