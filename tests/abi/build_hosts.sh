#!/bin/sh
# Builds the C host installed_host.c against the installed library through
# pkg-config and through find_package(davororuriv 1 CONFIG), and runs both;
# asking the CMake package for version 2 must fail. The library is looked for
# where pkg-config and CMake look: PKG_CONFIG_PATH and CMAKE_PREFIX_PATH name
# a prefix that is not a system one.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

libdir=$(pkg-config --variable=libdir davororuriv)
cc -std=c99 -rdynamic "$here/installed_host.c" $(pkg-config --cflags --libs davororuriv) \
    -Wl,-rpath,"$libdir" -o "$work/pkg_config_host"
"$work/pkg_config_host"
echo "a C host built through pkg-config runs"

cmake -S "$here/cmake_host" -B "$work/cmake" > "$work/cmake.log" 2>&1 || { cat "$work/cmake.log"; exit 1; }
cmake --build "$work/cmake" > "$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
"$work/cmake/cmake_host"
echo "a C host built through find_package(davororuriv 1) runs"

if cmake -S "$here/cmake_host" -B "$work/cmake2" -DDAVO_VERSION=2 > "$work/cmake2.log" 2>&1; then
    echo "find_package(davororuriv 2) accepted version $(pkg-config --modversion davororuriv)" >&2
    exit 1
fi
echo "find_package(davororuriv 2) is refused"
