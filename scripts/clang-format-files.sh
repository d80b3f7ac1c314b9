#!/bin/sh
# Prints the C++ files held to .clang-format, one per line, relative to the repository root.
# Generated tables are left out: they are written by a script, not by hand.
set -eu
cd "$(dirname "$0")/.."

folders="host/src host/tests host/fuzz bench tools"
ignored="
host/src/files/media_type_table.inc
"

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -- $folders
else
  find $folders -type f
fi | grep -E '\.(cpp|hpp|h|inc)$' | sort | while IFS= read -r file; do
  case "$ignored" in
    *"
$file
"*) ;;
    *) printf '%s\n' "$file" ;;
  esac
done
