"""The keys a user watches and measures with, pressed as a user presses them: H shows the
statistics panel, P pauses and Right steps, S saves the picture shown as surface_capture
writes that frame, and the grid programs' threshold keys. Each check runs the program in a
directory of its own, where S writes."""

import json
import os
import re
import subprocess
import tempfile
import time

import pictures
from panel_text import backing_problems, read_panel

LINE_TIMEOUT = 20.0
CAPTURE_TIMEOUT = 120.0
# xdotool's names of the threshold keys.
CHOOSE = ("1", "2", "3")
SAVED = re.compile(r"(\S+): wrote (\S+) \(surface_capture (\S+)((?: \S+)*) writes the same\)")
SAVED_OFF_REPLAY = re.compile(r"(\S+): wrote (\S+) \(frame (\S+), after frames surface_capture would "
                              r"replay otherwise\)")
TRACED = re.compile(r"(\S+): wrote (\S+) \(a trace of 60 frames from frame (\S+)\)")
FRAME_LINE = re.compile(r"FRAME (\d+(?:\.\d+)?)( \(PAUSED\))?")
FPS_LINE = re.compile(r"FPS (\d+\.\d)")
CAPPED_FPS_LINE = re.compile(r"FPS (\d+\.\d) \(AT MOST (\d+)\)")


def _start(h, run):
    run.scratch = tempfile.mkdtemp(prefix="e2e-keys-")
    run.start(cwd=run.scratch)
    run.await_window()
    run.await_picture(run.kind.picture, "the picture before any key")


def _press(run, *keys):
    run.xserver.xdotool("key", "--delay", "30", *keys)


def _settle(run, seconds):
    """Time for the frames under way to be shown, longer in a sanitizer build."""
    time.sleep(seconds * run.slowdown)
    run.ensure_running(f"waiting {seconds} s")


def _hold_q_until_exit(run, what):
    """Q held until the program ends; its exit status."""
    run.xserver.key_down("q")
    try:
        return run.await_exit(what)
    finally:
        run.xserver.key_up("q")


def _quit_holding_q(run, what):
    """Q held until the program ends, which it must do cleanly."""
    run.check_clean_exit(_hold_q_until_exit(run, what), what)


def _saved_lines(run):
    return [line for line in run.program.stdout().splitlines() if ": wrote " in line]


def _press_s(h, run):
    """S, and the one new console line that names the file written."""
    before = len(_saved_lines(run))
    _press(run, "s")
    lines = h.wait_until(lambda: _saved_lines(run)[before:], LINE_TIMEOUT * run.slowdown)
    if not lines:
        h.fail(f"no console line naming a screenshot within {LINE_TIMEOUT:.0f} s of S; "
               f"standard output {run.program.stdout()!r}")
    if len(lines) != 1:
        h.fail(f"S printed {len(lines)} lines, expected one: {lines}")
    return lines[0]


def _file_of(h, run, line, suffix=""):
    """The file a line names, which must be in the program's directory and named after the
    program, the frame and the keys held."""
    match = SAVED.fullmatch(line) or SAVED_OFF_REPLAY.fullmatch(line)
    if not match:
        h.fail(f"console line {line!r} does not name a screenshot as expected")
    name = match.group(2)
    pattern = rf"{re.escape(run.program.name)}-frame\d+(?:\.\d+)?{re.escape(suffix)}(?:-\d+)?\.png"
    if not re.fullmatch(pattern, name):
        h.fail(f"screenshot named {name!r}, expected {pattern!r}")
    path = os.path.join(run.scratch, name)
    if not os.path.isfile(path):
        h.fail(f"{name} named in {line!r} is not in the program's directory")
    return match, path


