#!/bin/sh
# Prints the C++ files held to .clang-format, one per line, relative to the repository root.
# Generated tables are left out: they are written by a script, not by hand.
set -eu
cd "$(dirname "$0")/.."

set -- host/src host/tests host/fuzz bench tools
ignored="
host/src/files/media_type_table.inc
"

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  # Files not yet added count too; build folders and the like are ignored through .gitignore.
  git ls-files --cached --others --exclude-standard -- "$@"
else
  find "$@" -type f
fi | grep -E '\.(cpp|hpp|h|inc)$' | sort | while IFS= read -r file; do
  case "$ignored" in
    *"
$file
"*) ;;
    *) if [ -f "$file" ]; then printf '%s\n' "$file"; fi ;;
  esac
done
