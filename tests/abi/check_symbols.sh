#!/bin/sh
# Checks what the library needs from its host: the undefined symbols of the
# built library that none of the libraries it links provides must be exactly
# the three host services. The defined names are held by the ABI baseline.
set -eu
lib=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for dep in $(ldd "$lib" | awk '/=>/ {print $3}'); do
    nm -D --defined-only "$dep" | awk '{print $3}' | sed 's/@.*//'
done | sort -u > "$work/provided"
# Weak references ("w") are optional runtime hooks, not requirements.
nm -D --undefined-only "$lib" | awk '$1 == "U" {print $2}' | sed 's/@.*//' | sort -u > "$work/undefined"
comm -23 "$work/undefined" "$work/provided" > "$work/host"
printf 'env_set_var\nmake_gennote\nwarnmes\n' > "$work/want"
if ! diff -u "$work/want" "$work/host"; then
    echo "the undefined symbols that no linked library provides are not the host services" >&2
    exit 1
fi
echo "the library needs exactly the three host services from its host"
