#!/usr/bin/env bash
# Runs a command inside a throw-away desktop: Xvfb, a D-Bus session and an unlocked
# gnome-keyring (the Secret Service). Reuses the caller's display when one is set
# and BRUSHWELL_REUSE_DISPLAY=1. BRUSHWELL_NO_WM=1 leaves out the window manager.
# BRUSHWELL_SCREEN=WIDTHxHEIGHT sets the display's size (default 1920x1080).
set -euo pipefail

export GDK_BACKEND=x11 LIBGL_ALWAYS_SOFTWARE=1 WEBKIT_DISABLE_DMABUF_RENDERER=1
export NO_AT_BRIDGE=1 GTK_A11Y=none

screen=${BRUSHWELL_SCREEN:-1920x1080}
if [[ ! $screen =~ ^[0-9]+x[0-9]+$ ]]; then
  echo "BRUSHWELL_SCREEN must read WIDTHxHEIGHT, e.g. 1600x1000" >&2
  exit 2
fi

if [[ ${BRUSHWELL_REUSE_DISPLAY:-0} != 1 || -z ${DISPLAY:-} ]]; then
  display_number=$((100 + RANDOM % 800))
  while [[ -e /tmp/.X11-unix/X$display_number || -e /tmp/.X$display_number-lock ]]; do
    display_number=$((display_number + 1))
  done
  Xvfb ":$display_number" -screen 0 "${screen}x24" -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  trap 'kill $xvfb_pid 2>/dev/null || true' EXIT
  export DISPLAY=":$display_number"
  for _ in $(seq 1 50); do
    [[ -e /tmp/.X11-unix/X$display_number ]] && break
    sleep 0.1
  done
  # A window manager, so windows can be maximized and placed as on a desktop.
  if [[ ${BRUSHWELL_NO_WM:-0} != 1 ]] && command -v openbox >/dev/null; then
    openbox --sm-disable >/dev/null 2>&1 &
    wm_pid=$!
    trap 'kill $wm_pid $xvfb_pid 2>/dev/null || true' EXIT
  fi
fi

# gnome-keyring needs a D-Bus session; its keyring is unlocked with a throw-away password.
inner=$(cat <<'INNER'
set -euo pipefail
if command -v gnome-keyring-daemon >/dev/null; then
  export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
  chmod 700 "$XDG_RUNTIME_DIR"
  eval "$(printf 'brushwell-test\n' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
  eval "$(gnome-keyring-daemon --start --components=secrets 2>/dev/null)" || true
  export GNOME_KEYRING_CONTROL
fi
exec "$@"
INNER
)
# Not exec'd: the EXIT trap must still stop the display and the window manager.
status=0
dbus-run-session -- bash -c "$inner" brushwell-desktop "$@" || status=$?
exit $status
