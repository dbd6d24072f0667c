#!/usr/bin/env python3
"""Where the frames of traces went: per stage, the time its bands took, summed over the bands
of a frame; the threads' waits; the hand-overs between a thread's tasks; the frame itself.

  python3 bench/trace_summary.py TRACE.json [TRACE.json ...]

Each trace is one written by `surface_capture --trace` (or `surface_sweep --trace`, T in a
window). Every figure is the median over the trace's frames, in microseconds a frame: a
stage's time summed over its bands, the waits summed over the threads, and a hand-over the
time between the end of one task on a thread and the start of its next where the thread did
not wait (the trace's `waiting` slices are waits): its median over all of them, and what they
add up to a thread in a frame. One column per trace.
"""

import json
import statistics
import sys
from collections import defaultdict


def frames_of(path):
    """The frames of a trace, each as (its duration, its stage events, its wait events): an
    event's `frame event` is the frame's own, as both carry it."""
    events = json.load(open(path))["traceEvents"]
    frames = [e for e in events if e.get("ph") == "X" and e["name"] in ("frame", "brute-force frame")]
    tasks, waits = defaultdict(list), defaultdict(list)
    for e in events:
        if e.get("ph") != "X":
            continue
        if e.get("cat") == "stage":
            tasks[e["args"]["frame event"]].append(e)
        elif e.get("cat") == "wait":
            waits[e["args"]["frame event"]].append(e)
    return [(frame["dur"], tasks[frame["args"]["frame event"]], waits[frame["args"]["frame event"]])
            for frame in frames]


def summary(path):
    """The trace's figures: (stage names in the order they run, {row: median}, hand-over median)."""
    stages = {}
    rows = defaultdict(list)
    handovers = []
    for duration, tasks, waits in frames_of(path):
        by_stage = defaultdict(float)
        for e in tasks:
            stages.setdefault(e["args"]["stage"], e["name"])
            by_stage[e["name"]] += e["dur"]
        for name, total in by_stage.items():
            rows[name].append(total)
        rows["all stages"].append(sum(by_stage.values()))
        rows["the threads' waits"].append(sum(e["dur"] for e in waits))
        on_thread = defaultdict(list)
        for e in tasks + waits:
            on_thread[e["tid"]].append(e)
        gaps_a_thread = []
        for events in on_thread.values():
            events.sort(key=lambda e: e["ts"])
            gaps = [b["ts"] - (a["ts"] + a["dur"]) for a, b in zip(events, events[1:])
                    if a.get("cat") == "stage" and b.get("cat") == "stage"]
            handovers.extend(gaps)
            gaps_a_thread.append(sum(max(0.0, g) for g in gaps))
        rows["hand-overs, a thread"].append(statistics.mean(gaps_a_thread) if gaps_a_thread else 0.0)
        rows["the frame"].append(duration)
    order = [stages[k] for k in sorted(stages)]
    medians = {name: statistics.median(values) for name, values in rows.items()}
    return order, medians, statistics.median(handovers) if handovers else 0.0, len(rows["the frame"])


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    results = [summary(path) for path in sys.argv[1:]]
    order = max((r[0] for r in results), key=len)
    print("| µs a frame (median of the frames) | " + " | ".join(sys.argv[1:]) + " |")
    print("|---|" + "---|" * len(results))
    for name in order + ["all stages", "the threads' waits", "hand-overs, a thread", "the frame"]:
        cells = [f"{r[1][name]:.1f}" if name in r[1] else "-" for r in results]
        print(f"| {name} | " + " | ".join(cells) + " |")
    print("| a hand-over (median) | " + " | ".join(f"{r[2]:.2f}" for r in results) + " |")
    print("| frames | " + " | ".join(str(r[3]) for r in results) + " |")


if __name__ == "__main__":
    main()
