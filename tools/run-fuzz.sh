#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and UBSan on) and
# runs each for a bounded time on a copy of its committed corpus.
# Usage: tools/run-fuzz.sh [SECONDS_PER_TARGET]
# DAVO_JOBS sets the build's parallelism (default: the number of CPUs).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
bash tools/setup-deps.sh fuzz
build=${DAVO_FUZZ_BUILD_DIR:-build-fuzz}
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DDAVO_FUZZ=ON -DDAVO_SANITIZE=ON -DDAVO_BUILD_TESTS=OFF -DDAVO_BUILD_TOOLS=OFF
cmake --build "$build" -j "${DAVO_JOBS:-$(nproc)}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for target in "$build"/fuzz/*_fuzz; do
  name=$(basename "$target" _fuzz)
  mkdir -p "$work/$name"
  cp -r fuzz/corpus/"$name"/. "$work/$name"/
  echo "== $name: ${seconds}s"
  # libFuzzer exits nonzero on a crash, a hang or a sanitizer report.
  if ! "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      "$work/$name" > "$work/$name.log" 2>&1; then
    tail -n 60 "$work/$name.log"
    echo "fuzz target $name failed" >&2
    exit 1
  fi
  grep -E '^(Done|stat::number_of_executed_units)' "$work/$name.log"
done
