"""Makes the README's picture of the statistics panel: the program in a window of a private
X server, H and P pressed as a user presses them, Space held for the level key, and the
window's pixels written as PNG.

    panel_picture.py --program build/release/bin/surface_grid --out docs/surface_grid_panel.png
"""

import argparse
import os
import re
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness as h  # noqa: E402
from panel_text import read_panel  # noqa: E402
from programs import GRID_TITLE  # noqa: E402

FPS_SHOWN = re.compile(r"FPS [1-9]\d*\.\d")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    with h.XServer() as xserver:
        program = h.Program(os.path.abspath(args.program), h.clean_env_for_display(xserver.name), os.getcwd())
        try:
            window = h.wait_until(lambda: xserver.find_window(GRID_TITLE), 30.0)
            if window is None:
                h.fail("no window")
            xserver.focus(window)
            xserver.xdotool("key", "h")
            # A frame rate is shown once the panel has measured a whole second.
            if not h.wait_until(lambda: any(FPS_SHOWN.fullmatch(t) for t in read_panel(xserver.screenshot(window))),
                                30.0, 0.1):
                h.fail("the panel did not show a frame rate")
            xserver.key_down("space")
            try:
                xserver.xdotool("key", "p")
                time.sleep(0.5)
                xserver.screenshot(window).save_png(args.out)
            finally:
                xserver.key_up("space")
        finally:
            program.close()
    print(f"{args.program} -> {args.out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
