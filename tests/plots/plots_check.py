"""tools/plots/plots.py as ./dev.sh plots runs it, on the real surface_sweep and surface_capture
made quick: each is reached through a stand-in of the same name that notes its arguments and
runs the real tool on fewer frames and settings. Checks that

- two runs write every plot byte for byte the same (no clock, date or timing inside them);
- each program's settings are swept once for all the frontiers drawn from them, and each
  sequence is captured once;
- the frontiers the script marks from a sweep's CSV are the ones surface_sweep --frontier marks;
- a CSV whose marks the script's rule does not give back stops it, saying so.

    plots_check.py --plots tools/plots/plots.py --sweep BIN --capture BIN

Needs matplotlib (Debian's python3-matplotlib); without it the check is skipped (status 77).
"""

import argparse
import csv
import json
import os
import subprocess
import sys
import tempfile

SKIPPED = 77
SMALL_GRID = ["0,25,255", "0,65,255", "0,120,255"]
SMALL_SWEEP_FRAMES = "3"
SMALL_SEQUENCE_FRAMES = "10"
# A table as scaling_bench ends with it (two rows), for scaling.png.
SCALING_TABLE = """
frames per second (speed-up over 1 thread), 4 cores, vector path AVX2
renderer                 size               1 thread        2 threads        4 threads
surface_grid             640x480      1783.0 (1.00x)   2763.7 (1.55x)   4279.2 (2.40x)
surface_brute            640x480       160.0 (1.00x)    291.2 (1.82x)    539.2 (3.37x)
"""
PLOTS = {"sweep_frontier.png", "sweep_frontier_ssim.png", "sweep_flicker.png", "rays_per_level.png", "scaling.png"}

# The stand-in: notes its arguments in $PLOTS_CHECK_LOG, runs the real tool ($PLOTS_CHECK_REAL_<name>)
# on fewer frames and settings and, with $PLOTS_CHECK_FLIP set, turns the first row's frontier
# mark in the sweep's CSV over.
STAND_IN = r'''
import csv, json, os, subprocess, sys
name = os.path.basename(sys.argv[0])
args = sys.argv[1:]
with open(os.environ["PLOTS_CHECK_LOG"], "a") as log:
    log.write(json.dumps([name] + args) + "\n")
small = []
k = 0
while k < len(args):
    if args[k] == "--frames":
        small += ["--frames", {"surface_sweep": "%(sweep_frames)s", "surface_capture": "%(sequence_frames)s"}[name]]
        k += 2
    elif args[k] == "--grid":
        small += ["--grid"] + %(grid)r
        k += 4
    else:
        small.append(args[k])
        k += 1
status = subprocess.run([os.environ["PLOTS_CHECK_REAL_" + name]] + small, stdout=subprocess.DEVNULL).returncode
if status == 0 and name == "surface_sweep" and os.environ.get("PLOTS_CHECK_FLIP"):
    path = small[small.index("--csv") + 1]
    with open(path, newline="") as f:
        rows = list(csv.reader(f))
    column = rows[0].index("frontier [1 on it]")
    rows[1][column] = "0" if rows[1][column] == "1" else "1"
    with open(path, "w", newline="") as f:
        csv.writer(f, lineterminator="\n").writerows(rows)
sys.exit(status)
'''


def make_stand_ins(folder, sweep, capture):
    os.makedirs(folder)
    source = STAND_IN % {"sweep_frames": SMALL_SWEEP_FRAMES, "sequence_frames": SMALL_SEQUENCE_FRAMES,
                         "grid": SMALL_GRID}
    for name in ("surface_sweep", "surface_capture"):
        path = os.path.join(folder, name)
        with open(path, "w") as f:
            f.write(f"#!{sys.executable}\n{source}")
        os.chmod(path, 0o755)
    return {"PLOTS_CHECK_REAL_surface_sweep": sweep, "PLOTS_CHECK_REAL_surface_capture": capture}


def run_plots(plots, folder, env, name, flip=False):
    """One run of the script into folder/name/; its status, output and the tools it called."""
    log = os.path.join(folder, f"{name}.log")
    run_env = dict(env, PLOTS_CHECK_LOG=log)
    if flip:
        run_env["PLOTS_CHECK_FLIP"] = "1"
    docs = os.path.join(folder, name, "docs")
    os.makedirs(docs)
    done = subprocess.run([sys.executable, plots, "--bin", os.path.join(folder, "bin"),
                           "--work", os.path.join(folder, name, "work"), "--docs", docs,
                           "--scaling", os.path.join(folder, "scaling.txt")],
                          env=run_env, capture_output=True, text=True, timeout=600)
    calls = []
    if os.path.exists(log):
        with open(log) as f:
            calls = [json.loads(line) for line in f]
    return done, docs, calls


