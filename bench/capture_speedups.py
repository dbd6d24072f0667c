"""What the cascade keeps of its lead over brute force on every core, measured on whole
capture runs as a user types them.

For each picture size: `surface_capture surface_grid --frame 600 --frames 60` (the cascade)
and the same with `--brute --frames 10`, each on one thread and on every core. All the
commands of a round run one after another and the rounds repeat, so that every figure is
taken side by side with the others on a shared, noisy machine; each figure is the median
of its rounds' ms/frame. Prints a Markdown table (the one in docs/performance.md).

    capture_speedups.py --capture build/release/bin/surface_capture [--rounds 4]
"""

import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile

SIZES = ("640x480", "1920x1080", "3840x2160")


def ms_per_frame(command):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            stdin=subprocess.DEVNULL, check=False)
    text = result.stdout.decode(errors="replace")
    found = re.search(r"([0-9.]+) ms/frame", text)
    if result.returncode != 0 or not found:
        sys.exit(f"capture_speedups: {' '.join(command)} failed ({result.returncode}): {text}")
    return float(found.group(1))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--capture", required=True, help="the surface_capture to run")
    parser.add_argument("--rounds", type=int, default=4)
    parser.add_argument("--threads", type=int, default=os.cpu_count())
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="capture-speedups-") as work:
        picture = os.path.join(work, "frame.png")
        runs = {}
        for size in SIZES:
            for threads in (1, args.threads):
                base = [args.capture, "surface_grid", "--frame", "600", "--size", size,
                        "--threads", str(threads), "--out", picture]
                runs[(size, "cascade", threads)] = base + ["--frames", "60"]
                runs[(size, "brute", threads)] = base + ["--frames", "10", "--brute"]
        times = {key: [] for key in runs}
        for round_number in range(args.rounds):
            for key, command in runs.items():
                times[key].append(ms_per_frame(command))
            print(f"round {round_number + 1} of {args.rounds} done", file=sys.stderr)

    median = {key: statistics.median(values) for key, values in times.items()}
    n = args.threads
    print(f"surface_grid captures, median ms/frame of {args.rounds} interleaved rounds, "
          f"1 and {n} threads of {os.cpu_count()} cores")
    print()
    print(f"| size | cascade, 1 → {n} threads | brute force, 1 → {n} "
          f"| brute ÷ cascade on 1 thread | on {n} threads |")
    print("|---|---|---|---|---|")
    for size in SIZES:
        c1, cn = median[(size, "cascade", 1)], median[(size, "cascade", n)]
        b1, bn = median[(size, "brute", 1)], median[(size, "brute", n)]
        print(f"| {size.replace('x', '×')} | {c1:.3g} → {cn:.3g} ms ({c1 / cn:.1f}×) "
              f"| {b1:.3g} → {bn:.3g} ms ({b1 / bn:.1f}×) | {b1 / c1:.1f}× | {bn / cn:.1f}× |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
