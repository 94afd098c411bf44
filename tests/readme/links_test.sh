#!/bin/sh
# Every file the README links to or shows is there: it names no pins itself but points at the
# generated wiring pages and pictures, so a renamed profile or a moved page must not leave it
# pointing at nothing.
#   links_test.sh REPOSITORY_ROOT
set -eu
root="$1"
readme="$root/README.md"
[ -f "$readme" ] || { echo "no README.md in $root"; exit 1; }
# Targets of [text](target) and ![text](target), without a #fragment; web links are not ours.
targets="$(grep -o '](\([^)]*\))' "$readme" | sed 's/^](\(.*\))$/\1/; s/#.*//' |
  grep -v -E '^([a-z]+:|$)' | sort -u)"
[ -n "$targets" ] || { echo "README.md links to no file"; exit 1; }
missing=0
for target in $targets; do
  [ -e "$root/$target" ] || { echo "README.md links to $target, which does not exist"; missing=1; }
done
[ $missing -eq 0 ] || exit 1
echo "every file README.md links to exists: $(echo "$targets" | tr '\n' ' ')"
