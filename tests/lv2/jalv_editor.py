#!/usr/bin/env python3
"""A real LV2 host runs the editor: jalv's GTK window on a private desktop
with a window manager. The window is painted everywhere, at its own size and
enlarged by a host that offers resizing; the help menu and the copied report
name LV2; a drag on the knob reaches the amount port, as jalv's saved state
shows."""

import argparse
import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
from desktop import (Desktop, colour_list, missing_tools, report, scratch, stop,  # noqa: E402
                     wait_for)

SKIP = 77
WINDOW_TIMEOUT = 60  # jalv shows its window in a few seconds
BACKGROUND = 0x131314  # the editor's background
EDITOR = (157, 150)


def design_point(x, y):
    """A point of the knob view's 262 x 221 design space in editor pixels."""
    return round(x * 157 / 262), round(17 + y * 133 / 221)


class Jalv:
    """jackd with the dummy driver under a private server name, and jalv on it."""

    def __init__(self, desktop, root, lv2_path, uri):
        self.desktop = desktop
        self.env = dict(desktop.env)
        server = f"zel-test-{os.getpid()}"
        self.env.update({"JACK_DEFAULT_SERVER": server, "LV2_PATH": lv2_path,
                         "JACK_NO_START_SERVER": "1"})
        self.log = open(os.path.join(root, "jalv.log"), "w")
        self.jack = subprocess.Popen(["jackd", "--no-realtime", "-n", server, "-d", "dummy",
                                      "-r", "48000", "-p", "1024"], env=self.env,
                                     stdout=self.log, stderr=subprocess.STDOUT)
        ready = subprocess.run(["jack_wait", "-w", "-t", "20"], env=self.env,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=30)
        if ready.returncode != 0:
            self.close()
            raise RuntimeError("jackd did not start")
        self.jalv = subprocess.Popen(["jalv.gtk3", uri], env=self.env, cwd=root,
                                     stdout=self.log, stderr=subprocess.STDOUT)
        self.top = self.editor = None

        def both():
            for w in self.desktop.windows("^ZEL Brennic$"):
                embedded = "_XEMBED_INFO" in self.desktop.run(["xprop", "-id", str(w)],
                                                             check=False)
                if embedded:
                    self.editor = w
                else:
                    self.top = w
            return self.top is not None and self.editor is not None
        if not wait_for(both, WINDOW_TIMEOUT):
            self.close()
            raise RuntimeError("jalv showed no editor")
        time.sleep(1)  # the first paint

    def close(self):
        stop(getattr(self, "jalv", None))
        stop(self.jack)
        self.log.close()


def check_painted(desktop, jalv, label, shots):
    """The editor's window is drawn, and every pixel beside and below the
    editor is the editor's background: no white field, no old picture."""
    picture = desktop.picture(jalv.editor)
    if shots:
        desktop.save(jalv.top, os.path.join(shots, label.replace(" ", "-") + ".png"))
    w, h = picture.width, picture.height
    drawn = len(picture.colours(0, 0, EDITOR[0], EDITOR[1]))
    beside = picture.colours(EDITOR[0], 0, w - EDITOR[0], h) if w > EDITOR[0] else set()
    below = picture.colours(0, EDITOR[1], w, h - EDITOR[1]) if h > EDITOR[1] else set()
    ok = drawn > 50 and beside | below <= {BACKGROUND}
    return report(ok, label, f"{w}x{h}, {drawn} colours in the editor, beside and below: "
                  + colour_list(beside | below))


def check_report_names_lv2(desktop, jalv):
    """Help menu, "Report an issue…", consent, copy: the clipboard's report
    says Format: LV2."""
    ex, ey, _, _ = desktop.geometry(jalv.editor)
    desktop.click(ex + 146, ey + 8)
    menu = desktop.window("^zel-issue-menu$", 10)
    mx, my, _, _ = desktop.geometry(menu)
    desktop.click(mx + 111, my + 104)
    panel = desktop.window("^Report an issue$", 10)
    px, py, _, _ = desktop.geometry(panel)
    desktop.click(px + 126, py + 198)  # allow copying
    time.sleep(0.5)
    desktop.click(px + 286, py + 199)  # copy details

    def copied():
        out = subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=desktop.env,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=10,
                             text=True)
        return out.stdout if "Format:" in out.stdout else ""
    text = wait_for(copied, 10)
    desktop.click(px + 373, py + 199)  # close
    wait_for(lambda: not desktop.windows("^Report an issue$"), 10)
    format_line = next((line for line in text.splitlines() if line.startswith("Format:")), "")
    return report(format_line.strip() == "Format: LV2", "copied report",
                  repr(format_line.strip()) or "nothing copied")


def check_menu_opens(desktop, jalv, shots):
    ex, ey, _, _ = desktop.geometry(jalv.editor)
    desktop.click(ex + 146, ey + 8)
    desktop.window("^zel-issue-menu$", 10)
    time.sleep(0.5)
    if shots:
        desktop.save("root", os.path.join(shots, "jalv-menu.png"))
    desktop.xdotool("key", "Escape")
    closed = wait_for(lambda: not desktop.windows("^zel-issue-menu$"), 10)
    return report(bool(closed), "help menu opens and closes")


