#!/usr/bin/python3
"""Reference downscale: resize raw RGBA bytes with Pillow's Lanczos filter.

usage: pil_resize.py <in.raw> <width> <height> <out width> <out height> <out.raw>
"""
import sys

from PIL import Image


def main() -> int:
    src, w, h, ow, oh, dst = sys.argv[1:7]
    with open(src, "rb") as f:
        data = f.read()
    im = Image.frombytes("RGBA", (int(w), int(h)), data)
    out = im.resize((int(ow), int(oh)), Image.LANCZOS)
    with open(dst, "wb") as f:
        f.write(out.tobytes())
    return 0


if __name__ == "__main__":
    sys.exit(main())
