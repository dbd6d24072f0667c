"""surface_capture's SSIM, its local SSIM map and flicker against an implementation of its
own: scikit-image's structural_similarity (and its full map) on the PNGs surface_capture
writes, and the flicker worked out from two PNG sequences. Needs Debian's python3 with python3-skimage. surface_grid's colours are turned
back into shades through the e2e checks' own rebuild of its palette."""

import argparse
import csv
import os
import re
import subprocess
import sys
import tempfile

import numpy as np
from scipy.ndimage import maximum_filter
from skimage.io import imread
from skimage.metrics import structural_similarity

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from palette import PALETTE  # noqa: E402

# Each program's frames: surface_grid_gray's 60 and two others, one far into its run.
SSIM_FRAMES = {"surface_grid_gray": (60, 150, 400), "surface_grid": (660, 750, 1000)}
FLICKER_PROGRAM = "surface_grid_gray"
SSIM_TOLERANCE = 1e-4
FLICKER_FIRST, FLICKER_FRAMES = 60, 20
FLICKER_TOLERANCE = 1e-3
POPPING_LIMIT = 8


def run(capture, program, *arguments, cwd):
    done = subprocess.run([capture, program, *arguments], cwd=cwd, capture_output=True, text=True, timeout=300)
    if done.returncode != 0:
        sys.exit(f"surface_capture {' '.join(arguments)} exited with {done.returncode}: {done.stderr}")
    return done.stdout


SHADE_OF_COLOUR = {colour: shade for shade, colours in enumerate(PALETTE) for colour in colours}


def shades(path, program=FLICKER_PROGRAM):
    """The shades a picture shows: the grey palette's are every channel, surface_grid's its
    palette's index of the colour."""
    picture = imread(path)
    if picture.ndim != 3:
        sys.exit(f"{path} is not an RGB picture")
    if program == "surface_grid_gray":
        if not (picture[:, :, 0] == picture[:, :, 1]).all():
            sys.exit(f"{path} is not a grey picture")
        return picture[:, :, 0]
    rgb = picture[:, :, :3].astype(np.uint32)
    colours = rgb[:, :, 0] << 16 | rgb[:, :, 1] << 8 | rgb[:, :, 2]
    lookup = np.vectorize(lambda c: SHADE_OF_COLOUR.get(int(c), -1))
    found = lookup(colours)
    if (found < 0).any():
        sys.exit(f"{path} has colours outside {program}'s palette")
    return found.astype(np.uint8)


def oracle_ssim(cascade, brute):
    return structural_similarity(cascade, brute, gaussian_weights=True, sigma=1.5, use_sample_covariance=False,
                                 data_range=255)


def check_ssim(capture, work):
    problems = []
    for program, frame in ((p, f) for p, frames in SSIM_FRAMES.items() for f in frames):
        n = f"{program} frame {frame}"
        run(capture, program, "--frame", str(frame), "--out", "cascade.png", cwd=work)
        run(capture, program, "--frame", str(frame), "--brute", "--out", "brute.png", cwd=work)
        printed = run(capture, program, "--frame", str(frame), "--compare", "--out", "compared.png", cwd=work)
        found = re.search(r"^structure and change against brute force: SSIM ([0-9.]+) ", printed, re.MULTILINE)
        if not found:
            problems.append(f"{n}: no SSIM in --compare's summary:\n{printed}")
            continue
        expected = oracle_ssim(shades(os.path.join(work, "cascade.png"), program),
                               shades(os.path.join(work, "brute.png"), program))
        got = float(found.group(1))
        print(f"{n}: SSIM {got} printed, {expected:.8f} by scikit-image")
        if not abs(got - expected) <= SSIM_TOLERANCE:
            problems.append(f"{n}: SSIM {got}, scikit-image {expected}")
        if not expected < 1:
            problems.append(f"{n}: the cascade equals brute force, which tells nothing")
    return problems


# The map's frames: surface_grid_gray's 60, and one of surface_grid's, each pixel to the edges.
SSIM_MAP_FRAMES = (("surface_grid_gray", 60), ("surface_grid", 750))
WINDOW_RADIUS = 5


