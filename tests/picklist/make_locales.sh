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
# build LOCALE SOURCE CHARMAP [MAKE_CHARMAP]: MAKE_CHARMAP, when given, writes
# the charmap file CHARMAP inside the scratch folder it is given.
build() {
    locale=$1
    [ -d "$dir/$locale" ] && return
    new=$(mktemp -d "$dir/.new.XXXXXX")
    charmap=$3
    if [ $# -eq 4 ]; then
        $4 "$new"
        charmap=$new/$3
    fi
    # A run beside this one may have put the same locale in place first.
    if localedef -i "$2" -f "$charmap" "$new/$locale" >"$new/log" 2>&1 &&
        mv -T "$new/$locale" "$dir/$locale" 2>/dev/null; then
        echo "built $locale"
    elif [ ! -d "$dir/$locale" ]; then
        echo "could not build $locale:"
        cat "$new/log"
    fi
    rm -rf "$new"
}
for locale in en_US.ISO-8859-1 ja_JP.EUC-JP ru_RU.KOI8-R; do
    build "$locale" "${locale%%.*}" "${locale#*.}"
done
renamed_latin1() {
    gzip -dc /usr/share/i18n/charmaps/ISO-8859-1.gz |
        sed 's/^<code_set_name> .*/<code_set_name> X-DAVO-NO-CONVERTER/; /^% alias/d' >"$1/charmap"
}
[ -f /usr/share/i18n/charmaps/ISO-8859-1.gz ] && build zz_ZZ en_US charmap renamed_latin1
exit 0
