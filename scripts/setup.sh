#!/usr/bin/env bash
# Installs the missing Debian packages of one set: `main` (the default: what
# building the plug-in, the renderer and the demo needs, packages-main.txt) or
# `test` (that and what tests, fuzzers and benchmarks add, packages-test.txt).
# Idempotent; silent when everything is already there.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
case "${1:-main}" in
    main) lists=("$here/packages-main.txt") ;;
    test) lists=("$here/packages-main.txt" "$here/packages-test.txt") ;;
    *) echo "usage: $0 [main|test]" >&2; exit 2 ;;
esac
mapfile -t wanted < <(grep -h -v -E '^\s*(#|$)' "${lists[@]}")
missing=()
for p in "${wanted[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
        echo "Installing ${missing[*]} needs root: run this as root or install sudo." >&2
        exit 1
    fi
    sudo=sudo
else
    sudo=
fi
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