def _same_as_capture(h, run, line, suffix=""):
    """The file is byte for byte what surface_capture writes with the options the line names
    (the error map it writes where the line says FILE); returns the frame and the options."""
    match, path = _file_of(h, run, line, suffix)
    if not SAVED.fullmatch(line):
        h.fail(f"console line {line!r} does not name the surface_capture command that writes the same")
    program, options = match.group(3), match.group(4).split()
    if program != run.program.name:
        h.fail(f"line {line!r} names surface_capture for {program}, not {run.program.name}")
    frame = options[options.index("--frame") + 1]
    # Frames that are times are named to three decimals; the line gives the frame exactly.
    named = f"{float(frame):.3f}" if run.kind.fractional_frames else frame
    if f"-frame{named}{suffix}" not in os.path.basename(path):
        h.fail(f"file {os.path.basename(path)} does not carry the frame {frame} and {suffix!r} of {line!r}")
    reference = os.path.join(run.scratch, "capture-reference.png")
    picture = os.path.join(run.scratch, "capture-picture.png")
    given = [reference if o == "FILE" else o for o in options]
    if "FILE" not in options:
        picture = reference
    result = subprocess.run([run.capture_path, program, *given, "--threads", "2", "--out", picture],
                            capture_output=True, timeout=CAPTURE_TIMEOUT * run.slowdown)
    if result.returncode != 0:
        h.fail(f"surface_capture {' '.join(options)} failed: {result.stderr.decode(errors='replace')}")
    with open(path, "rb") as saved, open(reference, "rb") as captured:
        if saved.read() != captured.read():
            h.fail(f"{os.path.basename(path)} differs from what surface_capture {program} "
                   f"{' '.join(options)} writes")
    return frame, options


def _panel(run):
    return read_panel(run.shot())


def _await_panel(h, run, wanted, what):
    """The panel's lines once wanted(lines) holds."""
    seen = []

    def good():
        nonlocal seen
        seen = _panel(run)
        return wanted(seen)

    if not h.wait_until(good, LINE_TIMEOUT * run.slowdown, interval=0.1):
        h.fail(f"{what} not seen in the panel within {LINE_TIMEOUT:.0f} s; it reads {seen}")
    return seen


def _line_matching(lines, pattern):
    return next((m for m in (pattern.fullmatch(t) for t in lines) if m), None)


def check_panel(h, run):
    """H shows the panel over a dimmed picture, naming the frame rate and the frame, and the
    program's own figures; P shows the frame held, which S then names; H again hides it."""
    _start(h, run)
    _press(run, "h")
    # The figures of a frame rendered after H, once one is shown.
    figures = [re.compile(pattern) for pattern in run.kind.panel_lines]
    lines = _await_panel(h, run, lambda t: _line_matching(t, FRAME_LINE) and (m := _line_matching(t, FPS_LINE))
                         and float(m.group(1)) > 0 and all(_line_matching(t, f) for f in figures),
                         "a positive frame rate, the frame and the lines " + ", ".join(run.kind.panel_lines))
    problems = backing_problems(run.last_picture, lines)
    if problems:
        h.fail("; ".join(problems) + f"; the panel reads {lines}")
    _press(run, "p")
    lines = _await_panel(h, run, lambda t: (m := _line_matching(t, FRAME_LINE)) and m.group(2), "the held frame")
    held = _line_matching(lines, FRAME_LINE).group(1)
    frame, _ = _same_as_capture(h, run, _press_s(h, run))
    if frame != held:
        h.fail(f"the panel holds frame {held}, S saved frame {frame}")
    _press(run, "h")
    run.await_picture(run.kind.picture, "the picture without the panel after H again")


def _await_still(h, run, what):
    """Two screenshots half a second apart are the same picture; returns it."""
    _settle(run, 0.5)
    first = run.shot()
    time.sleep(0.5)
    second = run.shot()
    if first.pixels != second.pixels:
        h.fail(f"{what}: two screenshots half a second apart differ")
    return second


