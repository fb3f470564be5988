#!/usr/bin/env bash
# Builds the Debian package (scripts/package.sh) and checks it: the file list,
# no compiler warning under Debian's flags, our floating-point rules after
# those flags on every compile command, lintian (pedantic, nothing left that
# debian/ does not override), the dependencies apt can meet, then an install
# into a throw-away root with `dpkg --root`: brennic --version, the VST 3 and
# LV2 bundles, both LV2 plug-ins listed, renders by the installed renderer and
# LV2 plug-in the same to the bit as those of REFERENCE (a build folder of
# another configuration, default build/release), and a purge that leaves
# nothing. Usage: scripts/check-package.sh [REFERENCE]
set -euo pipefail
cd "$(dirname "$0")/.."
ref=$(realpath "${1:-build/release}")
out="$PWD/build/deb"
for f in brennic tools/demo/brennic-demo-mix zel-brennic.lv2/manifest.ttl; do
    [ -e "$ref/$f" ] || { echo "$ref/$f is missing: build the reference first" >&2; exit 1; }
done
fail() {
    echo "package check: $*" >&2
    exit 1
}

scripts/package.sh "$out"
version=$(dpkg-parsechangelog -S Version)
deb="$out/zel-brennic_${version}_amd64.deb"
vst3="usr/lib/vst3/ZEL Brennic.vst3"
lv2="usr/lib/lv2/zel-brennic.lv2"

