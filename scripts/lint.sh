#!/usr/bin/env bash
# The style and boundary checks (`make lint`): ESLint over the UI, the end-to-end tests and
# the scripts; clang-format over the C++; which host folders may include which. Any finding
# fails the run; every check runs, so one run shows all findings.
set -euo pipefail
cd "$(dirname "$0")/.."

status=0

echo "== eslint"
# The cache only speeds up a second run on the same checkout; a fresh clone starts without.
npx eslint --max-warnings 0 --cache --cache-location node_modules/.cache/eslint/ . || status=1

echo "== clang-format"
command -v clang-format >/dev/null || { echo "clang-format is not installed (make deps)" >&2; exit 1; }
mapfile -t sources < <(sh scripts/clang-format-files.sh)
clang-format --dry-run -Werror "${sources[@]}" || status=1

echo "== host include boundaries"
python3 scripts/check-includes.py host/src || status=1

if ((status)); then
  echo "lint: findings above" >&2
fi
exit "$status"
