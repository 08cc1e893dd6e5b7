#!/usr/bin/env bash
# Builds the library and its tests with coverage counters in their own
# folder, runs the whole test suite and prints the lines and branches that
# it ran in each library folder (gcovr; branches of throw expressions not
# counted). A forked test child writes its counters before it ends.
#   tools/run-coverage.sh [BUILD_DIR]     (default: build-coverage)
# The report of every file goes to BUILD_DIR/coverage.txt (lines) and
# BUILD_DIR/coverage-branches.txt (branches). DAVO_JOBS sets the
# parallelism (default: the number of CPUs).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup-deps.sh coverage

build=${1:-build-coverage}
jobs=${DAVO_JOBS:-$(nproc)}
# Counters of an earlier build or run would add to this one's (the build
# runs the test programs too, to list their tests).
mkdir -p "$build"
find "$build" -name '*.gcda' -delete
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DDAVO_COVERAGE=ON -DDAVO_BUILD_BENCH=OFF >"$build/build.log" 2>&1 &&
  cmake --build "$build" -j "$jobs" >>"$build/build.log" 2>&1 || { tail -n 40 "$build/build.log"; exit 1; }
find "$build" -name '*.gcda' -delete
# A test child that runs as a second user writes its counters only into a
# counter file that it may write: each one is there, empty and writable by
# everyone, before the tests run (an empty one reads as no counters yet).
find "$build" -name '*.gcno' -print0 | while IFS= read -r -d '' notes; do
  : >"${notes%.gcno}.gcda" && chmod 666 "${notes%.gcno}.gcda"
done
ctest --test-dir "$build" -j "$jobs" --output-on-failure >"$build/coverage-tests.log" 2>&1 ||
  { tail -n 40 "$build/coverage-tests.log"; echo "some tests failed (log: $build/coverage-tests.log)" >&2; exit 1; }
grep -E '^[0-9]+% tests passed' "$build/coverage-tests.log"
find "$build" -name '*.gcda' -empty -delete

folders=(host sealed snapshot journal picklist)
filters=()
for f in "${folders[@]}"; do filters+=(--filter "$f/"); done
# Branches of throw expressions are dropped once the counters of every copy
# of a file are merged (the library, its static twin, kithost's own), not
# per copy as --exclude-throw-branches does: gcov marks no branch of a block
# that a copy never ran as a throw, so each such copy would bring back the
# throws that the copies that ran it had left out.
gcovr --root . --object-directory "$build" -j "$jobs" "${filters[@]}" --json "$build/coverage-raw.json"
python3 - "$build/coverage-raw.json" "$build/coverage-merged.json" <<'PY'
import json, sys
report = json.load(open(sys.argv[1]))
for f in report["files"]:
    for line in f["lines"]:
        line["branches"] = [b for b in line["branches"] if not b["throw"]]
json.dump(report, open(sys.argv[2], "w"))
PY
gcovr --root . --add-tracefile "$build/coverage-merged.json" --txt "$build/coverage.txt" \
  --json-summary "$build/coverage.json"
gcovr --root . --add-tracefile "$build/coverage-merged.json" --branches --txt "$build/coverage-branches.txt"

python3 - "$build/coverage.json" "${folders[@]}" <<'PY'
import json, sys
files = json.load(open(sys.argv[1]))["files"]
def pct(n, d):
    return f"{100.0 * n / d:6.1f} %" if d else "     - "
print(f"{'folder':10} {'lines':>18} {'branches':>18}")
total = [0, 0, 0, 0]
for folder in sys.argv[2:]:
    s = [0, 0, 0, 0]
    for f in files:
        if f["filename"].startswith(folder + "/"):
            for i, k in enumerate(("line_covered", "line_total", "branch_covered", "branch_total")):
                s[i] += f[k]
    total = [a + b for a, b in zip(total, s)]
    print(f"{folder:10} {s[0]:5}/{s[1]:<5} {pct(s[0], s[1])} {s[2]:5}/{s[3]:<5} {pct(s[2], s[3])}")
print(f"{'all':10} {total[0]:5}/{total[1]:<5} {pct(total[0], total[1])} "
      f"{total[2]:5}/{total[3]:<5} {pct(total[2], total[3])}")
PY
echo "every file: $build/coverage.txt (lines), $build/coverage-branches.txt (branches)"
