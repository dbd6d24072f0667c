"""A flat region of one brute-force frame from two builds side by side, at 1:1 pixels.

Renders `surface_capture surface_grid --brute --frame F --size WxH` with the build before and
the build after, crops the same region from both and writes them next to each other with a
label above each (docs/rings_3840x2160.png):

    flat_region.py --before OLD/surface_capture --after build/release/bin/surface_capture \
        --out docs/rings_3840x2160.png [--frame 700] [--size 3840x2160] [--crop X,Y,W,H]
"""

import argparse
import os
import subprocess
import sys
import tempfile

from PIL import Image, ImageDraw


def capture(binary, frame, size, out):
    subprocess.run([binary, "surface_grid", "--brute", "--frame", str(frame), "--size", size, "--out", out],
                   check=True, stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--before", required=True, help="the surface_capture before the change")
    parser.add_argument("--after", required=True, help="the surface_capture after it")
    parser.add_argument("--out", required=True, help="the PNG to write")
    parser.add_argument("--frame", type=int, default=700)
    parser.add_argument("--size", default="3840x2160")
    parser.add_argument("--crop", default="2040,1440,480,360", help="X,Y,W,H of the region, in pixels")
    parser.add_argument("--labels", default="before,after", help="the two labels, comma-separated")
    args = parser.parse_args()
    x, y, w, h = (int(v) for v in args.crop.split(","))
    labels = args.labels.split(",")
    gap, band = 8, 20
    sheet = Image.new("RGB", (2 * w + gap, h + band), "white")
    draw = ImageDraw.Draw(sheet)
    with tempfile.TemporaryDirectory(prefix="flat-region-") as work:
        for k, binary in enumerate((args.before, args.after)):
            picture = os.path.join(work, f"{k}.png")
            capture(binary, args.frame, args.size, picture)
            region = Image.open(picture).convert("RGB").crop((x, y, x + w, y + h))
            sheet.paste(region, (k * (w + gap), band))
            draw.text((k * (w + gap) + 4, 4), labels[k], fill="black")
    sheet.save(args.out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
