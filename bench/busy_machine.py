#!/usr/bin/env python3
"""The frame threads on a machine that is not ours alone: surface_capture's own per-frame
figure, interleaved run by run, on a machine busy twice over with other work, and with
more threads than cores on two CPUs.

  python3 bench/busy_machine.py --capture build/release/bin/surface_capture [--other PATH]

busy: two `yes >/dev/null` a core compete (--load captures: three captures of brute force on
  every core, by --load-capture); a dozen one-frame captures of surface_grid
  --frame 700 on every core the tool may use against as many on one thread, in turn, with
  each configuration's median, slowest and slowest over median.
cores: on CPUs 0 and 1 (taskset), surface_grid at 1920x1080, 30 frames split over 2, 15
  and 256 threads in turn; each one's median over 2 threads'.
With --other, every configuration runs a second binary too, in turn with the first (A B A B),
so that two builds are compared in one run.
"""

import argparse
import os
import re
import signal
import statistics
import subprocess
import sys

FIGURE = re.compile(r"([0-9.]+) ms/frame")


def capture_ms(command):
    """The ms/frame the tool printed for one run of command."""
    out = subprocess.run(command, check=True, capture_output=True, text=True, timeout=600).stdout
    found = FIGURE.search(out)
    if not found:
        sys.exit(f"no ms/frame in the output of {' '.join(command)}: {out!r}")
    return float(found.group(1))


def interleaved(configurations, runs):
    """Runs every configuration's command in turn, `runs` rounds; their figures by name."""
    figures = {name: [] for name, _ in configurations}
    for _ in range(runs):
        for name, command in configurations:
            figures[name].append(capture_ms(command))
    return figures


def report(title, figures, against=None):
    print(title)
    base = statistics.median(figures[against]) if against else None
    for name, values in figures.items():
        median = statistics.median(values)
        over = sum(1 for value in values if value > 3 * median)
        line = (f"  {name:<34} median {median:8.3f} ms/frame, fastest {min(values):8.3f}, "
                f"slowest {max(values):8.3f} ({max(values) / median:4.2f}x the median; "
                f"{over} of {len(values)} over 3x)")
        if base is not None and name != against:
            line += f"; {median / base:5.2f}x {against}"
        print(line)
    sys.stdout.flush()


def binaries(args):
    found = [("", args.capture)]
    if args.other:
        found.append((" [other]", args.other))
    return found


def competing_load(args, cores):
    """Two `yes` a core, or three captures of brute force on every core by --load-capture
    (frame threads of another program that wait and wake as ours do)."""
    if args.load == "yes":
        return [subprocess.Popen(["yes"], stdout=subprocess.DEVNULL) for _ in range(2 * cores)], \
            f"{2 * cores} competing `yes` on {cores} cores"
    command = [args.load_capture or args.capture, "surface_brute", "--size", "1920x1080", "--frames", "1000000",
               "--threads", str(cores), "--out", os.devnull]
    return [subprocess.Popen(command, stdout=subprocess.DEVNULL) for _ in range(3)], \
        f"three competing `{os.path.basename(command[0])} surface_brute --size 1920x1080 --threads {cores}` on {cores} cores"


def busy(args):
    cores = len(os.sched_getaffinity(0))
    load, what = competing_load(args, cores)
    try:
        configurations = []
        for suffix, capture in binaries(args):
            for threads in (cores, 1):
                configurations.append(
                    (f"{threads} threads{suffix}",
                     [capture, "surface_grid", "--frame", "700", "--threads", str(threads), "--out", os.devnull]))
        figures = interleaved(configurations, args.runs)
    finally:
        for process in load:
            process.send_signal(signal.SIGTERM)
        for process in load:
            process.wait()
    report(f"one-frame captures of surface_grid --frame 700, {what}, "
           f"{args.runs} runs each, interleaved:", figures, against="1 threads")


def two_cores(args):
    configurations = []
    for suffix, capture in binaries(args):
        for threads in (2, 15, 256):
            configurations.append(
                (f"{threads} threads on 2 CPUs{suffix}",
                 ["taskset", "-c", "0,1", capture, "surface_grid", "--size", "1920x1080", "--frames", "30",
                  "--threads", str(threads), "--out", os.devnull]))
    figures = interleaved(configurations, args.runs)
    report(f"surface_grid --size 1920x1080 --frames 30 on CPUs 0 and 1, {args.runs} runs each, interleaved:",
           figures, against="2 threads on 2 CPUs")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--capture", required=True, help="the surface_capture to measure")
    parser.add_argument("--other", help="a second surface_capture, run in turn with the first")
    parser.add_argument("--runs", type=int, default=12)
    parser.add_argument("--only", choices=["busy", "cores"], help="one of the two measurements")
    parser.add_argument("--load", choices=["yes", "captures"], default="yes", help="what keeps the machine busy")
    parser.add_argument("--load-capture", help="the surface_capture of the competing captures (default: --capture)")
    args = parser.parse_args()
    if args.only in (None, "busy"):
        busy(args)
    if args.only in (None, "cores"):
        two_cores(args)


if __name__ == "__main__":
    main()