# Only these paths, and each of the required ones.
mapfile -t files < <(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./||; s|/$||' | grep .)
allowed="^(usr|usr/bin|usr/bin/brennic|usr/lib|usr/lib/vst3|usr/lib/lv2|$vst3(/.*)?|$lv2(/.*)?"
allowed+="|usr/share|usr/share/man|usr/share/man/man1|usr/share/man/man1/brennic\.1\.gz"
allowed+="|usr/share/zel-brennic(/artwork(/[a-z-]+\.png)?)?"
allowed+="|usr/share/doc|usr/share/doc/zel-brennic(/(copyright|changelog\.gz))?"
allowed+="|usr/share/lintian(/overrides(/zel-brennic)?)?)$"
stray=$(printf '%s\n' "${files[@]}" | grep -v -E "$allowed" || true)
[ -z "$stray" ] || fail "unexpected files in the package: $stray"
for want in usr/bin/brennic usr/share/man/man1/brennic.1.gz usr/share/doc/zel-brennic/copyright \
    "$vst3/Contents/x86_64-linux/ZEL Brennic.so" "$vst3/Contents/Resources/moduleinfo.json" \
    "$vst3/Contents/Resources/ZELArtwork" "$lv2/manifest.ttl" "$lv2/brennic.ttl" \
    "$lv2/zel-brennic.so" "$lv2/zel-brennic-ui.so" "$lv2/Contents/Resources/ZELArtwork" \
    usr/share/zel-brennic/artwork/base.png; do
    printf '%s\n' "${files[@]}" | grep -q -x -F "$want" || fail "$want is not in the package"
done
echo "file list: ${#files[@]} entries, as expected"

# Debian's flags must neither warn nor undo the floating-point rules: on every
# compile command -ffp-contract=off and -fno-fast-math come after them.
warnings=$(grep -c -E ': warning: ' "$out/build.log" || true)
[ "$warnings" -eq 0 ] || fail "$warnings compiler warnings under Debian's flags ($out/build.log)"
python3 - "$out/compile_commands.json" <<'PY'
import json, shlex, sys
fast = ("-ffast-math", "-Ofast", "-funsafe-math-optimizations", "-fassociative-math",
        "-freciprocal-math", "-ffinite-math-only", "-fno-signed-zeros")
commands = json.load(open(sys.argv[1]))
bad = []
for c in commands:
    args = shlex.split(c["command"])
    last = lambda pred: max((i for i, a in enumerate(args) if pred(a)), default=-1)
    contract = [a for a in args if a.startswith("-ffp-contract=")]
    if not contract or contract[-1] != "-ffp-contract=off" or \
            last(lambda a: a == "-fno-fast-math") < last(lambda a: a in fast) or \
            "-fstack-protector-strong" not in args or "-D_FORTIFY_SOURCE=2" not in args:
        bad.append(c["file"])
if not commands or bad:
    sys.exit(f"{len(bad)} of {len(commands)} compile commands break the flag rules: {bad[:5]}")
print(f"compile flags: {len(commands)} commands hardened, no contraction, no fast-math")
PY

if ! lintian --pedantic --display-info --display-experimental \
    --fail-on error,warning,info,pedantic "$out/zel-brennic_${version}_amd64.changes" \
    >"$out/lintian.log" 2>&1; then
    grep -v 'running with root privileges' "$out/lintian.log" >&2
    fail "lintian reports tags"
fi
echo "lintian: no tags"
apt-get install -s -q "$deb" >"$out/apt-simulate.log" 2>&1 ||
    fail "apt cannot meet the dependencies ($out/apt-simulate.log)"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root"/var/lib/dpkg/{info,updates,triggers} "$root/work"
touch "$root/var/lib/dpkg/status"
# The root holds only this package; its libraries are the host's.
dpkg --root="$root" --force-depends -i "$deb" >"$out/dpkg-root.log" 2>&1 ||
    fail "dpkg --root could not install ($out/dpkg-root.log)"
dpkg --root="$root" -s zel-brennic | grep -q -x 'Status: install ok installed' ||
    fail "not installed in the root"
got=$("$root/usr/bin/brennic" --version)
[ "$got" = "brennic $version" ] || fail "brennic --version says '$got', not 'brennic $version'"
python3 - "$root/$vst3" "$version" <<'PY'
import ctypes, json, sys
bundle, version = sys.argv[1:]
info = json.load(open(f"{bundle}/Contents/Resources/moduleinfo.json"))
assert info["Version"] == version, info["Version"]
module = ctypes.CDLL(f"{bundle}/Contents/x86_64-linux/ZEL Brennic.so")
for symbol in ("GetPluginFactory", "ModuleEntry", "ModuleExit"):
    getattr(module, symbol)
PY
[ -f "$root/$vst3/Contents/Resources/ZELArtwork/base.png" ] || fail "the VST 3 artwork link is broken"
[ -f "$root/$lv2/Contents/Resources/ZELArtwork/base.png" ] || fail "the LV2 artwork link is broken"
uri="https://zelvane.example/plugins/brennic#lv2"
listed=$(LV2_PATH="$root/usr/lib/lv2" lv2ls)
[ "$listed" = "$uri"$'\n'"$uri-mono" ] || fail "lv2ls lists: $listed"
echo "installed in a throw-away root: brennic $version, the VST 3 bundle, both LV2 plug-ins"

# The same input through the packaged and the reference builds, bit for bit.
# The samples are compared, not the files: a float WAV's peak chunk holds the
# time it was written.
w="$root/work"
same_samples() {
    sox -V1 "$w/pkg.wav" -t raw "$w/pkg.raw" && sox -V1 "$w/ref.wav" -t raw "$w/ref.raw" &&
        [ -s "$w/pkg.raw" ] && cmp -s "$w/pkg.raw" "$w/ref.raw"
}
mkdir "$w/ref-lv2"
ln -s "$ref/zel-brennic.lv2" "$w/ref-lv2/"
for i in 1 2 3; do
    espeak-ng -s 150 -w "$w/speech-$i.wav" "Clip $i: breathing is natural, but it should never steal the scene."
done
"$ref/tools/demo/brennic-demo-mix" "$w/in48.wav" "$w"/speech-{1,2,3}.wav >/dev/null
# Stereo at 48 kHz for the stereo plug-in, mono at 44.1 kHz for the mono one.
sox -V1 "$w/in48.wav" -e floating-point -b 32 "$w/stereo.wav" remix 1 1v0.7
sox -V1 "$w/in48.wav" -r 44100 -e floating-point -b 32 "$w/mono.wav"
compared=0
for input in stereo mono; do
    plugin=$uri
    [ "$input" = mono ] && plugin="$uri-mono"
    for amount in Auto +100 -50; do
        "$root/usr/bin/brennic" render -q --amount "$amount" "$w/$input.wav" "$w/pkg.wav" --force
        "$ref/brennic" render -q --amount "$amount" "$w/$input.wav" "$w/ref.wav" --force
        same_samples || fail "brennic $amount on $input differs from $ref"
        compared=$((compared + 1))
    done
    LV2_PATH="$root/usr/lib/lv2" lv2apply -i "$w/$input.wav" -o "$w/pkg.wav" -c amount 50 "$plugin"
    LV2_PATH="$w/ref-lv2" lv2apply -i "$w/$input.wav" -o "$w/ref.wav" -c amount 50 "$plugin"
    same_samples || fail "the LV2 plug-in $plugin differs from $ref"
    compared=$((compared + 1))
done
echo "bit-exact: $compared renders of the packaged build equal those of $ref"

dpkg --root="$root" --purge zel-brennic >>"$out/dpkg-root.log" 2>&1 || fail "purge failed"
rm -rf "$w"
left=$(cd "$root" && find . -mindepth 1 -not -path './var' -not -path './var/lib' \
    -not -path './var/lib/dpkg' -not -path './var/lib/dpkg/*')
[ -z "$left" ] || fail "the purge left: $left"
[ -z "$(ls "$root/var/lib/dpkg/info" | grep -v -x format)" ] || fail "the purge left dpkg's files"
! dpkg-query --root="$root" -W zel-brennic >/dev/null 2>&1 || fail "dpkg still knows the package"
echo "purged from the root: nothing left"