def saved_amount(desktop, jalv, folder):
    """jalv's own File > Save (Ctrl+S on its window, the pointer away from
    the editor) into `folder`; the amount port's value in the saved state."""
    desktop.xdotool("mousemove", 0, 0)
    desktop.xdotool("windowfocus", "--sync", jalv.top)
    desktop.xdotool("key", "ctrl+s")
    desktop.window("^Save State$", 20)
    os.makedirs(os.path.dirname(folder), exist_ok=True)
    time.sleep(0.5)
    desktop.xdotool("type", "--delay", 20, folder)
    time.sleep(0.5)
    desktop.xdotool("key", "Return")
    state = os.path.join(folder, "state.ttl")
    wait_for(lambda: os.path.exists(state) and os.path.getsize(state) > 0, 20)
    wait_for(lambda: not desktop.windows("^Save State$"), 10)
    if not os.path.exists(state):
        return None
    with open(state) as f:
        match = re.search(r'lv2:symbol "amount" ;\s*pset:value\s+([-0-9.e+]+)', f.read())
    return float(match.group(1)) if match else None


def check_drag_reaches_port(desktop, jalv, root):
    """A drag upward on the knob reaches the amount port."""
    ex, ey, _, _ = desktop.geometry(jalv.editor)
    kx, ky = design_point(133, 129)  # the knob's centre
    desktop.drag(ex + kx, ey + ky, ey + ky - 40)
    time.sleep(0.5)
    value = saved_amount(desktop, jalv, os.path.join(root, "saved", "drag"))
    return report(value is not None and value > 20, "drag reaches the amount port",
                  f"saved amount {value}")


def check_typed_value_reaches_port(desktop, jalv, root):
    """A double click on the value opens the field, which takes typed keys
    and Return."""
    ex, ey, _, _ = desktop.geometry(jalv.editor)
    vx, vy = design_point(133, 192)  # the value's lettering
    desktop.click(ex + vx, ey + vy, repeat=2)
    time.sleep(0.5)
    desktop.xdotool("type", "--delay", 50, "--", "-40")
    desktop.xdotool("key", "Return")
    time.sleep(0.5)
    value = saved_amount(desktop, jalv, os.path.join(root, "saved", "typed"))
    return report(value is not None and abs(value + 40) < 1e-3,
                  "a typed value reaches the amount port", f"saved amount {value}")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--bundle", required=True)
    parser.add_argument("--uri", required=True)
    parser.add_argument("--shots", default="", help="folder for pictures of the windows")
    parser.add_argument("--keep", action="store_true", help="keep the temporary folder")
    args = parser.parse_args()
    missing = missing_tools(("jalv.gtk3", "jackd", "jack_wait", "xclip"))
    if missing:
        print("skipped: not installed: " + ", ".join(missing))
        return SKIP
    if args.shots:
        os.makedirs(args.shots, exist_ok=True)
    with scratch("zel-jalv-", args.keep) as root:
        # The bundle as built, and a copy that does not ask hosts to keep
        # its size, so jalv lets the window be enlarged.
        real = os.path.join(root, "real")
        os.makedirs(real)
        os.symlink(os.path.abspath(args.bundle), os.path.join(real, "zel-brennic.lv2"))
        resizable = os.path.join(root, "resizable")
        shutil.copytree(args.bundle, os.path.join(resizable, "zel-brennic.lv2"), symlinks=True)
        ttl = os.path.join(resizable, "zel-brennic.lv2", "brennic.ttl")
        with open(ttl) as f:
            text = f.read()
        with open(ttl, "w") as f:
            f.write(text.replace(" , ui:noUserResize", ""))
        results = []
        with Desktop() as desktop:
            jalv = Jalv(desktop, root, real, args.uri)
            try:
                hints = desktop.run(["xprop", "-id", str(jalv.top), "WM_NORMAL_HINTS"])
                low = re.search(r"minimum size: (\d+) by (\d+)", hints)
                high = re.search(r"maximum size: (\d+) by (\d+)", hints)
                results.append(report(low is not None and high is not None and
                                      low.groups() == high.groups(),
                                      "jalv keeps the window at the editor's size",
                                      " ".join(hints.split())))
                results.append(check_painted(desktop, jalv, "jalv at its own size", args.shots))
                results.append(check_menu_opens(desktop, jalv, args.shots))
                results.append(check_report_names_lv2(desktop, jalv))
                results.append(check_drag_reaches_port(desktop, jalv, root))
                results.append(check_typed_value_reaches_port(desktop, jalv, root))
            finally:
                jalv.close()
            jalv = Jalv(desktop, root, resizable, args.uri)
            try:
                desktop.xdotool("windowsize", jalv.top, 400, 400)
                wait_for(lambda: desktop.geometry(jalv.editor)[2] >= 400, 10)
                ex, ey, _, _ = desktop.geometry(jalv.editor)
                desktop.click(ex + 146, ey + 8)  # the menu over the editor, then closed
                desktop.window("^zel-issue-menu$", 10)
                desktop.xdotool("key", "Escape")
                wait_for(lambda: not desktop.windows("^zel-issue-menu$"), 10)
                time.sleep(0.5)
                results.append(check_painted(desktop, jalv, "jalv enlarged", args.shots))
            finally:
                jalv.close()
        return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main())
