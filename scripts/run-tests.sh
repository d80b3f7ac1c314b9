#!/usr/bin/env bash
# Every test: native unit tests, UI type check and unit tests, end-to-end tests of the real
# app, then a short fuzzing run of the parsers. The native and end-to-end tests run inside a
# throw-away desktop.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}

echo "== native tests"
BRUSHWELL_REQUIRE_SECRET_SERVICE=1 scripts/with-desktop.sh \
  ctest --test-dir "$BUILD_DIR" --output-on-failure -j 2

echo "== user interface: type check and unit tests"
npx tsc --noEmit -p tsconfig.json
npx vitest run

echo "== end-to-end tests"
scripts/with-desktop.sh node --test --test-concurrency=1 e2e/

echo "== fuzzing: a bounded run of each parser target (longer runs: make fuzz)"
FUZZ_BUILD_DIR=${FUZZ_BUILD_DIR:-$BUILD_DIR/fuzz} scripts/fuzz.sh smoke
