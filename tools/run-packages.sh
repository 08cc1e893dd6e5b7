#!/usr/bin/env bash
# Builds the Debian packages in this checkout, holds them to lintian, installs
# them, builds and runs C hosts against the installed -dev package (through
# pkg-config and through the CMake package) and the installed `kithost demo`,
# then removes the packages again.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup-deps.sh
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

DEB_BUILD_OPTIONS="parallel=${DAVO_JOBS:-$(nproc)}" dpkg-buildpackage -us -uc -b
changes="../davororuriv_$(dpkg-parsechangelog -S Version)_$(dpkg --print-architecture).changes"
if [ -n "$(git status --porcelain)" ]; then
    git status --short
    echo "the package build left files in the source tree" >&2
    exit 1
fi

# The results go beside the checkout; they are kept in a folder of their own.
out=$(mktemp -d)
packages=(libdavororuriv1 libdavororuriv-dev kithost)
remove() {
    $sudo apt-get purge -y -q "${packages[@]}" >/dev/null
    rm -rf "$out"
}
trap remove EXIT
for f in $(awk '/^Files:/ {f = 1; next} /^[^ ]/ {f = 0} f {print $5}' "$changes"); do
    mv "../$f" "$out/"
done
mv "$changes" "$out/"

lintian --fail-on error,warning --info "$out"/*.changes
echo "lintian: no error and no warning"

debs=()
for p in "${packages[@]}"; do debs+=("$out/${p}_"*.deb); done
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get install -y -q --no-install-recommends "${debs[@]}"
sh tests/abi/build_hosts.sh
man -w kithost >/dev/null && man -w 3 davororuriv >/dev/null
/usr/bin/kithost demo "$out/demo"
echo "installed packages: hosts build against them, kithost demo runs"
