"""Runs one user-level check of one program:

    run_check.py --program PATH --kind KIND --check CHECK
    run_check.py --kind KIND --list          the checks that apply to KIND, ';'-separated

Exit status 0 when the check passes, 1 when it fails (with the reason, the program's console
and, where a window was involved, the last screenshot saved as PNG in the working directory).
"""

import argparse
import os
import re
import shutil
import signal
import sys
import tempfile
import time

# The modules sit in the source tree, which the tests must leave as they found it.
sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from programs import KINDS  # noqa: E402  (no Xlib needed just to list checks)
import pictures  # noqa: E402
import window_keys  # noqa: E402

# Generous, because sanitizer builds run several times slower; none of these measure speed.
WINDOW_TIMEOUT = 60.0
CHANGE_TIMEOUT = 30.0
EXIT_TIMEOUT = 30.0
# Pictures judged in a row, so one good frame among bad ones does not pass.
STEADY_SHOTS = 3
# A lost display is noticed at the next frame; the program must not linger after it. A
# sanitizer build's frames are slower: scaled by --slowdown.
DISPLAY_LOST_TIMEOUT = 2.0
# What the C library says when a write to standard output fails, for each console.
UNWRITABLE_CONSOLES = {"full": "No space left on device", "closed": "Bad file descriptor"}
# Checks that end the program themselves, so it is not expected to be running afterwards.
ENDING_CHECKS = ("quit_", "display_lost", "stdout_", "keys_idle", "keys_fps", "keys_dev_run", "keys_replay")


# Every program ends cleanly on these, as a service manager or a shell's kill ends it; in a
# sanitizer build that is status 0 with nothing on standard error, without LSAN_OPTIONS.
SIGNAL_QUITS = ("sigint", "sigterm")


def quit_ways(kind):
    return [*kind.quits, *(way for way in SIGNAL_QUITS if way not in kind.quits)]


def check_names(kind):
    names = [*NO_DISPLAY_CONSOLES, "missing_display", *COMMAND_LINES, *kind.refused, "picture", "animates"]
    names += [f"quit_{way}" for way in quit_ways(kind)]
    names += list(kind.holds)
    if kind.threads:
        names.append("threads")
    names += display_lost_names(kind)
    names += [f"stdout_{console}" for console in UNWRITABLE_CONSOLES]
    names += [f"keys_{name}" for name in kind.window_keys]
    return names


def display_lost_names(kind):
    # With B held the workers are in the longest frames they render when the server goes.
    return ["display_lost", *(["display_lost_brute"] if kind.threads else [])]


