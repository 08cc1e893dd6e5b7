#!/usr/bin/env bash
# Builds the benchmarks (bench/) in a folder of their own and runs each, one
# after the other so that none measures beside another; each prints its
# ratios beside their goals. Ends with the benchmarks that missed a goal.
#   tools/run-bench.sh [BUILD_DIR]     (default: build-bench)
# DAVO_JOBS sets the build's parallelism (default: the number of CPUs). The
# figures move with the machine's load: run it on a quiet one.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup-deps.sh bench
build=${1:-build-bench}
mkdir -p "$build"
echo "building the benchmarks in $build (log: $build/build.log)"
if ! { cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDAVO_BUILD_BENCH=ON -DDAVO_BUILD_TESTS=OFF &&
       cmake --build "$build" -j "${DAVO_JOBS:-$(nproc)}"; } >"$build/build.log" 2>&1; then
  tail -n 40 "$build/build.log" >&2
  echo "the build failed; the whole log is in $build/build.log" >&2
  exit 1
fi
missed=()
for bench in "$build"/bench/*_bench; do
  name=$(basename "$bench")
  echo
  echo "== $name"
  if ! "$bench" | tee "$build/$name.txt" || grep -Eq 'GOAL MISSED|NOT MET' "$build/$name.txt"; then
    missed+=("$name")
  fi
done
echo
if [ ${#missed[@]} -gt 0 ]; then
  echo "goals missed by: ${missed[*]} (outputs: $build/*_bench.txt)"
  exit 1
fi
echo "every benchmark met its goals (outputs: $build/*_bench.txt)"