def check_ssim_map(capture, work, dump):
    problems = []
    for program, frame in SSIM_MAP_FRAMES:
        n = f"{program} frame {frame}"
        run(capture, program, "--frame", str(frame), "--out", "cascade.png", cwd=work)
        run(capture, program, "--frame", str(frame), "--brute", "--out", "brute.png", cwd=work)
        run(capture, program, "--frame", str(frame), "--compare", "--error-map", "map.png", "--error-map-kind", "ssim",
            "--out", "compared.png", cwd=work)
        cascade = shades(os.path.join(work, "cascade.png"), program)
        brute = shades(os.path.join(work, "brute.png"), program)
        height, width = cascade.shape
        cascade.tofile(os.path.join(work, "cascade.raw"))
        brute.tofile(os.path.join(work, "brute.raw"))
        done = subprocess.run([dump, str(width), str(height), "cascade.raw", "brute.raw", "map.raw"], cwd=work,
                              capture_output=True, text=True, timeout=60)
        if done.returncode != 0:
            sys.exit(f"ssim_map_dump exited with {done.returncode}: {done.stderr}")
        got = np.fromfile(os.path.join(work, "map.raw"), dtype=np.float64).reshape(height, width)
        _, expected = structural_similarity(cascade, brute, gaussian_weights=True, sigma=1.5,
                                            use_sample_covariance=False, data_range=255, full=True)
        worst = np.abs(got - expected).max()
        print(f"{n}: local SSIM within {worst:.2e} of scikit-image's full map, {width}x{height} pixels")
        if not worst <= SSIM_TOLERANCE:
            y, x = np.unravel_index(np.abs(got - expected).argmax(), got.shape)
            problems.append(f"{n}: local SSIM {got[y, x]} at ({x}, {y}), scikit-image {expected[y, x]}")
        if not (expected < 1 - 1e-3).any():
            problems.append(f"{n}: the map is 1 everywhere, which tells nothing")
        # The picture the tool draws: the dimmed reference exactly where no pixel of the
        # window (mirrored at the edges) differs, however little the rest weigh.
        picture = imread(os.path.join(work, "map.png"))[:height, :width, :3]
        grey = (picture[:, :, 0] == picture[:, :, 1]) & (picture[:, :, 1] == picture[:, :, 2])
        same = maximum_filter(cascade != brute, size=2 * WINDOW_RADIUS + 1, mode="reflect") == 0
        if not (grey == same).all():
            problems.append(f"{n}: {(grey != same).sum()} pixels of the error map are grey where a pixel of their "
                            "window differs, or coloured where none does")
        if not (~same).any() or same.sum() == 0:
            problems.append(f"{n}: the map has no grey or no coloured pixel, which tells little")
    return problems


def check_flicker(capture, work):
    frames = ["--frame", str(FLICKER_FIRST), "--frames", str(FLICKER_FRAMES)]
    os.makedirs(os.path.join(work, "seq"), exist_ok=True)
    run(capture, FLICKER_PROGRAM, *frames, "--out", "seq/c_%03d.png", cwd=work)
    run(capture, FLICKER_PROGRAM, *frames, "--brute", "--out", "seq/b_%03d.png", cwd=work)
    run(capture, FLICKER_PROGRAM, *frames, "--compare", "--csv", "run.csv", "--out", "last.png", cwd=work)
    with open(os.path.join(work, "run.csv"), newline="") as table:
        rows = list(csv.DictReader(table))
    if len(rows) != FLICKER_FRAMES:
        return [f"{len(rows)} CSV rows, not {FLICKER_FRAMES}"]
    load = lambda name, k: shades(os.path.join(work, f"seq/{name}_{k:03d}.png")).astype(np.int32)
    cascade = [load("c", k) for k in range(FLICKER_FRAMES)]
    brute = [load("b", k) for k in range(FLICKER_FRAMES)]
    problems = []
    for k, row in enumerate(rows):
        flicker, popping = row["flicker [shades per pixel]"], row["popping_over_8 [% of pixels]"]
        if k == 0:
            if flicker or popping:
                problems.append(f"the first frame has flicker {flicker!r}, popping {popping!r}")
            continue
        change = np.abs((cascade[k] - cascade[k - 1]) - (brute[k] - brute[k - 1]))
        expected_flicker = change.mean()
        expected_popping = (change > POPPING_LIMIT).mean() * 100
        if not abs(float(flicker) - expected_flicker) <= FLICKER_TOLERANCE:
            problems.append(f"frame {FLICKER_FIRST + k}: flicker {flicker}, from the PNGs {expected_flicker}")
        if not abs(float(popping) - expected_popping) <= FLICKER_TOLERANCE:
            problems.append(f"frame {FLICKER_FIRST + k}: popping {popping}%, from the PNGs {expected_popping}%")
        if expected_flicker == 0:
            problems.append(f"frame {FLICKER_FIRST + k}: no flicker at all, which tells nothing")
    return problems


CHECKS = {"ssim": check_ssim, "ssim_map": check_ssim_map, "flicker": check_flicker}


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--capture", required=True, help="the surface_capture binary")
    parser.add_argument("--ssim-map-dump", help="the ssim_map_dump binary, for the ssim_map check")
    parser.add_argument("--check", required=True, choices=sorted(CHECKS))
    arguments = parser.parse_args()
    with tempfile.TemporaryDirectory() as work:
        if arguments.check == "ssim_map":
            if not arguments.ssim_map_dump:
                sys.exit("the ssim_map check needs --ssim-map-dump")
            problems = check_ssim_map(arguments.capture, work, arguments.ssim_map_dump)
        else:
            problems = CHECKS[arguments.check](arguments.capture, work)
    for problem in problems:
        print("FAIL:", problem)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
