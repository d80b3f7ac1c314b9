#!/usr/bin/env bash
# `make bench`: installs the benchmark-only packages, builds the app, the simulator and the
# benchmark programs, then runs bench/run.mjs inside a throw-away desktop. It prints the table
# and writes bench/RESULTS.md. Settings: see bench/run.mjs (BENCH_RUNS, BENCH_SKIP, ...).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
JOBS=${JOBS:-2}

bench/install-deps.sh
# Configured again: a program whose headers the line above just installed is then built too.
flock /tmp/bw-build.lock cmake "$BUILD_DIR" >/dev/null
# Other builds may share this machine: take turns through the build lock.
flock /tmp/bw-build.lock cmake --build "$BUILD_DIR" -j "$JOBS" \
  --target brushwell brushwell-gateway-sim startup_floor relay_upload_bench bare_page key_paint first_frame
BUILD_DIR=$BUILD_DIR scripts/with-desktop.sh node bench/run.mjs
