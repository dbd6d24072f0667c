"""Plumbing for driving a windowed program the way a user would: a private X server, the
program's window found by its title, keys held through xdotool, the close button's message,
Ctrl-C, and the window's pixels read back for checking."""

import os
import select
import signal
import struct
import subprocess
import tempfile
import time
import zlib

from Xlib import X, display, error, protocol


class CheckFailed(Exception):
    pass


def wait_until(predicate, timeout, interval=0.05):
    """Returns the first truthy value of predicate(), or None once timeout seconds pass."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            return None
        time.sleep(interval)


def read_whole(f):
    """All a child has written to the file f so far. The child writes at the offset it shares
    with f, so f is read with pread, which leaves that offset alone: a seek back to the start
    would land the child's next line over its first."""
    data = bytearray()
    while True:
        chunk = os.pread(f.fileno(), 1 << 20, len(data))
        if not chunk:
            return bytes(data)
        data += chunk


class XServer:
    """One Xvfb per check, on a display number the server picks itself, so checks run in
    parallel without colliding."""

    def __init__(self, startup_timeout=30.0, screen="1024x768"):
        read_end, write_end = os.pipe()
        # A file, not a pipe: a server that keeps talking must never block on it.
        self._log = tempfile.TemporaryFile()
        try:
            self.process = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{screen}x24",
                 "-nolisten", "tcp", "-noreset"],
                pass_fds=(write_end,), stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL, stderr=self._log)
        finally:
            os.close(write_end)
        number = b""
        deadline = time.monotonic() + startup_timeout
        try:
            while not number.endswith(b"\n"):
                remaining = deadline - time.monotonic()
                if remaining <= 0 or not select.select([read_end], [], [], remaining)[0]:
                    raise CheckFailed("Xvfb did not report its display number in time")
                chunk = os.read(read_end, 16)
                if not chunk:
                    self.process.wait(10)
                    raise CheckFailed("Xvfb exited before it was ready: "
                                      + read_whole(self._log).decode(errors="replace"))
                number += chunk
        except BaseException:
            self.stop()
            raise
        finally:
            os.close(read_end)
        self.name = ":" + number.decode().strip()
        self.display = display.Display(self.name)

    def stop(self):
        try:
            if getattr(self, "display", None) is not None:
                self.display.close()
        except Exception:
            pass
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self._log.close()

    def end(self):
        """The server goes away under its clients, as when a remote session drops."""
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    # --- windows -------------------------------------------------------------------------

    def _atom(self, name):
        return self.display.intern_atom(name)

    def window_title(self, window):
        try:
            net = window.get_full_property(self._atom("_NET_WM_NAME"), self._atom("UTF8_STRING"))
            if net is not None and net.value:
                value = net.value
                return value.decode("utf-8", "replace") if isinstance(value, bytes) else str(value)
            name = window.get_wm_name()
            if isinstance(name, bytes):
                name = name.decode("latin-1")
            return name
        except error.XError:
            return None

    def _all_windows(self):
        pending = [self.display.screen().root]
        found = []
        while pending:
            window = pending.pop()
            try:
                children = window.query_tree().children
            except error.XError:
                continue
            found.extend(children)
            pending.extend(children)
        return found

    def titles(self):
        return sorted({t for t in (self.window_title(w) for w in self._all_windows()) if t})

    def find_window(self, title):
        """The viewable window whose title is exactly title, or None. Exact comparison
        instead of a pattern because titles may hold regex characters."""
        for window in self._all_windows():
            if self.window_title(window) != title:
                continue
            try:
                if window.get_attributes().map_state == X.IsViewable:
                    return window
            except error.XError:
                continue
        return None

    def focus(self, window):
        # No window manager runs here, so nobody else gives the window the keyboard.
        window.set_input_focus(X.RevertToParent, X.CurrentTime)
        self.display.sync()

    def size(self, window):
        geometry = window.get_geometry()
        return geometry.width, geometry.height

    def send_close(self, window):
        """What a window manager sends when the user clicks the close button."""
        protocols = self._atom("WM_PROTOCOLS")
        delete = self._atom("WM_DELETE_WINDOW")
        message = protocol.event.ClientMessage(
            window=window, client_type=protocols, data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        window.send_event(message, event_mask=X.NoEventMask)
        self.display.sync()

    def screenshot(self, window):
        """The window's pixels as a Picture of 0xRRGGBB values."""
        width, height = self.size(window)
        image = window.get_image(0, 0, width, height, X.ZPixmap, 0xFFFFFFFF)
        data = image.data if isinstance(image.data, bytes) else bytes(image.data)
        if len(data) != width * height * 4:
            raise CheckFailed(f"expected 32-bit pixels from the server, got {len(data)} bytes "
                              f"for {width}x{height}")
        order = "<" if self.display.display.info.image_byte_order == X.LSBFirst else ">"
        words = struct.unpack(f"{order}{width * height}I", data)
        return Picture(width, height, [w & 0xFFFFFF for w in words])

    # --- keyboard ------------------------------------------------------------------------

    def xdotool(self, *args):
        env = dict(os.environ, DISPLAY=self.name)
        result = subprocess.run(["xdotool", *args], env=env, capture_output=True, timeout=30)
        if result.returncode != 0:
            raise CheckFailed(f"xdotool {' '.join(args)} failed: "
                              + result.stderr.decode(errors="replace"))

    def key_down(self, *keys):
        self.xdotool("keydown", *keys)

    def key_up(self, *keys):
        self.xdotool("keyup", *keys)


class Picture:
    def __init__(self, width, height, pixels):
        self.width = width
        self.height = height
        self.pixels = pixels

    def at(self, x, y):
        return self.pixels[y * self.width + x]

    def row(self, y):
        return self.pixels[y * self.width:(y + 1) * self.width]

    def column(self, x):
        return self.pixels[x::self.width]

    def save_png(self, path):
        raw = bytearray()
        for y in range(self.height):
            raw.append(0)
            for p in self.row(y):
                raw += bytes(((p >> 16) & 255, (p >> 8) & 255, p & 255))

        def chunk(kind, body):
            return (struct.pack(">I", len(body)) + kind + body
                    + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

        header = struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0)
        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
                    + chunk(b"IDAT", zlib.compress(bytes(raw), 6)) + chunk(b"IEND", b""))


