#!/usr/bin/env python3
"""A real host's GUI runs the VST 3 editor: Ardour on a private desktop with
a window manager opens the plug-in's window (wider than the editor, for its
toolbar), and xdotool drags the knob. The window beside the editor shows the
editor's background; with the transport rolling, a drag in Touch and in
Write mode leaves automation events in the saved session; a drag without
automation leaves the host's value, its parameter value and the plug-in's
state at the same amount."""

import argparse
import base64
import os
import re
import struct
import subprocess
import sys
import time
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "common"))
from ardour_bounce import LUA, SCANNER, Host  # noqa: E402
from desktop import (Desktop, colour_list, missing_tools, report, scratch, stop,  # noqa: E402
                     wait_for)

SKIP = 77
GUI = "ardour"
START_TIMEOUT = 180  # Ardour starts, scans and loads a session in 10 to 30 s
SAVE_TIMEOUT = 30
ROLL_SECONDS = 2  # the transport rolls this long before the drag
BACKGROUND = 0x131314  # the editor's background
EDITOR = (157, 150)

# The engine the GUI starts at once: the dummy backend of the session.
ENGINE = """    <AudioMIDISetup>
      <EngineStates>
        <State backend="None (Dummy)" driver="Normal Speed" device="Silence" input-device=""
          output-device="" sample-rate="48000" buffer-size="1024" n-periods="0"
          input-latency="0" output-latency="0" lm-input="" lm-output="" active="1"
          use-buffered-io="0" midi-option="1 in, 1 out, Silence" lru="1">
          <MIDIDevices/>
        </State>
      </EngineStates>
    </AudioMIDISetup>
"""

LUA_SESSION = """
AudioEngine:set_backend("None (Dummy)", "", "")
local s = create_session("{dir}", "s", 48000)
assert(s, "no session")
local tracks = s:new_audio_track(2, 2, nil, 1, "voice",
    ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
local t = tracks:front()
local p = ARDOUR.LuaAPI.new_plugin(s, "ZEL Brennic", ARDOUR.PluginType.VST3, "")
assert(not p:isnil(), "plug-in not found")
assert(t:add_processor_by_index(p, 0, nil, true) == 0, "plug-in not inserted")
local ac = p:to_insert():to_automatable():automation_control(
    Evoral.Parameter(ARDOUR.AutomationType.PluginAutomation, 0, 0), false)
assert(not ac:isnil(), "no automation control for the amount")
ac:set_automation_state(ARDOUR.AutoState.{state})
s:save_state("", false, false, false, false, false)
close_session()
print("session saved")
"""


# Ardour never restores Write mode from a session, so a GUI hook of its own
# Lua scripting switches the amount to Write when the transport starts.
WRITE_HOOK = """return function (signal, ref, ...)
  if not Session:transport_rolling () then return end
  for r in Session:get_routes ():iter () do
    local i = 0
    while true do
      local p = r:nth_plugin (i)
      if p:isnil () then break end
      if p:display_name () == "ZEL Brennic" then
        local ac = p:to_insert ():to_automatable ():automation_control (
          Evoral.Parameter (ARDOUR.AutomationType.PluginAutomation, 0, 0), false)
        if not ac:isnil () then ac:set_automation_state (ARDOUR.AutoState.Write) end
      end
      i = i + 1
    end
  end
end
"""
SIGNALS = 49  # Ardour 7.3's hook signals; the transport's is number 14
TRANSPORT_STATE_CHANGE = 14


def write_hook(config_dir):
    """The user's UI scripts file with the hook above."""
    state = ("s = {} s['n'] = \"zel write mode\" s['s'] = \"\" s['f'] = "
             + '"' + WRITE_HOOK.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n")
             + '" s[\'a\'] = {} ')
    signals = ["0"] * SIGNALS
    signals[SIGNALS - 1 - TRANSPORT_STATE_CHANGE] = "1"
    content = base64.b64encode(state.encode()).decode()
    with open(os.path.join(config_dir, "ui_scripts"), "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<UIScripts>\n  <ActionHooks>\n'
                f'    <LuaCallback lua="Lua 5.3" id="900001" name="zel write mode" '
                f'signals="{"".join(signals)}">{content}</LuaCallback>\n'
                '  </ActionHooks>\n</UIScripts>\n')


def design_point(x, y):
    """A point of the knob view's 262 x 221 design space in editor pixels."""
    return round(x * 157 / 262), round(17 + y * 133 / 221)


