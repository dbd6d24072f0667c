"""The harness's reading of a program's console, checked against a program that writes many
lines while the harness reads them again and again, as the checks poll for a console line:
every line must arrive once, whole and in order. Reading through the file the program writes
to, with a seek back to its start, would move the program's write offset too, and a line
written in between would land over the first ones.

    console_read_check.py      exit status 0 when it holds, 1 with the reason
"""

import os
import sys
import tempfile
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness as h  # noqa: E402

LINES = 20000
TIMEOUT = 60.0
WRITER = ("import sys\n"
          f"for i in range({LINES}):\n"
          "    sys.stdout.write(f'{i}\\n')\n"
          "    sys.stdout.flush()\n"
          "    sys.stderr.write(f'{i}\\n')\n"
          "    sys.stderr.flush()\n")


def main():
    workdir = tempfile.mkdtemp(prefix="e2e-console-")
    program = h.Program(sys.executable, dict(os.environ), workdir, ["-c", WRITER])
    try:
        reads = 0
        deadline = time.monotonic() + TIMEOUT
        while program.running():
            if time.monotonic() > deadline:
                print(f"FAIL console_read: the writer still runs {TIMEOUT:.0f} s after it started")
                return 1
            program.stdout()
            program.stderr()
            reads += 1
        status = program.wait(TIMEOUT)
        expected = [str(i) for i in range(LINES)]
        problems = [] if status == 0 else [f"the writer ended with status {status}"]
        for name, text in (("standard output", program.stdout()), ("standard error", program.stderr())):
            lines = text.splitlines()
            if lines != expected:
                wrong = next((k for k, (a, b) in enumerate(zip(lines, expected)) if a != b), min(len(lines), LINES))
                problems.append(f"{name}: {len(lines)} lines, not {LINES}, the first wrong at {wrong}: "
                                f"{lines[wrong:wrong + 3]}")
        if problems:
            print("FAIL console_read: " + "; ".join(problems) + f" (read {reads} times while written)")
            return 1
        print(f"PASS console_read: {LINES} lines whole and in order on both streams, read {reads} times "
              "while written")
        return 0
    finally:
        program.close()
        os.rmdir(workdir)


if __name__ == "__main__":
    sys.exit(main())
