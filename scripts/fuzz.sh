#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each for a bounded time (seconds as
# the first argument), seeded from a scratch copy of tests/fuzz/corpus/NAME.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"
shopt -s nullglob
status=0
for fuzzer in build/fuzz/fuzzers/*; do
    [ -x "$fuzzer" ] || continue
    name=$(basename "$fuzzer")
    work=$(mktemp -d)
    [ -d "tests/fuzz/corpus/$name" ] && cp -r "tests/fuzz/corpus/$name/." "$work/"
    echo "fuzzing $name for ${seconds}s"
    if ! "$fuzzer" -max_total_time="$seconds" -print_final_stats=0 -artifact_prefix="$work/" \
        "$work" >"$work.log" 2>&1; then
        echo "$name failed:"; tail -n 60 "$work.log"; status=1
    else
        tail -n 1 "$work.log"
    fi
    rm -rf "$work" "$work.log"
done
exit $status
