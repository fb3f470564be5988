#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each for a bounded time (seconds as
# the first argument), seeded from a scratch copy of tests/fuzz/corpus/NAME.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

# Longest input per fuzzer: a little past the most its code accepts, so the
# refusal of one byte too many is reached too. The manifest is refused above
# 16384 bytes; typed amount text from 127 characters on (254 bytes as 16-bit
# text; a host's text field holds 128); a state is 12 or 20 bytes.
declare -A max_len=(
    [manifest_select_fuzz]=16448
    [amount_text_fuzz]=512
    [state_fuzz]=64
)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${ZEL_JOBS:-$(nproc)}"
shopt -s nullglob
status=0
for fuzzer in build/fuzz/fuzzers/*; do
    [ -x "$fuzzer" ] || continue
    name=$(basename "$fuzzer")
    if [ -z "${max_len[$name]:-}" ]; then
        echo "$name has no input limit in scripts/fuzz.sh"; status=1; continue
    fi
    work=$(mktemp -d)
    [ -d "tests/fuzz/corpus/$name" ] && cp -r "tests/fuzz/corpus/$name/." "$work/"
    echo "fuzzing $name for ${seconds}s (inputs up to ${max_len[$name]} bytes)"
    if ! "$fuzzer" -max_total_time="$seconds" -max_len="${max_len[$name]}" -print_final_stats=0 \
        -artifact_prefix="$work/" "$work" >"$work.log" 2>&1; then
        echo "$name failed:"; tail -n 60 "$work.log"; status=1
    else
        tail -n 1 "$work.log"
    fi
    rm -rf "$work" "$work.log"
done
exit $status
