#!/usr/bin/env bash
# Fails when the committed wiring docs differ from what the tool draws from the build profiles
# now: a changed picture or table, a picture for a profile that is gone, one that is missing.
#   check_committed.sh GENERATED_DIR COMMITTED_DIR
set -uo pipefail
generated="$1"
committed="$2"

names() { (cd "$1" && ls -1 -- *.svg README.md 2>/dev/null | sort); }

if [ -z "$(names "$generated")" ]; then
  echo "nothing generated in $generated: build the target wiring_pictures first" >&2
  exit 1
fi

stale=0
if [ "$(names "$generated")" != "$(names "$committed")" ]; then
  echo "the committed wiring files differ from the generated ones:" >&2
  diff <(names "$committed") <(names "$generated") | sed -n 's/^[<>]/  &/p' >&2
  stale=1
fi
while read -r name; do
  if [ -f "$committed/$name" ] && ! cmp -s "$generated/$name" "$committed/$name"; then
    echo "docs/wiring/$name differs from what the build profiles give:" >&2
    diff -u "$committed/$name" "$generated/$name" | head -n 20 >&2
    stale=1
  fi
done < <(names "$generated")

if [ "$stale" -ne 0 ]; then
  echo "docs/wiring/ is out of date: run scripts/update-wiring.sh and commit docs/wiring/" >&2
  exit 1
fi
echo "docs/wiring/ matches the build profiles"