class Run:
    """One program run under one X server, and what the check saw of it."""

    def __init__(self, harness, program_path, kind):
        self.h = harness
        self.kind = kind
        self.program_path = os.path.abspath(program_path)
        self.xserver = None
        self.program = None
        self.window = None
        self.last_picture = None
        self.sanitizer_threads = 0
        self.slowdown = 1.0
        self.capture_path = None  # surface_capture, for the checks that compare with it
        self.scratch = None       # the directory the program runs in, when a check gives it one

    # --- lifetime ------------------------------------------------------------------------

    def start(self, console="captured", arguments=(), cwd=None, error_terminal=False):
        self.xserver = self.h.XServer(screen=self.kind.screen)
        env = self.h.clean_env_for_display(self.xserver.name)
        self.program = self.h.Program(self.program_path, env, os.getcwd(), (*self.kind.args, *arguments),
                                      console=console, cwd=cwd, error_terminal=error_terminal)

    def stop(self):
        if self.program is not None:
            self.program.kill()
        if self.xserver is not None:
            self.xserver.stop()

    def ensure_running(self, doing):
        if not self.program.running():
            self.h.fail(f"program ended (status {self.program.process.returncode}) while "
                        f"{doing}")

    # --- the window ----------------------------------------------------------------------

    def await_window(self):
        """The program's window once it shows a first frame, focused for the keyboard."""
        title = self.kind.title

        def shown():
            self.ensure_running(f"waiting for its window {title!r}")
            window = self.xserver.find_window(title)
            if window is None:
                return None
            try:
                picture = self.xserver.screenshot(window)
            except self.h.error.XError:
                return None  # replaced by SDL's second window meanwhile; look again
            self.last_picture = picture
            # All zero is the buffer before the first frame was presented.
            if not any(picture.pixels):
                return None
            return window

        self.window = self.h.wait_until(shown, WINDOW_TIMEOUT, interval=0.1)
        if self.window is None:
            if self.last_picture is not None:
                self.h.fail(f"window {title!r} stayed black for {WINDOW_TIMEOUT:.0f} s")
            self.h.fail(f"no window titled {title!r} within {WINDOW_TIMEOUT:.0f} s; "
                        f"titles seen: {self.xserver.titles()}")
        self.xserver.focus(self.window)
        return self.window

    def shot(self):
        self.ensure_running("being photographed")
        self.last_picture = self.xserver.screenshot(self.window)
        return self.last_picture

    def judged(self, judge):
        picture = self.shot()
        problems = pictures.size_problems(picture, self.kind.width, self.kind.height)
        return problems + (judge(picture) if not problems else [])

    def await_picture(self, judge, what, timeout=CHANGE_TIMEOUT):
        """Waits until the picture satisfies judge, then requires it to stay so."""
        problems = []

        def good():
            nonlocal problems
            problems = self.judged(judge)
            return not problems

        if not self.h.wait_until(good, timeout, interval=0.1):
            self.h.fail(f"{what} not seen within {timeout:.0f} s: " + "; ".join(problems))
        for _ in range(STEADY_SHOTS - 1):
            time.sleep(0.1)
            problems = self.judged(judge)
            if problems:
                self.h.fail(f"{what} did not stay: " + "; ".join(problems))

    # --- endings -------------------------------------------------------------------------

    def await_exit(self, how):
        status = self.program.wait(EXIT_TIMEOUT)
        if status is None:
            self.h.fail(f"still running {EXIT_TIMEOUT:.0f} s after {how}")
        return status

    def check_clean_exit(self, status, how):
        problems = []
        if status != 0:
            problems.append(f"exit status {status} after {how}, expected 0")
        stderr = self.program.stderr()
        if stderr:
            problems.append(f"unexpected standard error output: {stderr!r}")
        problems += [f"standard output: {p}" for p in self.kind.console(self.program.stdout())]
        if problems:
            self.h.fail("; ".join(problems))


# --- the checks ------------------------------------------------------------------------------

# Consoles without a display: a login session (ssh) has a private runtime directory, a bare
# one (cron, a container, CI) has none, and system libraries SDL probes behave differently.
NO_DISPLAY_CONSOLES = {"no_display": True, "no_display_bare": False}


