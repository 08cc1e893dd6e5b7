#!/bin/sh
# Checks the dynamic symbols of the built library: the defined ones must be
# exactly the committed list, and the undefined ones that none of the
# libraries it links provides must be exactly the three host services.
set -eu
lib=$1
expected=$2

nm -D --defined-only "$lib" | awk '{print $3}' | sed 's/@.*//' | sort -u > defined.txt
if ! diff -u "$expected" defined.txt; then
    echo "the exported symbols differ from $expected" >&2
    exit 1
fi

for dep in $(ldd "$lib" | awk '/=>/ {print $3}'); do
    nm -D --defined-only "$dep" | awk '{print $3}' | sed 's/@.*//'
done | sort -u > provided.txt
# Weak references ("w") are optional runtime hooks, not requirements.
nm -D --undefined-only "$lib" | awk '$1 == "U" {print $2}' | sed 's/@.*//' | sort -u > undefined.txt
comm -23 undefined.txt provided.txt > host.txt
printf 'env_set_var\nmake_gennote\nwarnmes\n' > want.txt
if ! diff -u want.txt host.txt; then
    echo "the undefined symbols that no linked library provides are not the host services" >&2
    exit 1
fi
rm -f defined.txt provided.txt undefined.txt host.txt want.txt
echo "exports and host services as expected"
