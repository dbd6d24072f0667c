"""What a user sees of each program: its window, its picture, the keys it answers and what it
prints. A new program is one more entry in KINDS."""

import re
from dataclasses import dataclass, field

import pictures


@dataclass(frozen=True)
class Hold:
    keys: tuple          # xdotool key names held together
    judge: object        # picture judge while they are held
    arguments: tuple = ()  # the program's command line


@dataclass(frozen=True)
class Kind:
    title: str
    width: int
    height: int
    picture: object      # judge of the picture with no key held
    console: object      # judge of standard output after a clean exit
    quits: tuple         # ways a user ends the program: q, escape, close, sigint; _brute: with B
                         # held; q_tap_brute: a 50 ms tap of Q with B held; q_tap_slow: the tap
                         # with B held and slow_arguments
    holds: dict = field(default_factory=dict)
    threads: tuple = ()  # names of the process's threads while it runs, if checked
    start_lines: str = ""  # what it prints once its window is open, before any exit line
    args: tuple = ()     # the command line it runs with in every check
    screen: str = "1024x768"  # of the X server, large enough for the window
    # Command lines it refuses before opening a window: check name -> (arguments, the one
    # line after "<program>: " on standard error).
    refused: dict = field(default_factory=dict)
    # The window keys' checks that apply (window_keys.CHECKS), the panel lines besides the
    # frame and the rate (patterns), the keys held for S with the file's suffix and the option
    # surface_capture takes for them, the thresholds the program starts with, and whether its
    # frames carry shades from one to the next.
    window_keys: tuple = ()
    panel_lines: tuple = ()
    screenshot_holds: tuple = ()
    own_thresholds: tuple = ()
    carries_shades: bool = False
    # The command line of the paused-window check: as many frame threads as it takes.
    idle_arguments: tuple = ()
    # Its frames are times, which its screenshots name to three decimals.
    fractional_frames: bool = False
    # The frame the window is started at, paused, with --frame (a later one than its first).
    start_frame: str = ""
    # A command line whose frames are slow (the q_tap_slow quit holds B with it too).
    slow_arguments: tuple = ()
    # What `./dev.sh run` is given to start this program, if checked; None: not checked.
    dev_run: tuple = None


def silent(stdout):
    if stdout:
        return [f"expected no output, got {stdout!r}"]
    return []


_NUMBER = r"(-?\d+\.\d{2})"
_STATISTICS_LINES = [
    ("frame rate", re.compile(rf"{_NUMBER} fps")),
    ("evaluations per pixel", re.compile(rf"evals/pixel: {_NUMBER}")),
    ("level 8 share", re.compile(rf"8: {_NUMBER}%")),
    ("level 4 share", re.compile(rf"4: {_NUMBER}%")),
    ("level 2 share", re.compile(rf"2: {_NUMBER}%")),
    ("level 1 share", re.compile(rf"1: {_NUMBER}%")),
]


def grid_statistics(stdout):
    """The six exit lines, in order, with values a rendered frame must give."""
    lines = stdout.splitlines()
    if len(lines) != len(_STATISTICS_LINES):
        return [f"expected {len(_STATISTICS_LINES)} lines of statistics, got {len(lines)}: "
                f"{stdout!r}"]
    values = []
    problems = []
    for line, (what, pattern) in zip(lines, _STATISTICS_LINES):
        match = pattern.fullmatch(line)
        if not match:
            problems.append(f"{what}: line {line!r} does not match {pattern.pattern!r}")
        else:
            values.append(float(match.group(1)))
    if problems:
        return problems
    fps, evals, *shares = values
    if fps <= 0:
        problems.append(f"frame rate {fps} is not positive")
    if evals <= 0:
        problems.append(f"evaluations per pixel {evals} is not positive")
    if any(not 0 <= s <= 100 for s in shares):
        problems.append(f"level shares {shares} are not all within 0..100")
    # Four values rounded to hundredths, plus the float averages' own error.
    if abs(sum(shares) - 100.0) > 0.1:
        problems.append(f"level shares {shares} add up to {sum(shares):.2f}, not 100")
    return problems


def threaded_console(stdout):
    """A start line, then the frame rate and the closing line at exit."""
    lines = stdout.splitlines()
    expected = ["starting 2 threads...", re.compile(rf"{_NUMBER} fps"), "closing threads..."]
    if len(lines) != len(expected):
        return [f"expected {len(expected)} lines, got {len(lines)}: {stdout!r}"]
    problems = []
    for line, want in zip(lines, expected):
        good = want.fullmatch(line) if isinstance(want, re.Pattern) else line == want
        if not good:
            problems.append(f"line {line!r} is not {getattr(want, 'pattern', want)!r}")
    if not problems and float(lines[1].split()[0]) <= 0:
        problems.append(f"frame rate {lines[1]!r} is not positive")
    return problems


