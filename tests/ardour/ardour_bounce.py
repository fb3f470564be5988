#!/usr/bin/env python3
"""A real host renders both bundles: Ardour's headless tools build a session
with the plug-in on a track, bounce it, and the bounce must equal
`brennic render` of the same input, sample for sample."""

import argparse
import array
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

SKIP = 77
RATE = 48000
SUPERCLOCK = 282240000  # Ardour's time unit per second
LUA = "ardour7-lua"
EXPORT = "ardour7-export"
SCANNER = "/usr/lib/ardour7/ardour-vst3-scanner"
EXPORT_TIMEOUT = 60  # a bounce takes a few seconds; a stalled one never ends
OLD_TIME = 946684800  # bundles older than any cache the test writes


def read_wav(path):
    """Returns (channels, interleaved float samples) of a PCM or float WAV."""
    with open(path, "rb") as f:
        data = f.read()
    if data[0:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError(f"{path}: not a WAV file")
    pos, fmt, body = 12, None, None
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack_from("<I", data, pos + 4)[0]
        if cid == b"fmt ":
            fmt = struct.unpack_from("<HHIIHH", data, pos + 8)
            if fmt[0] == 0xFFFE:
                fmt = (struct.unpack_from("<H", data, pos + 8 + 24)[0],) + fmt[1:]
        elif cid == b"data":
            body = data[pos + 8:pos + 8 + size]
        pos += 8 + size + (size & 1)
    tag, channels, _, _, _, bits = fmt
    if tag == 3 and bits == 32:
        samples = array.array("f", body)
    elif tag == 1 and bits == 24:
        ints = [int.from_bytes(body[i:i + 3], "little", signed=True)
                for i in range(0, len(body) - 2, 3)]
        samples = array.array("f", [v / 8388608.0 for v in ints])
    elif tag == 1 and bits == 16:
        samples = array.array("f", [v / 32768.0 for v in array.array("h", body)])
    else:
        raise ValueError(f"{path}: unsupported WAV format {tag}/{bits}")
    return channels, samples


def write_wav(path, channels, samples):
    """Writes 32-bit float interleaved samples."""
    body = array.array("f", samples).tobytes()
    fmt = struct.pack("<HHIIHH", 3, channels, RATE, RATE * 4 * channels, 4 * channels, 32)
    fact = struct.pack("<I", len(samples) // channels)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 24 + 12 + 8 + len(body)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", 16) + fmt)
        f.write(b"fact" + struct.pack("<I", 4) + fact)
        f.write(b"data" + struct.pack("<I", len(body)) + body)


class Host:
    """Ardour's headless tools with a private home, config and plug-in cache."""

    def __init__(self, root, vst3, lv2):
        self.root = root
        home = os.path.join(root, "home")
        self.env = dict(os.environ)
        self.env.update({
            "HOME": home,
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_CACHE_HOME": os.path.join(home, ".cache"),
            "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
            "LV2_PATH": os.path.join(home, ".lv2"),
            "VST3_PATH": os.path.join(home, ".vst3"),
        })
        self.env.pop("DISPLAY", None)
        # Ardour 7.3's AVX-512 buffer routines store 4 or 8 floats at once
        # before they look at how many are left, past the end of a short
        # buffer: the exporter corrupts its heap and aborts ("double free or
        # corruption") on processors that have AVX-512. With no FPU flags it
        # keeps to its plain routines, which add the same floats.
        self.env["ARDOUR_FPU_FLAGS"] = "0"
        config = os.path.join(home, ".config", "ardour7")
        os.makedirs(config)
        # The dummy backend is hidden unless the config shows it; denormals
        # are kept, as the renderer keeps them.
        with open(os.path.join(config, "config"), "w") as f:
            f.write('<?xml version="1.0" encoding="UTF-8"?>\n<Ardour>\n  <Config>\n'
                    '    <Option name="hide-dummy-backend" value="0"/>\n'
                    '    <Option name="denormal-model" value="DenormalNone"/>\n'
                    '  </Config>\n</Ardour>\n')
        scripts = os.path.join(config, "scripts")
        os.makedirs(scripts)
        with open(os.path.join(scripts, "zel_frame_counter.lua"), "w") as f:
            f.write(FRAME_COUNTER)
        self.bundles = {}
        for kind, src, folder in (("VST3", vst3, ".vst3"), ("LV2", lv2, ".lv2")):
            if src and os.path.isdir(src):
                dst = os.path.join(home, folder, os.path.basename(src.rstrip("/")))
                shutil.copytree(src, dst, symlinks=True)
                age(dst)
                self.bundles[kind] = dst
        if "VST3" in self.bundles:
            # The headless tools read the scanner's cache only; it is valid
            # while the bundle is older than it.
            scan = self.run(["env", "LD_LIBRARY_PATH=/usr/lib/ardour7", SCANNER, "-f",
                             self.bundles["VST3"]], 60)
            cache = os.path.join(home, ".cache", "ardour7", "vst")
            if "Found Plugin" not in scan.stdout or not any(
                    f.endswith(".v3i") for f in os.listdir(cache)):
                raise RuntimeError(f"the VST 3 scanner left no cache:\n{scan.stdout}")

    def run(self, command, timeout):
        return subprocess.run(command, env=self.env, cwd=self.root, timeout=timeout,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                              errors="replace", check=False)


def age(path):
    for dirpath, dirnames, filenames in os.walk(path):
        for name in dirnames + filenames:
            os.utime(os.path.join(dirpath, name), (OLD_TIME, OLD_TIME), follow_symlinks=False)
    os.utime(path, (OLD_TIME, OLD_TIME))


# A processor that passes its inputs and adds one channel holding how many
# frames it has run since it was set up: placed behind the plug-in, the added
# channel of the same bounce tells how long the host ran the chain before each
# frame.
FRAME_COUNTER = """
ardour { ["type"] = "dsp", name = "ZEL Frame Counter", category = "Utility",
    license = "MIT", author = "Zelvane", description = "adds a channel of frames run since set-up" }
function dsp_ioconfig ()
    return { { audio_in = 1, audio_out = 2 }, { audio_in = 2, audio_out = 3 } }
end
local count = 0
function dsp_init (rate) count = 0 end
function dsp_run (ins, outs, n_samples)
    for c = 1, #ins do
        if ins[c] ~= outs[c] then ARDOUR.DSP.copy_vector (outs[c], ins[c], n_samples) end
    end
    local o = outs[#outs]:array()
    for i = 1, n_samples do o[i] = count + i - 1 end
    count = count + n_samples
end
"""

# One track of {ch} channels into a master of {ch} + 1, the plug-ins keeping
# {ch} channels and the frame counter adding the last. The master's outputs
# stay unconnected: connected to the dummy backend's playback ports, their
# latency enters the pre-roll and the export's alignment, and the host has
# counted it 16 frames apart from one export of the same session to the next,
# moving the plug-in's lead-in and the bounce against each other. The track is
# wired here: the host's own wiring of a new track runs on a thread of its own
# and is lost when the session is saved before that thread got to it, leaving
# a track that reaches nothing and a silent bounce.
LUA_SESSION = """
AudioEngine:set_backend("None (Dummy)", "", "")
local s = create_session("{dir}", "s", {rate})
assert(s, "no session")
ARDOUR.config():set_input_auto_connect(ARDOUR.AutoConnectOption.ManualConnect)
ARDOUR.config():set_output_auto_connect(ARDOUR.AutoConnectOption.ManualConnect)
local audio = ARDOUR.DataType("audio")
local m = s:master_out()
while m:n_inputs():n_audio() < {ch} + 1 do
    m:input():add_port("", nil, audio)
    m:output():add_port("", nil, audio)
end
local tracks = s:new_audio_track({ch}, {ch} + 1, nil, 1, "voice",
    ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, false)
local t = tracks:front()
for i = 0, {ch} do
    local into = m:input():audio(i):name()
    assert(t:output():audio(i):connect(into) == 0, "track not wired to " .. into)
end
local inserts = {{}}
{insert}
t:set_strict_io(false)
for _, p in ipairs(inserts) do
    local keep = ARDOUR.ChanCount(audio, {ch})
    assert(t:customize_plugin_insert(p, 1, keep, ARDOUR.ChanCount(audio, 0)),
        "plug-in not set to {ch} channel(s)")
end
local counter = ARDOUR.LuaAPI.new_plugin(s, "ZEL Frame Counter", ARDOUR.PluginType.Lua, "")
assert(t:add_processor_by_index(counter, #inserts, nil, true) == 0, "frame counter not inserted")
assert(counter:to_insert():output_streams():n_audio() == {ch} + 1,
    "the frame counter adds no channel")
t:panner_shell():set_bypassed(true)
m:panner_shell():set_bypassed(true)
m:output():disconnect_all(nil)
for i = 0, {ch} do
    local into = m:input():audio(i):name()
    assert(t:output():audio(i):connected_to(into), "track not wired to " .. into)
end
s:save_state("", false, false, false, false, false)
close_session()
print("session saved")
"""

LUA_INSERT = """
p = ARDOUR.LuaAPI.new_plugin(s, "{name}", ARDOUR.PluginType.{kind}, "")
assert(not p:isnil(), "plug-in {name} not found")
assert(t:add_processor_by_index(p, {index}, nil, true) == 0, "plug-in not inserted")
table.insert(inserts, p)
print("latency", p:signal_latency())
"""

LUA_AMOUNT = """
assert(ARDOUR.LuaAPI.set_processor_param(p, 0, {amount}), "amount not set")
"""


def make_session(host, name, channels, plugins, sources, frames):
    """Builds session `name` with one track of `channels`, the plug-ins
    (kind, name, amount or None) in order and the frame counter behind them,
    and one region of the mono `sources`; returns its folder and the plug-ins'
    latency."""
    directory = os.path.join(host.root, name)
    shutil.rmtree(directory, ignore_errors=True)
    insert = ""
    for index, (kind, pname, amount) in enumerate(plugins):
        insert += LUA_INSERT.format(name=pname, kind=kind, index=index)
        if amount is not None:
            insert += LUA_AMOUNT.format(amount=amount)
    script = os.path.join(host.root, name + ".lua")
    with open(script, "w") as f:
        f.write(LUA_SESSION.format(dir=directory, rate=RATE, ch=channels, insert=insert))
    out = host.run([LUA, script], 60)
    if "session saved" not in out.stdout:
        raise RuntimeError(f"{name}: ardour7-lua failed:\n{out.stdout}")
    latency = sum(int(line.split()[1]) for line in out.stdout.splitlines()
                  if line.startswith("latency "))
    interchange = os.path.join(directory, "interchange")
    audiofiles = os.path.join(interchange, os.listdir(interchange)[0], "audiofiles")
    session_file = os.path.join(directory, "s.ardour")
    tree = ET.parse(session_file)
    root = tree.getroot()
    next_id = int(root.get("id-counter")) + 1000
    source_ids = []
    xml_sources = root.find("Sources")
    for i, samples in enumerate(sources):
        file_name = f"voice-{i}.wav"
        write_wav(os.path.join(audiofiles, file_name), 1, samples)
        ET.SubElement(xml_sources, "Source", {
            "name": file_name, "type": "audio", "flags": "", "id": str(next_id),
            "captured-for": "", "origin": "", "gain": "1"})
        source_ids.append(next_id)
        next_id += 1
    end = f"a{frames * (SUPERCLOCK // RATE)}"
    region = {
        "name": "voice", "muted": "0", "opaque": "1", "locked": "0", "video-locked": "0",
        "automatic": "0", "whole-file": "0", "import": "0", "external": "0",
        "sync-marked": "0", "left-of-split": "0", "right-of-split": "0", "hidden": "0",
        "position-locked": "0", "valid-transients": "0", "start": "a0", "length": end + "@a0",
        "position": "a0", "sync-position": "a0", "ancestral-start": "a0",
        "ancestral-length": "a0@a0", "stretch": "1", "shift": "1", "layering-index": "0",
        "envelope-active": "0", "default-fade-in": "0", "default-fade-out": "0",
        "fade-in-active": "0", "fade-out-active": "0", "scale-amplitude": "1",
        "channels": str(len(sources)), "id": str(next_id), "type": "audio",
        "first-edit": "nothing"}
    next_id += 1
    for i, sid in enumerate(source_ids):
        region[f"source-{i}"] = str(sid)
        region[f"master-source-{i}"] = str(sid)
    playlist = root.find("Playlists").find("Playlist")
    ET.SubElement(playlist, "Region", region)
    locations = root.find("Locations")
    ET.SubElement(locations, "Location", {
        "id": str(next_id), "name": "session", "start": "a0", "end": end,
        "flags": "IsSessionRange", "locked": "0", "timestamp": "0", "cue": "0"})
    root.set("id-counter", str(next_id + 1000))
    tree.write(session_file, encoding="UTF-8", xml_declaration=True)
    return directory, latency


def bounce(host, directory, name):
    """Exports the session's range in float."""
    out_file = os.path.join(host.root, name + ".wav")
    # An export that crashed or stalled (never one that differed) is run once more.
    for attempt in range(2):
        try:
            out = host.run([EXPORT, "-b", "float", "-o", out_file, directory, "s"],
                           EXPORT_TIMEOUT)
        except subprocess.TimeoutExpired:
            print(f"{name}: ardour7-export timed out (attempt {attempt + 1})")
            continue
        if out.returncode == 0 and os.path.exists(out_file):
            return read_wav(out_file)
        print(f"{name}: ardour7-export failed (attempt {attempt + 1}):\n{out.stdout}")
    raise RuntimeError(f"{name}: no bounce")


def speech(tools, root):
    """The test voice as two planes: espeak-ng's speech through the demo mix
    (breaths, a thump, sibilance, rumble), and a delayed, quieter copy."""
    spoken = os.path.join(root, "spoken.wav")
    mix = os.path.join(root, "mix.wav")
    subprocess.run(["espeak-ng", "-s", "150", "-w", spoken,
                    "Seven sisters sang softly, then stopped."], check=True)
    subprocess.run([os.path.join(tools, "brennic-demo-mix"), mix, spoken], check=True)
    _, left = read_wav(mix)
    delay = RATE // 20
    right = array.array("f", [0.0] * delay) + array.array("f", [0.7 * x for x in left[:-delay]])
    return [left, right]


def render(brennic, root, channels, amount, lead):
    """`brennic render` of the voice behind `lead` frames of silence, the
    silence cut off again."""
    _, left = read_wav(os.path.join(root, "voice-0.wav"))
    planes = [left] + ([read_wav(os.path.join(root, "voice-1.wav"))[1]] if channels == 2 else [])
    interleaved = array.array("f", [0.0] * (lead * channels))
    for frame in zip(*planes):
        interleaved.extend(frame)
    src = os.path.join(root, "render-in.wav")
    dst = os.path.join(root, "render-out.wav")
    write_wav(src, channels, interleaved)
    subprocess.run([brennic, "render", src, dst, "--amount", amount, "--force", "-q"],
                   check=True)
    _, out = read_wav(dst)
    return out[lead * channels:]


# (format, track channels, plug-in name, amount in Ardour, amount for brennic)
CASES = [
    ("VST3", 2, "ZEL Brennic", 0, "Auto"),
    ("VST3", 2, "ZEL Brennic", 100, "+100"),
    ("VST3", 1, "ZEL Brennic", 0, "Auto"),
    ("VST3", 1, "ZEL Brennic", 100, "+100"),
    ("LV2", 2, "ZEL Brennic", 0, "Auto"),
    ("LV2", 2, "ZEL Brennic", 100, "+100"),
    ("LV2", 1, "ZEL Brennic Mono", 0, "Auto"),
    ("LV2", 1, "ZEL Brennic Mono", 100, "+100"),
]


def split_bounce(bounced, channels, latency):
    """The audio channels of a bounce, interleaved, and the lead-in its frame
    counter shows: the frames the host ran the plug-in on before the region's
    first frame, which left the plug-in `latency` frames later."""
    out_channels, samples = bounced
    if out_channels != channels + 1:
        raise RuntimeError(f"the bounce has {out_channels} channels, not {channels} + 1")
    frames = len(samples) // out_channels
    counted = samples[channels::out_channels]
    broken = next((f for f in range(frames) if counted[f] != counted[0] + f), None)
    if broken is not None:
        around = ", ".join(f"{v:g}" for v in counted[max(0, broken - 2):broken + 3])
        raise RuntimeError(f"the frame counter's channel does not count: frame {broken} of "
                           f"{frames}, starting at {counted[0]:g}, reads {around} around it")
    audio = array.array("f", [samples[f * out_channels + c]
                              for f in range(frames) for c in range(channels)])
    return audio, int(counted[0]) - latency


def compare(audio, rendered):
    """Number of differing samples and the first differing sample."""
    if len(audio) != len(rendered):
        return -1, 0
    differing = [i for i in range(len(audio)) if audio[i] != rendered[i]]
    return len(differing), (differing[0] if differing else None)


def run_case(host, args, case, voice, bounces):
    """Bounces one case and compares it with the renderer; returns a verdict."""
    kind, channels, name, amount, text = case
    if kind not in host.bundles:
        return False, "no bundle"
    tag = f"{kind.lower()}-{channels}-{amount}"
    directory, latency = make_session(host, tag, channels, [(kind, name, amount)],
                                      voice[:channels], len(voice[0]))
    audio, lead = split_bounce(bounce(host, directory, tag), channels, latency)
    rendered = render(args.brennic, host.root, channels, text, lead)
    differing, first = compare(audio, rendered)
    peak = max(abs(x) for x in audio)
    # The amount reaches the plug-in: Auto and +100 bounce differently.
    auto = bounces.setdefault((kind, channels), audio)
    moved = amount == 0 or auto != audio
    detail = (f"{differing} samples differ"
              f"{'' if first is None else f' from frame {first // channels}'}"
              f", peak {peak:.3f}, {lead} frames of lead-in"
              f"{'' if moved else ', same as at Auto'}")
    return differing == 0 and peak > 0.05 and moved, detail


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--vst3", required=True)
    parser.add_argument("--lv2", required=True)
    parser.add_argument("--brennic", required=True)
    parser.add_argument("--tools", required=True, help="folder of brennic-demo-mix")
    parser.add_argument("--keep", action="store_true", help="keep the temporary folder")
    parser.add_argument("--only", default="", help="run the cases whose label contains this")
    args = parser.parse_args()
    missing = [t for t in (LUA, EXPORT, "espeak-ng") if shutil.which(t) is None]
    if not os.path.exists(SCANNER):
        missing.append(SCANNER)
    if missing:
        print("skipped: not installed: " + ", ".join(missing))
        return SKIP
    root = tempfile.mkdtemp(prefix="zel-ardour-")
    try:
        host = Host(root, args.vst3, args.lv2)
        voice = speech(args.tools, root)
        for i, plane in enumerate(voice):
            write_wav(os.path.join(root, f"voice-{i}.wav"), 1, plane)
        failures = 0
        bounces = {}
        for case in CASES:
            label = f"{case[0]} {'stereo' if case[1] == 2 else 'mono'} {case[4]}"
            if args.only not in label:
                continue
            try:
                ok, detail = run_case(host, args, case, voice, bounces)
            except (RuntimeError, subprocess.SubprocessError, OSError, ValueError) as e:
                ok, detail = False, str(e)
            print(f"{label}: {'ok' if ok else 'FAILED'}, {detail}", flush=True)
            failures += 0 if ok else 1
        return 1 if failures else 0
    finally:
        if args.keep:
            print("kept " + root)
        else:
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
