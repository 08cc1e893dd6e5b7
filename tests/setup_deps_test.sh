#!/bin/sh
# setup_deps_test.sh ROOT: the package lists of tools/setup-deps.sh and the
# Build-Depends of debian/control agree. The test suite's list holds every
# package that the package build declares, and the package build, which
# also builds what the demo builds, declares every package of the demo's.
set -eu
root=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

awk '/^Build-Depends:/ { on = 1; sub(/^Build-Depends:/, ""); print; next }
     on && /^[ \t]/ { print; next }
     { on = 0 }' "$root/debian/control" |
    tr ',' '\n' | sed 's/([^)]*)//; s/[[:space:]]//g' | grep -v -e '^$' -e '^debhelper-compat$' |
    sort -u >"$work/build-depends"
[ -s "$work/build-depends" ] || { echo "no Build-Depends in debian/control" >&2; exit 1; }
for purpose in demo test; do
    bash "$root/tools/setup-deps.sh" --list "$purpose" | sort -u >"$work/$purpose"
    [ -s "$work/$purpose" ] || { echo "setup-deps.sh lists nothing for $purpose" >&2; exit 1; }
done

missing=$(comm -23 "$work/build-depends" "$work/test")
[ -z "$missing" ] || { echo "Build-Depends not installed for the tests:" $missing >&2; exit 1; }
undeclared=$(comm -13 "$work/build-depends" "$work/demo")
[ -z "$undeclared" ] || { echo "the demo's packages missing from Build-Depends:" $undeclared >&2; exit 1; }
echo "$(wc -l <"$work/build-depends") Build-Depends, all in the test suite's list; the demo's $(wc -l <"$work/demo") all among them"
