#!/usr/bin/env bash
# Installs what is needed, then builds and runs every test: release and
# AddressSanitizer+UndefinedBehaviorSanitizer (all tests; before the release
# tests, the field's plug-in checkers on the release bundle, scripts/checkers.sh),
# ThreadSanitizer (the concurrency tests), and each fuzzer for a bounded time
# (seconds in ZEL_FUZZ_SECONDS, 60 by default). A packager's plain Release
# build (-O3, no preset) must build too, with warnings as errors. ZEL_JOBS caps
# the parallel jobs (default: one per processor).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh test
jobs=${ZEL_JOBS:-$(nproc)}
xvfb_pid=
display_file=$(mktemp)
cleanup() {
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    rm -f "$display_file"
}
trap cleanup EXIT

# Tests that open windows find a display here. Xvfb picks a free display
# number itself and writes it once it accepts clients.
if [ -z "${DISPLAY:-}" ] && command -v Xvfb >/dev/null; then
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 100); do
        [ -s "$display_file" ] && break
        sleep 0.1
    done
    [ -s "$display_file" ] || { echo "Xvfb did not start" >&2; exit 1; }
    export DISPLAY=":$(cat "$display_file")"
fi

for preset in release asan-ubsan; do
    echo "== $preset"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
    if [ "$preset" = release ]; then
        echo "== checkers"
        scripts/checkers.sh "build/release/ZEL Brennic.vst3"
    fi
    ctest --preset "$preset" -j "$jobs"
done

echo "== plain Release"
cmake -S . -B build/plain-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEL_WERROR=ON >/dev/null
cmake --build build/plain-release -j "$jobs"
build/plain-release/brennic info >/dev/null

echo "== Debian package"
if command -v dpkg-buildpackage >/dev/null; then
    ZEL_JOBS=$jobs scripts/check-package.sh build/release
else
    echo "skipped: no dpkg-buildpackage (dpkg-dev)"
fi

echo "== tsan"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs"
if ctest --preset tsan -N | grep -q 'Total Tests: [1-9]'; then
    ctest --preset tsan -j "$jobs"
fi

echo "== fuzz"
scripts/fuzz.sh "${ZEL_FUZZ_SECONDS:-60}"
