#!/usr/bin/env bash
# Builds the Debian package as Debian builds it: `dpkg-buildpackage -b` on a
# clean copy of the sources (the files git tracks or would add, as they are in
# the work tree; no build folder), with the flags and tests of debian/rules.
# Leaves zel-brennic_VERSION_amd64.deb, its debug symbols' package, the
# .buildinfo and .changes, the build log and the build's compile commands in
# OUT (default build/deb). ZEL_JOBS caps the parallel jobs (default: one per
# processor); DEB_BUILD_OPTIONS is passed on (nocheck skips the tests).
# Usage: scripts/package.sh [OUT]
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-build/deb}")
jobs=${ZEL_JOBS:-$(nproc)}

# The version is written once, in project(VERSION); the changelog cannot be
# generated from it, so a package of another version is refused.
version=$(sed -n 's/^project([A-Za-z]* VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
packaged=$(dpkg-parsechangelog -S Version)
if [ -z "$version" ] || [ "$packaged" != "$version" ]; then
    echo "debian/changelog is at ${packaged}, CMakeLists.txt at ${version:-?}:" \
        "add an entry for $version (dch -v $version)" >&2
    exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
src="$work/zel-brennic-$version"
mkdir "$src"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z --cached --others --exclude-standard |
        while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
        tar --null -T - -cf - | tar -xf - -C "$src"
else
    tar --exclude=./build --exclude=./demo -cf - . | tar -xf - -C "$src"
fi

case " ${DEB_BUILD_OPTIONS:-} " in
*" parallel="*) ;;
*) export DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:+$DEB_BUILD_OPTIONS }parallel=$jobs" ;;
esac
mkdir -p "$out"
rm -f "$out"/zel-brennic*.deb "$out"/zel-brennic*.ddeb "$out"/zel-brennic*.buildinfo \
    "$out"/zel-brennic*.changes "$out/compile_commands.json"
echo "Building zel-brennic $version (log: $out/build.log)"
if ! (cd "$src" && dpkg-buildpackage -b -us -uc) >"$out/build.log" 2>&1; then
    tail -n 40 "$out/build.log" >&2
    echo "dpkg-buildpackage failed; the whole log is $out/build.log" >&2
    exit 1
fi
cp "$work"/zel-brennic*.*deb "$work"/zel-brennic*.buildinfo "$work"/zel-brennic*.changes "$out/"
cp "$src"/obj-*/compile_commands.json "$out/"
ls "$out"/*.deb
