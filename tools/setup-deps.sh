#!/usr/bin/env bash
# Installs the Debian packages that one purpose needs, when missing, with
# apt-get: as root, or through sudo; a user without sudo is told what to run
# as root instead. apt-get's output is shown only when it fails.
# Usage: tools/setup-deps.sh [--list] PURPOSE...
#   demo      build the library and kithost, run `kithost demo`
#   test      build everything and run the whole test suite (demo's and more)
#   packages  build, check and install the Debian packages (tools/run-packages.sh)
#   fuzz      build and run the libFuzzer targets (tools/run-fuzz.sh)
#   bench     build the benchmarks (-DDAVO_BUILD_BENCH=ON)
#   coverage  the test suite with a coverage report (tools/run-coverage.sh)
# Without a purpose it installs what every purpose needs. --list prints the
# names instead of installing them. debian/control's Build-Depends names what
# the package build needs, which is the test suite's list less the optional
# tools (tests/setup_deps_test.sh holds the two to each other).
set -euo pipefail

# Building the library, and kithost on top of it.
library=(cmake libmotif-dev libxt-dev libx11-dev)
demo=("${library[@]}" libcli11-dev nlohmann-json3-dev)
# The dialog is tested on Xvfb under each of these window managers and in
# these locales; valgrind, where present, runs the Motif hosts once more.
test=("${demo[@]}"
  pkg-config libxtst-dev libgtest-dev libgmock-dev
  xvfb xfonts-base xdotool x11-utils imagemagick
  mwm twm openbox fluxbox icewm metacity xfwm4 dbus-daemon
  valgrind gzip abigail-tools groff-base locales)
packages=("${test[@]}" debhelper dpkg-dev lintian)
fuzz=("${library[@]}" clang libclang-rt-14-dev)
bench=("${test[@]}" libbenchmark-dev)
coverage=("${test[@]}" gcovr)

list=0
if [ "${1:-}" = --list ]; then
  list=1
  shift
fi
[ $# -gt 0 ] || set -- demo test packages fuzz bench coverage

wanted=()
for purpose in "$@"; do
  case $purpose in
    demo) wanted+=("${demo[@]}") ;;
    test) wanted+=("${test[@]}") ;;
    packages) wanted+=("${packages[@]}") ;;
    fuzz) wanted+=("${fuzz[@]}") ;;
    bench) wanted+=("${bench[@]}") ;;
    coverage) wanted+=("${coverage[@]}") ;;
    *)
      echo "setup-deps.sh: unknown purpose '$purpose' (demo, test, packages, fuzz, bench, coverage)" >&2
      exit 2 ;;
  esac
done
mapfile -t wanted < <(printf '%s\n' "${wanted[@]}" | sort -u)

if [ "$list" -eq 1 ]; then
  printf '%s\n' "${wanted[@]}"
  exit 0
fi

missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    {
      echo "setup-deps.sh: these Debian packages are missing: ${missing[*]}"
      echo "Installing them needs root, and this machine has no sudo. Either run, as root:"
      echo "  apt-get install --no-install-recommends ${missing[*]}"
      echo "or install sudo as root (apt-get install sudo; adduser $(id -un) sudo; then log in"
      echo "again) and run this command again."
    } >&2
    exit 1
  fi
  sudo="sudo"
fi
# apt's own progress goes to a log, shown only when it fails.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
echo "installing ${#missing[@]} Debian packages with ${sudo:+sudo }apt-get: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
if ! { $sudo apt-get update -q && $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"; } \
    >"$log" 2>&1; then
  tail -n 40 "$log" >&2
  echo "setup-deps.sh: apt-get failed (its last lines are above)" >&2
  exit 1
fi
echo "installed"
