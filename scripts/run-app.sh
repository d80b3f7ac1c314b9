#!/usr/bin/env bash
# Starts the local gateway simulator (when built) and the app pointed at it.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
SIM="$BUILD_DIR/tools/gateway-sim/brushwell-gateway-sim"
APP="$BUILD_DIR/host/brushwell"
PORT=${BRUSHWELL_SIM_PORT:-8787}

sim_pid=
cleanup() { [[ -n $sim_pid ]] && kill "$sim_pid" 2>/dev/null || true; }
trap cleanup EXIT

if [[ -x $SIM ]]; then
  mkdir -p .run/gateway
  log=.run/gateway-sim.log
  : >"$log"
  "$SIM" --port "$PORT" --data .run/gateway >"$log" 2>&1 &
  sim_pid=$!
  for _ in $(seq 1 100); do
    grep -q "listening on http://127.0.0.1:$PORT" "$log" && break
    kill -0 "$sim_pid" 2>/dev/null || { cat "$log"; echo "the gateway simulator did not start" >&2; exit 1; }
    sleep 0.1
  done
  echo "gateway simulator: http://127.0.0.1:$PORT (log: $log; sign-up codes are printed there)"
fi

if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
  echo "no desktop session found (DISPLAY / WAYLAND_DISPLAY); starting the app in a virtual display" >&2
  scripts/with-desktop.sh "$APP"
else
  "$APP"
fi
