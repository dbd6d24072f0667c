"""Is every size the same picture? Brute force and the cascade of one surface_grid frame at
several sizes, measured on the grey of the PNGs (the mean of R, G and B) with scikit-image.

For each size: brute force box-downscaled to 640x480 (where the size is a whole multiple of
it) against 640x480 brute force, and the cascade against brute force at that size; each as
SSIM (scikit-image's default 7x7 window, data range 255) and mean absolute error in grey
levels. Prints a Markdown table (the one in docs/performance.md).

    size_measures.py --capture build/release/bin/surface_capture [--frame 700] [--sizes 640x480,1280x960,...]
"""

import argparse
import os
import subprocess
import sys
import tempfile

import numpy as np
from skimage import io
from skimage.metrics import structural_similarity
from skimage.transform import downscale_local_mean

SIZES = "640x480,1280x960,1920x1080,2560x1920,3840x2160"


def grey(capture, work, frame, size, brute):
    out = os.path.join(work, f"{size}-{'brute' if brute else 'cascade'}.png")
    command = [capture, "surface_grid", "--frame", str(frame), "--size", size, "--out", out]
    subprocess.run(command + (["--brute"] if brute else []), check=True, stdout=subprocess.DEVNULL,
                   stdin=subprocess.DEVNULL)
    return io.imread(out)[..., :3].astype(np.float64).mean(axis=-1)


def measures(a, b):
    return f"{structural_similarity(a, b, data_range=255):.3f}", f"{np.abs(a - b).mean():.2f}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--capture", required=True, help="the surface_capture to run")
    parser.add_argument("--frame", type=int, default=700)
    parser.add_argument("--sizes", default=SIZES, help="comma-separated WxH")
    args = parser.parse_args()
    print(f"surface_grid frame {args.frame}, grey of the PNGs; SSIM and mean error")
    print()
    print("| size | brute force box-downscaled to 640×480 against 640×480 brute force | "
          "the cascade against brute force at that size |")
    print("|---|---|---|")
    with tempfile.TemporaryDirectory(prefix="size-measures-") as work:
        reference = grey(args.capture, work, args.frame, "640x480", True)
        for size in args.sizes.split(","):
            width, height = (int(side) for side in size.split("x"))
            brute = grey(args.capture, work, args.frame, size, True)
            cascade = grey(args.capture, work, args.frame, size, False)
            scale = width // 640
            down = "—"
            if scale > 1 and width == 640 * scale and height == 480 * scale:
                down = "SSIM {}, mean error {}".format(*measures(downscale_local_mean(brute, (scale, scale)), reference))
            print(f"| {size.replace('x', '×')} | {down} | SSIM {{}}, mean error {{}} |".format(*measures(cascade, brute)),
                  flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
