#!/bin/sh
# man_example.sh PAGE FLAGS...: the host of the EXAMPLES section of
# davororuriv(3) (PAGE, the page's source, gzip-compressed or not), taken as a
# reader copies it from the page that man shows, built as the page's command
# (which must come through the rendering whole) says with
# the flags given (where the library is installed, its pkg-config flags) and
# run as the page shows: it must print what the page says it prints, nothing
# else, and exit 0. Built without -rdynamic, it must run all the same, as the
# page says of a host linked with the library.
set -eu
page=$1
shift
if ! command -v groff >/dev/null 2>&1; then
    echo "skipped: groff is not installed (package groff-base)"
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The page as plain text at the width of an 80-column terminal.
case $page in
    *.gz) gzip -dc "$page" ;;
    *) cat "$page" ;;
esac | groff -man -Tutf8 -P-cbou -rLL=78n >"$work/page.txt"

# Block N (from 1) of the EXAMPLES section: the lines indented beyond its
# text (7 columns), less that indentation, blank lines within included.
block() {
    awk -v want="$1" -v indent="           " '
        /^EXAMPLES$/ { inside = 1; next }
        inside && /^[^ ]/ { exit }
        !inside { next }
        substr($0, 1, length(indent)) == indent {
            if (!in_block) { in_block = 1; n++; blank = 0 }
            if (n == want) { for (; blank > 0; blank--) print ""; print substr($0, length(indent) + 1) }
            next
        }
        $0 == "" { if (in_block) blank++; next }
        { in_block = 0 }
    ' "$work/page.txt"
}
mkdir "$work/src"
block 1 >"$work/src/example.c"
block 2 >"$work/build.txt"
block 3 >"$work/shown.txt"
[ -s "$work/src/example.c" ] || { echo "the page has no example host" >&2; exit 1; }
if LC_ALL=C grep -n '[^[:print:][:space:]]' "$work/src/example.c" >&2; then
    echo "the rendered example holds characters that are not ASCII" >&2
    exit 1
fi

# The page shows the command that builds it, whole on one line as a reader
# copies it from the terminal (the build below gives the same flags as words).
build=$(cat "$work/build.txt")
[ "$build" = 'cc -rdynamic example.c $(pkg-config --cflags --libs davororuriv)' ] ||
    { echo "unexpected build command on the page: $build" >&2; exit 1; }

# The page shows the command that runs it, then what it prints.
run=$(sed -n '1s/^\$ //p' "$work/shown.txt")
[ "$run" = "mkdir root && ./a.out root" ] || { echo "unexpected command on the page: $run" >&2; exit 1; }
sed 1d "$work/shown.txt" >"$work/expected.txt"

for rdynamic in -rdynamic ""; do
    rm -rf "$work/src/root" "$work/src/a.out"
    # The flags are given unquoted, as words, as the page's $(pkg-config ...) does.
    (cd "$work/src" && cc $rdynamic example.c "$@")
    (cd "$work/src" && sh -c "$run") >"$work/out.txt" 2>"$work/err.txt" || {
        cat "$work/out.txt" "$work/err.txt" >&2
        echo "the example host built with '$rdynamic' failed" >&2
        exit 1
    }
    if ! diff -u "$work/expected.txt" "$work/out.txt" >&2 || [ -s "$work/err.txt" ]; then
        cat "$work/err.txt" >&2
        echo "the example host printed what the page does not show" >&2
        exit 1
    fi
done
echo "the example host of the manual builds, runs and prints what the page shows"
