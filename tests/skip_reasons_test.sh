#!/bin/sh
# skip_reasons_test.sh SCRIPT: skip_reasons.sh on a test log as ctest is
# writing it, with a test that passed, two GoogleTest skips (one without a
# reason), a script's skip and a test that failed with "Skipped" in its text.
# Beside it lie the log of the run before and the newer list of failed tests,
# which ctest names much alike.
set -eu
script=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cat > "$dir/LastTest.log.tmp0a1b2" <<'LOG'
Start testing: Dec 24 17:26 UTC
----------------------------------------------------------
1/5 Testing: Suite.Passes
1/5 Test: Suite.Passes
Output:
----------------------------------------------------------
[ RUN      ] Suite.Passes
[       OK ] Suite.Passes (0 ms)
<end of output>
Test time =   0.01 sec
----------------------------------------------------------
Test Passed.
----------------------------------------------------------

2/5 Testing: Gui.NeedsX
2/5 Test: Gui.NeedsX
Output:
----------------------------------------------------------
[ RUN      ] Gui.NeedsX
/src/tests/gui_test.cpp:24: Skipped
Xvfb, xdotool or xwininfo is missing
and a second line

[  SKIPPED ] Gui.NeedsX (0 ms)
<end of output>
Test time =   0.01 sec
----------------------------------------------------------
Test Pass Reason:
Skip regular expression found in output. Regex=[\[  SKIPPED \]]
----------------------------------------------------------

3/5 Testing: Gui.Silent
3/5 Test: Gui.Silent
Output:
----------------------------------------------------------
[ RUN      ] Gui.Silent
/src/tests/gui_test.cpp:30: Skipped

[  SKIPPED ] Gui.Silent (0 ms)
<end of output>
----------------------------------------------------------

4/5 Testing: abi.baseline
4/5 Test: abi.baseline
Output:
----------------------------------------------------------
skipped: the baseline is for x86_64, lib.so for aarch64
<end of output>
----------------------------------------------------------

5/5 Testing: Suite.Fails
5/5 Test: Suite.Fails
Output:
----------------------------------------------------------
expected: Skipped or not
<end of output>
Test Failed.
----------------------------------------------------------
LOG
printf '1/1 Testing: Older.Run\nskipped: by the run before\n' > "$dir/LastTest.log"
touch -d '1 minute ago' "$dir/LastTest.log"
echo "1/1 Testing: Older.Run" > "$dir/LastTestsFailed.log"
touch -d '1 minute' "$dir/LastTestsFailed.log"
out=$(sh "$script" "$dir")
expected='
Why tests were skipped:
  Gui.NeedsX: Xvfb, xdotool or xwininfo is missing
  Gui.NeedsX: and a second line
  Gui.Silent: (no reason given)
  abi.baseline: the baseline is for x86_64, lib.so for aarch64'
if [ "$out" != "$expected" ]; then
    printf 'expected:%s\n\nprinted:%s\n' "$expected" "$out"
    exit 1
fi
# No log at all prints nothing.
rm "$dir"/LastTest.log*
[ -z "$(sh "$script" "$dir")" ]
