"""Two builds of surface_capture side by side: what a change costs in field tests and time.

For each picture size: `surface_capture surface_grid --frame 600 --frames 60` (the cascade)
and the same with `--brute --frames 10`, on one thread and on every CPU the process may use, by the build
before and the build after. Every command of a round runs one after another, the two builds
of a command back to back (which goes first alternates by round), and the rounds repeat, so
that each ratio is taken side by side on a shared, noisy machine: a ratio is the median of its
rounds' ratios, with their quartiles; each time is the median of its rounds' ms/frame. The
640x480 rows, which no change of the march's precision touches, show the noise. The field tests per
pixel are the tool's count of field evaluations over the frames and pixels rendered (the same
in every round). Prints a Markdown table (the one in docs/performance.md).

    capture_before_after.py --before OLD/surface_capture --after build/release/bin/surface_capture [--rounds 5]
"""

import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile

SIZES = ("640x480", "1920x1080", "3840x2160")
FRAMES = {"cascade": 60, "brute": 10}


def run(command):
    """ms/frame and field evaluations of one capture run."""
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            stdin=subprocess.DEVNULL, check=False)
    text = result.stdout.decode(errors="replace")
    ms = re.search(r"([0-9.]+) ms/frame", text)
    tests = re.search(r"([0-9]+) field evaluations", text)
    if result.returncode != 0 or not ms or not tests:
        sys.exit(f"capture_before_after: {' '.join(command)} failed ({result.returncode}): {text}")
    return float(ms.group(1)), int(tests.group(1))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--before", required=True, help="the surface_capture before the change")
    parser.add_argument("--after", required=True, help="the surface_capture after it")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--threads", type=int, default=len(os.sched_getaffinity(0)))
    args = parser.parse_args()
    builds = {"before": args.before, "after": args.after}

    with tempfile.TemporaryDirectory(prefix="capture-before-after-") as work:
        picture = os.path.join(work, "frame.png")
        commands = {}
        for size in SIZES:
            for mode, frames in FRAMES.items():
                for threads in (1, args.threads):
                    for build, capture in builds.items():
                        command = [capture, "surface_grid", "--frame", "600", "--size", size, "--threads",
                                   str(threads), "--frames", str(frames), "--out", picture]
                        if mode == "brute":
                            command.append("--brute")
                        commands[(size, mode, threads, build)] = command
        times = {key: [] for key in commands}
        tests = {}
        for round_number in range(args.rounds):
            # The two builds of a command back to back, the first of them alternating by round.
            order = ("before", "after") if round_number % 2 == 0 else ("after", "before")
            for size, mode, threads, build in commands:
                if build != "before":
                    continue
                for which in order:
                    key = (size, mode, threads, which)
                    ms, count = run(commands[key])
                    times[key].append(ms)
                    tests[key] = count
            print(f"round {round_number + 1} of {args.rounds} done", file=sys.stderr)

    median = {key: statistics.median(values) for key, values in times.items()}

    def ratios(numerator, denominator):
        """The median and quartiles of one ratio taken round by round, each side by side."""
        values = sorted(times[a][k] / times[b][k] for a, b in [(numerator, denominator)]
                        for k in range(args.rounds))
        quartiles = statistics.quantiles(values, n=4) if len(values) > 1 else [values[0]] * 3
        return f"{quartiles[1]:.3f}× ({quartiles[0]:.3f}–{quartiles[2]:.3f})"

    n = args.threads
    print(f"surface_grid captures, frames from 600, median of {args.rounds} interleaved rounds, 1 and {n} threads "
          f"of {len(os.sched_getaffinity(0))} CPUs; field tests per pixel and frame; after ÷ before, the median of "
          f"the rounds' ratios (quartiles)")
    print()
    print(f"| size | renderer | field tests per pixel, before → after | ms/frame on 1 thread, before → after "
          f"| after ÷ before | ms/frame on {n} threads | after ÷ before |")
    print("|---|---|---|---|---|---|---|")
    for size in SIZES:
        width, height = (int(side) for side in size.split("x"))
        for mode, frames in FRAMES.items():
            per_pixel = {build: tests[(size, mode, 1, build)] / (frames * width * height) for build in builds}
            cells = []
            for threads in (1, n):
                b, a = median[(size, mode, threads, "before")], median[(size, mode, threads, "after")]
                cells.append(f"{b:.3g} → {a:.3g} | {ratios((size, mode, threads, 'after'), (size, mode, threads, 'before'))}")
            print(f"| {size.replace('x', '×')} | {mode} | {per_pixel['before']:.3f} → {per_pixel['after']:.3f} "
                  f"({per_pixel['after'] / per_pixel['before']:.3f}×) | {cells[0]} | {cells[1]} |")
    print()
    print(f"The cascade's lead: brute force's time ÷ the cascade's, per round and build (quartiles)")
    print()
    print(f"| size | on 1 thread, before | after | on {n} threads, before | after |")
    print("|---|---|---|---|---|")
    for size in SIZES:
        cells = [ratios((size, "brute", threads, build), (size, "cascade", threads, build))
                 for threads in (1, n) for build in builds]
        print(f"| {size.replace('x', '×')} | " + " | ".join(cells) + " |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
