#!/bin/sh
# Builds the locales that the pick-list's locale tests run in into DIR, for
# LOCPATH=DIR: an ISO 8859-1, an EUC-JP and a KOI8-R one. Without localedef
# (package locales) or its sources nothing is built and those tests skip,
# saying which locale they miss. A locale is built once and kept. zz_ZZ is
# one whose character set no converter knows: ISO 8859-1 under a name of
# its own.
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
charmaps=/usr/share/i18n/charmaps
if [ ! -d "$dir/zz_ZZ" ] && [ -f "$charmaps/ISO-8859-1.gz" ]; then
    new=$(mktemp -d "$dir/.new.XXXXXX")
    gzip -dc "$charmaps/ISO-8859-1.gz" |
        sed 's/^<code_set_name> .*/<code_set_name> X-DAVO-NO-CONVERTER/; /^% alias/d' >"$new/charmap"
    if localedef -i en_US -f "$new/charmap" "$new/zz_ZZ" >"$new/log" 2>&1 &&
        mv -T "$new/zz_ZZ" "$dir/zz_ZZ" 2>/dev/null; then
        echo "built zz_ZZ"
    elif [ ! -d "$dir/zz_ZZ" ]; then
        echo "could not build zz_ZZ:"
        cat "$new/log"
    fi
    rm -rf "$new"
fi
exit 0
