#!/usr/bin/env bash
# Builds the libFuzzer targets of host/fuzz with clang into their own build folder and runs
# each one from its seed corpus.
#   scripts/fuzz.sh smoke   bounded run for the test suite (default)
#   scripts/fuzz.sh long    longer run; FUZZ_SECONDS per target (default 300)
# Settings: FUZZ_BUILD_DIR (default build/fuzz), FUZZ_TARGETS (default: all four),
# FUZZ_RUNS / FUZZ_SECONDS (override either mode's bound), FUZZ_JOBS (build jobs, default 2).
# FUZZ_TIMEOUT: seconds one input may take (default 10; raise it on a machine busy with other work).
# New inputs go to FUZZ_BUILD_DIR/corpus/<target>; the seeds in host/fuzz/corpus stay as they
# are. An input that crashes or trips a sanitizer is kept in FUZZ_BUILD_DIR/artifacts/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-smoke}
build_dir=${FUZZ_BUILD_DIR:-build/fuzz}
targets=(${FUZZ_TARGETS:-bridge_args session_file update_document minisign_signature})
case $mode in
  smoke) runs=${FUZZ_RUNS:-20000}; seconds=${FUZZ_SECONDS:-15} ;;
  long) runs=${FUZZ_RUNS:--1}; seconds=${FUZZ_SECONDS:-300} ;;
  *) echo "usage: $0 [smoke|long]" >&2; exit 2 ;;
esac

if ! command -v clang++ >/dev/null; then
  echo "clang++ is missing: run scripts/install-deps.sh" >&2
  exit 1
fi
if [[ ! -f $build_dir/build.ninja ]]; then
  cmake -S host/fuzz -B "$build_dir" -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null
fi
# The app's build may run beside this one; share its lock so the two do not overload the machine.
flock /tmp/bw-build.lock ninja -C "$build_dir" -j "${FUZZ_JOBS:-2}" "${targets[@]/#/fuzz_}" >/dev/null

failed=()
for target in "${targets[@]}"; do
  corpus=$build_dir/corpus/$target
  artifacts=$build_dir/artifacts/$target
  mkdir -p "$corpus" "$artifacts"
  log=$build_dir/$target.log
  # -rss_limit_mb and -timeout keep a pathological input from stalling the run.
  if "$build_dir/fuzz_$target" "$corpus" "host/fuzz/corpus/$target" \
      -dict=host/fuzz/json.dict -runs="$runs" -max_total_time="$seconds" \
      -max_len=4096 -timeout="${FUZZ_TIMEOUT:-10}" -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$artifacts/" >"$log" 2>&1; then
    stats=$(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}')
    echo "fuzz $target: ok, ${stats:-?} inputs"
  else
    echo "fuzz $target: FAILED (log: $log)" >&2
    grep -E 'ERROR|runtime error|property broken|Test unit written' "$log" >&2 || tail -n 30 "$log" >&2
    failed+=("$target")
  fi
done

if ((${#failed[@]})); then
  echo "fuzz targets that failed: ${failed[*]}" >&2
  exit 1
fi