class Program:
    """The program under test with its console captured to files, so a chatty program can
    never block on a full pipe. With console "full" its standard output is /dev/full, with
    "closed" it has none, as `>&-` leaves it. It runs in cwd, by default the test's own."""

    def __init__(self, path, env, workdir, args=(), console="captured", cwd=None, error_terminal=False):
        self.path = path
        self.name = os.path.basename(path)
        self._out = open(os.path.join(workdir, f".{self.name}.{os.getpid()}.stdout"), "w+b")
        self._err = open(os.path.join(workdir, f".{self.name}.{os.getpid()}.stderr"), "w+b")
        # With error_terminal its standard error is a terminal, as a user's shell gives it,
        # read back through terminal_text().
        self._terminal = None
        self._terminal_text = b""
        stderr = self._err
        if error_terminal:
            self._terminal, stderr = os.openpty()
        if console == "full":
            stdout = open("/dev/full", "wb")
        elif console == "closed":
            stdout = subprocess.DEVNULL
        else:
            stdout = self._out

        def start_as_a_shell_would():
            # A parent started in the background may pass SIGINT down ignored; a user's
            # terminal would not.
            signal.signal(signal.SIGINT, signal.SIG_DFL)
            if console == "closed":
                os.close(1)

        try:
            self.process = subprocess.Popen([path, *args], env=env, stdin=subprocess.DEVNULL,
                                            stdout=stdout, stderr=stderr, cwd=cwd,
                                            preexec_fn=start_as_a_shell_would)
        finally:
            if console == "full":
                stdout.close()
            if error_terminal:
                os.close(stderr)
        self.status = None

    def running(self):
        return self.process.poll() is None

    def wait(self, timeout):
        """The exit status, or None if the program is still running after timeout seconds."""
        try:
            self.status = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            return None
        return self.status

    def interrupt(self):
        self.process.send_signal(signal.SIGINT)

    def cpu_seconds(self):
        """User and system time the process has used so far, all its threads together."""
        with open(f"/proc/{self.process.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        # utime and stime, the 14th and 15th fields; the name before ")" may hold spaces.
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()

    def _read(self, f):
        return read_whole(f).decode("utf-8", "replace")

    def stdout(self):
        return self._read(self._out)

    def stderr(self):
        return self._read(self._err)

    def terminal_text(self):
        """All the program has written to its terminal so far, carriage returns and all."""
        while self._terminal is not None and select.select([self._terminal], [], [], 0)[0]:
            try:
                chunk = os.read(self._terminal, 1 << 16)
            except OSError:  # the program has closed its end
                break
            if not chunk:
                break
            self._terminal_text += chunk
        return self._terminal_text.decode("utf-8", "replace")

    def close(self):
        self.kill()
        if self._terminal is not None:
            os.close(self._terminal)
            self._terminal = None
        for f in (self._out, self._err):
            f.close()
            try:
                os.unlink(f.name)
            except OSError:
                pass


SANITIZER_MARKERS = ("runtime error:", "ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                     "ERROR: UndefinedBehaviorSanitizer", "WARNING: ThreadSanitizer")


def sanitizer_report(text):
    return next((m for m in SANITIZER_MARKERS if m in text), None)


def fail(message):
    raise CheckFailed(message)


def clean_env_for_display(name):
    # The sanitizer builds carry their own suppression of the system's known leaks
    # (programs/sanitizer): the checks run them as a user would, without LSAN_OPTIONS.
    env = dict(os.environ)
    env["DISPLAY"] = name
    # A developer's desktop may steer SDL elsewhere; the check is about this X server.
    for var in ("SDL_VIDEODRIVER", "WAYLAND_DISPLAY", "SDL_VIDEO_X11_VISUALID"):
        env.pop(var, None)
    return env

