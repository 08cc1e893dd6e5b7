#!/bin/sh
# The library's ABI held against the committed baseline with libabigail.
# Only what the public headers declare counts: the exported functions with
# their parameter and result types, the exported data with their types and
# sizes, and the types they reach (the gennote record).
#
#   abi_check.sh check LIBRARY HEADERS_DIR BASELINE [ADDED]
#                                                    abidiff; any change fails
#                                                    but the added exports
#                                                    named in the file ADDED
#                                                    (one a line: a coverage
#                                                    build's __gcov_dump)
#   abi_check.sh dump  LIBRARY HEADERS_DIR BASELINE  records LIBRARY as the new
#                                                    baseline
#   abi_check.sh selftest BASELINE                   breaks planted in copies of
#                                                    the baseline must fail
#
# An interface added on purpose goes into cmake/exports.map and
# debian/libdavororuriv1.symbols, and the baseline is recorded again with
# `dump` (cmake --build BUILD --target abi-baseline), in the same commit,
# which says why.
# Exit status 77 (skipped) when the library is built for another architecture
# than the baseline, or has no debug information, after its exported names
# have been compared.
set -eu
usage() {
    echo "usage: $0 check LIBRARY HEADERS_DIR BASELINE [ADDED], $0 dump LIBRARY HEADERS_DIR BASELINE," >&2
    echo "       or $0 selftest BASELINE" >&2
    exit 2
}
mode=${1:-}
case $mode in
check) [ $# -eq 4 ] || [ $# -eq 5 ] || usage; lib=$2 headers=$3 baseline=$4 added=${5:-} ;;
dump) [ $# -eq 4 ] || usage; lib=$2 headers=$3 baseline=$4 added= ;;
selftest) [ $# -eq 2 ] || usage; baseline=$2 ;;
*) usage ;;
esac
skipped=77
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
: > "$work/added"
[ -z "${added:-}" ] || cp "$added" "$work/added"

dump() {
    abidw --headers-dir "$headers" --exported-interfaces-only --no-corpus-path \
        --no-comp-dir-path --no-show-locs --no-elf-needed --type-id-style hash "$1"
}

architecture() {
    sed -n "s/^<abi-corpus .*architecture='\([^']*\)'.*/\1/p" "$1"
}

# plant NAME SED_SCRIPT NAMED: the script applied to a copy of the baseline
# stands for a changed build; abidiff must fail on it with a report that
# names NAMED.
failures=0
plant() {
    sed "$2" "$baseline" > "$work/planted.abi"
    if cmp -s "$baseline" "$work/planted.abi"; then
        echo "FAIL $1: the planted change no longer applies to $baseline"
        failures=$((failures + 1))
    elif abidiff "$baseline" "$work/planted.abi" > "$work/report"; then
        echo "FAIL $1: abidiff found no change"
        failures=$((failures + 1))
    elif ! grep -q "$3" "$work/report"; then
        cat "$work/report"
        echo "FAIL $1: the report does not name $3"
        failures=$((failures + 1))
    else
        echo "ok   $1: $(grep -m1 -E '^ *\[[ACD]\]' "$work/report" | sed 's/^ *//')"
    fi
}

selftest() {
    type_of() { sed -n "s/.*<var-decl name='$1' type-id='\([^']*\)'.*/\1/p" "$baseline" | head -n 1; }
    char=$(sed -n "s/.*<type-decl name='char' .* id='\([^']*\)'.*/\1/p" "$baseline")
    plant "key[33]" \
        "/<array-type-def .* id='$(type_of key)'>/{s/'256'/'264'/;n;s/'32'/'33'/}" \
        "key\[32\]"
    plant "gennote text[62]" \
        "/<array-type-def .* id='$(type_of text)'>/{s/'488'/'496'/;n;s/'61'/'62'/}" \
        "gennote"
    plant "filelength(char)" \
        "/<function-decl name='filelength'/{n;s/type-id='[^']*'/type-id='$char'/}" \
        "filelength"
    plant "tag of type char" \
        "s/\(<var-decl name='tag' type-id='\)[^']*'/\1$char'/" \
        "tag"
    plant "sysfilechk removed" \
        "/<elf-symbol name='sysfilechk'/d;/<function-decl name='sysfilechk'/,/<\/function-decl>/d" \
        "sysfilechk"
    plant "encryptit exported" \
        "/<elf-function-symbols>/a\\
    <elf-symbol name='encryptit' type='func-type' binding='global-binding' visibility='default-visibility' is-defined='yes'/>" \
        "encryptit"
    [ $failures -eq 0 ] || exit 1
    echo "every planted break fails the check"
}

if [ "$mode" = selftest ]; then
    selftest
    exit 0
fi

# Without debug information only the exported names can be compared.
if ! readelf -S "$lib" | grep -q '\.debug_info'; then
    if [ "$mode" = dump ]; then
        echo "$lib has no debug information (build with -g): no baseline recorded" >&2
        exit 1
    fi
    sed -n "s/.*<elf-symbol name='\([^']*\)'.*/\1/p" "$baseline" | sort > "$work/recorded"
    nm -D --defined-only "$lib" | awk '{print $3}' | sed 's/@.*//' | sort -u |
        grep -vxF -f "$work/added" > "$work/exported" || true
    if ! diff -u "$work/recorded" "$work/exported"; then
        echo "the names exported by $lib differ from those in $baseline" >&2
        exit 1
    fi
    echo "skipped: $lib has no debug information (build with -g); only its exported names were compared"
    exit $skipped
fi
dump "$lib" > "$work/build.abi"

if [ "$mode" = dump ]; then
    cp "$work/build.abi" "$baseline"
    echo "recorded the ABI of $lib in $baseline"
    exit 0
fi

if [ "$(architecture "$baseline")" != "$(architecture "$work/build.abi")" ]; then
    echo "skipped: the baseline is for $(architecture "$baseline"), $lib for $(architecture "$work/build.abi")"
    exit $skipped
fi
while read -r name; do
    printf '[suppress_function]\n  symbol_name = %s\n  change_kind = added-function\n' "$name"
done < "$work/added" > "$work/added.suppr"
if abidiff --suppressions "$work/added.suppr" "$baseline" "$work/build.abi" > "$work/report"; then
    echo "the ABI of $lib is the one recorded in $baseline"
    exit 0
fi
cat "$work/report"
echo "the ABI of $lib differs from $baseline" >&2
exit 1
