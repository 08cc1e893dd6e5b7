#!/bin/sh
# Builds the locales that the pick-list's locale tests run in into DIR, for
# LOCPATH=DIR: an ISO 8859-1, an EUC-JP and a KOI8-R one. Without localedef
# (package locales) or its sources nothing is built and those tests skip,
# saying which locale they miss. A locale is built once and kept.
set -u
dir=$1
mkdir -p "$dir"
if ! command -v localedef >/dev/null 2>&1; then
    echo "no localedef (package locales): no test locales built in $dir"
    exit 0
fi
for locale in en_US.ISO-8859-1 ja_JP.EUC-JP ru_RU.KOI8-R; do
    [ -d "$dir/$locale" ] && continue
    new=$(mktemp -d "$dir/.new.XXXXXX")
    # A run beside this one may have put the same locale in place first.
    if localedef -i "${locale%%.*}" -f "${locale#*.}" "$new/$locale" >"$new/log" 2>&1 &&
        mv -T "$new/$locale" "$dir/$locale" 2>/dev/null; then
        echo "built $locale"
    elif [ ! -d "$dir/$locale" ]; then
        echo "could not build $locale:"
        cat "$new/log"
    fi
    rm -rf "$new"
done
exit 0
