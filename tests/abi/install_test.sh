#!/bin/sh
# Installs the build into a scratch prefix and builds C hosts against it: the
# library with its SONAME links, the header, the .pc file, the CMake package
# and the manual pages must all be where a host and its author look for them.
# The installed kithost must start from where the prefix lies, also from a
# copy of the whole prefix elsewhere, and the manual's example host must build from the
# installed page with the installed pkg-config file.
set -eu
build=$1
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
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
grep -qx "prefix=$prefix" "$libdir/pkgconfig/davororuriv.pc"
grep -qx 'includedir=${prefix}/include' "$libdir/pkgconfig/davororuriv.pc"
PKG_CONFIG_PATH="$libdir/pkgconfig" CMAKE_PREFIX_PATH="$prefix" sh "$here/build_hosts.sh"
echo "installed library, header, pkg-config file and CMake package work for a C host"

if [ -e "$build/tools/kithost/kithost" ] &&
    grep -q '^CMAKE_SKIP_INSTALL_RPATH:BOOL=ON$' "$build/CMakeCache.txt"; then
    # A packaged build: its kithost finds the library on the system's search path.
    test "$(LD_LIBRARY_PATH="$libdir" "$prefix/bin/kithost" message 12)" = "Error: Can not allocate memory!"
    ! objdump -p "$prefix/bin/kithost" | grep -q RUNPATH
    echo "the installed kithost of a build without install RUNPATH starts from the library search path"
elif [ -e "$build/tools/kithost/kithost" ]; then
    moved=$scratch/moved
    cp -a "$prefix" "$moved"
    kithost=$moved/bin/kithost
    test "$(env -u LD_LIBRARY_PATH "$kithost" message 12)" = "Error: Can not allocate memory!"
    loaded=$(env -u LD_LIBRARY_PATH ldd "$kithost" | awk '$1 == "libdavororuriv.so.1" {print $3}')
    installed=$moved/${libdir#"$prefix"/}/libdavororuriv.so.1
    test "$(readlink -f "$loaded")" = "$(readlink -f "$installed")" || {
        echo "loaded: $loaded, installed: $installed" >&2
        echo "the installed kithost does not load the library installed beside it" >&2
        exit 1
    }
    echo "the installed kithost starts and loads the library of its own prefix, wherever that lies"
fi

flags=$(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs davororuriv)
LD_LIBRARY_PATH="$libdir" sh "$here/man_example.sh" "$prefix/share/man/man3/davororuriv.3" $flags