def read_plots(docs):
    pictures = {}
    for name in sorted(os.listdir(docs)):
        with open(os.path.join(docs, name), "rb") as f:
            pictures[name] = f.read()
    return pictures


def check_same_bytes(first, second):
    failures = []
    if set(first) != PLOTS:
        failures.append(f"the first run drew {sorted(first)}, not {sorted(PLOTS)}")
    for name in sorted(set(first) | set(second)):
        if first.get(name) != second.get(name):
            failures.append(f"{name} differs between two runs on the same input")
    return failures


def check_calls(calls, programs, own):
    """One sweep and one sequence per program, the sweep over the program's own thresholds."""
    failures = []
    for tool in ("surface_sweep", "surface_capture"):
        swept = [c[1] for c in calls if c[0] == tool]
        if sorted(swept) != sorted(programs):
            failures.append(f"{tool} ran for {swept}, not once for each of {list(programs)}")
    for call in calls:
        if call[0] == "surface_sweep":
            thresholds = call[call.index("--thresholds") + 1]
            expected = ",".join(map(str, own[call[1]]))
            if thresholds != expected:
                failures.append(f"the sweep of {call[1]} has thresholds {thresholds}, not its own {expected}")
    return failures


def check_frontiers(plots_module, sweep, folder):
    """The script's marks against the tool's, on each measure, for each program's small sweep."""
    failures = []
    for program in plots_module.PROGRAMS:
        own = ",".join(map(str, plots_module.OWN_THRESHOLDS[program]))
        for measure in plots_module.MEASURES:
            path = os.path.join(folder, f"frontier_{program}_{measure}.csv")
            subprocess.run([sweep, program, "--frames", SMALL_SWEEP_FRAMES, "--thresholds", own,
                            "--grid", *SMALL_GRID, "--frontier", measure, "--csv", path],
                           check=True, stdout=subprocess.DEVNULL, timeout=300)
            with open(path, newline="") as f:
                rows = list(csv.DictReader(f))
            tool = [r["frontier [1 on it]"] == "1" for r in rows]
            script = plots_module.frontier_marks(rows, measure)
            if tool != script or not any(tool):
                apart = [r["threshold_8 [shades]"] + "," + r["threshold_4 [shades]"] + "," + r["threshold_2 [shades]"]
                         for r, a, b in zip(rows, tool, script) if a != b]
                failures.append(f"{program} --frontier {measure}: the script and the tool part on {apart} "
                                f"({sum(tool)} on the tool's frontier)")
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--plots", required=True, help="tools/plots/plots.py")
    parser.add_argument("--sweep", required=True, help="the real surface_sweep")
    parser.add_argument("--capture", required=True, help="the real surface_capture")
    args = parser.parse_args()
    try:
        import matplotlib  # noqa: F401
    except ImportError:
        print("no matplotlib for this python (Debian's python3-matplotlib): skipped")
        return SKIPPED
    sys.dont_write_bytecode = True  # nothing left beside the script
    sys.path.insert(0, os.path.dirname(os.path.abspath(args.plots)))
    import plots as plots_module

    failures = []
    with tempfile.TemporaryDirectory() as folder:
        env = dict(os.environ, **make_stand_ins(os.path.join(folder, "bin"), args.sweep, args.capture))
        with open(os.path.join(folder, "scaling.txt"), "w") as f:
            f.write(SCALING_TABLE)
        runs = []
        for name in ("first", "second"):
            done, docs, calls = run_plots(args.plots, folder, env, name)
            if done.returncode != 0:
                failures.append(f"the {name} run exited with {done.returncode}: {done.stderr.strip()}")
            runs.append((read_plots(docs), calls))
        failures += check_same_bytes(runs[0][0], runs[1][0])
        for name, (_, calls) in zip(("first", "second"), runs):
            failures += [f"the {name} run: {f}" for f in
                         check_calls(calls, plots_module.PROGRAMS, plots_module.OWN_THRESHOLDS)]
        failures += check_frontiers(plots_module, args.sweep, folder)

        done, _, _ = run_plots(args.plots, folder, env, "flipped", flip=True)
        if done.returncode == 0 or "not the one surface_sweep marked" not in done.stderr:
            failures.append(f"a sweep CSV with a frontier mark turned over did not stop the script with its "
                            f"reason (status {done.returncode}): {done.stderr.strip()[-300:]}")

    for failure in failures:
        print(f"FAIL: {failure}", file=sys.stderr)
    if failures:
        return 1
    print(f"two runs drew the same {len(runs[0][0])} plots; one sweep and one sequence per program; "
          f"the frontiers on {', '.join(plots_module.MEASURES)} as the tool marks them")
    return 0


if __name__ == "__main__":
    sys.exit(main())