def check_pause_step(h, run):
    """P holds the picture; Right shows the next frame and holds it; P again lets it go on."""
    _start(h, run)
    _press(run, "p")
    held = _await_still(h, run, "paused")
    _press(run, "Right")
    if not h.wait_until(lambda: pictures.differs(held, run.shot()) == [], LINE_TIMEOUT * run.slowdown, 0.1):
        h.fail("Right while paused did not change the picture")
    stepped = _await_still(h, run, "paused after Right")
    if stepped.pixels == held.pixels:
        h.fail("the picture after Right is the held one")
    _press(run, "p")
    if not h.wait_until(lambda: pictures.differs(stepped, run.shot()) == [], LINE_TIMEOUT * run.slowdown, 0.1):
        h.fail("the picture stayed still after P again")


# A paused window waits for its events: over a few seconds with nothing pressed it uses less
# than this share of one core, however many threads it renders on.
IDLE_SECONDS = 3.0
IDLE_SHARE = 0.05


def _await_idle(h, run, what):
    """The program's share of one core over IDLE_SECONDS, failing at IDLE_SHARE or more."""
    # The frames under way when the key went down are shown first.
    _settle(run, 1.0)
    used, start = run.program.cpu_seconds(), time.monotonic()
    time.sleep(IDLE_SECONDS)
    used, elapsed = run.program.cpu_seconds() - used, time.monotonic() - start
    run.ensure_running(f"being measured {what}")
    share = used / elapsed
    print(f"{what}: {used:.2f} s of processor time in {elapsed:.2f} s, {100 * share:.1f}% of one core")
    if share >= IDLE_SHARE:
        h.fail(f"{what}, it used {100 * share:.1f}% of one core over {elapsed:.1f} s (user and system "
               f"time {used:.2f} s); less than {100 * IDLE_SHARE:.0f}% expected of a window that waits")


def check_idle(h, run):
    """Paused, the window renders nothing until a key asks for it and the process sleeps, on
    every thread it was given; it still answers: Right steps a frame and it sleeps again, H
    shows the frame held with the rate it ran at, and Q ends it with its usual lines."""
    run.scratch = tempfile.mkdtemp(prefix="e2e-keys-")
    run.start(arguments=run.kind.idle_arguments, cwd=run.scratch)
    run.await_window()
    run.await_picture(run.kind.picture, "the picture before any key")
    _press(run, "p")
    held = _await_still(h, run, "paused")
    _await_idle(h, run, "paused")
    _press(run, "Right")
    if not h.wait_until(lambda: pictures.differs(held, run.shot()) == [], LINE_TIMEOUT * run.slowdown, 0.1):
        h.fail("Right while paused did not change the picture")
    _await_still(h, run, "paused after Right")
    _await_idle(h, run, "paused after Right")
    _press(run, "h")
    _await_panel(h, run, lambda t: (m := _line_matching(t, FRAME_LINE)) and m.group(2)
                 and (r := _line_matching(t, FPS_LINE)) and float(r.group(1)) >= 1.0,
                 "the held frame and the frame rate it ran at (1 frame/s or more)")
    _quit_holding_q(run, "holding Q while paused")


def check_screenshot(h, run):
    """S names the frame shown and writes what surface_capture writes for it: animating, then
    paused, twice without overwriting, and with each key of the program held."""
    _start(h, run)
    _same_as_capture(h, run, _press_s(h, run))
    _press(run, "p")
    _settle(run, 0.5)
    first_line = _press_s(h, run)
    first, _ = _same_as_capture(h, run, first_line)
    second_line = _press_s(h, run)
    second, _ = _same_as_capture(h, run, second_line)
    first_name, second_name = (_file_of(h, run, line)[0].group(2) for line in (first_line, second_line))
    if second != first or second_name != first_name[:-len(".png")] + "-2.png":
        h.fail(f"a second S on the held frame wrote {second_name} after {first_name}, expected "
               "the same frame under a name of its own")
    for key, suffix, option in run.kind.screenshot_holds:
        run.xserver.key_down(key)
        try:
            # The frames under way were rendered before the key went down.
            _settle(run, 1.0)
            line = _press_s(h, run)
        finally:
            run.xserver.key_up(key)
        _, options = _same_as_capture(h, run, line, suffix)
        if option not in options:
            h.fail(f"S with {key} held: {line!r} does not name {option}")


