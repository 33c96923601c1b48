#!/usr/bin/python3
"""Times Pillow's Lanczos resize of raw RGBA bytes; prints the median in milliseconds.

usage: pil_time.py <in.raw> <w> <h> <out w> <out h> <repeats>
"""
import statistics
import sys
import time

from PIL import Image

src, w, h, ow, oh, n = sys.argv[1:7]
with open(src, "rb") as f:
    im = Image.frombytes("RGBA", (int(w), int(h)), f.read())
times = []
for _ in range(int(n)):
    t0 = time.perf_counter()
    im.resize((int(ow), int(oh)), Image.LANCZOS)
    times.append((time.perf_counter() - t0) * 1000.0)
print(f"{statistics.median(times):.4f}")
