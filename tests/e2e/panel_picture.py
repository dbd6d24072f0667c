"""Makes the README's picture of the statistics panel: the program in a window of a private
X server, held at frame 700 with the panel's clock standing still (SURFACE_STILL_CLOCK, see
programs/window/stats_panel.h), H pressed and Space held as a user presses them, and the
window's pixels written as PNG. Nothing in it depends on a clock, so every run on one machine
writes the same bytes.

    panel_picture.py --program build/release/bin/surface_grid --out docs/surface_grid_panel.png
    panel_picture.py --program build/release/bin/surface_grid --check
        takes the picture twice, each in a window of its own, and fails unless the two are
        byte for byte the same and the panel shows the held frame with its clock at 0
"""

import argparse
import os
import sys
import tempfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness as h  # noqa: E402
from panel_text import read_panel  # noqa: E402
from programs import GRID_TITLE  # noqa: E402

FRAME = 700
# What the panel's first lines say of a held frame under a clock that stands still.
HELD_LINES = [f"FRAME {FRAME} (PAUSED)", "FPS 0.0", "MS/FRAME 0.00 RENDER, 0.00 PRESENT"]
WAIT_SECONDS = 30.0


def steady_screenshot(xserver, window):
    """A screenshot equal to the one before it: the frame drawn whole."""
    last = [None]

    def same_twice():
        shot = xserver.screenshot(window)
        same = last[0] is not None and last[0].pixels == shot.pixels
        last[0] = shot
        return shot if same else None
    return h.wait_until(same_twice, WAIT_SECONDS, 0.1)


def take_picture(program_path, out):
    """Writes the picture to out and returns the panel's lines as read from it."""
    with h.XServer() as xserver:
        env = h.clean_env_for_display(xserver.name)
        env["SURFACE_STILL_CLOCK"] = "1"
        program = h.Program(os.path.abspath(program_path), env, os.getcwd(), ("--frame", str(FRAME), "--paused"))
        try:
            window = h.wait_until(lambda: xserver.find_window(GRID_TITLE), WAIT_SECONDS)
            if window is None:
                h.fail(f"no window titled {GRID_TITLE!r} within {WAIT_SECONDS:.0f} s")
            xserver.focus(window)
            xserver.xdotool("key", "h")
            if not h.wait_until(lambda: read_panel(xserver.screenshot(window))[:1] == HELD_LINES[:1],
                                WAIT_SECONDS, 0.1):
                h.fail(f"the panel did not show {HELD_LINES[0]!r} within {WAIT_SECONDS:.0f} s after H")
            xserver.key_down("space")
            try:
                # The level key is the panel's last line while Space is held.
                if not h.wait_until(lambda: "LEVELS" in read_panel(xserver.screenshot(window)), WAIT_SECONDS, 0.1):
                    h.fail(f"the panel did not show the level key within {WAIT_SECONDS:.0f} s of Space held")
                picture = steady_screenshot(xserver, window)
                if picture is None:
                    h.fail(f"the window's picture did not hold still for {WAIT_SECONDS:.0f} s")
                picture.save_png(out)
            finally:
                xserver.key_up("space")
        finally:
            program.close()
    return read_panel(picture)


def check(program_path):
    with tempfile.TemporaryDirectory() as folder:
        paths = [os.path.join(folder, f"panel{k}.png") for k in (1, 2)]
        lines = [take_picture(program_path, path) for path in paths]
        pictures = [open(path, "rb").read() for path in paths]
    failures = []
    if lines[0][:len(HELD_LINES)] != HELD_LINES:
        failures.append(f"the panel reads {lines[0]}, not {HELD_LINES} first")
    if pictures[0] != pictures[1]:
        failures.append(f"two runs wrote different pictures ({len(pictures[0])} and {len(pictures[1])} bytes; "
                        f"panels {lines[0]} and {lines[1]})")
    for failure in failures:
        print(f"FAIL: {failure}", file=sys.stderr)
    if not failures:
        print(f"two runs wrote the same {len(pictures[0])} bytes; the panel reads {lines[0]}")
    return 1 if failures else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True)
    what = parser.add_mutually_exclusive_group(required=True)
    what.add_argument("--out")
    what.add_argument("--check", action="store_true")
    args = parser.parse_args()
    try:
        if args.check:
            return check(args.program)
        take_picture(args.program, args.out)
    except h.CheckFailed as failure:
        print(f"FAIL: {failure}", file=sys.stderr)
        return 1
    print(f"{args.program} -> {args.out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
