#!/usr/bin/env bash
# Times `brennic render` on ten minutes of the benchmark speech against the
# free command-line chains people use instead (ffmpeg, sox) on the same file,
# in alternating runs, and prints the median wall and CPU times, the ratios
# and the renderer's peak memory.
# Usage: scripts/bench.sh [BUILD_DIR] [RUNS]
# BRENNIC_ARGS adds options to the render (for instance "--jobs 1").
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build/release}" && pwd)"
runs="${2:-5}"
brennic="$build/brennic"
mix="$build/tools/demo/brennic-demo-mix"
for tool in "$brennic" "$mix"; do
    [ -x "$tool" ] || { echo "bench.sh: $tool is missing; build the release first" >&2; exit 1; }
done
for tool in ffmpeg sox espeak-ng python3; do
    command -v "$tool" >/dev/null ||
        { echo "bench.sh: $tool is missing; run scripts/setup.sh test" >&2; exit 1; }
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
speech="$build/bench/speech.wav"
if [ ! -s "$speech" ]; then
    speech="$work/speech.wav"
    "$root/scripts/bench-signal.sh" "$mix" "$speech"
fi
# Ten minutes, stereo (the right channel 0.9 of the left), 24-bit, 48 kHz.
input="$work/ten-minutes.wav"
sox "$speech" -b 24 -c 2 "$input" remix 1 1v0.9 repeat 7 trim 0 600

chains=(brennic ffmpeg sox)
run_brennic() {
    # shellcheck disable=SC2086
    "$brennic" render "$input" "$work/out-brennic.wav" --amount +100 --force $BRENNIC_EXTRA
}
run_ffmpeg() {
    ffmpeg -nostdin -hide_banner -loglevel error -y -i "$input" -af \
        "highpass=f=60,afftdn=nr=12:nf=-50:tn=1,deesser=i=0.5:m=0.5:f=0.5,agate=threshold=0.015:ratio=3:range=0.06:attack=5:release=150" \
        -c:a pcm_s24le "$work/out-ffmpeg.wav"
}
run_sox() {
    sox "$input" "$work/out-sox.wav" highpass 60 \
        compand 0.005,0.05 6:-80,-105,-50,-65,-40,-40,0,0 0 -90 0
}
export -f run_brennic run_ffmpeg run_sox
export brennic input work
export BRENNIC_EXTRA="${BRENNIC_ARGS:-}"

# Runs one chain as a child and appends "wall cpu peak-kB" to its log.
measure() {
    python3 - "$1" "$work/$1.times" <<'PY'
import resource, subprocess, sys, time
name, log = sys.argv[1], sys.argv[2]
start = time.monotonic()
done = subprocess.run(["bash", "-c", "run_" + name], stdout=subprocess.DEVNULL,
                      stderr=subprocess.PIPE, text=True)
wall = time.monotonic() - start
usage = resource.getrusage(resource.RUSAGE_CHILDREN)
if done.returncode != 0:
    sys.exit(f"bench.sh: the {name} chain failed ({done.returncode}): {done.stderr}")
with open(log, "a") as f:
    f.write(f"{wall:.3f} {usage.ru_utime + usage.ru_stime:.3f} {usage.ru_maxrss}\n")
PY
}

echo "Ten minutes of speech, 48 kHz stereo; $runs runs of each chain, alternating."
for ((i = 0; i < runs; ++i)); do
    for c in "${chains[@]}"; do
        measure "$c"
    done
done

# Median of column $2 in file $1.
median() { sort -g -k"$2","$2" "$1" | awk -v k="$2" '{v[NR] = $k} END {
    print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
bw="$(median "$work/brennic.times" 1)"
bc="$(median "$work/brennic.times" 2)"
printf '%-8s %10s %10s %12s %12s %10s\n' chain "wall s" "cpu s" "wall ratio" "cpu ratio" "peak MB"
for c in "${chains[@]}"; do
    w="$(median "$work/$c.times" 1)"
    u="$(median "$work/$c.times" 2)"
    m="$(median "$work/$c.times" 3)"
    awk -v c="$c" -v w="$w" -v u="$u" -v m="$m" -v bw="$bw" -v bc="$bc" 'BEGIN {
        printf "%-8s %10.2f %10.2f %12.2f %12.2f %10.1f\n", c, w, u, bw / w, bc / u, m / 1024 }'
done
echo "Ratios are brennic over the chain: below 1, brennic is faster."
