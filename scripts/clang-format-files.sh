#!/usr/bin/env bash
# The C and C++ sources that follow .clang-format: the host and the gateway simulator,
# as tracked by git (build trees and generated tables stay out). One path per line.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -- 'host/*.cpp' 'host/*.hpp' 'host/*.h' 'host/*.c' \
  'tools/gateway-sim/*.cpp' 'tools/gateway-sim/*.hpp' 'tools/gateway-sim/*.h'
