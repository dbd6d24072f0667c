"""The README's plots, drawn from what the tools measure:

    plots.py --bin build/release/bin --work build/plots --docs docs [--scaling FILE]

- sweep_frontier.png: each grid program's threshold settings, field evaluations per frame
  against the mean error of their shades, with the cost-error frontier (surface_sweep);
- sweep_frontier_ssim.png: the same settings against their SSIM, with the frontier on SSIM;
- sweep_flicker.png: the same settings against their flicker, the mean change of error from
  frame to frame, with the frontier on flicker;
- rays_per_level.png: the rays each level marches, frame by frame, over 300 frames of each
  grid program (surface_capture --csv);
- scaling.png: frames per second against threads, from a saved run of the scaling
  benchmark, when FILE exists.
"""

import argparse
import csv
import os
import re
import subprocess
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

PROGRAMS = ("surface_grid", "surface_grid_mt", "surface_grid_gray")
OWN_THRESHOLDS = {"surface_grid": (25, 65, 120), "surface_grid_mt": (25, 65, 90), "surface_grid_gray": (30, 60, 90)}
COLOURS = {"surface_grid": "#c0392b", "surface_grid_mt": "#2471a3", "surface_grid_gray": "#555555"}
LEVEL_COLOURS = {8: "#0000ff", 4: "#9955ff", 2: "#ff77ff", 1: "#bbbbbb"}
SWEEP_GRID = ("0,10,25,50,100,255", "0,30,65,130,255", "0,60,120,200,255")
SEQUENCE_FRAMES = 300


def run(command):
    print("+", " ".join(command), file=sys.stderr)
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)