def _thresholds_line(values, chosen):
    return f"THRESHOLDS {','.join(map(str, values))} (KEY {chosen})"


def check_thresholds(h, run):
    """The keys pick a threshold and move it in steps of 5; the panel shows it, the frames
    render with it (S names it, and surface_capture with it writes the same) and 0 restores
    the program's own."""
    own = list(run.kind.own_thresholds)
    _start(h, run)
    _press(run, "h", "p")
    _await_panel(h, run, lambda t: _thresholds_line(own, 1) in t, f"the thresholds {own}")
    # One key at a time, each seen in the panel before the next: a loaded X server may stamp
    # two quick presses of one key alike, which SDL then takes for an auto-repeat.
    steps = [("2", [own[0], own[1], own[2]], 2), ("minus", [own[0], own[1] - 5, own[2]], 2),
             ("minus", [own[0], own[1] - 10, own[2]], 2), ("3", [own[0], own[1] - 10, own[2]], 3),
             ("equal", [own[0], own[1] - 10, own[2] + 5], 3)]
    for key, values, chosen in steps:
        _press(run, key)
        _await_panel(h, run, lambda t: _thresholds_line(values, chosen) in t,
                     f"the thresholds {values}, key {chosen}, after {key}")
    changed = steps[-1][1]
    _settle(run, 1.0)
    line = _press_s(h, run)
    if run.kind.carries_shades:
        # Its held frame follows frames that rendered with the program's own thresholds.
        if not SAVED_OFF_REPLAY.fullmatch(line):
            h.fail(f"{line!r} claims surface_capture's replay, which renders every frame with "
                   "the thresholds given")
    else:
        _, options = _same_as_capture(h, run, line)
        wanted = ",".join(map(str, changed))
        if options[options.index("--thresholds") + 1:][:1] != [wanted]:
            h.fail(f"{line!r} does not name --thresholds {wanted}")
    _press(run, "0")
    _await_panel(h, run, lambda t: _thresholds_line(own, 3) in t, f"the thresholds {own} restored")
    if not run.kind.carries_shades:
        _settle(run, 1.0)
        _, options = _same_as_capture(h, run, _press_s(h, run))
        if "--thresholds" in options:
            h.fail(f"after 0 the screenshot still names {options}")


# The error map's colours: the scale's two ends, the legend's text, and the dimmed grey of
# a pixel without error, 3/10 of its shade at most.
ERROR_SCALE_ENDS = (0x3B0F70, 0xFCFDBF)
LEGEND_TEXT = 0xE0E0E0
LEGEND_ROWS = 56
BRIGHTEST_EXACT = 255 * 3 // 10
ERROR_LINES = (re.compile(r"ERROR MEAN (\d+\.\d{3}), PSNR (\d+\.\d\d DB|INF)"),
               re.compile(r"OFF BY >8: (\d+\.\d\d)% OF PIXELS"))


def error_map_shown(picture):
    """The error map in place of the picture: dim greys and error colours above, the legend
    with both ends of the scale and its text in the last rows."""
    w, hgt = picture.width, picture.height
    legend = set(picture.pixels[(hgt - LEGEND_ROWS) * w:])
    problems = [f"the legend rows lack {pictures.describe_pixel(c)}"
                for c in (*ERROR_SCALE_ENDS, LEGEND_TEXT) if c not in legend]
    above = picture.pixels[:(hgt - LEGEND_ROWS) * w]
    bright = sum(1 for p in above if p >> 16 == (p >> 8) & 0xFF == p & 0xFF and (p & 0xFF) > BRIGHTEST_EXACT)
    if bright:
        problems.append(f"{bright} grey pixel(s) above the legend brighter than an exact pixel's dimmed grey")
    if not any(not (p >> 16 == (p >> 8) & 0xFF == p & 0xFF) for p in above):
        problems.append("no pixel in an error colour: the cascade errs somewhere in every frame")
    return problems


