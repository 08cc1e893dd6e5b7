#!/bin/sh
# Installs the build into a scratch prefix and builds a C host against it
# through pkg-config: the library with its SONAME links, the header and the
# .pc file must all be where a host looks for them.
set -eu
build=$1
src=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name davororuriv.pc)")/..
test -L "$libdir/libdavororuriv.so"
test "$(readlink "$libdir/libdavororuriv.so")" = libdavororuriv.so.1
test -f "$prefix/include/davororuriv.h"
export PKG_CONFIG_PATH="$libdir/pkgconfig"
test "$(objdump -p "$libdir/libdavororuriv.so.1" | awk '/SONAME/ {print $2}')" = libdavororuriv.so.1
cc -std=c99 -rdynamic "$src" $(pkg-config --cflags --libs davororuriv) -Wl,-rpath,"$libdir" \
    -o "$prefix/host"
"$prefix/host"
echo "installed library, header and pkg-config file work for a C host"