def make_session(host, name, state):
    directory = os.path.join(host.root, name)
    script = os.path.join(host.root, name + ".lua")
    with open(script, "w") as f:
        f.write(LUA_SESSION.format(dir=directory, state=state))
    out = host.run([LUA, script], 60)
    if "session saved" not in out.stdout:
        raise RuntimeError(f"{name}: ardour7-lua failed:\n{out.stdout}")
    # The plug-in's window is shown when the session opens.
    session_file = os.path.join(directory, "s.ardour")
    tree = ET.parse(session_file)
    root = tree.getroot()
    route, processor = next((r.get("id"), p.get("id")) for r in root.iter("Route")
                            for p in r.iter("Processor") if p.get("type") == "vst3")
    extra = root.find("Extra")
    if extra is None:
        extra = ET.SubElement(root, "Extra")
    ui = extra.find("UI")
    if ui is None:
        ui = ET.SubElement(extra, "UI")
    ET.SubElement(ui, "Window", {"name": f"P-{route}-{processor}", "visible": "1",
                                 "x-off": "600", "y-off": "100", "x-size": "0", "y-size": "0",
                                 "custom-ui": "1"})
    tree.write(session_file, encoding="UTF-8", xml_declaration=True)
    return session_file


def amount_state(processor):
    """The automation list's events of the amount and the saved values of
    the plug-in's amount: host control, parameter and plug-in state."""
    events = []
    for lst in processor.iter("AutomationList"):
        if lst.get("automation-id") == "parameter-0":
            node = lst.find("events")
            text = node.text if node is not None and node.text else ""
            events = [float(line.split()[1]) for line in text.strip().splitlines() if line]
    control = next((float(c.get("value")) for c in processor.iter("Controllable")
                    if c.get("parameter") == "0"), None)
    vst3 = processor.find("vst3")
    port = next((float(p.get("value")) for p in vst3.iter("Port") if p.get("id") == "1"), None)
    chunk = base64.b64decode(vst3.find("chunk").text)
    at = chunk.find(b"ZEB1")
    normalised = struct.unpack_from("<d", chunk, at + 12)[0] if at >= 0 else None
    plugin = None if normalised is None else normalised * 200 - 100
    return events, control, port, plugin


class Gui:
    """Ardour's GUI on the desktop with one session open."""

    def __init__(self, desktop, host, session_file, log):
        self.desktop = desktop
        env = dict(host.env)
        env["DISPLAY"] = desktop.display
        self.process = subprocess.Popen([GUI, session_file], env=env, cwd=host.root,
                                        stdout=log, stderr=subprocess.STDOUT)
        self.window = desktop.window(r"ZEL Brennic \(by ", START_TIMEOUT)
        self.main = desktop.window(r"s - Ardour$", 60)

        def editor():
            for w in desktop.windows("^ZEL Brennic$"):
                if "_XEMBED_INFO" in desktop.run(["xprop", "-id", str(w)], check=False):
                    return w
            return None
        self.editor = wait_for(editor, 60)
        if self.editor is None:
            raise RuntimeError("the plug-in's window holds no editor")
        time.sleep(2)  # the first paint and the host's own set-up

    def transport(self):
        """Space on the main window starts or stops the transport."""
        self.desktop.xdotool("windowactivate", "--sync", self.main)
        time.sleep(0.3)
        self.desktop.xdotool("key", "space")

    def save(self, session_file):
        before = os.path.getmtime(session_file)
        self.desktop.xdotool("windowactivate", "--sync", self.main)
        time.sleep(0.3)
        self.desktop.xdotool("key", "ctrl+s")
        if not wait_for(lambda: os.path.getmtime(session_file) > before, SAVE_TIMEOUT):
            raise RuntimeError("the session was not saved")
        time.sleep(0.5)

    def drag(self):
        x, y, _, _ = self.desktop.geometry(self.editor)
        kx, ky = design_point(133, 129)  # the knob's centre
        self.desktop.drag(x + kx, y + ky, y + ky - 40, steps=16, pause=0.1)
        time.sleep(0.5)

    def type_value(self, text):
        """A double click on the value opens the field; the text and Return
        go to it, through no key forwarding of the host."""
        # From the main window, as a user comes back to the plug-in's: the
        # window manager and the host answer the click by focusing their own.
        self.desktop.xdotool("windowactivate", "--sync", self.main)
        time.sleep(0.5)
        x, y, _, _ = self.desktop.geometry(self.editor)
        vx, vy = design_point(133, 192)  # the value's lettering
        self.desktop.click(x + vx, y + vy, repeat=2)
        time.sleep(0.5)
        self.desktop.xdotool("type", "--delay", 50, "--", text)
        self.desktop.xdotool("key", "Return")
        time.sleep(0.5)

    def close(self):
        stop(self.process, 20)