def check_error_view(h, run):
    """E shows the error map and its legend in place of the picture, the panel adds the error
    measures, S then writes the map surface_capture --compare --error-map writes, and E again
    brings the picture back."""
    _start(h, run)
    _press(run, "e")
    run.await_picture(error_map_shown, "the error map with its legend")
    _press(run, "h", "p")
    lines = _await_panel(h, run, lambda t: all(_line_matching(t, p) for p in ERROR_LINES), "the error measures")
    mean = float(_line_matching(lines, ERROR_LINES[0]).group(1))
    if mean <= 0:
        h.fail(f"mean error {mean} of a cascade frame, which always errs somewhere")
    _press(run, "h")
    _settle(run, 0.5)
    _, options = _same_as_capture(h, run, _press_s(h, run), "-error")
    if " --compare --error-map FILE" not in " " + " ".join(options):
        h.fail(f"the error view's screenshot names {options}")
    _press(run, "e")
    run.await_picture(run.kind.picture, "the picture again after E")


def check_help(h, run):
    """--help lists the window keys beside the documented ones, before any window opens."""
    result = subprocess.run([run.program_path, "--help"], capture_output=True, timeout=30)
    text = result.stdout.decode(errors="replace")
    keys = text[text.find("Keys:"):]
    wanted = ["H", "P / Right", "S", *(["1 2 3 = - 0"] if run.kind.own_thresholds else []),
              *(["E"] if "error_view" in run.kind.window_keys else [])]
    missing = [k for k in wanted if not re.search(rf"^  {re.escape(k)} +\S", keys, re.MULTILINE)]
    if result.returncode != 0 or "Keys:" not in text or missing:
        h.fail(f"--help (status {result.returncode}) does not list the keys {missing} under 'Keys:': {text!r}")


def check_trace(h, run):
    """T writes a trace of the next 60 frames, named after the program and the first of them,
    with one console line: the frames as the window rendered them, each with its bands'
    stages, and every thread that ran one named."""
    _start(h, run)
    before = len(_saved_lines(run))
    _press(run, "t")
    lines = h.wait_until(lambda: _saved_lines(run)[before:], LINE_TIMEOUT * run.slowdown)
    if not lines or len(lines) != 1:
        h.fail(f"T printed {lines!r} within {LINE_TIMEOUT:.0f} s, expected one line naming the trace")
    match = TRACED.fullmatch(lines[0])
    if not match:
        h.fail(f"T's line {lines[0]!r} does not read 'PROGRAM: wrote FILE (a trace of 60 frames from frame N)'")
    program, name, first = match.groups()
    own = os.path.basename(run.program_path)
    # surface_grid_mt's context times are named to three decimals, as its screenshots are.
    expected = f"{own}-frame{float(first):.3f}-trace.json" if own == "surface_grid_mt" else f"{own}-frame{first}-trace.json"
    if program != own or name != expected:
        h.fail(f"T wrote {name} for {program}, expected {expected} for {own}")
    path = os.path.join(run.scratch, name)
    try:
        events = json.load(open(path))["traceEvents"]
    except (OSError, ValueError, KeyError) as error:
        h.fail(f"{name} is no Trace Event JSON file: {error}")
    frames = [e for e in events if e.get("cat") == "frame"]
    stages = [e for e in events if e.get("cat") == "stage"]
    named = {e["tid"] for e in events if e.get("ph") == "M" and e.get("name") == "thread_name"}
    numbers = sorted(e["args"]["frame"] for e in frames)
    # surface_grid_mt's workers render ahead of what is shown, so its trace may hold a frame
    # or two more; every other program's holds the 60 it presented, one after another.
    if own == "surface_grid_mt":
        if len(frames) < 60 or float(first) not in numbers:
            h.fail(f"{name} holds {len(frames)} frames {numbers[:3]}..., expected 60 or more from {first}")
    elif numbers != [float(first) + k for k in range(60)]:
        h.fail(f"{name} holds the frames {numbers[:3]}... ({len(numbers)}), expected {first} and the 59 after it")
    framed = {e["args"]["frame event"] for e in stages}
    if framed != {e["args"]["frame event"] for e in frames}:
        h.fail(f"{name}: {len(framed)} frames have their bands' stages, of {len(frames)} frames")
    unnamed = {e["tid"] for e in stages} - named
    if unnamed:
        h.fail(f"{name}: threads {sorted(unnamed)} ran stages but have no name")
    run.ensure_running("after the trace was written")