def read_csv(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


# What each frontier weighs against the cost: the sweep's --frontier, the CSV column, the
# axis's label and the plot's title.
MEASURES = {
    "mae": ("mean_error [shades]", "mean absolute error against brute force (shades 0-255)",
            "What the thresholds trade: cost against error, 20 frames per setting"),
    "ssim": ("ssim [unitless]", "mean SSIM against brute force (1: the same structure)",
             "Cost against structure (SSIM, higher is better), 20 frames per setting"),
    "flicker": ("flicker [shades per pixel]", "flicker: mean change of error from frame to frame (shades per pixel)",
                "Cost against flicker (lower is better), 20 frames per setting"),
}


def sweep(binaries, work, program):
    """The sweep of a program's settings, run once for every frontier drawn from it: the tool
    marks the frontier on the mean error, and frontier_marks the others from its columns."""
    path = os.path.join(work, f"sweep_{program}.csv")
    own = ",".join(map(str, OWN_THRESHOLDS[program]))
    run([os.path.join(binaries, "surface_sweep"), program, "--frames", "20", "--thresholds", own,
         "--grid", *SWEEP_GRID, "--frontier", "mae", "--csv", path])
    rows = read_csv(path)
    # The frontiers here follow the tool's rule; where that rule and this copy part, say so.
    if frontier_marks(rows, "mae") != [r["frontier [1 on it]"] == "1" for r in rows]:
        sys.exit(f"{path}: the frontier on the mean error drawn from the CSV is not the one surface_sweep marked")
    return rows


def frontier_marks(rows, measure):
    """Which settings are on the frontier on `measure`, as surface_sweep --frontier marks them:
    no other needs no more field evaluations and errs no more, and is better in one; the error
    is the mean error, 1 - SSIM or the flicker, a measure the sweep could not take counted as 0."""
    column = MEASURES[measure][0]
    def error(r):
        value = float(r[column] or 0)
        return 1.0 - value if measure == "ssim" else value
    points = [(float(r["field_evaluations [evaluations/frame]"]), error(r)) for r in rows]
    return [not any(c <= cost and e <= err and (c < cost or e < err) for c, e in points) for cost, err in points]


def plot_frontier(sweeps, measure, out):
    column, label, title = MEASURES[measure]
    figure, axes = plt.subplots(figsize=(8, 5))
    lowest_on_frontier = 1.0
    for program, rows in sweeps.items():
        colour = COLOURS[program]
        brute = float(rows[0]["brute_field_evaluations [evaluations/frame]"])
        cost = [float(r["field_evaluations [evaluations/frame]"]) / brute for r in rows]
        error = [float(r[column]) for r in rows]
        axes.scatter(cost, error, s=8, color=colour, alpha=0.25, linewidths=0)
        frontier = sorted((c, e) for c, e, on in zip(cost, error, frontier_marks(rows, measure)) if on)
        lowest_on_frontier = min([lowest_on_frontier] + [e for _, e in frontier])
        axes.plot([c for c, _ in frontier], [e for _, e in frontier], "-o", markersize=3, color=colour,
                  label=f"{program} frontier")
        own = ",".join(map(str, OWN_THRESHOLDS[program]))
        for c, e, r in zip(cost, error, rows):
            if ",".join(r[f"threshold_{s} [shades]"] for s in (8, 4, 2)) == own:
                axes.plot([c], [e], "*", markersize=14, color=colour, markeredgecolor="black",
                          label=f"{program}'s own {own}")
    axes.set_xscale("log")
    axes.set_xlabel("field evaluations per frame, share of brute force's (log scale)")
    if measure == "ssim":
        # Settings that smear whole blocks lie far below every frontier; the frontiers, all
        # near 1, would be squeezed flat beside them.
        floor = lowest_on_frontier - 0.02
        hidden = sum(float(r[column]) < floor for rows in sweeps.values() for r in rows)
        axes.set_ylim(floor, 1.005)
        label += f"\n{hidden} settings below {floor:.2f} not shown"
    axes.set_ylabel(label)
    axes.set_title(title)
    axes.grid(True, which="both", alpha=0.3)
    axes.legend(fontsize=8)
    figure.tight_layout()
    figure.savefig(out, dpi=90)
    plt.close(figure)


def sequence(binaries, work, program):
    path = os.path.join(work, f"frames_{program}.csv")
    run([os.path.join(binaries, "surface_capture"), program, "--frames", str(SEQUENCE_FRAMES), "--csv", path,
         "--out", os.path.join(work, f"{program}.png")])
    return read_csv(path)


def plot_levels(sequences, out):
    figure, panels = plt.subplots(len(sequences), 1, figsize=(8, 7), sharex=False)
    for axes, (program, rows) in zip(panels, sequences.items()):
        frames = [float(r["frame [frame]"]) for r in rows]
        levels = [[float(r[f"rays_{s} [rays]"]) for r in rows] for s in (8, 4, 2, 1)]
        axes.stackplot(frames, levels, colors=[LEVEL_COLOURS[s] for s in (8, 4, 2, 1)],
                       labels=[f"step {s}" for s in (8, 4, 2, 1)])
        axes.set_title(program, fontsize=10)
        axes.set_ylabel("rays")
        axes.margins(x=0)
        axes.grid(True, alpha=0.3)
    panels[0].legend(loc="upper right", fontsize=8, ncol=4)
    panels[-1].set_xlabel("frame, as each program counts it")
    figure.suptitle(f"Rays marched at each level, {SEQUENCE_FRAMES} frames (brute force: 307 200 a frame)")
    figure.tight_layout()
    figure.savefig(out, dpi=90)
    plt.close(figure)


def read_scaling(path):
    """The table a scaling benchmark prints: a header of thread counts, then one row per
    renderer and size of cells 'FPS (SPEEDUPx)'."""
    with open(path) as f:
        lines = f.read().splitlines()
    start = next((k for k, line in enumerate(lines) if line.startswith("frames per second")), None)
    if start is None or start + 1 >= len(lines):
        return [], {}
    threads = [int(n) for n in re.findall(r"(\d+) threads?", lines[start + 1])]
    rows = {}
    for line in lines[start + 2:]:
        if not line.strip():
            break
        size = re.search(r"\s(\d+x\d+)\s", line)
        cells = re.findall(r"([\d.]+) \(([\d.]+)x\)", line)
        if size and len(cells) == len(threads):
            rows[f"{line[:size.start()].strip()} {size.group(1)}"] = [float(x) for _, x in cells]
    return threads, rows


def plot_scaling(path, out):
    threads, rows = read_scaling(path)
    if not rows:
        print(f"no scaling table in {path}; scaling.png not drawn", file=sys.stderr)
        return False
    figure, axes = plt.subplots(figsize=(8, 5))
    for name, speedups in rows.items():
        axes.plot(threads, speedups, "-o", markersize=3, label=name)
    axes.plot(threads, threads, ":", color="black", label="ideal")
    axes.set_xlabel("threads")
    axes.set_ylabel("speed-up over one thread")
    axes.set_title("Frames on more cores")
    axes.grid(True, alpha=0.3)
    axes.legend(fontsize=7)
    figure.tight_layout()
    figure.savefig(out, dpi=90)
    plt.close(figure)
    return True


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", required=True, help="where surface_capture and surface_sweep are")
    parser.add_argument("--work", required=True, help="for the CSV files the plots are drawn from")
    parser.add_argument("--docs", required=True, help="where the plots go")
    parser.add_argument("--scaling", help="a saved run of the scaling benchmark")
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)

    sweeps = {p: sweep(args.bin, args.work, p) for p in PROGRAMS}
    for measure, name in (("mae", "sweep_frontier.png"), ("ssim", "sweep_frontier_ssim.png"),
                          ("flicker", "sweep_flicker.png")):
        plot_frontier(sweeps, measure, os.path.join(args.docs, name))
    plot_levels({p: sequence(args.bin, args.work, p) for p in PROGRAMS},
                os.path.join(args.docs, "rays_per_level.png"))
    if args.scaling and os.path.exists(args.scaling):
        plot_scaling(args.scaling, os.path.join(args.docs, "scaling.png"))
    else:
        print("no scaling benchmark results; scaling.png not drawn", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
