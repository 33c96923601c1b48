#!/usr/bin/python3
"""Times Pillow drawing and Lanczos-resampling the launcher's three cards; prints the median of
one pass over all three, in milliseconds.

usage: pil_cards.py <repeats> <w>x<h> ...
"""
import statistics
import sys
import time

from PIL import Image, ImageDraw

SCALE = 3
BG, PANEL, LINE = "#07101e", "#0e1a2e", "#24344c"


def card(w, h, radius=16, width=1.25):
    big = Image.new("RGBA", (w * SCALE, h * SCALE), BG)
    ow = round(width * SCALE)
    inset = ow / 2
    r = min(radius * SCALE, (w * SCALE - 1) / 2, (h * SCALE - 1) / 2)
    ImageDraw.Draw(big).rounded_rectangle(
        (inset, inset, w * SCALE - 1 - inset, h * SCALE - 1 - inset), r, fill=PANEL,
        outline=LINE, width=ow)
    return big.resize((w, h), Image.LANCZOS)


n = int(sys.argv[1])
sizes = [tuple(int(v) for v in s.split("x")) for s in sys.argv[2:]]
times = []
for _ in range(n):
    t0 = time.perf_counter()
    for w, h in sizes:
        card(w, h)
    times.append((time.perf_counter() - t0) * 1000.0)
print(f"{statistics.median(times):.4f}")
