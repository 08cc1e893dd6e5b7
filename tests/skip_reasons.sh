#!/bin/sh
# skip_reasons.sh DIR: prints why each test of the last ctest run in the build
# tree was skipped, from the test log in DIR (Testing/Temporary). ctest runs
# it after the tests; it shows the output of failed tests only.
#
# A skipped GoogleTest test prints "FILE:LINE: Skipped" and its reason on the
# lines after it; a test script prints "skipped: REASON" and exits 77.
dir=$1
# While ctest runs this, the log of the run is still a temporary file
# (LastTest.log.tmpXXXXX) that takes the log's name once ctest is done; it is
# the newest. LastTest_DATE.log is the log of a dashboard run. The list of
# failed tests (LastTestsFailed.log) is no log.
log=$(ls -t "$dir"/LastTest.log* "$dir"/LastTest_*.log* 2>/dev/null | head -n 1)
[ -n "$log" ] || exit 0
awk '
    function note(text) {
        if (!shown) print "\nWhy tests were skipped:"
        shown = 1
        print "  " name ": " text
    }
    /^[0-9]+\/[0-9]+ Testing: / { name = $0; sub(/^[0-9]+\/[0-9]+ Testing: /, "", name); reason = 0; next }
    /^<end of output>$/ { if (reason == 1) note("(no reason given)"); reason = 0; next }
    reason && (/^$/ || /^\[  SKIPPED \]/) { if (reason == 1) note("(no reason given)"); reason = 0; next }
    reason { note($0); reason = 2; next }
    /: Skipped$/ { reason = 1; next }
    /^skipped: / { note(substr($0, 10)) }
' "$log"
exit 0
