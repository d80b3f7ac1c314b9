#!/usr/bin/env bash
# The style and boundary checks (`make lint`): ESLint over the UI, the end-to-end tests and
# the scripts; clang-format over the C++; which host folders may include which. Any finding
# fails the run. A check whose configuration is not in this checkout yet is skipped with a
# note, so the others still run.
set -euo pipefail
cd "$(dirname "$0")/.."

status=0

echo "== eslint"
# The cache only speeds up a second run on the same checkout; a fresh clone starts without.
npx eslint --max-warnings 0 --cache --cache-location node_modules/.cache/eslint/ . || status=1

echo "== clang-format"
if [[ ! -f .clang-format ]]; then
  echo "skipped: no .clang-format at the top of the repository"
elif [[ ! -f scripts/clang-format-files.sh ]]; then
  echo "skipped: scripts/clang-format-files.sh is missing"
else
  command -v clang-format >/dev/null || { echo "clang-format is not installed (make deps)" >&2; exit 1; }
  mapfile -t sources < <(bash scripts/clang-format-files.sh)
  if ((${#sources[@]})); then
    clang-format --dry-run -Werror "${sources[@]}" || status=1
  fi
fi

echo "== host include boundaries"
if [[ -f scripts/check-includes.sh ]]; then
  bash scripts/check-includes.sh || status=1
else
  echo "skipped: scripts/check-includes.sh is missing"
fi

if ((status)); then
  echo "lint: findings above" >&2
fi
exit "$status"
