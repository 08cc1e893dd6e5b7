#!/usr/bin/env bash
# Sets up what is missing, builds the library and kithost (without the tests
# and what they need), and runs the demo: the host's whole job on a fresh copy
# of the example kit. Arguments go to `kithost demo` (for example a folder for
# the suite root).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup-deps.sh demo
build=${DAVO_BUILD_DIR:-build}
log="$build/run-demo.log"
# A fresh build folder is configured without the tests; one that
# tools/run-tests.sh configured keeps them.
tests=()
[ -f "$build/CMakeCache.txt" ] || tests=(-DDAVO_BUILD_TESTS=OFF)
mkdir -p "$build"
echo "building kithost in $build (log: $log)"
if ! { cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${tests[@]}" &&
       cmake --build "$build" -j "${DAVO_JOBS:-$(nproc)}" --target kithost; } >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "the build failed; the whole log is in $log" >&2
    exit 1
fi
echo
exec "$build/tools/kithost/kithost" demo "$@"
