#!/usr/bin/env bash
# Packages only the benchmarks need (never the app or the tests): Debian's Chromium, the
# Chromium-based shell the start-up and memory figures are compared with, and the X headers of
# bench/key_paint.cpp.
set -euo pipefail
packages=(chromium binutils libxtst-dev libxdamage-dev)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if ((${#missing[@]})); then
  echo "Installing for the benchmarks: ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
