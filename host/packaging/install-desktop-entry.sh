#!/bin/sh
# Adds Brushwell from this folder to the desktop's application menu of the current user
# (a desktop entry and the icons under ~/.local/share). Run it again after moving the
# folder; `--remove` takes the entry away. Updates keep the folder, so the entry stays valid.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
app_id=@BRUSHWELL_APP_ID@
data=${XDG_DATA_HOME:-$HOME/.local/share}
entry="$data/applications/$app_id.desktop"

if [ "${1:-}" = "--remove" ]; then
  rm -f "$entry"
  find "$data/icons/hicolor" -name "$app_id.png" -o -name "$app_id.svg" 2>/dev/null | while read -r icon; do rm -f "$icon"; done
  echo "Removed the Brushwell desktop entry."
  exit 0
fi

if [ ! -x "$here/bin/brushwell" ]; then
  echo "bin/brushwell was not found beside this script" >&2
  exit 1
fi

# An Exec argument is double-quoted, with " ` $ escaped by a backslash and a backslash by
# another; the file's own string escaping then doubles every backslash once more.
quoted=$(printf '%s' "$here/bin/brushwell" | sed -e 's/\\/\\\\\\\\/g' -e 's/["`$]/\\\\&/g')

mkdir -p "$data/applications"
( cd "$here/share/icons" && find hicolor -name "$app_id.*" ) | while read -r icon; do
  mkdir -p "$data/icons/$(dirname "$icon")"
  cp "$here/share/icons/$icon" "$data/icons/$icon"
done
{
  grep -v '^Exec=' "$here/share/applications/$app_id.desktop"
  printf 'Exec="%s"\n' "$quoted"
} >"$entry.tmp"
mv "$entry.tmp" "$entry"
command -v update-desktop-database >/dev/null 2>&1 && update-desktop-database "$data/applications" >/dev/null 2>&1 || true
echo "Brushwell was added to the application menu ($entry)."
