#!/usr/bin/env bash
# Sets up what is missing, builds everything and runs the whole test suite.
#   tools/run-tests.sh [CMAKE_OPTION...]
#   tools/run-tests.sh --under-load [ROUNDS] [CMAKE_OPTION...]
# --under-load runs the suite ROUNDS times (default 3) on two CPUs while a
# busy loop runs on every CPU, as on a shared build host: a test that passes
# only on a quiet machine fails here. DAVO_JOBS sets the parallelism (default:
# the number of CPUs); DAVO_BUILD_DIR the build folder (default: build).
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=0
if [ "${1:-}" = --under-load ]; then
  shift
  rounds=3
  case ${1:-} in [1-9]*) rounds=$1; shift ;; esac
fi
bash tools/setup-deps.sh test
build=${DAVO_BUILD_DIR:-build}
jobs=${DAVO_JOBS:-$(nproc)}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDAVO_BUILD_TESTS=ON "$@"
cmake --build "$build" -j "$jobs"
if [ "$rounds" -eq 0 ]; then
  exec ctest --test-dir "$build" -j "$jobs" --output-on-failure
fi

hogs=()
stop_hogs() {
  for pid in "${hogs[@]}"; do kill "$pid" 2>/dev/null || true; done
  hogs=()
}
trap stop_hogs EXIT
cpus=$(nproc)
for ((cpu = 0; cpu < cpus; ++cpu)); do
  taskset -c "$cpu" sh -c 'while :; do :; done' &
  hogs+=($!)
done
pinned=0
[ "$cpus" -gt 1 ] && pinned=0,1
for ((round = 1; round <= rounds; ++round)); do
  echo "== round $round of $rounds: $jobs tests at once on CPU $pinned, beside $cpus busy loops"
  taskset -c "$pinned" ctest --test-dir "$build" -j "$jobs" --output-on-failure
done
echo "every round passed under load"