def evals_per_point(stdout):
    """The one exit line; after a few frames of at least 11 tests per ray it is positive."""
    match = re.fullmatch(rf"evals/point: {_NUMBER}\n", stdout)
    if not match:
        return [f"expected the one line 'evals/point: N.NN', got {stdout!r}"]
    if float(match.group(1)) <= 0:
        return [f"evals/point {match.group(1)} is not positive"]
    return []


GRID_TITLE = "quorbel implicit surface action (B for bruteforce, Space for grid)"

# --thresholds: -1 refines every place, 255 none.
REFINE_EVERYWHERE = ("--thresholds=-1,-1,-1",)
REFINE_NOWHERE = ("--thresholds", "255,255,255")
# Command lines of the grid programs' own option: arguments, then the one error line.
THRESHOLDS_ERRORS = {
    "thresholds_malformed": (["--thresholds", "25,65"],
                             "--thresholds wants A,B,C: three whole numbers from -1 to 255, not '25,65'"),
    "thresholds_out_of_range": (["--thresholds=25,65,256"],
                                "--thresholds wants A,B,C: three whole numbers from -1 to 255, "
                                "not '25,65,256'"),
}
_SIZE_TAKES = ("--size wants WIDTHxHEIGHT, both multiples of 8, at least 64x48, at most 8192 a side "
               "and 33554432 pixels, not ")
_THREADS_TAKE = "--threads wants a whole number from 1 to 256, not "
_REFUSED_SIZES = {
    "size_odd": (["--size", "7x5"], _SIZE_TAKES + "'7x5'"),
    "size_huge": (["--size", "100000x100000"], _SIZE_TAKES + "'100000x100000'"),
    "size_missing": (["--size"], "--size needs a value"),
}
# The windows read --frame and --fps as surface_capture reads --frame: these lines are its own.
_REFUSED_FRAMES = {
    "frame_negative": (["--frame", "-1"], "--frame must not be negative, got -1"),
    "fps_zero": (["--fps", "0"], "--fps wants a whole number from 1 to 1000, not '0'"),
    "fps_letters": (["--fps", "abc"], "--fps wants a whole number from 1 to 1000, not 'abc'"),
    "paused_value": (["--paused=1"], "--paused takes no value"),
}
_REFUSED_THREADS = {
    "threads_zero": (["--threads", "0"], _THREADS_TAKE + "'0'"),
    "threads_letter": (["--threads", "x"], _THREADS_TAKE + "'x'"),
    "threads_missing": (["--threads"], "--threads needs a value"),
}
# The keys held in the palette programs, surface_grid and surface_grid_mt, and what each shows.
_PALETTE_HOLDS = {
    "space_overlay": Hold(("space",), pictures.grid_overlay),
    "brute_space_white": Hold(("b", "space"), pictures.all_white),
    "space_refine_everywhere": Hold(("space",), pictures.every_level_overlay, REFINE_EVERYWHERE),
    "space_refine_nowhere": Hold(("space",), pictures.coarse_overlay(pictures.PALETTE_COLOURS), REFINE_NOWHERE),
}

_WINDOW_KEYS = ("help", "panel", "pause_step", "screenshot", "idle", "frame_paused", "trace")
_GRID_WINDOW_KEYS = (*_WINDOW_KEYS, "thresholds")
_SIZE_LINE = r"SIZE \d+X\d+, \d+ THREADS?"
_GRID_PANEL = (r"RAYS \d+", r"8: \d+, 4: \d+, 2: \d+, 1: \d+", r"EVALS/PIXEL \d+\.\d\d",
               r"MS/FRAME \d+\.\d\d RENDER, \d+\.\d\d PRESENT", _SIZE_LINE)
_HELD_FOR_SCREENSHOT = (("b", "-brute", "--brute"), ("space", "-overlay", "--overlay"))
_MANY_THREADS = ("--threads", "15")
# Pictures whose frames by brute force (B held) take about 0.2 s on one thread: a tap of Q of
# 50 ms then falls between two looks at the keys nearly every time, and only a counted press
# ends the program: looking only at whether Q was held, 4 taps of 4 were lost in each.
_SLOW_FRAMES = ("--size", "4096x2048", "--threads", "1")
_SLOW_GRID_FRAMES = ("--size", "8192x2048", "--threads", "1")

