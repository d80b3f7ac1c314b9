#!/usr/bin/env bash
# Installs the Debian packages the build, the app and the tests need, when missing.
set -euo pipefail

packages=(
  g++ make cmake ninja-build pkg-config git ca-certificates
  nodejs npm
  libgtk-4-dev libwebkitgtk-6.0-dev webkit2gtk-driver
  libcurl4-openssl-dev nlohmann-json3-dev libsodium-dev libsecret-1-dev libbrotli-dev
  libgtest-dev libgmock-dev libcpp-httplib-dev libsqlite3-dev
  xvfb xauth x11-utils openbox dbus dbus-x11 gnome-keyring fonts-noto-cjk imagemagick
  xdg-utils xdotool xclip python3-dbusmock python3-dbus python3-gi
  sway wtype grim
  minisign librsvg2-bin
  lintian appstream desktop-file-utils man-db
  clang libclang-rt-14-dev clang-format
  libvpx-dev
  ibus ibus-libpinyin ibus-gtk4 fcitx5 fcitx5-chinese-addons fcitx5-frontend-gtk4
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
# Node.js may come from elsewhere than Debian; accept any node/npm on PATH.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for package in "${missing[@]}"; do [[ $package == nodejs || $package == npm ]] || filtered+=("$package"); done
  missing=("${filtered[@]}")
fi

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