def check_frame_paused(h, run):
    """--frame N --paused opens at frame N held, as surface_capture renders frame N (for a
    program that carries shades, after replaying the frames before it); Right then steps."""
    run.scratch = tempfile.mkdtemp(prefix="e2e-keys-")
    run.start(arguments=("--frame", run.kind.start_frame, "--paused"), cwd=run.scratch)
    run.await_window()
    held = _await_still(h, run, "started paused")
    frame, _ = _same_as_capture(h, run, _press_s(h, run))
    if float(frame) != float(run.kind.start_frame):
        h.fail(f"started with --frame {run.kind.start_frame}, S saved frame {frame}")
    _press(run, "Right")
    if not h.wait_until(lambda: pictures.differs(held, run.shot()) == [], LINE_TIMEOUT * run.slowdown, 0.1):
        h.fail("Right did not step on from the frame started at")


# --fps 30 on a busy machine: over a few seconds the frames shown number at most about 30 a
# second (the bound that matters), and not so few that the frames cannot be animating.
FPS_CAP = 30
FPS_MOST = 33.0
FPS_LEAST = 15.0
FPS_SECONDS = 3.0
# Thirty of surface_grid's frames take a few hundredths of a second of one core.
FPS_CPU_SHARE = 0.25


def check_fps(h, run):
    """--fps 30 shows at most 30 frames a second, sleeping between them: the panel says so and
    counts the rate it shows, and so does the rate printed at exit; the window still answers
    its keys."""
    run.start(arguments=("--fps", str(FPS_CAP)))
    run.await_window()
    used, start = run.program.cpu_seconds(), time.monotonic()
    _settle(run, FPS_SECONDS)
    # Between frames it sleeps: a wait that spun would take the whole core.
    share = (run.program.cpu_seconds() - used) / (time.monotonic() - start)
    most_share = min(FPS_CPU_SHARE * run.slowdown, 0.9)
    if share >= most_share:
        h.fail(f"with --fps {FPS_CAP} it used {100 * share:.0f}% of one core, expected less than "
               f"{100 * most_share:.0f}%: the wait between frames must sleep")
    _press(run, "h")
    # The rate over a whole second after H: the panel's first one may span the key.
    lines = _await_panel(h, run, lambda t: (m := _line_matching(t, CAPPED_FPS_LINE)) and float(m.group(1)) > 0,
                         f"the frame rate with its cap of {FPS_CAP}")
    _settle(run, 1.5)
    lines = _panel(run)
    match = _line_matching(lines, CAPPED_FPS_LINE)
    if not match or int(match.group(2)) != FPS_CAP:
        h.fail(f"the panel does not read 'FPS N (AT MOST {FPS_CAP})': {lines}")
    least = FPS_LEAST / run.slowdown
    shown = float(match.group(1))
    if not least <= shown <= FPS_MOST:
        h.fail(f"the panel shows {shown} frames a second with --fps {FPS_CAP}, expected {least:g} to {FPS_MOST:g}")
    _quit_holding_q(run, "holding Q")
    rate = float(run.program.stdout().splitlines()[0].split()[0])
    print(f"--fps {FPS_CAP}: the panel showed {shown} frames a second, the exit line {rate}, "
          f"{100 * share:.1f}% of one core")
    if not least <= rate <= FPS_MOST:
        h.fail(f"{rate} frames a second at exit with --fps {FPS_CAP}, expected {least:g} to {FPS_MOST:g}")


