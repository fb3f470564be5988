#!/usr/bin/env python3
"""Checks that the product's folders depend one way.

includes: every product header and source is read for `#include "folder/...`;
the include must name the file's own unit or one the table below allows.
deps: each folder's zel_ library declares exactly the zel_ libraries of the
units its files include from.
Usage: check_layout.py includes|deps SOURCE_ROOT. Prints each fault, exits 1.
"""

import pathlib
import re
import sys

# Unit -> the units it may include from. A unit is a top folder, or one of
# its subfolders with a row of its own (the longest listed folder counts).
# Lower units come first; a new folder needs a row before it passes.
ALLOWED = {
    "vst3": set(),
    "dsp": set(),
    "breath": {"dsp"},
    "vocalbox": {"dsp", "breath"},
    "oneknob": {"dsp"},
    "engine": {"dsp", "breath", "vocalbox", "oneknob"},
    "knob": set(),
    "frame": set(),
    "plugin": {"engine", "frame", "knob", "vst3"},
    "support": set(),
    "support/x11/base": {"support", "vst3"},
    "support/x11": {"support", "support/x11/base", "vst3"},
    "editor/x11": {"support/x11/base"},
    "editor": {"editor/x11", "knob", "support", "support/x11", "support/x11/base", "vst3"},
    "module": {"editor", "knob", "plugin", "vst3"},
    "lv2": {"engine", "frame", "knob"},
    "lv2/ui": {"editor", "frame", "knob", "lv2", "vst3"},
    "tools/artwork": set(),
    "tools/brennic": {"engine", "knob"},
    "tools/demo": {"engine", "tools/brennic"},
}

# Folders that are not product code.
SKIPPED = {"build", "tests", "bench", "cmake", "scripts", "resources", "docs"}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
LIBRARY = re.compile(r"zel_library\(\s*(zel_\w+)([^)]*)\)")
LINK = re.compile(r"target_link_libraries\(\s*(zel_\w+)([^)]*)\)")


def unit_of(relative: str) -> str:
    parts = relative.split("/")
    for length in range(len(parts) - 1, 1, -1):
        folder = "/".join(parts[:length])
        if folder in ALLOWED:
            return folder
    return parts[0]


def product_files(root: pathlib.Path):
    """(relative path, unit) of every product header and source."""
    for path in sorted(root.rglob("*")):
        if path.suffix not in {".h", ".cpp"} or not path.is_file():
            continue
        relative = path.relative_to(root).as_posix()
        top = relative.split("/")[0]
        if top in SKIPPED or top.startswith(".") or "/" not in relative:
            continue
        yield path, relative, unit_of(relative)


def included_units(path: pathlib.Path):
    """(line number, unit) of each include of the form "folder/file"."""
    text = path.read_text(encoding="utf-8", errors="replace")
    for number, line in enumerate(text.splitlines(), 1):
        match = INCLUDE.match(line)
        if match and "/" in match.group(1):
            yield number, unit_of(match.group(1))


def check_includes(root: pathlib.Path) -> list:
    failures = []
    for path, relative, unit in product_files(root):
        if unit not in ALLOWED:
            failures.append(f"{relative}: folder {unit}/ has no row in the table")
            continue
        for number, target in included_units(path):
            if target != unit and target not in ALLOWED[unit]:
                failures.append(f"{relative}:{number}: {unit}/ includes from {target}/")
    return failures


def library_of(unit: str) -> str:
    return "zel_" + unit.replace("/", "_")


def check_deps(root: pathlib.Path) -> list:
    used = {}
    for path, _, unit in product_files(root):
        targets = {t for _, t in included_units(path) if t != unit}
        used.setdefault(unit, set()).update(targets)
    declared = {}
    libraries = set()
    for cmake in sorted(root.rglob("CMakeLists.txt")):
        top = cmake.relative_to(root).parts[0]
        if top in SKIPPED or top.startswith("."):
            continue
        text = cmake.read_text(encoding="utf-8")
        for match in LIBRARY.finditer(text):
            libraries.add(match.group(1))
            deps = re.findall(r"zel_\w+", match.group(2))
            declared.setdefault(match.group(1), set()).update(deps)
        for match in LINK.finditer(text):
            deps = re.findall(r"zel_\w+", match.group(2))
            declared.setdefault(match.group(1), set()).update(deps)
    failures = []
    for unit in sorted(used):
        library = library_of(unit)
        if library not in libraries:
            continue
        wanted = {library_of(t) for t in used[unit]}
        have = declared.get(library, set())
        for missing in sorted(wanted - have):
            failures.append(f"{library} includes headers of {missing} but does not declare it")
        for extra in sorted(have - wanted):
            failures.append(f"{library} declares {extra} but includes none of its headers")
    return failures


def main() -> int:
    checks = {"includes": check_includes, "deps": check_deps}
    if len(sys.argv) != 3 or sys.argv[1] not in checks:
        print("usage: check_layout.py includes|deps SOURCE_ROOT")
        return 2
    failures = checks[sys.argv[1]](pathlib.Path(sys.argv[2]).resolve())
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
