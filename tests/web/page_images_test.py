#!/usr/bin/env python3
"""Checks scripts/make-images.py: every image the pages name is written with
the size the pages give it; each GIF decodes (LZW) to exactly the drawn
pixels; each JPEG decodes, with djpeg when it is installed, close to them.

    page_images_test.py
"""

import importlib.util
import os
import shutil
import struct
import subprocess
import sys
import tempfile

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
spec = importlib.util.spec_from_file_location(
    "make_images", os.path.join(SOURCE, "scripts", "make-images.py"))
images = importlib.util.module_from_spec(spec)
spec.loader.exec_module(images)

SIZES = {
    "RavelinMonitor.jpg": (526, 109), "Line1.jpg": (775, 3), "Line2.jpg": (775, 3),
    "tarnwellbaselogo.gif": (132, 71), "Redbullet.gif": (12, 12),
    "Error.bmp": (32, 32), "Disk.bmp": (32, 32), "Monitor.bmp": (32, 32),
    "File.bmp": (32, 32), "Counter.bmp": (32, 32), "Settings.bmp": (32, 32),
}


def decode_gif(data):
    w, h, flags = struct.unpack("<HHB", data[6:11])
    bits = (flags & 7) + 1
    palette = data[13:13 + 3 * (1 << bits)]
    p = 13 + 3 * (1 << bits)
    assert data[p] == 0x2C
    p += 10
    min_size = data[p]
    p += 1
    stream = b""
    while data[p]:
        stream += data[p + 1:p + 1 + data[p]]
        p += 1 + data[p]
    assert data[p + 1:] == b"\x3B"
    clear, end = 1 << min_size, (1 << min_size) + 1

    def fresh():
        return [bytes([i]) for i in range(clear)] + [b"", b""], min_size + 1

    table, size = fresh()
    out, previous, acc, n, i = bytearray(), None, 0, 0, 0
    while True:
        while n < size:
            acc |= stream[i] << n
            n += 8
            i += 1
        code = acc & ((1 << size) - 1)
        acc >>= size
        n -= size
        if code == clear:
            table, size = fresh()
            previous = None
            continue
        if code == end:
            break
        if previous is None:
            entry = table[code]
        elif code < len(table):
            entry = table[code]
            table.append(previous + entry[:1])
        else:
            entry = previous + previous[:1]
            table.append(entry)
        out += entry
        previous = entry
        if len(table) == (1 << size) and size < 12:
            size += 1
    return w, h, [tuple(palette[3 * k:3 * k + 3]) for k in out]


def main():
    failures = []
    target = tempfile.mkdtemp(prefix="twrv_images_")
    try:
        if images.main(["make-images.py", target]) != 0:
            print("FAIL make-images.py")
            return 1
        drawn = {name: draw for name, draw, _ in images.IMAGES}
        for name, (w, h) in SIZES.items():
            data = open(os.path.join(target, name), "rb").read()
            if name.endswith(".gif"):
                gw, gh, pixels = decode_gif(data)
                canvas = drawn[name]()
                ok = (gw, gh) == (w, h) and pixels == [c for row in canvas.pixels for c in row]
            elif name.endswith(".bmp"):
                ok = data[:2] == b"BM" and struct.unpack("<ii", data[18:26]) == (w, h)
            else:
                at = data.index(b"\xFF\xC0")
                ok = data[:2] == b"\xFF\xD8" and data[-2:] == b"\xFF\xD9" and \
                    struct.unpack(">HH", data[at + 5:at + 9]) == (h, w)
                if ok and shutil.which("djpeg"):
                    ppm = subprocess.run(["djpeg", "-pnm", os.path.join(target, name)],
                                         check=True, capture_output=True).stdout
                    pixels = ppm.split(b"\n", 3)[3]
                    canvas = drawn[name]()
                    flat = [v for row in canvas.pixels for c in row for v in c]
                    error = sum(abs(a - b) for a, b in zip(pixels, flat)) / len(flat)
                    ok = len(pixels) == len(flat) and error < 3
            print(("ok   " if ok else "FAIL ") + name)
            if not ok:
                failures.append(name)
        # A GIF long enough to reset its code table.
        canvas = images.Canvas(300, 200)
        colours = [(i, 255 - i, (i * 7) % 256) for i in range(200)]
        for y in range(200):
            for x in range(300):
                canvas.pixels[y][x] = colours[(x * 7919 + y * 104729 + x * y) % 200]
        path = os.path.join(target, "big.gif")
        images.write_gif(path, canvas)
        _, _, pixels = decode_gif(open(path, "rb").read())
        ok = pixels == [c for row in canvas.pixels for c in row]
        print(("ok   " if ok else "FAIL ") + "GIF across code table resets")
        if not ok:
            failures.append("big.gif")
    finally:
        shutil.rmtree(target, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
