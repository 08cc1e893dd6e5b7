#!/bin/sh
# Builds the Motif host installed_host.c against the installed library as a
# host's Makefile does, through pkg-config (its flags alone, and with -lXm
# after them), and through find_package(davororuriv 1 CONFIG), and runs each
# on an Xvfb of its own; asking the CMake package for version 2 must fail. A
# host that names Xt before the library's flags must die, which shows that
# the host notices the order. The library is looked for where pkg-config and
# CMake look: PKG_CONFIG_PATH and CMAKE_PREFIX_PATH name a prefix that is not
# a system one.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
xvfb=""
trap '[ -z "$xvfb" ] || kill "$xvfb"; rm -rf "$work"' EXIT

if ! command -v Xvfb >/dev/null 2>&1; then
    echo "skipped: no Xvfb to run the Motif hosts on (package xvfb)"
    exit 77
fi
Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp -noreset 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
tries=0
until [ -s "$work/display" ]; do
    tries=$((tries + 1))
    [ "$tries" -le 100 ] || { echo "Xvfb did not start" >&2; exit 1; }
    sleep 0.1
done
DISPLAY=:$(cat "$work/display")
export DISPLAY

libdir=$(pkg-config --variable=libdir davororuriv)
flags=$(pkg-config --cflags --libs davororuriv)
# The flags are given unquoted, as words, the way a Makefile passes them.
build() {
    cc -std=c99 -rdynamic "$here/installed_host.c" "$@" -Wl,-rpath,"$libdir" -o "$work/host"
}
build $flags
"$work/host"
echo "a Motif host built with the pkg-config flags alone runs"
build $flags -lXm
"$work/host"
echo "a Motif host built with the pkg-config flags and -lXm after them runs"
build -lXt $flags
if "$work/host" 2>"$work/host.log"; then
    echo "a host linked with -lXt before Motif ran: it cannot tell the link order" >&2
    exit 1
fi
grep -q BadWindow "$work/host.log" || { cat "$work/host.log" >&2; exit 1; }
echo "a Motif host linked with -lXt before Motif dies with BadWindow, as it should"

cmake -S "$here/cmake_host" -B "$work/cmake" > "$work/cmake.log" 2>&1 || { cat "$work/cmake.log"; exit 1; }
cmake --build "$work/cmake" > "$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
"$work/cmake/cmake_host"
echo "a Motif host built through find_package(davororuriv 1) runs"

if cmake -S "$here/cmake_host" -B "$work/cmake2" -DDAVO_VERSION=2 > "$work/cmake2.log" 2>&1; then
    echo "find_package(davororuriv 2) accepted version $(pkg-config --modversion davororuriv)" >&2
    exit 1
fi
echo "find_package(davororuriv 2) is refused"
