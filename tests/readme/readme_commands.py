"""Runs the README's examples as a newcomer types them, so that they cannot go stale.

Every ```sh block that runs a built program (a line starting `build/release/bin/`) is run by
bash, line after line, in a fresh directory where `build/release/bin` leads to the programs
under test; a windowed program gets a private X server and is quit with Q once its window
shows. The block must exit 0. A ```text block right after it is what the block prints: the
run must print the same lines, the same words, its figures aside (times and counts may move
with the machine and the code, the shape may not).

    readme_commands.py --readme README.md --bin build/release/bin            check
    readme_commands.py --readme README.md --bin build/release/bin --rewrite  remake the outputs
"""

import argparse
import os
import re
import shlex
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import harness  # noqa: E402

WINDOWED = {"surface_grid", "surface_grid_mt", "surface_grid_gray", "surface_brute"}
PROGRAM_PREFIX = "build/release/bin/"
# Generous: the sanitizer builds do not run this; a cold machine's first frames may be slow.
COMMAND_TIMEOUT = 300
DOC = "README.md"  # the file being checked, for messages


class Block:
    def __init__(self, start, commands, output=None, output_span=None):
        self.start = start            # line number of the opening fence, for messages
        self.commands = commands      # the block's lines
        self.output = output          # the text block after it, or None
        self.output_span = output_span  # (first, last) line indices of its body


def read_blocks(lines):
    """The ```sh blocks that run a built program, each with the ```text block after it."""
    blocks = []
    i = 0
    while i < len(lines):
        if lines[i].strip() != "```sh":
            i += 1
            continue
        start = i
        i += 1
        body = []
        while i < len(lines) and lines[i].strip() != "```":
            body.append(lines[i])
            i += 1
        i += 1
        if not any(line.startswith(PROGRAM_PREFIX) for line in body):
            continue
        block = Block(start + 1, body)
        if i < len(lines) and lines[i].strip() == "```text":
            first = i + 1
            j = first
            while j < len(lines) and lines[j].strip() != "```":
                j += 1
            block.output = lines[first:j]
            block.output_span = (first, j)
            i = j + 1
        blocks.append(block)
    return blocks


def shape(text_lines):
    """A line with its figures and its spacing taken out: what must not change."""
    return [re.sub(r"\s+", " ", re.sub(r"\d+(\.\d+)?", "#", line)).strip()
            for line in text_lines if line.strip()]


def windowed_program(command):
    words = shlex.split(command)
    if not words or not words[0].startswith(PROGRAM_PREFIX):
        return False
    name = words[0][len(PROGRAM_PREFIX):]
    return name in WINDOWED and not ({"--help", "-h", "--version"} & set(words[1:]))


def run_windowed(command, workdir):
    """Starts the program as typed, waits for its window, presses Q: its console and status."""
    with harness.XServer() as server:
        env = harness.clean_env_for_display(server.name)
        process = subprocess.Popen(["bash", "-c", command], cwd=workdir, env=env,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT)
        try:
            def shown_window():
                # SDL may replace its first window by a second: the one that shows a frame
                # (not the all-black buffer before the first) is the one to give the keyboard.
                if process.poll() is not None:
                    return "exited"
                for window in filter(None, map(server.find_window, server.titles())):
                    try:
                        if any(server.screenshot(window).pixels):
                            return window
                    except Exception:
                        continue  # replaced meanwhile; look again
                return None

            window = harness.wait_until(shown_window, 60, interval=0.1)
            if window is None or window == "exited":
                if process.poll() is None:
                    process.kill()
                out = process.communicate(timeout=10)[0].decode(errors="replace")
                raise harness.CheckFailed(f"{command!r} showed no frame: {out}")
            # Let it run a moment, as a user would watch it, so its statistics have frames.
            time.sleep(1.0)
            # Q held until it ends, as a user holds it; on a busy machine the first press may
            # come before the window has the keyboard, so it is given the keyboard again.
            for _ in range(6):
                server.focus(window)
                server.key_down("q")
                try:
                    out = process.communicate(timeout=10)[0].decode(errors="replace")
                    break
                except subprocess.TimeoutExpired:
                    pass
                finally:
                    server.key_up("q")
            else:
                raise harness.CheckFailed(f"{command!r} did not end on Q within a minute")
            return process.returncode, out
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()


def run_block(block, bin_dir):
    """Runs the block's lines in a fresh directory: the status and everything printed."""
    with tempfile.TemporaryDirectory(prefix="readme-") as workdir:
        os.makedirs(os.path.join(workdir, "build", "release"))
        os.symlink(os.path.abspath(bin_dir), os.path.join(workdir, "build", "release", "bin"))
        printed = []
        for command in block.commands:
            if not command.strip() or command.lstrip().startswith("#"):
                continue
            if windowed_program(command):
                status, out = run_windowed(command, workdir)
            else:
                result = subprocess.run(["bash", "-o", "pipefail", "-c", command], cwd=workdir,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, timeout=COMMAND_TIMEOUT)
                status, out = result.returncode, result.stdout.decode(errors="replace")
            if status != 0:
                raise harness.CheckFailed(
                    f"{DOC} line {block.start}: {command!r} exited with {status}:\n{out}")
            printed.extend(out.splitlines())
        return printed


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--readme", required=True)
    parser.add_argument("--bin", required=True, help="the folder of the built programs")
    parser.add_argument("--rewrite", action="store_true",
                        help="write what the blocks print into their text blocks")
    args = parser.parse_args()
    global DOC
    DOC = os.path.basename(args.readme)

    with open(args.readme, encoding="utf-8") as f:
        lines = f.read().split("\n")
    blocks = read_blocks(lines)
    if not blocks:
        print(f"{args.readme}: no command block runs a built program", file=sys.stderr)
        return 1

    failures = 0
    for block in reversed(blocks):  # from the end, so rewriting keeps earlier line numbers
        try:
            printed = run_block(block, args.bin)
        except (harness.CheckFailed, subprocess.TimeoutExpired) as failure:
            print(f"FAIL {failure}", file=sys.stderr)
            failures += 1
            continue
        if block.output is None:
            print(f"ok   {DOC} line {block.start}: {len(block.commands)} line(s), exit 0")
            continue
        if args.rewrite:
            first, last = block.output_span
            lines[first:last] = printed
            print(f"rewrote {DOC} line {block.start}'s output ({len(printed)} lines)")
            continue
        expected, got = shape(block.output), shape(printed)
        if expected != got:
            print(f"FAIL {DOC} line {block.start}: the output's shape changed\n"
                  f"--- {DOC} says\n" + "\n".join(block.output)
                  + "\n--- the run printed\n" + "\n".join(printed), file=sys.stderr)
            failures += 1
        else:
            print(f"ok   {DOC} line {block.start}: exit 0, {len(printed)} lines as shown")

    if args.rewrite:
        with open(args.readme, "w", encoding="utf-8") as f:
            f.write("\n".join(lines))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