# A replay long enough to show its progress after the quiet second, short enough to wait for.
REPLAY_FRAMES = 20000
PROGRESS_LINE = re.compile(rf"\r(\d+)% of {REPLAY_FRAMES} frames, about \d+ (?:s|min \d\d s|h \d\d min) left")


def check_replay(h, run):
    """A start at a later frame of a program that replays the frames before it shows the
    replay's progress on a terminal as surface_capture shows its own, and Q pressed during it
    ends the replay and the program, with its usual line."""
    run.start(arguments=("--frame", str(REPLAY_FRAMES)), error_terminal=True)
    seen = h.wait_until(lambda: PROGRESS_LINE.search(run.program.terminal_text()), LINE_TIMEOUT * run.slowdown)
    if not seen:
        h.fail(f"no progress line within {LINE_TIMEOUT * run.slowdown:.0f} s of the start; "
               f"the terminal shows {run.program.terminal_text()!r}")
    run.ensure_running("replaying")
    window = run.xserver.find_window(run.kind.title)
    if window is None:
        h.fail("no window while the frames before --frame replay")
    run.window = window
    run.xserver.focus(window)
    run.xserver.xdotool("key", "q")
    status = run.await_exit("a tap of Q during the replay")
    text = run.program.terminal_text()
    shown = [int(p) for p in re.findall(rf"(\d+)% of {REPLAY_FRAMES} frames", text)]
    # Seen at a few percent; a replay Q did not end would go on to the last rewrites, near 100%.
    if not shown or shown[-1] >= 90:
        h.fail(f"Q during the replay did not end it: the progress read {shown}")
    # The line is blanked before the program goes on: nothing of it is left on the terminal.
    last = text.rsplit("\r", 2)
    if len(last) < 3 or last[-2].strip() or last[-1].strip():
        h.fail(f"the progress line was not cleared: the terminal ends {text[-120:]!r}")
    # Its line as ever, of the frames it showed: none.
    stdout = run.program.stdout()
    if status != 0 or not re.fullmatch(r"evals/point: \d+\.\d\d\n", stdout):
        h.fail(f"status {status} and standard output {stdout!r} after Q during the replay, "
               "expected 0 and its one line")


DEV_SCRIPT = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "dev.sh")


def check_dev_run(h, run):
    """./dev.sh run with a program's name and options starts it with them, in the folder it was
    typed in, where S writes; the program's built folder is given through run's seam, so that
    the script neither installs nor builds."""
    run.scratch = tempfile.mkdtemp(prefix="e2e-dev-run-")
    run.xserver = h.XServer(screen=run.kind.screen)
    env = dict(h.clean_env_for_display(run.xserver.name), SURFACE_RUN_BIN=os.path.dirname(run.program_path))
    run.program = h.Program(DEV_SCRIPT, env, os.getcwd(), ("run", *run.kind.dev_run), cwd=run.scratch)
    # exec: the script's process is the program's, named as the program for the checks below.
    run.program.name = os.path.basename(run.program_path)
    run.await_window()
    if "--paused" in run.kind.dev_run:
        frame, _ = _same_as_capture(h, run, _press_s(h, run))
        wanted = run.kind.dev_run[run.kind.dev_run.index("--frame") + 1]
        if frame != wanted:
            h.fail(f"./dev.sh run {' '.join(run.kind.dev_run)}: S saved frame {frame}")
    else:
        run.await_picture(run.kind.picture, "the program's picture")
    status = _hold_q_until_exit(run, "holding Q")
    if "--paused" in run.kind.dev_run:
        if status != 0 or run.program.stderr():
            h.fail(f"status {status}, standard error {run.program.stderr()!r} after Q")
    else:
        run.check_clean_exit(status, "holding Q")


CHECKS = {"help": check_help, "panel": check_panel, "pause_step": check_pause_step, "screenshot": check_screenshot,
          "thresholds": check_thresholds, "error_view": check_error_view, "idle": check_idle,
          "frame_paused": check_frame_paused, "fps": check_fps, "dev_run": check_dev_run,
          "replay": check_replay, "trace": check_trace}
