#!/usr/bin/env bash
# Builds the Debian packages in this checkout, holds them to lintian, installs
# them, builds and runs C hosts against the installed -dev package (through
# pkg-config and through the CMake package), the example host of the
# installed davororuriv(3) and the installed `kithost demo`,
# then removes the packages again.
#   tools/run-packages.sh [FOLDER]
# With FOLDER the built .deb, .buildinfo and .changes files are kept there;
# without, they are removed with the packages. DAVO_JOBS sets the package
# build's parallelism (default: the number of CPUs).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup-deps.sh packages
sudo=""
if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
        echo "run-packages.sh installs and removes the packages it builds, which needs root:" \
             "run it as root, or install sudo (as root: apt-get install sudo)" >&2
        exit 1
    fi
    sudo="sudo"
fi

DEB_BUILD_OPTIONS="parallel=${DAVO_JOBS:-$(nproc)}" dpkg-buildpackage -us -uc -b
changes="../davororuriv_$(dpkg-parsechangelog -S Version)_$(dpkg --print-architecture).changes"
if [ -n "$(git status --porcelain)" ]; then
    git status --short
    echo "the package build left files in the source tree" >&2
    exit 1
fi

# dpkg-buildpackage leaves the results beside the checkout; they are moved
# into the folder named, or into a temporary one that goes at the end.
keep=${1:-}
if [ -n "$keep" ]; then
    mkdir -p "$keep"
    out=$(cd "$keep" && pwd)
else
    out=$(mktemp -d)
fi
packages=(libdavororuriv1 libdavororuriv-dev kithost)
remove() {
    $sudo apt-get purge -y -q "${packages[@]}" >/dev/null
    rm -f "$out/contents"
    rm -rf "$out/demo"
    [ -n "$keep" ] || rm -rf "$out"
}
trap remove EXIT
for f in $(awk '/^Files:/ {f = 1; next} /^[^ ]/ {f = 0} f {print $5}' "$changes"); do
    mv "../$f" "$out/"
done
mv "$changes" "$out/"

lintian --fail-on error,warning --info "$out"/*.changes
echo "lintian: no error and no warning"
# What each package must hold, below usr/ (lib/ is the multiarch library
# directory).
while read -r p path; do
    dpkg-deb -c "$out/${p}_"*.deb | awk '{print $6}' |
        sed 's|^\./usr/lib/[^/]*-[^/]*/|lib/|; s|^\./usr/||' > "$out/contents"
    grep -qx "$path" "$out/contents" || { echo "$p does not hold $path" >&2; exit 1; }
done <<'LIST'
libdavororuriv1 lib/libdavororuriv.so.1.0.0
libdavororuriv1 lib/libdavororuriv.so.1
libdavororuriv-dev include/davororuriv.h
libdavororuriv-dev lib/libdavororuriv.so
libdavororuriv-dev lib/pkgconfig/davororuriv.pc
libdavororuriv-dev lib/cmake/davororuriv/davororurivConfig.cmake
libdavororuriv-dev lib/cmake/davororuriv/davororurivConfigVersion.cmake
libdavororuriv-dev share/man/man3/davororuriv.3.gz
kithost bin/kithost
kithost share/man/man1/kithost.1.gz
LIST

debs=()
for p in "${packages[@]}"; do debs+=("$out/${p}_"*.deb); done
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get install -y -q --no-install-recommends "${debs[@]}"
sh tests/abi/build_hosts.sh
sh tests/abi/man_example.sh /usr/share/man/man3/davororuriv.3.gz $(pkg-config --cflags --libs davororuriv)
/usr/bin/kithost demo "$out/demo"
echo "installed packages: hosts build against them, the manual's example runs, kithost demo runs"
[ -z "$keep" ] || echo "the packages are kept in $out"
