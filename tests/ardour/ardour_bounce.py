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


# A processor that writes, on every output, how many frames it has run since
# it was set up: placed behind the plug-in, its bounce tells how long the host
# ran the chain before the region's first frame.
FRAME_COUNTER = """
ardour { ["type"] = "dsp", name = "ZEL Frame Counter", category = "Utility",
    license = "MIT", author = "Zelvane", description = "frames run since set-up" }
function dsp_ioconfig () return { { audio_in = -1, audio_out = -1 } } end
local count = 0
function dsp_init (rate) count = 0 end
function dsp_run (ins, outs, n_samples)
    for c = 1, #outs do
        local o = outs[c]:array()
        for i = 1, n_samples do o[i] = count + i - 1 end
    end
    count = count + n_samples
end
"""

LUA_SESSION = """
AudioEngine:set_backend("None (Dummy)", "", "")
local s = create_session("{dir}", "s", {rate})
assert(s, "no session")
local tracks = s:new_audio_track({ch}, {ch}, nil, 1, "voice",
    ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
local t = tracks:front()
{insert}
t:panner_shell():set_bypassed(true)
s:save_state("", false, false, false, false, false)
close_session()
print("session saved")
"""

LUA_INSERT = """
p = ARDOUR.LuaAPI.new_plugin(s, "{name}", ARDOUR.PluginType.{kind}, "")
assert(not p:isnil(), "plug-in {name} not found")
assert(t:add_processor_by_index(p, {index}, nil, true) == 0, "plug-in not inserted")
print("latency", p:signal_latency())
"""

LUA_AMOUNT = """
assert(ARDOUR.LuaAPI.set_processor_param(p, 0, {amount}), "amount not set")
"""


def make_session(host, name, channels, plugins, sources, frames):
    """Builds session `name` with one track of `channels`, the plug-in
    plug-ins (kind, name, amount or None) in order, and one region of the mono
    `sources`."""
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
    """Exports the session's range in float; one retry, as the exporter has
    been seen to stall."""
    out_file = os.path.join(host.root, name + ".wav")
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


def measure_silence(host, kind, channels, name):
    """Frames the host runs the plug-in on between its reset and the region's
    first frame: the frame counter behind it, at the bounce's first frame,
    shows them plus the plug-in's latency."""
    tag = f"{kind.lower()}-{channels}-silence"
    frames = RATE // 10
    directory, latency = make_session(host, tag, channels,
                                      [(kind, name, None), ("Lua", "ZEL Frame Counter", None)],
                                      [array.array("f", [0.0] * frames)] * channels, frames)
    out_channels, samples = bounce(host, directory, tag)
    counted = [samples[f * out_channels] for f in range(frames)]
    if any(counted[f] != counted[0] + f for f in range(frames)):
        raise RuntimeError(f"{tag}: the frame counter's bounce does not count")
    return int(counted[0]) - latency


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


def compare(bounced, rendered, channels):
    """Number of differing samples and the first differing frame; a mono
    track feeds the left channel of the stereo master only."""
    out_channels, samples = bounced
    frames = len(samples) // out_channels
    if frames * channels != len(rendered):
        return -1, 0
    differing, first = 0, None
    for ch in range(out_channels):
        for f in range(frames):
            want = rendered[f * channels + ch] if ch < channels else 0.0
            if samples[f * out_channels + ch] != want:
                differing += 1
                first = f if first is None else min(first, f)
    return differing, first


def run_case(host, args, case, voice, silences, bounces):
    """Bounces one case and compares it with the renderer; returns a verdict."""
    kind, channels, name, amount, text = case
    if kind not in host.bundles:
        return False, "no bundle"
    if (kind, channels) not in silences:
        silences[(kind, channels)] = measure_silence(host, kind, channels, name)
        print(f"{kind}, {channels} channel(s): the host runs the plug-in "
              f"{silences[(kind, channels)]} frames before the region")
    tag = f"{kind.lower()}-{channels}-{amount}"
    directory, _ = make_session(host, tag, channels, [(kind, name, amount)],
                                voice[:channels], len(voice[0]))
    bounced = bounce(host, directory, tag)
    rendered = render(args.brennic, host.root, channels, text, silences[(kind, channels)])
    differing, first = compare(bounced, rendered, channels)
    peak = max(abs(x) for x in bounced[1])
    # The amount reaches the plug-in: Auto and +100 bounce differently.
    auto = bounces.setdefault((kind, channels), bounced[1])
    moved = amount == 0 or auto != bounced[1]
    detail = (f"{differing} samples differ{'' if first is None else f' from frame {first}'}"
              f", peak {peak:.3f}{'' if moved else ', same as at Auto'}")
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
        silences = {}
        bounces = {}
        for case in CASES:
            label = f"{case[0]} {'stereo' if case[1] == 2 else 'mono'} {case[4]}"
            if args.only not in label:
                continue
            # Under load the host has now and then run the plug-in on a
            # different lead-in than the counter measured just before; such a
            # case is measured and bounced once more, and says so.
            for attempt in range(2):
                try:
                    ok, detail = run_case(host, args, case, voice, silences, bounces)
                except (RuntimeError, subprocess.SubprocessError, OSError, ValueError) as e:
                    ok, detail = False, str(e)
                print(f"{label}: {'ok' if ok else 'FAILED'}, {detail}"
                      f"{', on the second attempt' if attempt else ''}", flush=True)
                if ok:
                    break
                silences.pop((case[0], case[1]), None)
            failures += 0 if ok else 1
        return 1 if failures else 0
    finally:
        if args.keep:
            print("kept " + root)
        else:
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
