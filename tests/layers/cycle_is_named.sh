#!/usr/bin/env bash
# A small tree where a/ and b/ include each other, c/ is included by b/ and includes itself:
# the check fails and names the two arrows of the cycle, and nothing else.
set -euo pipefail
check=$1
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
for dir in a b c; do
    mkdir "$tree/$dir"
    touch "$tree/$dir/CMakeLists.txt"
done
printf '#include "b/y.h"\n' >"$tree/a/x.h"
printf '#include "a/x.h"\n#include "c/w.h"\n' >"$tree/b/y.cpp"
printf '#include "c/v.h"\n' >"$tree/c/w.h"
printf '#include "c/w.h"\n' >"$tree/c/v.h"

if out=$(bash "$check" "$tree"); then
    echo "a cycle passed the check"
    exit 1
fi
expected=$'Folders that include one another in a cycle:\n  a -> b: a/x.h\n  b -> a: b/y.cpp'
if [ "$out" != "$expected" ]; then
    printf 'expected:\n%s\ngot:\n%s\n' "$expected" "$out"
    exit 1
fi
