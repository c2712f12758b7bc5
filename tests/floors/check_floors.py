#!/usr/bin/env python3
"""Fails when a source file includes a layer above its floor.

Floors: core < model < {planner, library, phone, transport} < {artwork, pairing, stats}
< sync < app < programs {cli, desktop, tools}; a layer includes only layers below it (and
itself), header-only includes too. cspake2 sits with core and includes only itself. The
simulated phone stands on pairing and model only: it may include pairing and what pairing
stands on (phone, transport, model, core, cspake2), nothing else of the core.

Usage: check_floors.py SOURCE_DIR   (reads SOURCE_DIR/src; first checks itself on a small
made-up tree so that a checker that finds nothing cannot pass)."""
import pathlib
import re
import sys

RANK = {
    "core": 0, "cspake2": 0,
    "model": 1,
    "planner": 2, "library": 2, "phone": 2, "transport": 2,
    "artwork": 3, "pairing": 3, "stats": 3,
    "sync": 4,
    "app": 5,
    "cli": 6, "desktop": 6, "tools": 6,
}
SIMPHONE_MAY_INCLUDE = {"simphone", "pairing", "phone", "transport", "model", "core", "cspake2"}
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]', re.M)


def layer_of_source(relative):
    """The layer of a file under src/, or None for files of no layer."""
    parts = pathlib.PurePosixPath(relative).parts
    if len(parts) >= 2 and parts[0] == "zorbits":
        return parts[1]
    return parts[0] if parts and (parts[0] in RANK or parts[0] == "simphone") else None


def layer_of_include(target):
    parts = pathlib.PurePosixPath(target).parts
    if len(parts) >= 2 and parts[0] == "zorbits" and parts[1] in RANK:
        return parts[1]
    if len(parts) >= 2 and (parts[0] in RANK or parts[0] == "simphone") and parts[0] != "zorbits":
        return parts[0]
    return None


def allowed(source, target):
    if source == target:
        return True
    if source == "simphone":
        return target in SIMPHONE_MAY_INCLUDE
    if target == "simphone":
        return False  # a program, not a floor of anything
    if source == "cspake2":
        return False
    return RANK[target] < RANK[source]


def violations(files):
    """files: {path relative to src: text} -> ["path: includes X (layer a above layer b)"]."""
    found = []
    for relative, text in sorted(files.items()):
        source = layer_of_source(relative)
        if source is None:
            continue
        for target_path in INCLUDE.findall(text):
            target = layer_of_include(target_path)
            if target is not None and not allowed(source, target):
                found.append(f"{relative}: includes \"{target_path}\" ({target} is not below {source})")
    return found


def self_check():
    made_up = {
        "cspake2/x.c": '#include "zorbits/pairing/labels.h"\n',
        "zorbits/model/a.h": '#include "zorbits/core/error.h"\n#include <zorbits/phone/phone_api.h>\n',
        "zorbits/planner/b.cpp": '#include "zorbits/library/database.h"\n',
        "zorbits/sync/c.h": '#include "zorbits/app/rows.h"\n#include "zorbits/artwork/cover_jpeg.h"\n',
        "simphone/d.cpp": '#include "zorbits/pairing/spake2.h"\n#include "zorbits/library/reader.h"\n',
        "cli/e.cpp": '#include "desktop/model/app_model.h"\n#include "zorbits/app/rows.h"\n',
        "zorbits/app/f.h": '#include "simphone/sim_phone.h"\n',
    }
    expected = {
        "cspake2/x.c": 1, "zorbits/model/a.h": 1, "zorbits/planner/b.cpp": 1, "zorbits/sync/c.h": 1,
        "simphone/d.cpp": 1, "cli/e.cpp": 1, "zorbits/app/f.h": 1,
    }
    got = {}
    for line in violations(made_up):
        got[line.split(":")[0]] = got.get(line.split(":")[0], 0) + 1
    if got != expected:
        print("the floor check misjudges its own examples:", got, file=sys.stderr)
        sys.exit(2)


def main():
    self_check()
    src = pathlib.Path(sys.argv[1]) / "src"
    files = {}
    for path in src.rglob("*"):
        if path.suffix in {".h", ".hpp", ".c", ".cc", ".cpp"} and path.is_file():
            files[path.relative_to(src).as_posix()] = path.read_text(errors="replace")
    if not files:
        print(f"no sources under {src}", file=sys.stderr)
        sys.exit(2)
    found = violations(files)
    for line in found:
        print(line)
    if found:
        sys.exit(1)
    print(f"{len(files)} files checked; every include stays on or below its floor")


if __name__ == "__main__":
    main()