KINDS = {
    "brute": Kind(
        title="quorbel implicit surface action",
        width=160, height=120,
        picture=pictures.grey_picture(min_levels=24),
        console=silent,
        quits=("q", "escape", "close", "sigint", "q_tap_slow"),
        refused={**_REFUSED_SIZES, **_REFUSED_THREADS,
                 "thresholds_unknown": (["--thresholds", "25,65,120"], "unknown option '--thresholds'"),
                 **_REFUSED_FRAMES},
        window_keys=(*_WINDOW_KEYS, "dev_run"),
        panel_lines=(r"EVALS/PIXEL \d+\.\d\d", r"SIZE 160X120, 1 THREAD"),
        idle_arguments=_MANY_THREADS,
        start_frame="5",
        slow_arguments=_SLOW_FRAMES,
        dev_run=("surface_brute", "--frame", "5", "--paused"),
    ),
    "grid": Kind(
        title=GRID_TITLE,
        width=640, height=480,
        picture=pictures.palette_picture(min_colours=32),
        console=grid_statistics,
        quits=("q", "escape", "close", "q_tap_slow"),
        holds=_PALETTE_HOLDS,
        refused={**_REFUSED_SIZES, **_REFUSED_THREADS, **THRESHOLDS_ERRORS, **_REFUSED_FRAMES},
        window_keys=(*_GRID_WINDOW_KEYS, "error_view", "fps", "dev_run"),
        panel_lines=_GRID_PANEL,
        screenshot_holds=_HELD_FOR_SCREENSHOT,
        own_thresholds=(25, 65, 120),
        idle_arguments=_MANY_THREADS,
        start_frame="700",
        slow_arguments=_SLOW_GRID_FRAMES,
        dev_run=(),
    ),
    # The same program with its frames split over eight threads, at 1920x1080.
    "grid_threads": Kind(
        title=GRID_TITLE,
        width=1920, height=1080,
        picture=pictures.palette_picture(min_colours=32),
        console=grid_statistics,
        quits=("q", "escape", "close"),
        holds={name: _PALETTE_HOLDS[name] for name in ("space_overlay", "brute_space_white")},
        args=("--threads", "8", "--size", "1920x1080"),
        screen="2048x1280",
        window_keys=("panel", "screenshot", "error_view"),
        panel_lines=(*_GRID_PANEL, r"SIZE 1920X1080, 8 THREADS"),
        screenshot_holds=_HELD_FOR_SCREENSHOT,
    ),
    "grid_mt": Kind(
        title=GRID_TITLE,
        width=640, height=480,
        picture=pictures.palette_picture(min_colours=32),
        console=threaded_console,
        quits=("q", "escape", "close", "q_brute", "escape_brute", "close_brute", "q_tap_brute"),
        holds=_PALETTE_HOLDS,
        threads=("surface_grid_mt", "render 0", "render 1"),
        start_lines="starting 2 threads...\n",
        refused={**_REFUSED_SIZES,
                 "threads_unknown": (["--threads", "2"], "unknown option '--threads'"),
                 **THRESHOLDS_ERRORS, **_REFUSED_FRAMES},
        window_keys=_GRID_WINDOW_KEYS,
        panel_lines=(r"WORKER 0: \d+\.\d\d MS/FRAME", r"WORKER 1: \d+\.\d\d MS/FRAME",
                     r"SIZE 640X480, 2 THREADS", *_GRID_PANEL[:3]),
        screenshot_holds=_HELD_FOR_SCREENSHOT,
        own_thresholds=(25, 65, 90),
        fractional_frames=True,
        start_frame="700.5",
    ),
    "grid_gray": Kind(
        title=GRID_TITLE,
        width=640, height=480,
        picture=pictures.grey_picture(min_levels=24, black_frame=False),
        console=evals_per_point,
        quits=("q", "escape", "close", "q_tap_slow"),
        holds={
            "space_overlay": Hold(("space",), pictures.grey_overlay),
            "brute_space_white": Hold(("b", "space"), pictures.all_white),
            # It marches the coarser lattices again at level 1, which colours them last.
            "space_refine_everywhere": Hold(("space",), pictures.all_white, REFINE_EVERYWHERE),
            "space_refine_nowhere": Hold(("space",), pictures.coarse_overlay(pictures.GREYS),
                                         REFINE_NOWHERE),
        },
        refused={**_REFUSED_SIZES, **_REFUSED_THREADS, **THRESHOLDS_ERRORS, **_REFUSED_FRAMES,
                 "frame_long_replay": (["--frame", "1000001"],
                                       "--frame 1000001 of surface_grid_gray replays 1000001 frames first, more "
                                       "than the 1000000 (some minutes) a run replays unless given "
                                       "--allow-long-replay")},
        window_keys=(*_GRID_WINDOW_KEYS, "error_view", "replay"),
        panel_lines=_GRID_PANEL,
        screenshot_holds=_HELD_FOR_SCREENSHOT,
        own_thresholds=(30, 60, 90),
        carries_shades=True,
        idle_arguments=_MANY_THREADS,
        start_frame="60",
        slow_arguments=_SLOW_GRID_FRAMES,
    ),
}
