#!/usr/bin/env python3
"""Checks that everything that names the product's version names the same one.

Usage: check_version.py VERSION CHANGELOG BRENNIC MODULEINFO LV2_BUNDLE MAN_PAGE
VERSION is project(VERSION); the others are the Debian changelog, the built
renderer, the VST 3 bundle's module description, the LV2 bundle folder and
the built manual page. Prints each disagreement, exits 1 on any.
"""

import json
import pathlib
import re
import subprocess
import sys


def changelog_version(path: pathlib.Path) -> str:
    """The upstream part of the newest entry: no epoch, no Debian revision."""
    first = path.read_text(encoding="utf-8").splitlines()[0]
    match = re.match(r"^\S+ \(([^)]+)\)", first)
    if not match:
        return f"(unreadable first line {first!r})"
    version = match.group(1).split(":", 1)[-1]
    return version.rsplit("-", 1)[0] if "-" in version else version


def run(*command: str) -> str:
    return subprocess.run(command, capture_output=True, text=True, check=True).stdout


def lv2_versions(bundle: pathlib.Path) -> list:
    """(what, version) for each plug-in's release and minor.micro numbers."""
    found = []
    for ttl in sorted(bundle.glob("*.ttl")):
        text = ttl.read_text(encoding="utf-8")
        for revision in re.findall(r'doap:revision\s+"([^"]*)"', text):
            found.append((f"{ttl.name} doap:revision", revision))
        minors = re.findall(r"lv2:minorVersion\s+(\d+)", text)
        micros = re.findall(r"lv2:microVersion\s+(\d+)", text)
        for minor, micro in zip(minors, micros):
            found.append((f"{ttl.name} lv2:minorVersion.microVersion", f"{minor}.{micro}"))
    return found


def main() -> int:
    if len(sys.argv) != 7:
        print(__doc__)
        return 2
    version, changelog, brennic, moduleinfo, bundle, man = sys.argv[1:]
    minor_micro = ".".join(version.split(".")[1:3])
    info = json.loads(pathlib.Path(moduleinfo).read_text(encoding="utf-8"))
    man_title = re.search(r'^\.TH .*"brennic ([^"]*)"', pathlib.Path(man).read_text(), re.M)
    reported = [
        ("debian/changelog", changelog_version(pathlib.Path(changelog)), version),
        ("brennic --version", run(brennic, "--version").strip(), f"brennic {version}"),
        ("brennic info", run(brennic, "info").splitlines()[0].split(" (")[0], f"brennic {version}"),
        ("moduleinfo.json Version", info.get("Version"), version),
        ("moduleinfo.json class Version", info["Classes"][0].get("Version"), version),
        ("manual page", man_title.group(1) if man_title else None, version),
    ]
    lv2 = lv2_versions(pathlib.Path(bundle))
    if len(lv2) < 4:
        print(f"{bundle}: expected a release and minor/micro numbers for both plug-ins: {lv2}")
        return 1
    for what, got in lv2:
        want = minor_micro if "minorVersion" in what else version
        reported.append((what, got, want))
    failures = [f"{what}: {got!r}, not {want!r}" for what, got, want in reported if got != want]
    for failure in failures:
        print(failure)
    print(f"{len(reported) - len(failures)} places name {version}, {len(failures)} differ")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
