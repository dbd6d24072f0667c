#!/usr/bin/env python3
"""Two builds of one benchmark binary, compared in one run: their runs alternate (A B A B ...),
so that a shared machine's noise falls on both alike.

  python3 bench/interleaved_ab.py OLD_BINARY NEW_BINARY [--filter REGEX] [--rounds N]

Each round runs each binary once over the benchmarks the filter selects (Google Benchmark's
--benchmark_filter) and reads their real time per iteration; the table gives each one's
median over the rounds and new/old per round (median, fastest and slowest), with the cores
the machine has.
"""

import argparse
import json
import os
import statistics
import subprocess
import tempfile


def one_run(binary, pattern):
    """Real time per iteration, by benchmark name, of one run of the binary: the median of
    its repetitions where it repeats, else its one figure."""
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        subprocess.run([binary, f"--benchmark_filter={pattern}", f"--benchmark_out={out.name}",
                        "--benchmark_out_format=json"], check=True, capture_output=True, timeout=1800)
        report = json.load(open(out.name))
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
    times = {}
    for b in report["benchmarks"]:
        name = b.get("run_name", b["name"])
        if b.get("aggregate_name") == "median" or (b.get("run_type") == "iteration" and name not in times):
            times[name] = b["real_time"] * scale[b["time_unit"]]
    return times


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("old")
    parser.add_argument("new")
    parser.add_argument("--filter", default=".")
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    old, new = {}, {}
    for _ in range(args.rounds):
        for binary, into in ((args.old, old), (args.new, new)):
            for name, ms in one_run(binary, args.filter).items():
                into.setdefault(name, []).append(ms)
    print(f"{os.cpu_count()} cores; {args.rounds} rounds, old and new in turn; real time per iteration in ms")
    print(f"{'benchmark':<58} {'old':>9} {'new':>9}  new/old median (fastest..slowest round)")
    for name in old:
        if name not in new:
            continue
        ratios = [n / o for o, n in zip(old[name], new[name])]
        print(f"{name:<58} {statistics.median(old[name]):9.3f} {statistics.median(new[name]):9.3f}  "
              f"{statistics.median(ratios):5.3f} ({min(ratios):5.3f}..{max(ratios):5.3f})")


if __name__ == "__main__":
    main()
