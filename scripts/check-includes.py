#!/usr/bin/env python3
"""Checks that the host's folders include one another one way only.

Reads every `#include "folder/..."` under host/src and fails when a folder includes one that
its line below does not name. The table is the layering: a folder may include only folders
above it, so there are no cycles, and `common` includes nothing else of the host. A new
folder needs its own line.

Usage: scripts/check-includes.py [host/src]   (exit status 1 on a finding)
"""
import pathlib
import re
import sys

# folder: the folders it may include (besides itself)
ALLOWED = {
    "common": set(),
    "bridge": {"common"},
    "secure_store": {"common"},
    "state": {"common", "bridge", "secure_store"},
    "shell": {"common", "bridge", "state"},
    "updater": {"common", "bridge", "shell"},
    "files": {"common", "bridge", "shell", "state"},
    "relay": {"common", "bridge", "files", "state"},
    "resources": {"common", "relay"},
    "shell/gtk": {"common", "bridge", "files", "resources", "shell", "state"},
    "main": {"common", "bridge", "files", "relay", "resources", "secure_store", "shell", "shell/gtk", "state",
             "updater"},
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SOURCE_SUFFIXES = {".cpp", ".hpp", ".h", ".cc", ".in", ".inc"}


def folder_of(relative: str) -> str:
    """The folder a path under host/src belongs to: its first part, shell/gtk on its own."""
    parts = relative.split("/")
    if len(parts) > 2 and parts[0] == "shell" and parts[1] == "gtk":
        return "shell/gtk"
    return parts[0]


def find_cycle():
    """A folder reachable from itself through the table, or None."""
    state = {}

    def visit(folder, trail):
        if state.get(folder) == "done":
            return None
        if state.get(folder) == "open":
            return trail[trail.index(folder):] + [folder]
        state[folder] = "open"
        for used in sorted(ALLOWED.get(folder, ())):
            cycle = visit(used, trail + [folder])
            if cycle:
                return cycle
        state[folder] = "done"
        return None

    for folder in sorted(ALLOWED):
        cycle = visit(folder, [])
        if cycle:
            return cycle
    return None


def main() -> int:
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent / "host/src")
    findings = []
    cycle = find_cycle()
    if cycle:
        findings.append("the allowed includes form a cycle: " + " -> ".join(cycle))
    for folder, used in ALLOWED.items():
        for name in sorted(used - set(ALLOWED)):
            findings.append(f"{folder} is allowed to include {name}, which has no line of its own")
    for path in sorted(root.rglob("*")):
        if not path.is_file() or path.suffix not in SOURCE_SUFFIXES:
            continue
        relative = path.relative_to(root).as_posix()
        if "/" not in relative:
            findings.append(f"{relative}: every source belongs in a folder")
            continue
        folder = folder_of(relative)
        if folder not in ALLOWED:
            findings.append(f"{relative}: folder {folder} has no line in scripts/check-includes.py")
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match or "/" not in match.group(1):
                continue
            target = folder_of(match.group(1))
            if target == folder:
                continue
            if target not in ALLOWED:
                findings.append(f"{relative}:{number}: includes {match.group(1)} from unknown folder {target}")
            elif target not in ALLOWED[folder]:
                findings.append(f"{relative}:{number}: {folder} may not include {target} ({match.group(1)})")
    for finding in findings:
        print(finding, file=sys.stderr)
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
