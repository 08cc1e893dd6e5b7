#!/bin/sh
# Installs the build into a scratch prefix and builds C hosts against it: the
# library with its SONAME links, the header, the .pc file, the CMake package
# and the manual pages must all be where a host and its author look for them.
set -eu
build=$1
here=$(cd "$(dirname "$0")" && pwd)
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name davororuriv.pc)")/..
test -L "$libdir/libdavororuriv.so"
test "$(readlink "$libdir/libdavororuriv.so")" = libdavororuriv.so.1
test -f "$prefix/include/davororuriv.h"
test -f "$libdir/cmake/davororuriv/davororurivConfig.cmake"
test -f "$libdir/cmake/davororuriv/davororurivConfigVersion.cmake"
test -f "$prefix/share/man/man3/davororuriv.3"
[ ! -e "$prefix/bin/kithost" ] || test -f "$prefix/share/man/man1/kithost.1"
test "$(objdump -p "$libdir/libdavororuriv.so.1" | awk '/SONAME/ {print $2}')" = libdavororuriv.so.1
PKG_CONFIG_PATH="$libdir/pkgconfig" CMAKE_PREFIX_PATH="$prefix" sh "$here/build_hosts.sh"
echo "installed library, header, pkg-config file and CMake package work for a C host"