def run_case(desktop, host, name, state, shots, log):
    config_dir = os.path.join(host.env["XDG_CONFIG_HOME"], "ardour7")
    hook = os.path.join(config_dir, "ui_scripts")
    if os.path.exists(hook):
        os.remove(hook)
    if state == "Write":
        write_hook(config_dir)
    session_file = make_session(host, name, "Off" if state == "Write" else state)
    gui = Gui(desktop, host, session_file, log)
    results = []
    try:
        if name == "touch":
            # The plug-in's window at its toolbar's width: the editor's
            # window covers it all and paints beside the editor.
            picture = desktop.picture(gui.editor)
            _, _, ww, wh = desktop.geometry(gui.window)
            if shots:
                desktop.save(gui.window, os.path.join(shots, "ardour-window.png"))
            beside = picture.colours(EDITOR[0], 0, picture.width - EDITOR[0], picture.height)
            results.append(report(
                picture.width >= ww and picture.width > EDITOR[0] and beside == {BACKGROUND},
                "plug-in window painted beside the editor",
                f"window {ww}x{wh}, editor's window {picture.width}x{picture.height}, beside: "
                + colour_list(beside)))
        rolling = state in ("Touch", "Write")
        if rolling:
            gui.transport()
            time.sleep(ROLL_SECONDS)
        gui.drag()
        if rolling:
            gui.transport()
            time.sleep(1)
        gui.save(session_file)
        if shots and rolling:
            desktop.save(gui.main, os.path.join(shots, f"ardour-{name}-lane.png"))
    finally:
        gui.close()
    processor = next(p for p in ET.parse(session_file).getroot().iter("Processor")
                     if p.get("type") == "vst3")
    events, control, port, plugin = amount_state(processor)
    if rolling:
        moved = [v for v in events if abs(v) > 20]
        results.append(report(len(moved) >= 2, f"{state} mode records the drag",
                              f"{len(events)} events, {len(moved)} away from Auto, "
                              f"largest {max(events, key=abs) if events else None}"))
    else:
        results.append(report(same(control, port, plugin) and control > 20,
                              "after a drag host and plug-in hold the same amount",
                              f"control {control}, parameter {port}, plug-in {plugin}"))
        results.append(typed(desktop, host, session_file, log))
    return all(results)


def same(control, port, plugin):
    return None not in (control, port, plugin) and abs(control - port) < 1e-3 and \
        abs(control - plugin) < 1e-3


def typed(desktop, host, session_file, log):
    """The value field in Ardour's window takes typed text."""
    gui = Gui(desktop, host, session_file, log)
    try:
        gui.type_value("-30")
        gui.save(session_file)
    finally:
        gui.close()
    processor = next(p for p in ET.parse(session_file).getroot().iter("Processor")
                     if p.get("type") == "vst3")
    _, control, port, plugin = amount_state(processor)
    return report(same(control, port, plugin) and control is not None and
                  abs(control + 30) < 1e-3, "a typed value reaches host and plug-in",
                  f"control {control}, parameter {port}, plug-in {plugin}")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--vst3", required=True)
    parser.add_argument("--shots", default="", help="folder for pictures of the windows")
    parser.add_argument("--keep", action="store_true", help="keep the temporary folder")
    args = parser.parse_args()
    missing = missing_tools((GUI, LUA))
    if not os.path.exists(SCANNER):
        missing.append(SCANNER)
    if missing:
        print("skipped: not installed: " + ", ".join(missing))
        return SKIP
    if args.shots:
        os.makedirs(args.shots, exist_ok=True)
    with scratch("zel-ardour-gui-", args.keep) as root:
        host = Host(root, args.vst3, None)
        config_dir = os.path.join(host.env["XDG_CONFIG_HOME"], "ardour7")
        config = os.path.join(config_dir, "config")
        with open(config) as f:
            text = f.read()
        with open(config, "w") as f:
            f.write(text.replace("  </Config>\n", "  </Config>\n  <Extra>\n" + ENGINE +
                                 "  </Extra>\n"))
        # Not a first start: no welcome wizard.
        open(os.path.join(config_dir, ".a7"), "w").close()
        results = []
        with open(os.path.join(root, "ardour.log"), "w") as log, Desktop() as desktop:
            for name, state in (("touch", "Touch"), ("write", "Write"), ("manual", "Off")):
                try:
                    results.append(run_case(desktop, host, name, state, args.shots, log))
                except (RuntimeError, subprocess.SubprocessError, OSError, ValueError) as e:
                    results.append(report(False, name, str(e)))
        return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main())
