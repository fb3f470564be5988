"""A private X desktop for tests that drive real hosts: Xvfb with a window
manager (openbox, as a user's desktop has one), input through xdotool,
window pictures through xwd, and waits with stated bounds."""

import contextlib
import os
import re
import shutil
import struct
import subprocess
import tempfile
import time

TOOLS = ("Xvfb", "openbox", "xdotool", "xwd", "xprop", "xwininfo")
START_TIMEOUT = 20  # Xvfb and the window manager start in well under a second


def missing_tools(extra=()):
    return [t for t in TOOLS + tuple(extra) if shutil.which(t) is None]


def report(ok, label, detail=""):
    """Prints one check's verdict and returns it."""
    print(f"{label}: {'ok' if ok else 'FAILED'}{', ' + detail if detail else ''}", flush=True)
    return ok


def colour_list(colours, most=4):
    """A few colours as #rrggbb, and how many there are."""
    shown = ", ".join(f"#{c:06x}" for c in sorted(colours)[:most])
    return f"{len(colours)} colour(s)" + (f": {shown}" if shown else "") + \
        (", ..." if len(colours) > most else "")


def stop(process, timeout=10):
    """Ends a process started by the test: asked first, then killed."""
    if process is not None and process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


@contextlib.contextmanager
def scratch(prefix, keep):
    """A temporary folder, removed afterwards unless asked to keep it."""
    root = tempfile.mkdtemp(prefix=prefix)
    try:
        yield root
    finally:
        if keep:
            print("kept " + root)
        else:
            shutil.rmtree(root, ignore_errors=True)


def wait_for(predicate, timeout, step=0.1):
    """Calls `predicate` until it answers something true or `timeout`
    seconds have passed; returns its last answer."""
    end = time.monotonic() + timeout
    while True:
        answer = predicate()
        if answer or time.monotonic() >= end:
            return answer
        time.sleep(step)


class Picture:
    """Pixels of a window as 0xRRGGBB, read from xwd's ZPixmap output."""

    def __init__(self, data):
        header = struct.unpack(">25I", data[:100])
        header_size, _, pixmap_format, depth, width, height = header[:6]
        byte_order, bits_per_pixel, bytes_per_line = header[7], header[11], header[12]
        ncolors = header[19]
        if pixmap_format != 2 or bits_per_pixel != 32 or depth < 24:
            raise ValueError("xwd: expected a 24-bit ZPixmap")
        self.width, self.height = width, height
        self._rows = data[header_size + 12 * ncolors:]
        self._stride = bytes_per_line
        self._order = "<" if byte_order == 0 else ">"

    def at(self, x, y):
        return struct.unpack_from(self._order + "I", self._rows,
                                  y * self._stride + 4 * x)[0] & 0xFFFFFF

    def colours(self, x0, y0, w, h):
        """The distinct colours of a rectangle."""
        seen = set()
        for y in range(max(y0, 0), min(y0 + h, self.height)):
            for x in range(max(x0, 0), min(x0 + w, self.width)):
                seen.add(self.at(x, y))
        return seen


class Desktop:
    """Xvfb on a free display with openbox on it; ends both on exit."""

    def __init__(self, width=1600, height=1000):
        self.size = (width, height)
        self._processes = []
        self.display = None
        self.env = dict(os.environ)

    def __enter__(self):
        fd_file = tempfile.TemporaryFile()
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(fd_file.fileno()), "-screen", "0",
             f"{self.size[0]}x{self.size[1]}x24", "-nolisten", "tcp"],
            pass_fds=(fd_file.fileno(),), stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        self._processes.append(xvfb)

        def number():
            fd_file.seek(0)
            text = fd_file.read().decode()
            return text.strip() if text.endswith("\n") else ""
        shown = wait_for(number, START_TIMEOUT)
        if not shown:
            self.__exit__(None, None, None)
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + shown
        self.env["DISPLAY"] = self.display
        wm = subprocess.Popen(["openbox", "--sm-disable"], env=self.env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self._processes.append(wm)
        if not wait_for(lambda: self._has_window_manager(), START_TIMEOUT):
            self.__exit__(None, None, None)
            raise RuntimeError("openbox did not start")
        return self

    def __exit__(self, *exc):
        for p in reversed(self._processes):
            stop(p)
        self._processes.clear()

    def _has_window_manager(self):
        out = self.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], check=False)
        return "window id" in out

    def run(self, command, timeout=30, check=True):
        out = subprocess.run(command, env=self.env, timeout=timeout, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, text=True, errors="replace")
        if check and out.returncode != 0:
            raise RuntimeError(f"{' '.join(command)}: {out.stdout.strip()}")
        return out.stdout

    def xdotool(self, *args):
        return self.run(["xdotool"] + [str(a) for a in args])

    def windows(self, pattern):
        """Ids of the windows whose name matches the regular expression."""
        out = subprocess.run(["xdotool", "search", "--name", pattern], env=self.env, timeout=30,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        return [int(w) for w in out.stdout.split() if w.isdigit()]

    def window(self, pattern, timeout):
        found = wait_for(lambda: self.windows(pattern), timeout)
        if not found:
            raise RuntimeError(f"no window named like {pattern!r} after {timeout} s")
        return found[0]

    def geometry(self, window):
        """(x, y, width, height) of a window on the screen."""
        out = self.run(["xwininfo", "-id", str(window)])
        values = {}
        for key, name in (("x", "Absolute upper-left X"), ("y", "Absolute upper-left Y"),
                          ("w", "Width"), ("h", "Height")):
            values[key] = int(re.search(name + r":\s+(-?\d+)", out).group(1))
        return values["x"], values["y"], values["w"], values["h"]

    def _xwd(self, window):
        which = ["-root"] if window == "root" else ["-id", str(window)]
        return subprocess.run(["xwd", "-silent"] + which, env=self.env,
                              stdout=subprocess.PIPE, check=True, timeout=30).stdout

    def picture(self, window):
        """The pixels of a window, or of the screen for "root"."""
        return Picture(self._xwd(window))

    def save(self, window, path):
        """Saves a window's picture as PNG when a converter is at hand (for
        looking at by hand; tests never need it)."""
        convert = shutil.which("convert")
        if convert is None:
            return
        subprocess.run([convert, "xwd:-", path], input=self._xwd(window), check=False,
                       timeout=30)

    def drag(self, x, y0, y1, steps=12, pause=0.08):
        """A press at (x, y0) of the screen, motion in steps, a release."""
        self.xdotool("mousemove", x, y0)
        time.sleep(pause)
        self.xdotool("mousedown", 1)
        for i in range(1, steps + 1):
            time.sleep(pause)
            self.xdotool("mousemove", x, round(y0 + (y1 - y0) * i / steps))
        time.sleep(pause)
        self.xdotool("mouseup", 1)

    def click(self, x, y, repeat=1):
        self.xdotool("mousemove", x, y)
        self.xdotool("click", "--repeat", repeat, "--delay", 80, 1)