def make_no_display_check(with_runtime_dir):
    def check(h, run):
        env = dict(os.environ)
        for var in ("DISPLAY", "SDL_VIDEODRIVER", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"):
            env.pop(var, None)
        if with_runtime_dir:
            env["XDG_RUNTIME_DIR"] = tempfile.mkdtemp(prefix="e2e-runtime-")
        try:
            run.program = h.Program(run.program_path, env, os.getcwd(), run.kind.args)
            status = run.await_exit("starting with no display")
        finally:
            if with_runtime_dir:
                shutil.rmtree(env["XDG_RUNTIME_DIR"], ignore_errors=True)
        problems = []
        if status != 1:
            problems.append(f"exit status {status}, expected 1")
        name = run.program.name
        stderr = run.program.stderr()
        pattern = re.compile(rf"{re.escape(name)}: cannot open window: \S.*\n?")
        if not pattern.fullmatch(stderr):
            problems.append(f"standard error {stderr!r} is not the one line "
                            f"'{name}: cannot open window: <reason>'")
        if run.program.stdout():
            problems.append(f"unexpected standard output {run.program.stdout()!r}")
        if problems:
            h.fail("; ".join(problems))

    return check


def _unused_display_number(h):
    """A display no X server serves here: neither its socket nor its lock file exists. Far
    above the numbers Xvfb picks for the checks running alongside."""
    for number in range(900, 1000):
        if not any(os.path.exists(path) for path in
                   (f"/tmp/.X11-unix/X{number}", f"/tmp/.X{number}-lock")):
            return number
    h.fail("no unused display number in 900..999")


def check_missing_display(h, run):
    """DISPLAY names a display that does not exist: the message says which."""
    env = dict(os.environ)
    for var in ("SDL_VIDEODRIVER", "WAYLAND_DISPLAY"):
        env.pop(var, None)
    env["DISPLAY"] = f":{_unused_display_number(h)}"
    run.program = h.Program(run.program_path, env, os.getcwd(), run.kind.args)
    status = run.await_exit(f"starting with DISPLAY={env['DISPLAY']}")
    expected = (f"{run.program.name}: cannot open window: "
                f"display {env['DISPLAY']} could not be opened\n")
    problems = []
    if status != 1:
        problems.append(f"exit status {status}, expected 1")
    if run.program.stderr() != expected:
        problems.append(f"standard error {run.program.stderr()!r}, expected {expected!r}")
    if run.program.stdout():
        problems.append(f"unexpected standard output {run.program.stdout()!r}")
    if problems:
        h.fail("; ".join(problems))


def _help_problems(name, text):
    wanted = [f"\nUsage: {name} [OPTIONS]\n", "\n  -h,--help ", "\n  --version ",
              "\nKeys:\n", "\n  Q or Escape "]
    return [f"the help has no {part!r}" for part in wanted if part not in text]


def _version_problems(name, text):
    if not re.fullmatch(rf"{re.escape(name)} \d+\.\d+\.\d+\n", text):
        return [f"{text!r} is not the one line '{name} X.Y.Z'"]
    return []


def _usage_error(message):
    def problems(name, text):
        expected = f"{name}: {message}\n"
        return [] if text == expected else [f"{text!r} is not {expected!r}"]

    return problems


def _nothing(name, text):
    return [f"unexpected output {text!r}"] if text else []


# Command lines answered before any window opens. They run without a display, so a program
# that opened its window first would end with status 1 instead. Each: the arguments, the
# exit status, then judges of standard output and standard error.
COMMAND_LINES = {
    "help": (["--help"], 0, _help_problems, _nothing),
    "version": (["--version"], 0, _version_problems, _nothing),
    "unknown_option": (["--no-such-option"], 2, _nothing,
                       _usage_error("unknown option '--no-such-option'")),
    "stray_argument": (["stray"], 2, _nothing, _usage_error("unexpected argument 'stray'")),
}


def make_command_line_check(arguments, expected_status, judge_stdout, judge_stderr):
    def check(h, run):
        env = dict(os.environ)
        for var in ("DISPLAY", "SDL_VIDEODRIVER", "WAYLAND_DISPLAY"):
            env.pop(var, None)
        command_line = [*run.kind.args, *arguments]
        run.program = h.Program(run.program_path, env, os.getcwd(), command_line)
        status = run.await_exit(f"starting with {' '.join(command_line)}")
        name = run.program.name
        problems = []
        if status != expected_status:
            problems.append(f"exit status {status}, expected {expected_status}")
        problems += [f"standard output: {p}" for p in judge_stdout(name, run.program.stdout())]
        problems += [f"standard error: {p}" for p in judge_stderr(name, run.program.stderr())]
        if problems:
            h.fail("; ".join(problems))

    return check


def check_picture(h, run):
    run.start()
    run.await_window()
    run.await_picture(run.kind.picture, "the expected picture")


def check_animates(h, run):
    run.start()
    run.await_window()
    first = run.shot()
    changed = h.wait_until(lambda: not pictures.differs(first, run.shot()), CHANGE_TIMEOUT, 0.1)
    if not changed:
        h.fail(f"picture stayed the same for {CHANGE_TIMEOUT:.0f} s")


def _quit_by_q(h, run):
    run.xserver.key_down("q")
    try:
        return run.await_exit("holding Q")
    finally:
        run.xserver.key_up("q")


def _quit_by_escape(h, run):
    run.xserver.xdotool("key", "Escape")
    return run.await_exit("pressing Escape")


def _quit_by_close(h, run):
    run.xserver.send_close(run.window)
    return run.await_exit("the window's close command")


def _quit_by_sigint(h, run):
    run.program.interrupt()
    return run.await_exit("SIGINT")


def _quit_by_sigterm(h, run):
    run.program.process.send_signal(signal.SIGTERM)
    return run.await_exit("SIGTERM")


QUITS = {"q": ("holding Q", _quit_by_q), "escape": ("pressing Escape", _quit_by_escape),
         "close": ("the close command", _quit_by_close), "sigint": ("SIGINT", _quit_by_sigint),
         "sigterm": ("SIGTERM", _quit_by_sigterm)}


def _while_brute(how, act):
    """The same ending while B is held: brute force is the slowest frame there is."""

    def quit_while_brute(h, run):
        run.xserver.key_down("b")
        try:
            time.sleep(1.0)
            run.ensure_running("holding B")
            return act(h, run)
        finally:
            run.xserver.key_up("b")

    return f"{how} while holding B", quit_while_brute


for _way in list(QUITS):
    QUITS[f"{_way}_brute"] = _while_brute(*QUITS[_way])

# A tap must end the program however long the presentation cycle it falls into: with B held
# surface_grid_mt's cycles last most of a second, and a tap can begin and end inside one.
# A lost tap never ends the program, so the generous wait of any quit tells them apart.
TAP_SECONDS = 0.05


def _tap_q(h, run):
    run.xserver.xdotool("keydown", "q", "sleep", str(TAP_SECONDS), "keyup", "q")
    timeout = EXIT_TIMEOUT * run.slowdown
    status = run.program.wait(timeout)
    if status is None:
        h.fail(f"still running {timeout} s after a {TAP_SECONDS * 1000:.0f} ms tap of Q")
    return status


QUITS["q_tap_brute"] = _while_brute("a short tap of Q", _tap_q)
# The same tap in a program whose frames are slow on their own (kind.slow_arguments), B held
# to make them slower still where it has the key: every program counts presses of Q.
QUITS["q_tap_slow"] = _while_brute("a short tap of Q while its frames are slow", _tap_q)


def make_quit_check(way):
    how, act = QUITS[way]

    def check(h, run):
        run.start(arguments=run.kind.slow_arguments if way.endswith("_slow") else ())
        run.await_window()
        # A program that ends by itself would pass any quit check; make sure it waits.
        time.sleep(0.5)
        run.ensure_running("waiting for the user")
        run.check_clean_exit(act(h, run), how)

    return check


def make_hold_check(name, hold):
    keys = " and ".join(hold.keys)

    def check(h, run):
        run.start(arguments=hold.arguments)
        run.await_window()
        run.await_picture(run.kind.picture, "the picture before any key")
        run.xserver.key_down(*hold.keys)
        try:
            run.await_picture(hold.judge, f"the picture while holding {keys}")
        finally:
            run.xserver.key_up(*hold.keys)
        run.await_picture(run.kind.picture, f"the usual picture after releasing {keys}")

    return check


def check_threads(h, run):
    """The process runs exactly the threads it names, once its window shows frames."""
    run.start()
    run.await_window()
    tasks = f"/proc/{run.program.process.pid}/task"
    names = []
    for task in sorted(os.listdir(tasks)):
        with open(os.path.join(tasks, task, "comm")) as f:
            names.append(f.read().strip())
    expected = sorted([*run.kind.threads, *[run.program.name[:15]] * run.sanitizer_threads])
    if sorted(names) != expected:
        h.fail(f"threads {sorted(names)}, expected {expected}")


def make_display_lost_check(with_brute):
    def check(h, run):
        run.start()
        run.await_window()
        time.sleep(0.5)
        run.ensure_running("waiting for the user")
        if with_brute:
            # Not released: the server that would take the release is about to go.
            run.xserver.key_down("b")
            time.sleep(1.0)
            run.ensure_running("holding B")
        run.xserver.end()
        timeout = DISPLAY_LOST_TIMEOUT * run.slowdown
        status = run.program.wait(timeout)
        if status is None:
            h.fail(f"still running {timeout:.0f} s after its X server ended")
        problems = []
        if status != 1:
            problems.append(f"exit status {status} after the X server ended, expected 1")
        expected = f"{run.program.name}: display lost\n"
        stderr = run.program.stderr()
        if stderr != expected:
            problems.append(f"standard error {stderr!r} is not the one line {expected!r}")
        stdout = run.program.stdout()
        if stdout != run.kind.start_lines:
            problems.append(f"standard output {stdout!r}, expected only {run.kind.start_lines!r}")
        if problems:
            h.fail("; ".join(problems))

    return check


def make_unwritable_console_check(console):
    reason = UNWRITABLE_CONSOLES[console]

    def check(h, run):
        run.start(console)
        run.await_window()
        time.sleep(0.5)
        run.ensure_running("waiting for the user")
        status = _quit_by_q(h, run)
        stderr = run.program.stderr()
        # A program whose console judge accepts no output has nothing to lose there.
        if not run.kind.console(""):
            if status != 0 or stderr:
                h.fail(f"exit status {status} and standard error {stderr!r} from a program that "
                       f"prints nothing, expected 0 and nothing")
            return
        expected = f"{run.program.name}: cannot write to standard output: {reason}\n"
        problems = []
        if status != 1:
            problems.append(f"exit status {status} when its exit lines were lost, expected 1")
        if stderr != expected:
            problems.append(f"standard error {stderr!r} is not the one line {expected!r}")
        if problems:
            h.fail("; ".join(problems))

    return check


def checks_for(kind):
    checks = {name: make_no_display_check(runtime_dir)
              for name, runtime_dir in NO_DISPLAY_CONSOLES.items()}
    checks["missing_display"] = check_missing_display
    for name, command_line in COMMAND_LINES.items():
        checks[name] = make_command_line_check(*command_line)
    for name, (arguments, message) in kind.refused.items():
        checks[name] = make_command_line_check(arguments, 2, _nothing, _usage_error(message))
    checks.update(picture=check_picture, animates=check_animates)
    for way in quit_ways(kind):
        checks[f"quit_{way}"] = make_quit_check(way)
    for name, hold in kind.holds.items():
        checks[name] = make_hold_check(name, hold)
    if kind.threads:
        checks["threads"] = check_threads
    for name in display_lost_names(kind):
        checks[name] = make_display_lost_check(name.endswith("_brute"))
    for console in UNWRITABLE_CONSOLES:
        checks[f"stdout_{console}"] = make_unwritable_console_check(console)
    for name in kind.window_keys:
        checks[f"keys_{name}"] = window_keys.CHECKS[name]
    assert list(checks) == check_names(kind)
    return checks


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program")
    parser.add_argument("--kind", required=True, choices=sorted(KINDS))
    parser.add_argument("--check")
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--sanitizer-threads", type=int, default=0,
                        help="threads a sanitizer adds to the program, named like the program")
    parser.add_argument("--slowdown", type=float, default=1.0,
                        help="how many times slower than an optimised build the program runs")
    parser.add_argument("--capture", help="surface_capture, which the screenshots are compared with")
    args = parser.parse_args()
    kind = KINDS[args.kind]
    if args.list:
        print(";".join(check_names(kind)))
        return 0
    checks = checks_for(kind)
    if not args.program or args.check not in checks:
        parser.error(f"--program and --check (one of {', '.join(checks)}) are needed")

    import harness as h

    label = f"{os.path.basename(args.program)}.{args.check}"
    screenshot_path = os.path.join(os.getcwd(), f"{label}.png")
    run = Run(h, args.program, kind)
    run.sanitizer_threads = args.sanitizer_threads
    run.slowdown = args.slowdown
    run.capture_path = args.capture
    failure = None
    try:
        checks[args.check](h, run)
        if run.window is not None and not args.check.startswith(ENDING_CHECKS):
            run.ensure_running("the check ran")
    except h.CheckFailed as e:
        failure = str(e)
    except h.error.XError as e:
        failure = f"X error talking to the program's window: {e}"
    finally:
        if run.program is not None:
            run.program.kill()
            stderr = run.program.stderr()
            marker = h.sanitizer_report(stderr)
            if marker and failure is None:
                failure = f"sanitizer report ({marker!r}) on standard error"
        run.stop()
        if run.scratch is not None:
            shutil.rmtree(run.scratch, ignore_errors=True)

    if failure is None:
        print(f"PASS {label}")
        # A screenshot left by an earlier failure would mislead whoever looks next.
        if os.path.exists(screenshot_path):
            os.unlink(screenshot_path)
        if run.program is not None:
            run.program.close()
        return 0
    print(f"FAIL {label}: {failure}")
    if run.last_picture is not None:
        run.last_picture.save_png(screenshot_path)
        print(f"last screenshot: {screenshot_path}")
    if run.program is not None:
        print(f"--- {run.program.name} standard output ---\n{run.program.stdout()}"
              f"--- {run.program.name} standard error ---\n{run.program.stderr()}---")
        run.program.close()
    return 1


if __name__ == "__main__":
    sys.exit(main())
