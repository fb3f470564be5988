#!/usr/bin/env bash
# Runs the field's third-party checkers on a built VST 3 bundle (the first
# argument): the SDK's validator, plain and extensive, and pluginval at
# strictness 10 at every rate the plug-in supports, its editor tests on
# $DISPLAY. The checkers live beside the repository, in ../shared/tools
# (ZEL_CHECKERS names another folder); where the folder or a checker is
# missing, one line says so and the rest runs. Prints each run's summary lines
# and, for a failure, what the checker said about it; exits 1 when any failed.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
bundle=${1:?usage: scripts/checkers.sh BUNDLE.vst3}
tools=${ZEL_CHECKERS:-$(dirname "$PWD")/shared/tools}
logs=$(dirname "$bundle")/checkers
# pluginval fails a test that prints nothing for this long. Its quietest
# stretch is the editor automation, 10 s by its own clock; every other group
# ends within 3 s here, on two busy cores too. 2 minutes leaves room for a far
# slower machine.
pluginval_timeout_ms=120000

if [ ! -d "$tools" ]; then
    echo "checkers: no folder $tools, the validator and pluginval are skipped"
    exit 0
fi
if [ ! -d "$bundle" ]; then
    echo "checkers: no bundle $bundle" >&2
    exit 1
fi
mkdir -p "$logs"
status=0

# Lines of a validator log that tell what failed: every test marked
# failed, from its [name] on, and the result.
validator_failures() {
    awk '/^\[/ && !/^\[(Succeeded|.*Failed)\]/ { test = "" }
         { test = test $0 "\n" }
         /^\[.*Failed\]/ { printf "%s", test }
         /^Result:/ { print }' "$1"
}

# Lines of a pluginval log that tell what failed: its seed, the first three
# failures of each group of tests with their group and its count, and the
# verdict; the log's end where it stopped without one (a crash or a timeout).
pluginval_failures() {
    awk '/^Random seed:/ { print }
         /^Starting tests in:/ { group = $0; shown = 0 }
         /^!!!/ { if (shown == 0) print group; if (shown < 3) print; shown++ }
         /^FAILED!!/ { print }
         /^(SUCCESS|FAILURE)$/ { print; verdict = 1 }
         { last[NR % 10] = $0 }
         END { if (!verdict) for (i = NR - 9; i <= NR; i++) if (i > 0) print last[i % 10] }' "$1"
}

# check NAME SUMMARY_PATTERN FAILURES COMMAND...: runs one checker into
# $logs/NAME.log; prints the lines matching SUMMARY_PATTERN, or for a nonzero
# exit what the function FAILURES picks from the log. Returns the exit status.
check() {
    local name=$1 summary=$2 failures=$3
    shift 3
    local log="$logs/$name.log"
    echo "-- $name: $(basename "$1") ${*:2}"
    "$@" >"$log" 2>&1
    local rc=$?
    if [ $rc -eq 0 ]; then
        grep -E "$summary" "$log"
    else
        "$failures" "$log"
        echo "$name FAILED (exit $rc); its whole output: $log"
        status=1
    fi
    return $rc
}

validator="$tools/validator"
if [ -x "$validator" ]; then
    check validator '^Result:' validator_failures "$validator" "$bundle"
    check validator-extensive '^Result:' validator_failures "$validator" -e "$bundle"
else
    echo "checkers: no $validator, the validator is skipped"
fi

pluginval="$tools/pluginval"
if [ -x "$pluginval" ]; then
    gui=()
    if [ -z "${DISPLAY:-}" ]; then
        echo "checkers: no display, pluginval runs without its editor tests"
        gui=(--skip-gui-tests)
    fi
    if check pluginval '^(Random seed|Strictness level):|^SUCCESS$' pluginval_failures \
        "$pluginval" --strictness-level 10 --sample-rates 44100,48000,88200,96000 \
        --timeout-ms "$pluginval_timeout_ms" "${gui[@]}" --validate "$bundle"; then
        echo "pluginval: $(grep -c '^Starting tests in:' "$logs/pluginval.log") test groups passed"
    fi
else
    echo "checkers: no $pluginval, pluginval is skipped"
fi
exit $status
