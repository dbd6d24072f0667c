"""The timeline of frames split over the threads, drawn from surface_capture's --trace:

    timeline.py --capture build/release/bin/surface_capture --work build/bench    write the traces
    timeline.py --trace FILE [--trace FILE ...] --out PNG                          draw them

Each panel is the last frame of one trace: a row per thread, a bar per band's stage coloured
by its pass and step, the time each thread waited for its next task hatched in grey. The
traces --capture writes are surface_grid's frame 600 on every core (a single frame is always
split over the threads), at 640x480 and
3840x2160 (timeline_640x480.json, timeline_3840x2160.json). A trace is timings: the same
trace draws the same picture, a new one another.
"""

import argparse
import json
import os
import subprocess
import sys


SIZES = ("640x480", "3840x2160")
# A pass by the colour of its level's overlay (step 8 blue .. step 1 grey), lighter for the
# shading and darker for the marches, so that a level's stages read as one.
STEP_COLOURS = {"8": "#0000ff", "4": "#9955ff", "2": "#ff77ff", "1": "#999999"}
PASS_SHADES = {"march": 1.0, "reset, march": 1.0, "shade": 0.55, "shade, present": 0.55, "interpolate, refine": 0.3}


def pass_and_step(name):
    """'interpolate, refine 8' -> ('interpolate, refine', '8'); 'shade 1, present' -> ('shade, present', '1')."""
    if name.endswith(", present"):
        base, step = name[: -len(", present")].rsplit(" ", 1)
        return base + ", present", step
    if " " in name and name.rsplit(" ", 1)[1].isdigit():
        base, step = name.rsplit(" ", 1)
        return base, step
    return name, "1"


def colour(name):
    import matplotlib.colors
    kind, step = pass_and_step(name)
    rgb = matplotlib.colors.to_rgb(STEP_COLOURS.get(step, "#999999"))
    light = PASS_SHADES.get(kind, 0.6)
    return tuple(1 - (1 - c) * light for c in rgb)


def process_name(trace_path):
    for e in json.load(open(trace_path))["traceEvents"]:
        if e.get("ph") == "M" and e["name"] == "process_name":
            return e["args"]["name"]
    return os.path.basename(trace_path)


def last_frame(trace_path):
    events = json.load(open(trace_path))["traceEvents"]
    names = {e["tid"]: e["args"]["name"] for e in events if e.get("ph") == "M" and e["name"] == "thread_name"}
    frames = [e for e in events if e.get("cat") == "frame"]
    frame = max(frames, key=lambda e: e["ts"])
    ident = frame["args"]["frame event"]
    slices = [e for e in events if e.get("cat") in ("stage", "wait") and e["args"]["frame event"] == ident]
    return frame, slices, names


def draw(ax, trace_path):
    frame, slices, names = last_frame(trace_path)
    title = f"{process_name(trace_path)}, frame {frame['args']['frame']:g}"
    start = frame["ts"]
    threads = sorted({s["tid"] for s in slices}, key=lambda t: (names.get(t, ""), t))
    threads.sort(key=lambda t: (0 if names.get(t) == "main thread" else 1,
                                int(names[t].split()[-1]) if names.get(t, "").startswith("frame thread") else 0))
    row = {tid: i for i, tid in enumerate(threads)}
    busy = sum(s["dur"] for s in slices if s["cat"] == "stage")
    for s in slices:
        y = row[s["tid"]]
        left = s["ts"] - start
        if s["cat"] == "wait":
            ax.barh(y, s["dur"], left=left, height=0.8, color="#eeeeee", hatch="////", edgecolor="#bbbbbb",
                    linewidth=0)
        else:
            ax.barh(y, s["dur"], left=left, height=0.8, color=colour(s["name"]), edgecolor="white", linewidth=0.3)
    ax.set_yticks(range(len(threads)))
    ax.set_yticklabels([names.get(t, str(t)) for t in threads], fontsize=7)
    ax.invert_yaxis()
    ax.set_xlim(0, frame["dur"])
    ax.set_xlabel("time since the frame began [µs]")
    ax.set_title(f"{title}: {frame['dur']:.0f} µs, its stages {busy:.0f} µs of work on {len(threads)} threads",
                 fontsize=9)


def legend(fig):
    from matplotlib.patches import Patch
    handles = []
    for step in ("8", "4", "2", "1"):
        for kind in ("march", "shade", "interpolate, refine"):
            if step == "1" and kind == "interpolate, refine":
                continue
            name = f"{kind} {step}" if kind != "shade" or step != "1" else "shade 1, present"
            handles.append(Patch(color=colour(name), label=name))
    handles.append(Patch(facecolor="#eeeeee", hatch="////", edgecolor="#bbbbbb", label="waiting for a task"))
    fig.legend(handles=handles, loc="lower center", ncol=6, fontsize=7, frameon=False)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--capture", help="surface_capture, to write the traces into --work")
    parser.add_argument("--work", default="build/bench")
    parser.add_argument("--trace", action="append", help="a trace to draw (one panel each)")
    parser.add_argument("--threads", type=int, default=os.cpu_count())
    parser.add_argument("--out", help="the PNG to draw the traces into")
    args = parser.parse_args()
    if args.capture:
        os.makedirs(args.work, exist_ok=True)
        for size in SIZES:
            path = os.path.join(args.work, f"timeline_{size}.json")
            command = [args.capture, "surface_grid", "--frame", "600", "--size", size, "--threads",
                       str(args.threads), "--out", os.path.join(args.work, f"timeline_{size}.png"), "--trace", path]
            print("+", " ".join(command), file=sys.stderr)
            subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    if not args.trace:
        if not args.capture:
            parser.error("--capture or --trace is needed")
        return
    if not args.out:
        parser.error("--trace needs --out")
    # Only drawing needs matplotlib: writing the traces runs without it.
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    fig, axes = plt.subplots(len(args.trace), 1, figsize=(11, 3.2 * len(args.trace) + 0.8), squeeze=False)
    for ax, path in zip(axes[:, 0], args.trace):
        draw(ax, path)
    legend(fig)
    fig.tight_layout(rect=(0, 0.08, 1, 1))
    # No clock in the file: the same traces draw the same bytes.
    fig.savefig(args.out, dpi=110, metadata={"Software": None})
    print(args.out)


if __name__ == "__main__":
    main()
